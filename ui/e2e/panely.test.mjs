// The whole page in Debian's chromium against tarvenida-testhost and the real SFTP server
// of the test run: start-up, browsing both panes, sorting, filtering and selecting,
// settings that outlive a reload, a remote lock that refuses a change before anything
// reaches the server, a folder of 100,000 entries, outside names drawn as text, and
// axe-core's accessibility checks.
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, utimesSync, chmodSync } from 'node:fs'
import { join } from 'node:path'
import { tmpdir } from 'node:os'
import { after, before, test } from 'node:test'
import { SFTP, maSftp, pripojSftpDoStranky, spustiTestHost } from './testhost.mjs'
import { spustiPrehliadac, vazneNedostatky } from './prehliadac.mjs'

const XSS = '<img src=x onerror=alert(1)>'

let host
let prehliadac
let stranka
let vzdialenyPriecinok
const poziadavky = []
const dialogy = []

const lokalny = (css = '', o) => stranka.locator(`[data-panel=lokalna] ${css}`, o)
const vzdialeny = (css = '', o) => stranka.locator(`[data-panel=vzdialena] ${css}`, o)
const mena = (panel) => panel('.riadok .nazov').allTextContents()

before(async () => {
  host = await spustiTestHost()
  const d = host.domov
  writeFileSync(join(d, 'b.txt'), 'x'.repeat(300))
  writeFileSync(join(d, 'a10.txt'), 'x'.repeat(20))
  writeFileSync(join(d, 'a2.txt'), 'x'.repeat(20))
  writeFileSync(join(d, 'Čaj.md'), 'x'.repeat(5))
  writeFileSync(join(d, '.skryty'), '')
  writeFileSync(join(d, XSS), 'pozor')
  mkdirSync(join(d, 'Zložka'))
  writeFileSync(join(d, 'Zložka', 'vnútri.txt'), 'v')
  for (const f of ['b.txt', 'a10.txt', 'a2.txt', 'Čaj.md']) utimesSync(join(d, f), 1.7e9, 1.7e9)
  prehliadac = await spustiPrehliadac()
  stranka = prehliadac.stranka
  stranka.on('request', (r) => poziadavky.push(new URL(r.url()).pathname))
  // Commands go over the page's channel: each one recorded by the path it would have over HTTP.
  stranka.on('websocket', (kanal) =>
    kanal.on('framesent', ({ payload }) => {
      const m = JSON.parse(payload)
      if (m.druh === 'prikaz') poziadavky.push(`/invoke/${m.meno}`)
    }),
  )
  stranka.on('dialog', (dlg) => {
    dialogy.push(dlg.message())
    dlg.dismiss()
  })
  await stranka.goto(host.url + '/')
})

after(async () => {
  await prehliadac?.zavri()
  await host?.zastav()
  if (vzdialenyPriecinok) rmSync(vzdialenyPriecinok, { recursive: true, force: true })
})

test('start-up lists the home folder on the left and waits for a connection on the right', async () => {
  await lokalny('.riadok').first().waitFor()
  assert.equal(await lokalny('.panel-nazov').textContent(), 'Tento Linux')
  assert.equal(await lokalny('.vstup-cesty').inputValue(), host.domov)
  // Folders first, then names in Slovak order with numbers by value; no dot files (the
  // application's data folder, ~/.local/share/tarvenida, among them).
  assert.deepEqual(await mena(lokalny), ['Zložka', XSS, 'a2.txt', 'a10.txt', 'b.txt', 'Čaj.md'])
  assert.match(await vzdialeny().textContent(), /Nie si pripojený/)
  assert.equal(await stranka.textContent('.text-spojenia'), 'nepripojené')
  assert.equal(await stranka.locator('.banner-chyby').count(), 0)
})

test('a file name that looks like markup is drawn as text', async () => {
  const riadok = lokalny(`.riadok[data-nazov="${XSS}"]`)
  assert.equal(await riadok.locator('.nazov').textContent(), XSS)
  assert.equal(await stranka.locator('[data-panel] img').count(), 0)
  assert.deepEqual(dialogy, [])
})

