// The Claude window and the approval dialog in Debian's chromium, with Claude's side played
// by the official MCP client through a real `tarvenida --mcp` process and the test host's
// bridge: a rule saved in the page, asking before writes switched on there, a write call
// that shows live and waits for the page's answer (Enter alone answers nothing), and the
// journal listing what happened.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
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

  // Its text areas and drop-downs are drawn as the page's other fields, in both themes.
  const povodnaTema = await s.evaluate(() => document.documentElement.dataset.tema)
  for (const tema of ['tmava', 'svetla']) {
    await s.evaluate((t) => (document.documentElement.dataset.tema = t), tema)
    const vzhlad = await s.evaluate(() => {
      const v = (css) => {
        const c = getComputedStyle(document.querySelector(css))
        return [c.backgroundColor, c.color, c.borderTopColor, c.borderTopWidth, c.borderTopLeftRadius, c.fontFamily, c.fontSize]
      }
      return { pole: v('[data-test=claude-koren]'), text: v('[data-test=claude-chranene]'), vyber: v('[data-test=claude-profil]'), filter: v('select[aria-label=Nástroj]') }
    })
    assert.deepEqual(vzhlad.text, vzhlad.pole, `textové pole (${tema})`)
    assert.deepEqual(vzhlad.vyber, vzhlad.pole, `výber pripojenia (${tema})`)
    assert.deepEqual(vzhlad.filter, vzhlad.pole, `filter denníka (${tema})`)
    await axe(`okno Claude (${tema})`, '[data-test=claude-okno]')
  }
  await s.evaluate((t) => (document.documentElement.dataset.tema = t), povodnaTema)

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
  // It holds the keyboard: Tab walks its own buttons only, and the sidebar beneath takes
  // neither a key nor a click.
  for (const klaves of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < 5; i++) {
      await s.keyboard.press(klaves)
      assert.equal(await s.evaluate(() => !!document.activeElement?.closest('[data-test=povolenie]')), true, `${klaves} ${i + 1}×`)
    }
  }
  assert.equal(await s.evaluate(() => !!document.querySelector('[data-test=odkaz-claude]').closest('[inert]')), true)
  await s.click('[data-test=zamietnut]')
  const v1 = await prve
  assert.equal(v1.isError, true)
  assert.match(v1.content[0].text, /zamietnut/)
  assert.equal(await povolenie().count(), 0)

  // Allowed in the page: the call goes through. A click that lands on a button that allows
  // (the second half of a double-click meant for the page) the moment it shows allows nothing.
  for (const tlacidlo of ['povolit', 'relacia']) {
    await s.evaluate((t) => {
      globalThis.__klikPriZobrazeni = false
      const o = new MutationObserver(() => {
        const b = document.querySelector(`[data-test=${t}]`)
        if (!b) return
        o.disconnect()
        b.click()
        globalThis.__klikPriZobrazeni = true
      })
      o.observe(document.body, { childList: true, subtree: true })
    }, tlacidlo)
    const druhe = klient.callTool({ name: 'ftp_nahraj', arguments: { povolenie: true, kroky: 2 } })
    await povolenie().waitFor({ timeout: 20000 })
    await s.waitForFunction(() => globalThis.__klikPriZobrazeni)
    await new Promise((r) => setTimeout(r, 200))
    assert.equal(await povolenie().count(), 1, `okamžitý klik na ${tlacidlo} nepovolil`)
    await s.click('[data-test=povolit]')
    const v2 = await druhe
    assert.equal(v2.isError ?? false, false, JSON.stringify(v2))
    assert.match(v2.content[0].text, /ftp_nahraj/)
  }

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

  // Escape closes the window and gives the focus back to the link that opened it.
  await s.keyboard.press('Escape')
  await s.locator('[data-test=claude-okno]').waitFor({ state: 'detached' })
  assert.equal(await s.evaluate(() => document.activeElement?.dataset.test), 'odkaz-claude')
  assert.deepEqual(prehliadac.chyby.filter((c) => !c.includes('400')), [])
})

