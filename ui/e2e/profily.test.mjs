// Profiles, connecting and the pane actions in Debian's chromium against tarvenida-testhost
// and the real servers the test script starts (OpenSSH, vsftpd with TLS, pure-ftpd): the
// password goes only to the keychain, each protocol connects and shows its security, a
// changed SSH host key is asked about, files are created, renamed, moved and deleted on
// both sides (checked on disk), a desktop drop queues an upload, and the row menu works
// from the keyboard alone.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { spustiTestHost } from './testhost.mjs'
import { spustiPrehliadac } from './prehliadac.mjs'

const env = process.env
const bezServerov = !env.TARVENIDA_SSHD_PORT || !env.TARVENIDA_VSFTPD_PORT || !env.TARVENIDA_PUREFTPD_PORT
const require = createRequire(import.meta.url)

let host
let prehliadac
let s
let trezor
let chyby = []
const jedinecne = `profily-${process.pid}-${Date.now()}`
const DATA = () => join(host.domov, '.local', 'share', 'tarvenida')

const SFTP = () => ({
  protokol: 'sftp',
  port: env.TARVENIDA_SSHD_PORT,
  pouzivatel: env.TARVENIDA_SFTP_USER,
  heslo: env.TARVENIDA_SFTP_HESLO,
})
const FTPS = () => ({
  protokol: 'ftps',
  port: env.TARVENIDA_VSFTPD_PORT,
  pouzivatel: env.TARVENIDA_FTP_USER,
  heslo: env.TARVENIDA_FTP_HESLO,
})
const FTP = () => ({
  protokol: 'ftp',
  port: env.TARVENIDA_PUREFTPD_PORT,
  pouzivatel: env.TARVENIDA_FTP_USER,
  heslo: env.TARVENIDA_FTP_HESLO,
})

before(async () => {
  if (bezServerov) return
  const d = mkdtempSync(join(tmpdir(), 'tarvenida-trezor-'))
  trezor = join(d, 'trezor.json')
  host = await spustiTestHost({
    // The FTPS server's own certificate is the only authority its connections trust.
    env: { TARVENIDA_TEST_TREZOR: trezor, SSL_CERT_FILE: env.TARVENIDA_FTP_CERT },
  })
  prehliadac = await spustiPrehliadac({ sirka: 1280, vyska: 820 })
  s = prehliadac.stranka
  chyby = prehliadac.chyby
  await s.goto(host.url + '/')
  await s.waitForSelector('[data-test=formular]')
})

after(async () => {
  await prehliadac?.zavri()
  await host?.zastav()
  if (trezor) rmSync(join(trezor, '..'), { recursive: true, force: true })
})

// ---------------------------------------------------------------- helpers

async function vyplnFormular(polia) {
  if (polia.protokol) await s.check(`[data-test=protokol-${polia.protokol}]`)
  for (const pole of ['nazov', 'kategoria', 'host', 'port', 'pouzivatel', 'heslo', 'cesta'])
    if (polia[pole] !== undefined) await s.fill(`[data-test=${pole}]`, String(polia[pole]))
}

const dialog = () => s.locator('[role=dialog][aria-modal=true]')
async function odpovedzDialog(tlacidlo, vstup) {
  await dialog().waitFor()
  if (vstup !== undefined) await dialog().locator('input').fill(vstup)
  // The next dialog may take this one's place at once: wait for this one by its title.
  const nadpis = await dialog().getAttribute('aria-label')
  await dialog().getByRole('button', { name: tlacidlo, exact: true }).click()
  await s.locator(`[role=dialog][aria-modal=true][aria-label="${nadpis}"]`).waitFor({ state: 'detached' })
}

const banner = () => s.locator('[role=alert]')
const dennik = () => s.evaluate(() => document.querySelector('.dennik, [aria-label=Denník]')?.innerText ?? document.body.innerText)

async function pripoj(polia) {
  // A journey that failed while connected leaves the bar up: start from the form.
  if (await s.locator('[data-test=spojenie-lista]').count()) await s.click('[data-test=upravit]')
  await vyplnFormular({ host: '127.0.0.1', ...polia })
  await s.click('[data-test=pripoj]')
  await s.waitForSelector('[data-test=spojenie-lista]', { timeout: 30000 })
}