test('sorting, filtering and selecting with Shift and Ctrl', async () => {
  await lokalny('.hlavicka-tl', { hasText: 'Veľkosť' }).click()
  await lokalny('.hlavicka-tl', { hasText: 'Veľkosť' }).click()
  assert.equal(await lokalny('.hlavicka-tl').first().textContent(), 'Názov')
  assert.equal(await lokalny('.hlavicka-tl', { hasText: 'Veľkosť' }).textContent(), 'Veľkosť ▼')
  assert.deepEqual(await mena(lokalny), ['Zložka', 'b.txt', 'a2.txt', 'a10.txt', XSS, 'Čaj.md'])
  assert.equal(await stranka.evaluate(() => localStorage.getItem('tarvenida-triedenie-lokalna')), '{"pole":"velkost","smer":-1}')

  const riadok = (n) => lokalny(`.riadok[data-nazov="${n}"]`)
  await riadok('b.txt').click()
  await riadok('a10.txt').click({ modifiers: ['Shift'] })
  assert.deepEqual(await lokalny('.riadok.vybrany .nazov').allTextContents(), ['b.txt', 'a2.txt', 'a10.txt'])
  assert.equal(await lokalny('.pocet-vyberu').textContent(), '3 vybrané')
  await riadok('Čaj.md').click({ modifiers: ['Control'] })
  assert.equal(await lokalny('.pocet-vyberu').textContent(), '4 vybrané')
  assert.match(await lokalny('[data-zamok-tl]').textContent(), /Zamknúť 4 súbory/)

  // The selection survives the filter; a filter matching nothing says so.
  await lokalny('input[type=search]').fill('A1')
  assert.deepEqual(await mena(lokalny), ['a10.txt'])
  assert.equal(await lokalny('.pocet-vyberu').textContent(), '4 vybrané')
  await lokalny('input[type=search]').fill('nič také')
  assert.equal((await lokalny('.prazdne-zoznam').textContent()).trim(), 'Nič nezodpovedá „nič také“.')
  await lokalny('input[type=search]').fill('')

  await lokalny('.rolovanie').focus()
  await stranka.keyboard.press('Control+a')
  assert.equal(await lokalny('.pocet-vyberu').textContent(), '6 vybrané')
  await lokalny('.panel-titul .odkaz').click()
  assert.equal(await lokalny('.pocet-vyberu').count(), 0)
  await lokalny('.hlavicka-tl', { hasText: 'Názov' }).click()
})

test('browsing the local side: open a folder, go up, type a path, dot files', async () => {
  await lokalny('.riadok[data-nazov="Zložka"]').dblclick()
  await stranka.waitForFunction(() => document.querySelector('[data-panel=lokalna] .vstup-cesty').value.endsWith('/Zložka'))
  assert.deepEqual(await mena(lokalny), ['vnútri.txt'])
  await lokalny('[aria-label="O úroveň vyššie"]').click()
  await lokalny('.riadok[data-nazov="Zložka"]').waitFor()
  // A path that can't be listed keeps the rows with their own folder and shows the error.
  await lokalny('.vstup-cesty').fill(join(host.domov, 'neexistuje'))
  await lokalny('.vstup-cesty').press('Enter')
  await stranka.locator('.banner-chyby').waitFor()
  assert.equal(await lokalny('.riadok').count(), 6)
  await stranka.click('[aria-label="Zavrieť hlásenie"]')
  await lokalny('[aria-label=Obnoviť]').click()
  await stranka.waitForFunction((d) => document.querySelector('[data-panel=lokalna] .vstup-cesty').value === d, host.domov)

  await lokalny('button', { hasText: 'Skryté súbory' }).click()
  await lokalny('.riadok[data-nazov=".skryty"]').waitFor()
  assert.equal(await stranka.evaluate(() => localStorage.getItem('tarvenida-skryte')), '1')
  await lokalny('button', { hasText: 'Skryté súbory' }).click()
  await stranka.waitForFunction(() => !document.querySelector('[data-panel=lokalna] .riadok[data-nazov=".skryty"]'))
})