// A confirming button takes the focus from the keyboard only: a right or middle press on an
// allowing button or on "Zmazať", or a left press on "Zmazať" held while the approval opens on
// top, then Enter, answers nothing and deletes nothing. (Needs the rule and the asking of the
// test above.)
test('stlačenia myšou nedajú potvrdzujúcemu tlačidlu zameranie', async () => {
  const d = join(host.domov, 'stlacenia')
  mkdirSync(d)
  writeFileSync(join(d, 'victim.txt'), 'v')
  const cesta = s.locator('[data-panel=lokalna] .vstup-cesty')
  await cesta.fill(d)
  await cesta.press('Enter')
  const obet = s.locator('[data-panel=lokalna] .riadok[data-nazov="victim.txt"]')
  await obet.waitFor()
  const stred = async (loc) => {
    const b = await loc.boundingBox()
    return [b.x + b.width / 2, b.y + b.height / 2]
  }
  const stlac = async (loc, button) => {
    await s.mouse.move(...(await stred(loc)))
    await s.mouse.down({ button })
    await s.mouse.up({ button })
  }
  const naPotvrdzujucom = () => s.evaluate(() => !!document.activeElement?.closest('[data-potvrdzuje]'))
  const otazka = () => dialog().filter({ hasText: 'victim.txt' })
  const otvorOtazku = async () => {
    await obet.click()
    await s.locator('[data-panel=lokalna] button[aria-label=Zmazať]').click()
    await otazka().waitFor()
  }
  // Enter in the question: it must cancel ("Zrušiť" has the focus), and the file stays.
  const enterZrusi = async (co) => {
    assert.equal(await naPotvrdzujucom(), false, `${co}: "Zmazať" took the focus`)
    await s.keyboard.press('Enter')
    await otazka().waitFor({ state: 'detached' })
    await new Promise((r) => setTimeout(r, 300))
    assert.ok(existsSync(join(d, 'victim.txt')), `${co}: Enter deleted the file`)
  }

  for (const button of ['right', 'middle']) {
    await otvorOtazku()
    await stlac(otazka().locator('button.nebezpecne'), button)
    await enterZrusi(`${button} press on "Zmazať"`)
  }

  for (const tlacidlo of ['povolit', 'relacia']) {
    for (const button of ['right', 'middle']) {
      const volanie = klient.callTool({ name: 'ftp_nahraj', arguments: { povolenie: true } })
      const b = s.locator(`[data-test=${tlacidlo}]:not([disabled])`)
      await b.waitFor({ timeout: 20000 })
      await stlac(b, button)
      assert.equal(await naPotvrdzujucom(), false, `${button} press on ${tlacidlo}: it took the focus`)
      await s.keyboard.press('Enter')
      await new Promise((r) => setTimeout(r, 300))
      assert.equal(await povolenie().count(), 1, `${button} press on ${tlacidlo}, then Enter: answered`)
      await s.click('[data-test=zamietnut]')
      assert.equal((await volanie).isError, true)
      await povolenie().waitFor({ state: 'detached' })
    }
  }

  // Held on "Zmazať", dragged off, the approval opens on top; released, "Zamietnuť", Enter.
  await otvorOtazku()
  await s.mouse.move(...(await stred(otazka().locator('button.nebezpecne'))))
  await s.mouse.down()
  await s.mouse.move(...(await stred(otazka().locator('.text-dialogu'))), { steps: 5 })
  const volanie = klient.callTool({ name: 'ftp_nahraj', arguments: { povolenie: true } })
  await povolenie().waitFor({ timeout: 20000 })
  await s.mouse.up()
  await s.click('[data-test=zamietnut]')
  assert.equal((await volanie).isError, true)
  await povolenie().waitFor({ state: 'detached' })
  await enterZrusi('a held press while the approval opened')
  rmSync(d, { recursive: true, force: true })
})

