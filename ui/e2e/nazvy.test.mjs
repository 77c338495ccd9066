// Confirmations and names in Debian's chromium against tarvenida-testhost and the run's SFTP
// server: Enter on a focused "Zrušiť" cancels, a dangerous confirmation opens on "Zrušiť" and
// confirms only through its button, titles, banners and the journal draw names as the rows do,
// a typed escape that is no character is refused, the arrow keys never reach a row whose name
// is not valid UTF-8 and a drag of one says why, and the path bar never leads into a folder
// that only looks like the one it names.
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

test('a click on the delete question\'s title or text, then Enter, deletes nothing', async () => {
  const d = join(host.domov, 'klik-a-enter')
  mkdirSync(d)
  writeFileSync(join(d, 'victim.txt'), 'v')
  await choDo('lokalna', d, 'victim.txt')
  await riadok('lokalna', 'victim.txt').click()
  await lokalny('button[aria-label=Zmazať]').click()
  await dialog().waitFor()
  for (const kam of ['h2', '.text-dialogu']) {
    await dialog().locator(kam).click()
    await s.keyboard.press('Enter')
    await s.keyboard.press('Enter')
    assert.equal(await dialog().count(), 1, `${kam}: the question stays open`)
    assert.ok(existsSync(join(d, 'victim.txt')), `${kam}: Enter deleted the file`)
  }
  assert.deepEqual(await vazneNedostatky(s), [])
  // Its own button still deletes.
  await dialog().locator('button.nebezpecne').click()
  await riadok('lokalna', 'victim.txt').waitFor({ state: 'detached' })
  assert.ok(!existsSync(join(d, 'victim.txt')))
  rmSync(d, { recursive: true, force: true })
})

// A press on "Zmazať" taken back (dragged off onto the text and released there) leaves no
// button armed: the next Enter deletes nothing, or the button shows the keyboard's focus.
test('a press on "Zmazať" dragged off and released, then Enter, deletes nothing', async () => {
  const d = join(host.domov, 'stlac-a-odtiahni')
  mkdirSync(d)
  writeFileSync(join(d, 'victim.txt'), 'v')
  await choDo('lokalna', d, 'victim.txt')
  const stred = async (css) => {
    const b = await dialog().locator(css).boundingBox()
    return [b.x + b.width / 2, b.y + b.height / 2]
  }
  // Focus first on "Zrušiť" (as the question opens), then on the frame (after a click on the text).
  for (const predtym of ['Zrušiť', 'the frame']) {
    await riadok('lokalna', 'victim.txt').click()
    await lokalny('button[aria-label=Zmazať]').click()
    await dialog().waitFor()
    if (predtym === 'the frame') await dialog().locator('.text-dialogu').click()
    await s.mouse.move(...(await stred('button.nebezpecne')))
    await s.mouse.down()
    await s.mouse.move(...(await stred('.text-dialogu')), { steps: 5 })
    await s.mouse.up()
    const zaostrene = await s.evaluate(() => {
      const a = document.activeElement
      return { nebezpecne: !!a?.matches('button.nebezpecne'), viditelne: !!a?.matches(':focus-visible') }
    })
    assert.ok(!zaostrene.nebezpecne || zaostrene.viditelne, `${predtym}: "Zmazať" focused unseen`)
    await s.keyboard.press('Enter')
    await new Promise((r) => setTimeout(r, 300))
    assert.ok(existsSync(join(d, 'victim.txt')), `${predtym}: Enter deleted the file`)
    if (await dialog().count()) await dialog().locator('button.druhe').click()
    await dialog().waitFor({ state: 'detached' })
  }
  rmSync(d, { recursive: true, force: true })
})

// The newest journal line ending with `text`'s start, without its time.
const riadokDennika = (zaciatok) =>
  s.evaluate(
    (z) =>
      [...document.querySelectorAll('.riadok-dennika')].map((r) => r.textContent.replace(/^\S+\s+/, '')).find((t) => t.startsWith(z)) ?? null,
    zaciatok,
  )
const banner = () => s.locator('.banner-chyby .text-hlasenia').textContent()