test('theme and font size outlive a reload', async () => {
  await stranka.click('button[title=Tmavá]')
  await stranka.click('[title="Väčšie písmo"]')
  await stranka.click('[title="Väčšie písmo"]')
  await stranka.keyboard.press('Control+-')
  assert.equal(await stranka.evaluate(() => document.documentElement.dataset.tema), 'tmava')
  await stranka.reload()
  await lokalny('.riadok').first().waitFor()
  const stav = await stranka.evaluate(() => ({
    tema: document.documentElement.dataset.tema,
    pismo: document.documentElement.style.fontSize,
    ulozene: [localStorage.getItem('tarvenida-tema'), localStorage.getItem('tarvenida-pismo')],
    stlacene: document.querySelector('button[title=Tmavá]').getAttribute('aria-pressed'),
  }))
  assert.deepEqual(stav, { tema: 'tmava', pismo: '14px', ulozene: ['tmava', '14'], stlacene: 'true' })
  // The sort order came back too.
  assert.equal(await lokalny('.hlavicka-tl').first().textContent(), 'Názov ▲')
})

test('names are drawn as they are, one line each, and rows tell whether they are selected', async () => {
  const priecinok = mkdtempSync(join(tmpdir(), 'tarvenida-mena-'))
  const mena = { obratene: '\u202Egnp.exe', riadky: 'prvý\nOK  falošný riadok', obycajny: 'obyčajný.txt' }
  for (const n of Object.values(mena)) writeFileSync(join(priecinok, n), 'x')
  await lokalny('.vstup-cesty').fill(priecinok)
  await lokalny('.vstup-cesty').press('Enter')
  await lokalny(`.riadok[data-nazov="${mena.obycajny}"]`).waitFor()
  const zobrazene = async (n) =>
    stranka.evaluate((m) => {
      const r = [...document.querySelectorAll('[data-panel=lokalna] .riadok')].find((x) => x.dataset.nazov === m)
      const el = r.querySelector('.nazov')
      return { text: el.textContent, tip: el.title, vyska: el.getBoundingClientRect().height, selected: r.getAttribute('aria-selected') }
    }, n)
  const obratene = await zobrazene(mena.obratene)
  assert.equal(obratene.text, '\\u202Egnp.exe')
  assert.equal(obratene.tip, '\\u202Egnp.exe')
  const riadky = await zobrazene(mena.riadky)
  const obycajny = await zobrazene(mena.obycajny)
  assert.equal(riadky.text, 'prvý\\nOK  falošný riadok')
  assert.equal(riadky.vyska, obycajny.vyska, 'a name with a line break stays one line')

  // Every row says whether it is selected; Ctrl+click adds one.
  assert.equal(obycajny.selected, 'false')
  await lokalny(`.riadok[data-nazov="${mena.obycajny}"]`).click()
  assert.equal((await zobrazene(mena.obycajny)).selected, 'true')
  assert.equal((await zobrazene(mena.obratene)).selected, 'false')
  await stranka.evaluate((m) => {
    const r = [...document.querySelectorAll('[data-panel=lokalna] .riadok')].find((x) => x.dataset.nazov === m)
    r.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }))
  }, mena.obratene)
  await stranka.waitForFunction(
    () => document.querySelectorAll('[data-panel=lokalna] .riadok[aria-selected=true]').length === 2,
  )
  assert.deepEqual(await vazneNedostatky(stranka), [])

  await lokalny('.vstup-cesty').fill(host.domov)
  await lokalny('.vstup-cesty').press('Enter')
  await lokalny('.riadok[data-nazov="Zložka"]').waitFor()
  rmSync(priecinok, { recursive: true, force: true })
})

test('the main view passes axe-core with no critical or serious violation, in both themes', async () => {
  assert.deepEqual(await vazneNedostatky(stranka), [])
  await stranka.click('button[title=Svetlá]')
  assert.deepEqual(await vazneNedostatky(stranka), [])
})