// The real tool runner against the run's sshd: the page's answer decides whether the
// cleaning reaches the server's disk.
// A test host of its own with one SFTP profile on the run's server rooted at `koren`, its rule
// saved in the page (writing allowed, `nastav` fills the rest of the form), asking before
// writes switched on, and the official MCP client on a real `tarvenida --mcp`.
async function skutocnyHost(koren, nastav) {
  const env = process.env
  const domov = mkdtempSync(join(tmpdir(), 'tarvenida-claude-skutocny-'))
  const h = await spustiTestHost({ env: { HOME: domov, TARVENIDA_TEST_TREZOR: join(domov, 'trezor.json') } })
  const koniec = async (k) => {
    await k?.close().catch(() => {})
    await h.zastav()
    rmSync(domov, { recursive: true, force: true })
  }
  let k
  try {
    const uloz = await h.posli('/invoke/profily_uloz', {
      profil: {
        id: 'ssh1',
        nazov: 'Skúšobný server',
        kategoria: '',
        protokol: 'sftp',
        host: '127.0.0.1',
        port: Number(env.TARVENIDA_SSHD_PORT),
        pouzivatel: env.TARVENIDA_SFTP_USER,
        cesta: koren,
        lokalna_cesta: '',
        narimo_id: null,
        pozastaveny: false,
      },
      heslo: env.TARVENIDA_SFTP_HESLO,
    })
    assert.equal(uloz.status, 200, JSON.stringify(uloz.hodnota))
    await s.goto(h.url + '/')
    await s.waitForSelector('[data-profil="ssh1"]')
    await s.click('[data-test=odkaz-claude]')
    await s.waitForSelector('[data-test=claude-okno]')
    assert.equal(await s.inputValue('[data-test=claude-koren]'), koren)
    await s.click('[data-test=claude-zapis]')
    await nastav()
    await s.click('[data-test=claude-uloz]')
    await s.waitForSelector('[data-test=claude-zapnuty]:has-text("Skúšobný server")')
    await s.check('[data-test=pytat]')
    await pockajNa(async () => (await (await fetch(h.url + '/invoke/claude_stav', { method: 'POST', body: '{}' })).json()).pytat_pred_zapisom === true, 'pýtať sa')

    k = new Client({ name: 'skuska', version: '1.0.0' })
    await k.connect(
      new StdioClientTransport({
        command: join(dirname(process.env.TARVENIDA_TESTHOST), 'tarvenida'),
        args: ['--mcp'],
        env: { ...process.env, HOME: domov },
        stderr: 'inherit',
      }),
    )
  } catch (e) {
    await koniec(k)
    throw e
  }
  return { k, koniec: () => koniec(k) }
}

function pripravKoren(nazov) {
  const koren = join(process.env.TARVENIDA_SFTP_HOME, `${nazov}-${process.pid}`)
  rmSync(koren, { recursive: true, force: true })
  mkdirSync(koren, { recursive: true })
  return koren
}

function dajServeru(koren) {
  const r = spawnSync('chown', ['-R', `${process.env.TARVENIDA_SFTP_USER}:`, koren])
  assert.equal(r.status, 0, String(r.stderr))
}