test('look-alike names draw apart in the rows, the journal and the banner', async () => {
  const d = join(host.domov, 'dvojnici')
  mkdirSync(d)
  const [skutocny, podobny] = ['zw\u200Bdir', 'zw\\u200Bdir']
  for (const n of [skutocny, podobny, 'x', 'y']) mkdirSync(join(d, n))
  writeFileSync(join(d, 'a b'), '1')
  writeFileSync(join(d, 'a\u00A0b'), '2')
  await choDo('lokalna', d, 'a\u00A0b')
  // Every space but U+0020 inside a name is drawn as its escape.
  assert.equal(await riadok('lokalna', 'a\u00A0b').locator('.nazov').textContent(), 'a\\u00A0b')
  assert.equal(await riadok('lokalna', 'a b').locator('.nazov').textContent(), 'a b')

  // A rename onto each of the pair is refused by the back end: the banners differ as the rows do.
  const bannery = []
  for (const [zdroj, napisany] of [['x', 'zw\\u200Bdir'], ['y', 'zw\\\\u200Bdir']]) {
    await riadok('lokalna', zdroj).click()
    await lokalny('button[aria-label=Premenovať]').click()
    await dialog().locator('.vstup-dialogu').fill(napisany)
    await dialog().locator('.vstup-dialogu').press('Enter')
    await s.locator('.banner-chyby').waitFor()
    bannery.push(await banner())
    await s.click('[aria-label="Zavrieť hlásenie"]')
  }
  assert.match(bannery[0], /„[^“]*\/zw\\u200Bdir“ už existuje/)
  assert.match(bannery[1], /„[^“]*\/zw\\\\u200Bdir“ už existuje/)

  // Deleting each of the pair writes its own journal line.
  for (const n of [skutocny, podobny]) {
    await riadok('lokalna', n).click()
    await lokalny('button[aria-label=Zmazať]').click()
    await dialog().locator('button.nebezpecne').click()
    await riadok('lokalna', n).waitFor({ state: 'detached' })
  }
  const riadky = await s.locator('.riadok-dennika').allTextContents()
  const zmazane = riadky.map((r) => r.replace(/^\S+\s+/, '')).filter((t) => t.startsWith('Zmazané '))
  assert.deepEqual(zmazane.slice(0, 2).sort(), ['Zmazané zw\\\\u200Bdir', 'Zmazané zw\\u200Bdir'])
  assert.deepEqual(await vazneNedostatky(s), [])
  rmSync(d, { recursive: true, force: true })
})

test('a typed escape of a lone surrogate is refused with a banner naming it, and changes nothing', async () => {
  const d = join(host.domov, 'nahradnici')
  mkdirSync(d)
  writeFileSync(join(d, 'a.txt'), 'a')
  await choDo('lokalna', d, 'a.txt')
  const kroky = [
    ['new folder', 'x\\uD800y', '\\uD800', async (t) => {
      await lokalny('button[aria-label="Nový priečinok"]').click()
      await dialog().locator('.vstup-dialogu').fill(t)
      await dialog().locator('.vstup-dialogu').press('Enter')
    }],
    ['rename', 'new\\uD83D', '\\uD83D', async (t) => {
      await riadok('lokalna', 'a.txt').click()
      await lokalny('button[aria-label=Premenovať]').click()
      await dialog().locator('.vstup-dialogu').fill(t)
      await dialog().locator('.vstup-dialogu').press('Enter')
    }],
    ['path bar', `${d}/x\\uDC00`, '\\uDC00', async (t) => {
      await lokalny('.vstup-cesty').fill(t)
      await lokalny('.vstup-cesty').press('Enter')
    }],
  ]
  for (const [kde, text, znacka, krok] of kroky) {
    await krok(text)
    await s.locator('.banner-chyby').waitFor()
    assert.ok((await banner()).startsWith(`V „${text}“ je „${znacka}“, čo nie je značka žiadneho znaku`), `${kde}: ${await banner()}`)
    assert.ok(await riadokDennika(`Chyba: V „${text}“`), kde)
    assert.deepEqual(readdirSync(d), ['a.txt'], kde)
    assert.deepEqual(await vazneNedostatky(s), [], kde)
    await s.click('[aria-label="Zavrieť hlásenie"]')
  }
  await riadok('lokalna', 'a.txt').waitFor()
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

test('a row whose name is not valid UTF-8 dragged onto the local pane says what its menu says', { skip: !maSftp && 'no SFTP server in this run' }, async () => {
  const d = mkdtempSync(join(SFTP.domov, 'fe-tahanie-'))
  chmodSync(d, 0o755)
  writeFileSync(Buffer.concat([Buffer.from(`${d}/zly`), Buffer.from([0xff]), Buffer.from('.txt')]), 'z')
  await pripojSftpDoStranky(host, s)
  await vzdialeny('.vstup-cesty').fill(d)
  await vzdialeny('.vstup-cesty').press('Enter')
  const zly = vzdialeny('.riadok:has(.znacka-nepresna)')
  await zly.waitFor()

  // The menu's text.
  await zly.click({ button: 'right' })
  await s.locator('.banner-chyby').waitFor()
  const textPonuky = await banner()
  assert.match(textPonuky, /^Názov tejto položky nie je platný text UTF-8/)
  await s.click('[aria-label="Zavrieť hlásenie"]')

  // The drag: pressed on the row, carried over the local pane and let go.
  const z = await zly.boundingBox()
  const ciel = await lokalny('.rolovanie').boundingBox()
  await s.mouse.move(z.x + 20, z.y + z.height / 2)
  await s.mouse.down()
  await s.mouse.move(z.x + 40, z.y + z.height / 2, { steps: 4 })
  await s.mouse.move(ciel.x + ciel.width / 2, ciel.y + ciel.height / 2, { steps: 8 })
  await s.mouse.up()
  await s.locator('.banner-chyby').waitFor()
  assert.equal(await banner(), textPonuky)
  assert.deepEqual(await vazneNedostatky(s), [])
  assert.equal(await s.locator('[data-test=stav-ulohy]').count(), 0)
  await s.click('[aria-label="Zavrieť hlásenie"]')
  rmSync(d, { recursive: true, force: true })
})