test('a remote folder: browse, lock it, and "Nový priečinok" is refused before anything is sent', { skip: !maSftp && 'no SFTP server in this run' }, async () => {
  vzdialenyPriecinok = mkdtempSync(join(SFTP.domov, 'fe-panely-'))
  chmodSync(vzdialenyPriecinok, 0o755)
  mkdirSync(join(vzdialenyPriecinok, 'podpriečinok'))
  writeFileSync(join(vzdialenyPriecinok, 'súbor.txt'), 'ahoj')
  writeFileSync(join(vzdialenyPriecinok, XSS), 'x')

  const { spojenie, ok } = await pripojSftpDoStranky(host, stranka)
  assert.equal(ok, true)
  assert.equal(await vzdialeny('.panel-nazov').textContent(), '127.0.0.1')
  assert.equal(await stranka.textContent('.text-spojenia'), `${SFTP.pouzivatel}@127.0.0.1`)
  assert.equal(await stranka.getAttribute('.stitok-bezpecnosti', 'aria-label'), `Zabezpečenie: ${spojenie.zabezpecenie.popis}`)

  await vzdialeny('.vstup-cesty').fill(vzdialenyPriecinok)
  await vzdialeny('.vstup-cesty').press('Enter')
  await vzdialeny('.riadok[data-nazov="súbor.txt"]').waitFor()
  assert.deepEqual(await mena(vzdialeny), ['podpriečinok', XSS, 'súbor.txt'])
  assert.equal(await vzdialeny(`.riadok[data-nazov="${XSS}"] .nazov`).textContent(), XSS)
  assert.equal(await vzdialeny('.riadok[data-nazov="podpriečinok"]').getAttribute('data-vzd-priecinok'), 'podpriečinok')
  await vzdialeny('.riadok[data-nazov="podpriečinok"]').dblclick()
  await stranka.waitForFunction(() => document.querySelector('[data-panel=vzdialena] .vstup-cesty').value.endsWith('/podpriečinok'))
  await vzdialeny('[aria-label="O úroveň vyššie"]').click()
  await vzdialeny('.riadok[data-nazov="súbor.txt"]').waitFor()

  // Lock the shown folder (nothing selected).
  const tlacidlo = vzdialeny('[data-zamok-tl=vzdialena]')
  assert.equal((await tlacidlo.textContent()).trim(), 'Zamknúť priečinok')
  await tlacidlo.click()
  await vzdialeny('[data-test=pas-zamku]').waitFor()
  assert.equal((await tlacidlo.textContent()).trim(), 'Odomknúť priečinok')
  const kluc = `vzd:127.0.0.1:${vzdialenyPriecinok}`
  await stranka.waitForFunction((k) => localStorage.getItem('tarvenida-zamky') === JSON.stringify([k]), kluc)
  assert.deepEqual((await host.posli('/invoke/zamky_nacitaj', {})).hodnota, [kluc])
  // The folder row below it is marked as lying under a lock.
  assert.equal(await vzdialeny('.riadok[data-nazov="podpriečinok"] .znacka-zdedena').count(), 1)
  // The sidebar's list, collapsed at first.
  await stranka.click('.zamky-zoznam .kategoria')
  assert.equal(await stranka.textContent('.popis-zamku'), `127.0.0.1:${vzdialenyPriecinok}`)

  const pred = readdirSync(vzdialenyPriecinok).sort()
  poziadavky.length = 0
  await vzdialeny('button', { hasText: 'Nový priečinok' }).click()
  const dlg = stranka.locator('[role=dialog][aria-label="Priečinok je zamknutý"]')
  await dlg.waitFor()
  assert.equal(
    await dlg.locator('.text-dialogu').textContent(),
    `Nový priečinok — 127.0.0.1:${vzdialenyPriecinok} si si zamkol ako poistku. Najprv ho odomkni (zámok pri riadku, „Odomknúť“ v paneli alebo v zozname zámkov).`,
  )
  await dlg.locator('button', { hasText: 'Rozumiem' }).click()
  await dlg.waitFor({ state: 'detached' })
  // No prompt for the name followed, nothing reached the back end or the server.
  assert.equal(await stranka.locator('.vstup-dialogu').count(), 0)
  assert.deepEqual(poziadavky.filter((p) => p.startsWith('/invoke/')), [])
  assert.deepEqual(readdirSync(vzdialenyPriecinok).sort(), pred)
  assert.match(await stranka.textContent('[data-test=dennik]'), /Odmietnuté \(zámok 127\.0\.0\.1:.*\): Nový priečinok/)

  // The strip's "odomknúť" removes it again, in both copies.
  await vzdialeny('[data-test=pas-zamku] .odkaz').click()
  await stranka.waitForFunction(() => localStorage.getItem('tarvenida-zamky') === '[]')
  assert.deepEqual((await host.posli('/invoke/zamky_nacitaj', {})).hodnota, [])
  assert.deepEqual(await vazneNedostatky(stranka), [])
})