test('skutočný nástroj: povolenie zo stránky rozhodne o zmene na serveri', { skip: !process.env.TARVENIDA_SSHD_PORT }, async () => {
  const koren = pripravKoren('claude-e2e')
  const subor = (n) => join(koren, 'cache', n)
  mkdirSync(join(koren, 'cache'), { recursive: true })
  writeFileSync(subor('a.tmp'), 'a.tmp')
  dajServeru(koren)
  const { k, koniec } = await skutocnyHost(koren, async () => {
    await s.locator('[data-test=claude-okno] input[type=checkbox]').nth(1).check()
    await s.locator('[data-test=claude-okno] textarea').nth(2).fill('cache')
  })
  try {
    // Refused in the page: the file stays on the server.
    const prve = k.callTool({ name: 'ftp_vycisti_cache', arguments: { cesta: 'cache' } })
    await povolenie().waitFor({ timeout: 30000 })
    assert.match(await povolenie().innerText(), /vymazať obsah cache: cache/)
    await s.keyboard.press('Enter')
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(await povolenie().count(), 1, 'Enter neodpovedá')
    await s.click('[data-test=zamietnut]')
    assert.equal((await prve).isError, true)
    assert.ok(existsSync(subor('a.tmp')), 'po zamietnutí súbor ostal')

    // Allowed in the page: the file is gone from the server.
    const druhe = k.callTool({ name: 'ftp_vycisti_cache', arguments: { cesta: 'cache' } })
    await povolenie().waitFor({ timeout: 30000 })
    await s.click('[data-test=povolit]')
    const v = await druhe
    assert.equal(v.isError ?? false, false, JSON.stringify(v))
    assert.ok(!existsSync(subor('a.tmp')), 'po povolení súbor zmizol')

    // The journal in the window lists both calls.
    await pockajNa(
      async () => (await s.locator('[data-test=zaznam]').filter({ hasText: 'čistenie cache' }).count()) >= 2,
      'denník s oboma volaniami',
    )
  } finally {
    await koniec()
    rmSync(koren, { recursive: true, force: true })
  }
})

// Look-alike names where the user decides and where the user learns what was done: the
// approvals of uploads to "t b" and "t\u00A0b" read apart, and so do the journal's rows of
// uploads from "l b" and "l\u00A0b" (message, its tooltip, details); a name holding U+202E
// reverses nothing on its line.
test('skutočný nástroj: podobné názvy v povolení a v denníku', { skip: !process.env.TARVENIDA_SSHD_PORT }, async () => {
  const koren = pripravKoren('claude-e2e-nazvy')
  dajServeru(koren)
  const lokalny = mkdtempSync(join(tmpdir(), 'tarvenida-claude-lokalne-'))
  const zdroje = ['l b', 'l\u00A0b', 'r\u202Egnp.exe']
  for (const z of zdroje) writeFileSync(join(lokalny, z), z)
  const { k, koniec } = await skutocnyHost(koren, () => s.fill('[data-test=claude-lokalny]', lokalny))
  const SKRYTE = /[\p{Cf}\u00A0]/u
  try {
    const povolenia = []
    // The path rules may refuse the third before anything is asked; it is journalled either way.
    for (const [zdroj, ciel] of [['l b', 't b'], ['l\u00A0b', 't\u00A0b'], ['r\u202Egnp.exe', 'r.exe']]) {
      const volanie = k.callTool({ name: 'ftp_nahraj', arguments: { lokalna: join(lokalny, zdroj), vzdialena: ciel } })
      const prve = await Promise.race([povolenie().waitFor({ timeout: 30000 }).then(() => 'otazka'), volanie.then(() => 'koniec')])
      if (prve === 'otazka') {
        povolenia.push(await povolenie().innerText())
        await s.waitForSelector('[data-test=povolit]:not([disabled])')
        await s.click('[data-test=povolit]')
      }
      await volanie
      await povolenie().waitFor({ state: 'detached' })
    }
    assert.ok(povolenia.length >= 2)
    assert.notEqual(povolenia[0], povolenia[1], 'povolenia podobných cieľov sa líšia')
    for (const t of povolenia) assert.doesNotMatch(t, SKRYTE, t)

    // The session log's lines of the answers read apart too. A line is written once the
    // answer's command came back, which may be after the tool's call ended: wait for all.
    const riadkyOdpovedi = async () =>
      (await s.locator('[data-test=dennik] .riadok-dennika').allInnerTexts()).filter((t) => t.includes('Claude: nahrať'))
    await pockajNa(async () => (await riadkyOdpovedi()).length >= povolenia.length, 'riadky odpovedí v denníku')
    const dennik = await s.locator('[data-test=dennik] .riadok-dennika').allInnerTexts()
    const riadky = dennik.filter((t) => t.includes('Claude: nahrať'))
    assert.equal(riadky.length, povolenia.length, dennik.join('\n'))
    assert.equal(new Set(riadky).size, riadky.length, riadky.join('\n'))
    for (const t of riadky) assert.doesNotMatch(t, SKRYTE, t)

    // The Claude window's journal: every row opened, its drawn text and tooltips.
    await pockajNa(async () => (await s.locator('[data-test=zaznam]').filter({ hasText: 'nahratie' }).count()) >= 3, 'denník')
    const zaznamy = s.locator('[data-test=zaznam]').filter({ hasText: 'nahratie' })
    const texty = []
    for (let i = 0; i < 3; i++) {
      const z = zaznamy.nth(i)
      await z.locator('.riadok-zaznamu').click()
      await z.locator('[data-test=podrobnosti]').waitFor()
      const titulky = await z.locator('[title]').evaluateAll((e) => e.map((x) => x.title).join(' | '))
      texty.push(`${await z.innerText()} | ${titulky}`)
    }
    for (const t of texty) assert.doesNotMatch(t, SKRYTE, t)
    const [zL, zNbsp] = [texty.find((t) => t.includes('l b')), texty.find((t) => t.includes('l\\u00A0b'))]
    assert.ok(zL && zNbsp && zL !== zNbsp, texty.join('\n'))
  } finally {
    await koniec()
    rmSync(koren, { recursive: true, force: true })
    rmSync(lokalny, { recursive: true, force: true })
  }
})

