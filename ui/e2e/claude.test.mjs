// The Claude window and the approval dialog in Debian's chromium, with Claude's side played
// by the official MCP client through a real `tarvenida --mcp` process and the test host's
// bridge: a rule saved in the page, asking before writes switched on there, a write call
// that shows live and waits for the page's answer (Enter alone answers nothing), and the
// journal listing what happened.
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { after, before, test } from 'node:test'
import { spustiTestHost } from './testhost.mjs'
import { spustiPrehliadac } from './prehliadac.mjs'

const require = createRequire(import.meta.url)
const KOREN = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const SDK = join(KOREN, 'tests', 'mcp-sdk', 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'esm')
const { Client } = await import(pathToFileURL(join(SDK, 'client', 'index.js')).href)
const { StdioClientTransport } = await import(pathToFileURL(join(SDK, 'client', 'stdio.js')).href)

let pracovny
let host
let prehliadac
let s
let klient

const dialog = () => s.locator('[role=dialog][aria-modal=true]')
const povolenie = () => s.locator('[data-test=povolenie]')

async function pockajNa(podmienka, popis, ms = 20000) {
  const koniec = Date.now() + ms
  for (;;) {
    if (await podmienka()) return
    if (Date.now() > koniec) assert.fail(`nedočkal som sa: ${popis}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

async function axe(nazov, oblast) {
  await s.evaluate(readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8'))
  const v = await s.evaluate(async (o) => {
    const r = await globalThis.axe.run({ include: [[o]] }, { resultTypes: ['violations'] })
    return r.violations
      .filter((x) => x.impact === 'critical' || x.impact === 'serious')
      .map((x) => `${x.id}: ${x.nodes.map((n) => n.target.join(' ')).join(', ')}`)
  }, oblast)
  assert.deepEqual(v, [], `axe (${nazov})`)
}

before(async () => {
  pracovny = mkdtempSync(join(tmpdir(), 'tarvenida-claude-'))
  host = await spustiTestHost({
    env: { TARVENIDA_TEST_TREZOR: join(pracovny, 'trezor.json'), TARVENIDA_TEST_NASTROJE: 'nahradnik' },
  })
  const r = await host.posli('/invoke/profily_uloz', {
    profil: {
      id: 'web1',
      nazov: 'Firemný web',
      kategoria: 'Klienti',
      protokol: 'sftp',
      host: 'web.example.test',
      port: 22,
      pouzivatel: 'jana',
      cesta: '/www',
      lokalna_cesta: '',
      narimo_id: null,
      pozastaveny: false,
    },
    heslo: 'tajne',
  })
  assert.equal(r.status, 200, JSON.stringify(r.hodnota))
  prehliadac = await spustiPrehliadac({ sirka: 1280, vyska: 900 })
  s = prehliadac.stranka
  await prehliadac.kontext.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.url })
  await s.goto(host.url + '/')
  await s.waitForSelector('[data-profil="web1"]')
})

after(async () => {
  await klient?.close().catch(() => {})
  await prehliadac?.zavri()
  await host?.zastav()
  if (pracovny) rmSync(pracovny, { recursive: true, force: true })
})

test('pravidlo z okna, schválenie zápisu zo stránky a denník', async () => {
  // The window opens on the only profile, its folder as the root, and the bridge listens.
  await s.click('[data-test=odkaz-claude]')
  await s.waitForSelector('[data-test=claude-okno]')
  await pockajNa(async () => (await s.locator('[data-test=most]').innerText()).includes('počúva'), 'most počúva')
  assert.equal(await s.inputValue('[data-test=claude-koren]'), '/www')
  assert.match(await s.locator('[data-test=claude-ciel]').innerText(), /Claude sa pripojí len na SFTP web\.example\.test:22/)
  await axe('okno Claude', '[data-test=claude-okno]')

  // The registration command goes to the clipboard whole.
  const prikaz = await s.locator('[data-test=claude-prikaz]').innerText()
  assert.match(prikaz, /^claude mcp add .*--mcp$/)
  await s.click('[data-test=kopiruj-prikaz]')
  await pockajNa(async () => (await s.evaluate(() => navigator.clipboard.readText())) === prikaz, 'príkaz v schránke')

  // A whole-server root is asked about; a refusal saves nothing.
  await s.fill('[data-test=claude-koren]', ' / ')
  await s.click('[data-test=claude-uloz]')
  await dialog().filter({ hasText: 'Celý server?' }).waitFor()
  await dialog().getByRole('button', { name: 'Zrušiť', exact: true }).click()
  assert.equal(await s.locator('[data-test=claude-zapnuty]').count(), 0)

  await s.fill('[data-test=claude-koren]', '/www')
  await s.click('[data-test=claude-zapis]')
  await s.click('[data-test=claude-uloz]')
  await s.waitForSelector('[data-test=claude-zapnuty]:has-text("Firemný web")')
  assert.match(await s.locator('[data-test=claude-profil] option:checked').innerText(), /Claude ✓/)
  await s.check('[data-test=pytat]')
  await pockajNa(async () => (await (await fetch(host.url + '/invoke/claude_stav', { method: 'POST', body: '{}' })).json()).pytat_pred_zapisom === true, 'pýtať sa')
  await s.locator('[data-test=claude-okno]').getByRole('button', { name: 'Zavrieť', exact: true }).click()
  await s.locator('[data-test=claude-okno]').waitFor({ state: 'detached' })

  // Claude Code's side: the official client through a real --mcp process.
  klient = new Client({ name: 'skuska', version: '1.0.0' })
  await klient.connect(
    new StdioClientTransport({
      command: join(dirname(process.env.TARVENIDA_TESTHOST), 'tarvenida'),
      args: ['--mcp'],
      env: { ...process.env, HOME: host.domov },
      stderr: 'inherit',
    }),
  )

  // Refused in the page: a stray Enter first answers nothing.
  const prve = klient.callTool({ name: 'ftp_nahraj', arguments: { povolenie: true } })
  await povolenie().waitFor({ timeout: 20000 })
  assert.equal(await s.locator('[data-test=claude-cip]').innerText().then((t) => t.includes('čaká na povolenie')), true)
  await s.keyboard.press('Enter')
  await s.keyboard.press('Escape')
  await new Promise((r) => setTimeout(r, 400))
  assert.equal(await povolenie().count(), 1, 'Enter ani Escape neodpovedá')
  await axe('schválenie', '[data-test=povolenie]')
  await s.click('[data-test=zamietnut]')
  const v1 = await prve
  assert.equal(v1.isError, true)
  assert.match(v1.content[0].text, /zamietnut/)
  assert.equal(await povolenie().count(), 0)

  // Allowed in the page: the call goes through.
  const druhe = klient.callTool({ name: 'ftp_nahraj', arguments: { povolenie: true, kroky: 2 } })
  await povolenie().waitFor({ timeout: 20000 })
  await s.click('[data-test=povolit]')
  const v2 = await druhe
  assert.equal(v2.isError ?? false, false, JSON.stringify(v2))
  assert.match(v2.content[0].text, /ftp_nahraj/)

  // The session log holds both answers; the sidebar counts what finished while closed.
  const dennik = await s.evaluate(() => document.body.innerText)
  assert.match(dennik, /Claude: nahrať: a\.txt — zamietnuté/)
  assert.match(dennik, /Claude: nahrať: a\.txt — povolené/)
  await pockajNa(async () => (await s.locator('[data-test=nove-akcie]').count()) === 1, 'odznak nových akcií')

  // The window shows the live actions and the journal with the settings lines.
  await s.click('[data-test=odkaz-claude]')
  await s.waitForSelector('[data-test=nazivo] li')
  assert.equal(await s.locator('[data-test=nove-akcie]').count(), 0)
  assert.match(await s.locator('[data-test=nazivo]').innerText(), /nahratie/)
  await pockajNa(async () => (await s.locator('[data-test=zaznam]').count()) > 0, 'záznamy denníka')
  await s.selectOption('select[aria-label=Nástroj]', 'tarvenida')
  assert.ok((await s.locator('[data-test=zaznam]').count()) >= 2, 'nastavenia v denníku')
  assert.deepEqual(prehliadac.chyby.filter((c) => !c.includes('400')), [])
})