test('a folder of 100,000 entries scrolls to its end', async () => {
  const velky = join(host.domov, 'velky')
  mkdirSync(velky)
  for (let i = 0; i < 100000; i++) writeFileSync(join(velky, `subor-${String(i).padStart(6, '0')}.dat`), '')
  const zaciatok = Date.now()
  await lokalny('.vstup-cesty').fill(velky)
  await lokalny('.vstup-cesty').press('Enter')
  await lokalny('.riadok[data-nazov="subor-000000.dat"]').waitFor({ timeout: 120000 })
  const nacitanie = Date.now() - zaciatok
  const meranie = await stranka.evaluate(async () => {
    // Frames measure the whole pipeline; long tasks show what the page's own script took.
    const dlheUlohy = []
    const pozorovatel = new PerformanceObserver((l) => l.getEntries().forEach((e) => dlheUlohy.push(e.duration)))
    pozorovatel.observe({ type: 'longtask' })
    const el = document.querySelector('[data-panel=lokalna] .rolovanie')
    const snimka = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())))
    let posledny = await snimka()
    const casy = []
    // About 250 jumps from the top to the end, one per frame.
    const krok = Math.max(el.clientHeight, Math.ceil(el.scrollHeight / 250))
    while (el.scrollTop + el.clientHeight < el.scrollHeight - 1) {
      el.scrollTop += krok
      const t = await snimka()
      casy.push(t - posledny)
      posledny = t
    }
    await snimka()
    await snimka()
    const najdlhsia = casy.indexOf(Math.max(...casy))
    pozorovatel.disconnect()
    casy.sort((a, b) => a - b)
    return {
      snimky: casy.length,
      median: casy[casy.length >> 1],
      p95: casy[Math.floor(casy.length * 0.95)],
      max: casy[casy.length - 1],
      najdlhsia,
      najdlhsiaUlohaSkriptu: Math.round(Math.max(0, ...dlheUlohy)),
      riadkovVDom: document.querySelectorAll('[data-panel=lokalna] .riadok').length,
    }
  })
  console.log(`100000 riadkov: načítanie ${nacitanie} ms; rolovanie ${JSON.stringify(meranie)}`)
  await lokalny('.riadok[data-nazov="subor-099999.dat"]').waitFor()
  assert.ok(meranie.riadkovVDom < 200, `only the rows in view are drawn (${meranie.riadkovVDom})`)
  assert.deepEqual(prehliadac.chyby, [])
})