// A keyring whose store can't be read: the window still gets its status, says what is wrong
// with the keyring, shows the bridge and the registration command as they are, and switching
// access on names the keyring instead of a missing password.
test('okno Claude s kľúčenkou, ktorá sa nedá použiť', async () => {
  const domov3 = mkdtempSync(join(tmpdir(), 'tarvenida-claude-klucenka-'))
  const trezor = join(domov3, 'trezor.json')
  const h = await spustiTestHost({ env: { HOME: domov3, TARVENIDA_TEST_TREZOR: trezor } })
  try {
    const uloz = await h.posli('/invoke/profily_uloz', {
      profil: { id: 'k1', nazov: 'Web bez kľúčenky', kategoria: '', protokol: 'sftp', host: 'k.example.test', port: 22,
        pouzivatel: 'u', cesta: '/www', lokalna_cesta: '', narimo_id: null, pozastaveny: false },
      heslo: null,
    })
    assert.equal(uloz.status, 200, JSON.stringify(uloz.hodnota))
    writeFileSync(trezor, '[{"sluzba":')
    await s.goto(h.url + '/')
    await s.waitForSelector('[data-profil="k1"]')
    await s.click('[data-test=odkaz-claude]')
    await s.waitForSelector('[data-test=claude-okno]')
    const klucenka = s.locator('[data-test=klucenka-chyba]')
    await klucenka.waitFor()
    assert.match(await klucenka.innerText(), /^Kľúčenka \(Secret Service\) sa nedá použiť: jej úložisko sa nedá prečítať \(trezor .* je poškodený\) — /)
    assert.equal(await s.locator('[data-test=claude-stav-chyba]').count(), 0)
    // What this instance's bridge does is known from the status, whatever the keyring does.
    assert.match(await s.locator('[data-test=most]').innerText(), /^Most pre Claude Code (počúva|nebeží)/)
    assert.match(await s.locator('[data-test=claude-prikaz]').innerText(), /^claude mcp add .*--mcp$/)

    await s.click('[data-test=claude-uloz]')
    const banner = s.locator('.banner-chyby')
    await banner.waitFor()
    assert.match(await banner.innerText(), /Kľúčenka \(Secret Service\) sa nedá použiť: /)
    assert.doesNotMatch(await banner.innerText(), /nemá v kľúčenke heslo/)
  } finally {
    await h.zastav()
    rmSync(domov3, { recursive: true, force: true })
  }
})