async function odpoj() {
  await s.click('[data-test=odpoj-lista]')
  await s.waitForSelector('[data-test=formular]')
  await s.click('[data-test=nove]')
}

const panel = (strana) => s.locator(`[data-panel=${strana}]`)
const riadok = (strana, nazov) => panel(strana).locator(`[data-nazov="${nazov}"]`)

// Lists a folder by its path and waits for a row that only it has.
async function choDo(strana, cesta, riadokVNom) {
  const vstup = panel(strana).getByLabel(strana === 'lokalna' ? 'Cesta v tomto zariadení' : 'Cesta na serveri')
  await vstup.fill(cesta)
  await vstup.press('Enter')
  await riadok(strana, riadokVNom).waitFor()
}

async function pockajNa(podmienka, popis, ms = 15000) {
  const koniec = Date.now() + ms
  for (;;) {
    if (await podmienka()) return
    if (Date.now() > koniec) assert.fail(`nedočkal som sa: ${popis}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

// The regions this part of the page draws: the sidebar, the form or the connection bar,
// and an open menu.
async function axe(nazov) {
  // Evaluated rather than added as a script tag: the page's content policy allows no inline script.
  await s.evaluate(readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8'))
  const v = await s.evaluate(async () => {
    const oblasti = ['.bocny', '[data-test=formular]', '[data-test=spojenie-lista]', '[role=menu]']
      .filter((x) => document.querySelector(x))
      .map((x) => [x])
    const r = await globalThis.axe.run({ include: oblasti }, { resultTypes: ['violations'] })
    return r.violations.map((x) => `${x.id}: ${x.nodes.map((n) => n.target.join(' ')).join(', ')}`)
  })
  assert.deepEqual(v, [], `axe (${nazov})`)
}

const citajTrezor = () => (existsSync(trezor) ? JSON.parse(readFileSync(trezor, 'utf8')) : [])

// ---------------------------------------------------------------- journeys

describe('profiles and connecting', { skip: bezServerov && 'the test servers are not running (./scripts/test starts them)' }, () => {
  test('a profile is created, edited and deleted; its password is only in the keychain', async () => {
    const tajne = 'Heslo-len-v-kľúčenke-42'
    await vyplnFormular({ nazov: 'Môj web', kategoria: ' Klienti //Web ', protokol: 'sftp', host: 'web.example', pouzivatel: 'jana', heslo: tajne })
    await s.click('[data-test=uloz]')
    await s.waitForSelector('[data-profil]')
    assert.equal(await s.inputValue('[data-test=kategoria]'), ' Klienti //Web ')
    assert.deepEqual(
      await s.locator('[data-kategoria]').evaluateAll((e) => e.map((x) => x.getAttribute('data-kategoria'))),
      ['Klienti', 'Klienti/Web'],
    )
    assert.match(await s.locator('[data-profil]').innerText(), /Môj web\s*SFTP/)
    const id = await s.getAttribute('[data-profil]', 'data-profil')
    // The vault holds it under the profile's id; neither the page nor the profile file does.
    assert.deepEqual(
      citajTrezor().filter((p) => p.ucet === id).map((p) => p.heslo),
      [tajne],
    )
    const ulozisko = await s.evaluate(() => JSON.stringify({ ...localStorage }))
    assert.ok(!ulozisko.includes(tajne), 'heslo v lokálnom úložisku')
    const profilyJson = readFileSync(join(DATA(), 'profily.json'), 'utf8')
    assert.ok(!profilyJson.includes(tajne), 'heslo v profily.json')
    assert.ok(!(await dennik()).includes(tajne), 'heslo v denníku')

    // Edit: load it (the password field stays empty), rename, save without the password.
    await s.click('[data-test=nove]')
    await s.click(`[data-profil="${id}"]`)
    assert.equal(await s.inputValue('[data-test=heslo]'), '')
    assert.equal(await s.getAttribute('[data-test=heslo]', 'placeholder'), 'z kľúčenky')
    await s.fill('[data-test=nazov]', 'Firemný web')
    await s.uncheck('[data-test=ulozit-heslo]')
    await s.click('[data-test=uloz]')
    await s.waitForSelector(`[data-profil="${id}"]:has-text("Firemný web")`)
    assert.equal(await s.locator('[data-profil]').count(), 1)
    assert.deepEqual(citajTrezor().filter((p) => p.ucet === id).map((p) => p.heslo), [tajne], 'heslo ostalo')
    await axe('formulár s profilom')

    // Delete: asked first, then gone with its password.
    await s.click('[data-test=zmaz]')
    await odpovedzDialog('Zmazať')
    await s.waitForSelector('[data-test=bez-profilov]')
    assert.deepEqual(citajTrezor().filter((p) => p.ucet === id), [])
    // The emptied form keeps the category of the deleted profile, for the next one.
    assert.equal(await s.inputValue('[data-test=kategoria]'), 'Klienti/Web')
  })

  for (const [nazov, polia, stitok] of [
    ['sftp', SFTP, 'Šifrované klasicky'],
    ['ftps', FTPS, 'Šifrované klasicky'],
    ['ftp', FTP, 'Nešifrované'],
  ]) {
    test(`connects over ${nazov} and shows the security badge`, async () => {
      await pripoj(polia())
      const odznak = s.locator('.stitok-bezpecnosti')
      assert.equal((await odznak.innerText()).trim(), stitok)
      await odznak.click()
      const bublina = s.getByRole('dialog', { name: 'Zabezpečenie spojenia' })
      await bublina.waitFor()
      assert.match(await bublina.innerText(), nazov === 'ftp' ? /Obyčajné FTP neposiela nič šifrovane/ : /šifrované/)
      await bublina.getByRole('button', { name: 'Rozumiem' }).click()
      await bublina.waitFor({ state: 'detached' })
      assert.match(await dennik(), new RegExp(`Pripojené: ${nazov}://`))
      if (nazov === 'sftp') await axe('pripojené')
      await odpoj()
    })
  }

  test('a profile name and category with invisible characters are drawn visibly in the sidebar and the connection bar', async () => {
    await s.click('[data-test=nove]')
    await vyplnFormular({ nazov: 'Klient \u202Eexe.gnp', kategoria: 'soft\u00ADkat', protokol: 'sftp', ...SFTP(), host: '127.0.0.1' })
    await s.click('[data-test=uloz]')
    await s.waitForSelector('[data-profil]')
    assert.equal(await s.locator('[data-profil] .meno').innerText(), 'Klient \\u202Eexe.gnp')
    assert.equal(await s.locator('[data-kategoria] .meno-kategorie').textContent(), 'SOFT\\u00ADKAT')
    await s.click('[data-test=pripoj]')
    await s.waitForSelector('[data-test=spojenie-lista]', { timeout: 30000 })
    assert.equal(await s.locator('[data-test=spojenie-lista] strong').innerText(), 'Klient \\u202Eexe.gnp')
    await odpoj()
    await s.click('[data-profil]')
    await s.click('[data-test=zmaz]')
    await odpovedzDialog('Zmazať')
    await s.waitForSelector('[data-test=bez-profilov]')
  })

  test('a wrong password shows the server refusal in the banner and connects nothing', async () => {
    await vyplnFormular({ host: '127.0.0.1', ...SFTP(), heslo: 'zle-heslo' })
    await s.click('[data-test=pripoj]')
    await banner().waitFor({ timeout: 30000 })
    assert.match(await banner().innerText(), /Nepodarilo sa pripojiť: prihlásenie: server odmietol meno alebo heslo/)
    assert.equal(await s.locator('[data-test=spojenie-lista]').count(), 0)
    assert.equal(await s.locator('[data-test=pripoj]').innerText(), 'Pripojiť')
    await s.getByRole('button', { name: 'Zavrieť hlásenie' }).click()
  })

  test('Enter in the password field connects', async () => {
    await vyplnFormular({ host: '127.0.0.1', ...SFTP() })
    await s.press('[data-test=heslo]', 'Enter')
    await s.waitForSelector('[data-test=spojenie-lista]', { timeout: 30000 })
    await odpoj()
  })

  test('a changed host key: refusing changes nothing, trusting forgets that host and port only', async () => {
    const skript = env.TARVENIDA_SSHD_SKRIPT
    const dir = env.TARVENIDA_SSHD_DIR
    const meno = `profily-kluc-${process.pid}`
    const spusti = (port, sada) => {
      const v = execFileSync(skript, ['instancia', dir, meno, String(port), sada], { encoding: 'utf8' })
      return Number(v.match(/^PORT=(\d+)$/m)[1])
    }
    const port = spusti(0, `prof${process.pid}a`)
    try {
      // First use: the key is remembered without a question; the main server's key too.
      await pripoj({ ...SFTP(), port })
      await odpoj()
      await pripoj(SFTP())
      await odpoj()
      const servery = () => JSON.parse(readFileSync(join(DATA(), 'servery.json'), 'utf8'))
      const pred = servery()
      assert.ok(pred[`127.0.0.1:${port}`] && pred[`127.0.0.1:${env.TARVENIDA_SSHD_PORT}`], JSON.stringify(pred))

      execFileSync(skript, ['zastav', dir, meno])
      spusti(port, `prof${process.pid}b`)

      await vyplnFormular({ host: '127.0.0.1', ...SFTP(), port })
      await s.click('[data-test=pripoj]')
      await dialog().waitFor({ timeout: 30000 })
      assert.equal(await dialog().getAttribute('aria-label'), 'Server sa preukázal iným kľúčom')
      const text = await dialog().innerText()
      assert.match(text, new RegExp(`Uložený odtlačok: ${pred[`127.0.0.1:${port}`].replace(/[+/]/g, '\\$&')}`))
      assert.match(text, /Teraz ponúka: /)
      // It opens on "Zrušiť": a stray Enter trusts nothing.
      assert.equal(await s.evaluate(() => document.activeElement?.textContent.trim()), 'Zrušiť')
      await s.keyboard.press('Enter')
      await dialog().waitFor({ state: 'detached' })
      assert.match(await banner().innerText(), new RegExp(`Server 127.0.0.1:${port} sa preukázal iným kľúčom`))
      assert.equal(await s.locator('[data-test=spojenie-lista]').count(), 0)
      assert.deepEqual(servery(), pred)
      assert.match(await dennik(), /Pozor: Server 127\.0\.0\.1:\d+ sa preukázal iným kľúčom.* Uložený .*, teraz /)

      await s.click('[data-test=pripoj]')
      await odpovedzDialog('Dôverovať novému kľúču')
      await s.waitForSelector('[data-test=spojenie-lista]', { timeout: 30000 })
      const po = servery()
      assert.notEqual(po[`127.0.0.1:${port}`], pred[`127.0.0.1:${port}`])
      assert.equal(po[`127.0.0.1:${env.TARVENIDA_SSHD_PORT}`], pred[`127.0.0.1:${env.TARVENIDA_SSHD_PORT}`])
      await odpoj()
    } finally {
      execFileSync(skript, ['zastav', dir, meno])
    }
  })
})