test('invisible characters are drawn visibly in the path bar and the rename dialog; names that are not exact are marked and refused', async () => {
  const koren = mkdtempSync(join(tmpdir(), 'tarvenida-viditelne-'))
  const priecinok = '\u202Eevil\u200B\ndir'
  const d = join(koren, priecinok)
  mkdirSync(d)
  writeFileSync(join(koren, '\u202Egnp.exe'), 'x')
  writeFileSync(join(d, 'soft\u00ADhyphen.txt'), 'x')
  writeFileSync(join(d, 'x '), 'x')
  // Two names that are not valid UTF-8 beside a real U+FFFD name: drawn alike, never confused.
  const zle = (bajt) => Buffer.concat([Buffer.from(`${d}/bad`), Buffer.from([bajt]), Buffer.from('.txt')])
  writeFileSync(zle(0xff), 'sestnast bajtov!')
  writeFileSync(zle(0xfe), 'sestnast bajtov?')
  writeFileSync(join(d, 'bad\uFFFD.txt'), 'dvadsatsedem bajtov obsahu!')

  await lokalny('.vstup-cesty').fill(koren)
  await lokalny('.vstup-cesty').press('Enter')
  await lokalny('.riadok[data-nazov="\u202Egnp.exe"]').waitFor()

  // The rename dialog names the current file and fills its field, both drawn visibly.
  await lokalny('.riadok[data-nazov="\u202Egnp.exe"]').click()
  await lokalny('button', { hasText: 'Premenovať' }).click()
  const dlg = stranka.locator('[role=dialog]')
  await dlg.waitFor()
  assert.match(await dlg.textContent(), /Nový názov pre „\\u202Egnp\.exe“:/)
  assert.equal(await stranka.locator('.vstup-dialogu').inputValue(), '\\u202Egnp.exe')
  await stranka.locator('[role=dialog] button', { hasText: 'Premenovať' }).click()
  await dlg.waitFor({ state: 'detached' })
  assert.ok(readdirSync(koren).includes('\u202Egnp.exe'), 'left as shown, nothing is renamed')

  await stranka.evaluate((m) => {
    const r = [...document.querySelectorAll('[data-panel=lokalna] .riadok')].find((x) => x.dataset.nazov === m)
    r.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
  }, priecinok)
  await lokalny('.riadok[data-nazov="x "]').waitFor()
  // The path bar reads what is there; Enter on it as shown lists the same folder again.
  assert.equal(await lokalny('.vstup-cesty').inputValue(), `${koren}/\\u202Eevil\\u200B\\ndir`)
  await lokalny('.vstup-cesty').press('Enter')
  await lokalny('.riadok[data-nazov="x "]').waitFor()
  assert.equal(await stranka.locator('.banner-chyby').count(), 0)
  const nazvy = await mena(lokalny)
  for (const n of ['soft\\u00ADhyphen.txt', 'x\\u0020']) assert.ok(nazvy.includes(n), n)
  assert.equal(nazvy.filter((n) => n === 'bad\uFFFD.txt').length, 3)
  assert.equal(await lokalny('.znacka-nepresna').count(), 2)

  // A click on a marked row selects nothing and says why; the exact row is selected alone.
  await lokalny('.riadok', { has: stranka.locator('.znacka-nepresna') }).first().click()
  await stranka.locator('.banner-chyby').waitFor()
  assert.match(await stranka.locator('.banner-chyby .text-hlasenia').textContent(), /^Názov tejto položky nie je platný text UTF-8/)
  assert.equal(await lokalny('.riadok[aria-selected=true]').count(), 0)
  await stranka.click('[aria-label="Zavrieť hlásenie"]')
  await lokalny('.riadok[data-nazov="bad\uFFFD.txt"]').click()
  assert.equal(await lokalny('.riadok[aria-selected=true]').count(), 1)

  await lokalny('.vstup-cesty').fill(host.domov)
  await lokalny('.vstup-cesty').press('Enter')
  await lokalny('.riadok[data-nazov="Zložka"]').waitFor()
  rmSync(koren, { recursive: true, force: true })
})

test('renaming onto a name that exists shows the refusal and changes nothing', async () => {
  const d = join(host.domov, 'premenovanie')
  mkdirSync(d)
  writeFileSync(join(d, 'a.txt'), 'obsah a')
  writeFileSync(join(d, 'b.txt'), 'obsah b')
  await lokalny('.vstup-cesty').fill(d)
  await lokalny('.vstup-cesty').press('Enter')
  await lokalny('.riadok[data-nazov="a.txt"]').click()
  await lokalny('button', { hasText: 'Premenovať' }).click()
  await stranka.locator('.vstup-dialogu').fill('b.txt')
  await stranka.locator('[role=dialog] button', { hasText: 'Premenovať' }).click()
  await stranka.locator('.banner-chyby').waitFor()
  assert.equal(
    await stranka.locator('.banner-chyby .text-hlasenia').textContent(),
    `Premenovať ${join(d, 'a.txt')} → ${join(d, 'b.txt')}: „${join(d, 'b.txt')}“ už existuje — neprepíšem ho; zvoľ iný názov alebo ho najprv zmaž`,
  )
  assert.equal(readFileSync(join(d, 'a.txt'), 'utf8'), 'obsah a')
  assert.equal(readFileSync(join(d, 'b.txt'), 'utf8'), 'obsah b')
  assert.deepEqual(await mena(lokalny), ['a.txt', 'b.txt'])
  await stranka.click('[aria-label="Zavrieť hlásenie"]')
})

