// Confirmations and names in Debian's chromium against tarvenida-testhost and the run's SFTP
// server: Enter on a focused "Zrušiť" cancels, a dangerous confirmation opens on "Zrušiť",
// titles draw names as the rows do, the arrow keys never reach a row whose name is not valid
// UTF-8, and the path bar never leads into a folder that only looks like the one it names.
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { SFTP, maSftp, pripojSftpDoStranky, spustiTestHost } from './testhost.mjs'
import { spustiPrehliadac, vazneNedostatky } from './prehliadac.mjs'


let host
let prehliadac
let s
let vzdialenyPriecinok

const lokalny = (css = '') => s.locator(`[data-panel=lokalna] ${css}`)
const vzdialeny = (css = '') => s.locator(`[data-panel=vzdialena] ${css}`)
// A row by its name as the back end gives it (names with any character in them).
const css = (t) => t.replace(/["\\]/g, '\\$&').replace(/\n/g, '\\a ')
const riadok = (strana, nazov) => s.locator(`[data-panel=${strana}] .riadok[data-nazov="${css(nazov)}"]`)
const dialog = () => s.locator('[role=dialog][aria-modal=true]')
const zaostrene = () => s.evaluate(() => document.activeElement?.textContent?.trim() || document.activeElement?.className)
const vybrane = (strana) => s.locator(`[data-panel=${strana}] .riadok[aria-selected=true] .nazov`).allTextContents()

async function choDo(strana, cesta, nazov) {
  const vstup = s.locator(`[data-panel=${strana}] .vstup-cesty`)
  await vstup.fill(cesta)
  await vstup.press('Enter')
  await riadok(strana, nazov).waitFor()
}

before(async () => {
  host = await spustiTestHost()
  prehliadac = await spustiPrehliadac()
  s = prehliadac.stranka
  await s.goto(host.url + '/')
  await lokalny('.vstup-cesty').waitFor()
  await s.waitForFunction(() => document.querySelector('[data-panel=lokalna] .vstup-cesty')?.value)
})

after(async () => {
  await prehliadac?.zavri()
  await host?.zastav()
  if (vzdialenyPriecinok) rmSync(vzdialenyPriecinok, { recursive: true, force: true })
})

test('Enter on a focused "Zrušiť" cancels; delete opens on "Zrušiť"; titles draw names as the rows do', async () => {
  const d = join(host.domov, 'potvrdenia')
  mkdirSync(d)
  const mena = ['\u202Egnp.exe', 'two\nlines.txt', 'a.txt']
  for (const n of mena) writeFileSync(join(d, n), n)
  await choDo('lokalna', d, 'a.txt')

  // Delete: the title and its label draw the override and the line break as escapes, and a
  // stray Enter cancels.
  const tituly = { '\u202Egnp.exe': 'Zmazať „\\u202Egnp.exe“?', 'two\nlines.txt': 'Zmazať „two\\nlines.txt“?' }
  for (const [nazov, titul] of Object.entries(tituly)) {
    await riadok('lokalna', nazov).click()
    await lokalny('button[aria-label=Zmazať]').click()
    await dialog().waitFor()
    assert.equal(await dialog().getAttribute('aria-label'), titul)
    assert.equal(await dialog().locator('h2').textContent(), titul)
    assert.equal(await zaostrene(), 'Zrušiť', 'a dangerous confirmation opens on "Zrušiť"')
    assert.deepEqual(await vazneNedostatky(s), [])
    await s.keyboard.press('Enter')
    await dialog().waitFor({ state: 'detached' })
    assert.ok(existsSync(join(d, nazov)), `${titul}: Enter on "Zrušiť" deletes nothing`)
  }

  // Tab round the buttons: Enter on "Zrušiť" cancels, Enter on "Zmazať" deletes.
  await riadok('lokalna', 'two\nlines.txt').click()
  await lokalny('button[aria-label=Zmazať]').click()
  await dialog().waitFor()
  await s.keyboard.press('Tab')
  assert.equal(await zaostrene(), 'Zmazať')
  await s.keyboard.press('Tab')
  assert.equal(await zaostrene(), 'Zrušiť')
  await s.keyboard.press('Enter')
  await dialog().waitFor({ state: 'detached' })
  assert.ok(existsSync(join(d, 'two\nlines.txt')))
  await lokalny('button[aria-label=Zmazať]').click()
  await dialog().waitFor()
  await s.keyboard.press('Tab')
  assert.equal(await zaostrene(), 'Zmazať')
  await s.keyboard.press('Enter')
  await riadok('lokalna', 'two\nlines.txt').waitFor({ state: 'detached' })
  assert.ok(!existsSync(join(d, 'two\nlines.txt')))

  // The rename prompt: Enter on "Zrušiť" renames nothing; Enter in the field renames.
  await riadok('lokalna', 'a.txt').click()
  await lokalny('button[aria-label=Premenovať]').click()
  await dialog().locator('.vstup-dialogu').fill('b.txt')
  await s.keyboard.press('Tab')
  await s.keyboard.press('Tab')
  assert.equal(await zaostrene(), 'Zrušiť')
  await s.keyboard.press('Enter')
  await dialog().waitFor({ state: 'detached' })
  assert.deepEqual(readdirSync(d).sort(), ['a.txt', '\u202Egnp.exe'])
  await lokalny('button[aria-label=Premenovať]').click()
  await dialog().locator('.vstup-dialogu').fill('b.txt')
  await dialog().locator('.vstup-dialogu').press('Enter')
  await riadok('lokalna', 'b.txt').waitFor()
  assert.deepEqual(readdirSync(d).sort(), ['b.txt', '\u202Egnp.exe'])
  rmSync(d, { recursive: true, force: true })
})

test('the arrow keys step over a row whose name is not valid UTF-8; the toolbar acts on the rows they reach', async () => {
  const d = join(host.domov, 'sipky')
  mkdirSync(d)
  writeFileSync(join(d, 'a.txt'), 'a')
  writeFileSync(Buffer.concat([Buffer.from(`${d}/b`), Buffer.from([0xff]), Buffer.from('.txt')]), 'b')
  writeFileSync(join(d, 'c.txt'), 'c')
  await choDo('lokalna', d, 'c.txt')
  assert.deepEqual(await lokalny('.riadok .nazov').allTextContents(), ['a.txt', 'b\uFFFD.txt', 'c.txt'])

  await lokalny('.rolovanie').focus()
  for (const [kláves, nazov] of [
    ['ArrowDown', 'a.txt'],
    ['ArrowDown', 'c.txt'],
    ['ArrowDown', 'c.txt'],
    ['ArrowUp', 'a.txt'],
    ['ArrowDown', 'c.txt'],
  ]) {
    await s.keyboard.press(kláves)
    assert.deepEqual(await vybrane('lokalna'), [nazov], kláves)
  }
  // The lock button locks the row the keys reached, under its own path; its marker stays on it.
  await lokalny('[data-zamok-tl=lokalna]').click()
  const kluc = `lok-s:${d}/c.txt`
  await s.waitForFunction((k) => localStorage.getItem('tarvenida-zamky') === JSON.stringify([k]), kluc)
  assert.deepEqual((await host.posli('/invoke/zamky_nacitaj', {})).hodnota, [kluc])
  assert.equal(await lokalny('.znacka-zamku').count(), 1)
  assert.equal(await riadok('lokalna', 'c.txt').locator('.znacka-zamku').count(), 1)
  await riadok('lokalna', 'c.txt').locator('.znacka-zamku').click()
  await s.waitForFunction(() => localStorage.getItem('tarvenida-zamky') === '[]')

  // Ctrl+A and delete name only the two exact rows.
  await lokalny('.rolovanie').focus()
  await s.keyboard.press('Control+a')
  assert.deepEqual(await vybrane('lokalna'), ['a.txt', 'c.txt'])
  await lokalny('button[aria-label=Zmazať]').click()
  await dialog().waitFor()
  assert.equal(await dialog().getAttribute('aria-label'), 'Zmazať 2 položiek?')
  assert.match(await dialog().locator('.text-dialogu').textContent(), /: a\.txt, c\.txt\. /)
  await s.keyboard.press('Escape')
  await dialog().waitFor({ state: 'detached' })
  assert.equal(readdirSync(d).length, 3)
  assert.deepEqual(prehliadac.chyby, [])
  rmSync(d, { recursive: true, force: true })
})

test('the path bar opens the folder its text names, never one that only looks like it', { skip: !maSftp && 'no SFTP server in this run' }, async () => {
  vzdialenyPriecinok = mkdtempSync(join(SFTP.domov, 'fe-nazvy-'))
  chmodSync(vzdialenyPriecinok, 0o755)
  const skutocny = 'zw\u200Bdir'
  const podobny = 'zw\\u200Bdir'
  mkdirSync(join(vzdialenyPriecinok, skutocny))
  writeFileSync(join(vzdialenyPriecinok, skutocny, 'pravy.txt'), 'p')
  mkdirSync(join(vzdialenyPriecinok, podobny))
  writeFileSync(join(vzdialenyPriecinok, podobny, 'podvrh.txt'), 'x')

  await pripojSftpDoStranky(host, s)
  await choDo('vzdialena', vzdialenyPriecinok, skutocny)
  // Drawn apart: the escape of the one, the doubled backslash of the other.
  assert.deepEqual((await vzdialeny('.riadok .nazov').allTextContents()).sort(), ['zw\\\\u200Bdir', 'zw\\u200Bdir'])

  const vstup = vzdialeny('.vstup-cesty')
  await riadok('vzdialena', skutocny).dblclick()
  await riadok('vzdialena', 'pravy.txt').waitFor()
  assert.equal(await vstup.inputValue(), `${vzdialenyPriecinok}/zw\\u200Bdir`)
  // "/" added and Enter: the same folder, not the look-alike.
  await vstup.press('End')
  await vstup.press('/')
  await vstup.press('Enter')
  await s.waitForFunction(() => document.querySelector('[data-panel=vzdialena] .vstup-cesty').value.endsWith('/'))
  await riadok('vzdialena', 'pravy.txt').waitFor()
  assert.equal(await vzdialeny('.riadok').count(), 1)
  assert.equal(await s.locator('.banner-chyby').count(), 0)

  // The look-alike is reached by its own drawing, with the doubled backslash.
  await choDo('vzdialena', `${vzdialenyPriecinok}/zw\\\\u200Bdir`, 'podvrh.txt')
  // A backslash that begins no escape opens nothing: the rows and their folder stay.
  await vstup.fill(`${vzdialenyPriecinok}/zw\\q`)
  await vstup.press('Enter')
  await s.locator('.banner-chyby').waitFor()
  assert.match(await s.locator('.banner-chyby .text-hlasenia').textContent(), /nehádam, čo tým myslíš/)
  assert.equal(await vzdialeny('.riadok').count(), 1)
  await riadok('vzdialena', 'podvrh.txt').waitFor()
  assert.deepEqual(await vazneNedostatky(s), [])
  await s.click('[aria-label="Zavrieť hlásenie"]')
})