describe('pane actions', { skip: bezServerov && 'the test servers are not running (./scripts/test starts them)' }, () => {
  let vzdialeny
  let lokalny

  before(async () => {
    if (bezServerov) return
    // A folder of this run in the SFTP user's home, owned by that user.
    vzdialeny = join(env.TARVENIDA_SFTP_HOME, jedinecne)
    const uid = Number(execFileSync('id', ['-u', env.TARVENIDA_SFTP_USER], { encoding: 'utf8' }))
    const gid = Number(execFileSync('id', ['-g', env.TARVENIDA_SFTP_USER], { encoding: 'utf8' }))
    mkdirSync(vzdialeny)
    for (const n of ['a.txt', 'k.txt']) writeFileSync(join(vzdialeny, n), n)
    mkdirSync(join(vzdialeny, 'ciel'))
    for (const c of [vzdialeny, join(vzdialeny, 'a.txt'), join(vzdialeny, 'k.txt'), join(vzdialeny, 'ciel')]) chownSync(c, uid, gid)
    lokalny = join(host.domov, 'lokal')
    mkdirSync(lokalny)
    writeFileSync(join(lokalny, 'l.txt'), 'l')
    for (const n of ['prvy.txt', 'druhy.txt']) writeFileSync(join(lokalny, n), n)
    await pripoj(SFTP())
    await choDo('vzdialena', vzdialeny, 'a.txt')
    await choDo('lokalna', lokalny, 'l.txt')
  })

  after(() => {
    if (vzdialeny) rmSync(vzdialeny, { recursive: true, force: true })
  })

  test('create, rename, move and delete on the server, checked on disk', async () => {
    const p = panel('vzdialena')
    await p.getByRole('button', { name: 'Nový priečinok' }).click()
    await odpovedzDialog('Vytvoriť', 'nový')
    await riadok('vzdialena', 'nový').waitFor()
    assert.ok(existsSync(join(vzdialeny, 'nový')))

    await riadok('vzdialena', 'a.txt').click()
    await p.getByRole('button', { name: 'Premenovať' }).click()
    await odpovedzDialog('Premenovať', 'b.txt')
    await riadok('vzdialena', 'b.txt').waitFor()
    assert.ok(existsSync(join(vzdialeny, 'b.txt')) && !existsSync(join(vzdialeny, 'a.txt')))

    await riadok('vzdialena', 'b.txt').click()
    await p.getByRole('button', { name: 'Presunúť do' }).click()
    await odpovedzDialog('Ďalej', `${vzdialeny}/nový`)
    await dialog().waitFor()
    assert.equal(await dialog().getAttribute('aria-label'), 'Presunúť „b.txt“?')
    await odpovedzDialog('Presunúť')
    await pockajNa(() => existsSync(join(vzdialeny, 'nový', 'b.txt')), 'b.txt v novom priečinku')
    assert.ok(!existsSync(join(vzdialeny, 'b.txt')))
    // The server has moved the file before the page has its answer and logs the move.
    await pockajNa(async () => /Presunutých 1 z 1 do /.test(await dennik()), 'riadok presunu v denníku')
    // Every listing empties the selection: wait for the one after the move before selecting.
    await riadok('vzdialena', 'b.txt').waitFor({ state: 'detached' })

    // Dragging a row onto a folder row moves it there. Selected first, so that the tool
    // row (which changes with the selection) keeps its height during the drag.
    await riadok('vzdialena', 'k.txt').click()
    const z = await riadok('vzdialena', 'k.txt').boundingBox()
    const c = await riadok('vzdialena', 'ciel').boundingBox()
    await s.mouse.move(z.x + 30, z.y + z.height / 2)
    await s.mouse.down()
    await s.mouse.move(z.x + 40, z.y + z.height / 2 + 5, { steps: 3 })
    await s.mouse.move(c.x + 40, c.y + c.height / 2, { steps: 5 })
    assert.match(await s.locator('[data-test=duch]').innerText(), /presunúť do .*\/ciel/)
    await s.mouse.up()
    await odpovedzDialog('Presunúť')
    await pockajNa(() => existsSync(join(vzdialeny, 'ciel', 'k.txt')), 'k.txt v cieli')
    await riadok('vzdialena', 'k.txt').waitFor({ state: 'detached' })

    await riadok('vzdialena', 'nový').click()
    await p.getByRole('button', { name: 'Zmazať', exact: true }).click()
    await dialog().waitFor()
    assert.equal(await dialog().getAttribute('aria-label'), 'Zmazať „nový“?')
    await odpovedzDialog('Zmazať')
    await pockajNa(() => !existsSync(join(vzdialeny, 'nový')), 'nový zmazaný')
    await pockajNa(async () => (await dennik()).includes('Zmazané nový'), 'zápis o zmazaní')
  })

  test('create, rename and delete on this computer; a name that climbs out is refused', async () => {
    const p = panel('lokalna')
    await p.getByRole('button', { name: 'Nový priečinok' }).click()
    await odpovedzDialog('Vytvoriť', '../unikol')
    assert.match(await banner().innerText(), /Názov nesmie obsahovať „\.“ ani „\.\.“/)
    assert.ok(!existsSync(join(lokalny, '..', 'unikol')))
    await s.getByRole('button', { name: 'Zavrieť hlásenie' }).click()

    await p.getByRole('button', { name: 'Nový priečinok' }).click()
    await odpovedzDialog('Vytvoriť', 'miestny')
    await riadok('lokalna', 'miestny').waitFor()
    assert.ok(existsSync(join(lokalny, 'miestny')))

    await riadok('lokalna', 'l.txt').click()
    await p.getByRole('button', { name: 'Premenovať' }).click()
    await odpovedzDialog('Premenovať', 'm.txt')
    await riadok('lokalna', 'm.txt').waitFor()
    assert.ok(existsSync(join(lokalny, 'm.txt')) && !existsSync(join(lokalny, 'l.txt')))

    await riadok('lokalna', 'miestny').click()
    await riadok('lokalna', 'm.txt').click({ modifiers: ['Control'] })
    await p.getByRole('button', { name: 'Zmazať', exact: true }).click()
    await dialog().waitFor()
    assert.equal(await dialog().getAttribute('aria-label'), 'Zmazať 2 položiek?')
    assert.match(await dialog().innerText(), /Odstráni sa z tohto zariadenia \(Linux\): miestny, m\.txt\./)
    await odpovedzDialog('Zmazať')
    await pockajNa(() => !existsSync(join(lokalny, 'miestny')) && !existsSync(join(lokalny, 'm.txt')), 'oba zmazané')
  })

  test('two files dropped from the desktop onto the window queue their upload; the page stays', async () => {
    const adresa = s.url()
    const cesty = [join(lokalny, 'prvy.txt'), join(lokalny, 'druhy.txt')]
    const r = await host.posli('/test/drop', { paths: cesty })
    assert.equal(r.status, 200)
    // With the transfer queue in the page the files arrive on the server; until then the
    // queue's stand-in records the request.
    await pockajNa(
      async () =>
        (existsSync(join(vzdialeny, 'prvy.txt')) && existsSync(join(vzdialeny, 'druhy.txt'))) ||
        (await dennik()).includes(`Do fronty (nahrať zo správcu súborov): ${cesty.join(', ')} → ${vzdialeny}`),
      'nahrávanie pretiahnutých súborov vo fronte',
    )
    assert.equal(s.url(), adresa)
    assert.equal(await s.locator('[data-panel=vzdialena].ciel-pustenia').count(), 0)
  })

  test('the row menu works from the keyboard alone', async () => {
    // Tab into the remote list, pick the first row with an arrow, open its menu.
    for (let i = 0; i < 80; i++) {
      const tu = await s.evaluate(() => !!document.activeElement?.closest('[data-panel=vzdialena] .rolovanie'))
      if (tu) break
      await s.keyboard.press('Tab')
    }
    assert.ok(await s.evaluate(() => !!document.activeElement?.closest('[data-panel=vzdialena] .rolovanie')), 'fokus v zozname')
    await s.keyboard.press('ArrowDown')
    const prvy = await s.evaluate(() => document.querySelector('[data-panel=vzdialena] .riadok.vybrany')?.getAttribute('data-nazov'))
    assert.ok(prvy)
    await s.keyboard.press('Shift+F10')
    const ponuka = s.getByRole('menu')
    await ponuka.waitFor()
    assert.equal(await ponuka.getAttribute('aria-label'), prvy)
    assert.equal(await s.evaluate(() => document.activeElement?.getAttribute('role')), 'menuitem')
    // Escape closes it and gives the focus back.
    await s.keyboard.press('Escape')
    await ponuka.waitFor({ state: 'detached' })
    assert.ok(await s.evaluate(() => !!document.activeElement?.closest('[data-panel=vzdialena] .rolovanie')))

    // Again, down to "Premenovať…" and rename by keys.
    await s.keyboard.press('Shift+F10')
    await ponuka.waitFor()
    for (let i = 0; i < 6; i++) {
      if ((await s.evaluate(() => document.activeElement?.textContent.trim())) === 'Premenovať…') break
      await s.keyboard.press('ArrowDown')
    }
    assert.equal(await s.evaluate(() => document.activeElement?.textContent.trim()), 'Premenovať…')
    await s.keyboard.press('Enter')
    await dialog().waitFor()
    await s.keyboard.press('Control+a')
    await s.keyboard.type(`klavesnicou-${prvy}`)
    await s.keyboard.press('Enter')
    await dialog().waitFor({ state: 'detached' })
    await pockajNa(() => existsSync(join(vzdialeny, `klavesnicou-${prvy}`)), 'premenované klávesnicou')
    assert.deepEqual(chyby, [])
  })
})