test('a remote rename onto a name that exists shows the refusal too', { skip: !maSftp && 'no SFTP server in this run' }, async () => {
  // The remote pane still shows the folder of the remote test above.
  await vzdialeny('.riadok[data-nazov="súbor.txt"]').click()
  await vzdialeny('button', { hasText: 'Premenovať' }).click()
  await stranka.locator('.vstup-dialogu').fill(XSS)
  await stranka.locator('[role=dialog] button', { hasText: 'Premenovať' }).click()
  await stranka.locator('.banner-chyby').waitFor()
  assert.equal(
    await stranka.locator('.banner-chyby .text-hlasenia').textContent(),
    `Premenovať ${vzdialenyPriecinok}/súbor.txt → ${vzdialenyPriecinok}/${XSS}: „${vzdialenyPriecinok}/${XSS}“ už existuje — neprepíšem ho; zvoľ iný názov alebo ho najprv zmaž`,
  )
  assert.equal(readFileSync(join(vzdialenyPriecinok, 'súbor.txt'), 'utf8'), 'ahoj')
  assert.equal(readFileSync(join(vzdialenyPriecinok, XSS), 'utf8'), 'x')
  await stranka.click('[aria-label="Zavrieť hlásenie"]')
})

test('a failed action names itself and its path until the next success; every way out of a dialog gives the focus back', async () => {
  const d = join(host.domov, 'hlasenie')
  mkdirSync(d)
  writeFileSync(join(d, 'subor'), 'x')
  await lokalny('.vstup-cesty').fill(d)
  await lokalny('.vstup-cesty').press('Enter')
  await lokalny('.riadok[data-nazov="subor"]').waitFor()
  const novy = lokalny('button', { hasText: 'Nový priečinok' })
  const vytvor = async (nazov) => {
    await novy.click()
    await stranka.locator('.vstup-dialogu').fill(nazov)
    await stranka.locator('[role=dialog] button', { hasText: 'Vytvoriť' }).click()
  }

  // A file stands where the folder would go: the banner and its log line say what and where.
  await vytvor('subor')
  await stranka.locator('.banner-chyby').waitFor()
  const text = await stranka.locator('.banner-chyby .text-hlasenia').textContent()
  assert.ok(text.startsWith(`Nový priečinok ${join(d, 'subor')}: `), text)
  assert.ok((await stranka.textContent('[data-test=dennik]')).includes(`Chyba: ${text}`))
  // The next action that succeeds takes the stale banner away.
  await vytvor('iny')
  await lokalny('.riadok[data-nazov="iny"]').waitFor()
  assert.equal(await stranka.locator('.banner-chyby').count(), 0)

  // Escape, a press on the backdrop and "Zrušiť" all give the focus back to the button.
  const sposoby = {
    Escape: () => stranka.keyboard.press('Escape'),
    zaclona: () => stranka.mouse.click(3, 3),
    Zrušiť: () => stranka.locator('[role=dialog] button', { hasText: 'Zrušiť' }).click(),
  }
  for (const [sposob, zavri] of Object.entries(sposoby)) {
    await novy.click()
    await stranka.locator('.vstup-dialogu').waitFor()
    await zavri()
    await stranka.locator('.vstup-dialogu').waitFor({ state: 'detached' })
    const fokus = await stranka.evaluate(() => [
      document.activeElement?.closest('[data-panel]')?.dataset.panel,
      document.activeElement?.getAttribute('aria-label'),
    ])
    assert.deepEqual(fokus, ['lokalna', 'Nový priečinok'], sposob)
  }
  assert.deepEqual(readdirSync(d).sort(), ['iny', 'subor'])
})
