import { describe, expect, test } from 'vitest'
import {
  OdhadRychlosti,
  OdhadSuborov,
  celkovePercento,
  formatTrvania,
  jeBezpecnyNazov,
  jeBezpecnyRel,
  klucPrihlasenia,
  odhadSekund,
  oznamZamknutych,
  rozdelCiel,
  suhrn,
  textZamknutychPreskocenych,
  textZostava,
  zobrazeneUlohy,
} from './fronta.js'

describe('texts', () => {
  test.each([
    [0, ''],
    [-3, ''],
    [89, 'zostáva ~89 s'],
    [89.4, 'zostáva ~89 s'],
    [90, 'zostáva ~2 min'],
    [5399, 'zostáva ~90 min'],
    [5400, 'zostáva ~1.5 h'],
    [36000, 'zostáva ~10.0 h'],
  ])('remaining %s s -> %j', (s, text) => expect(textZostava(s)).toBe(text))

  test.each([
    [0, '<1 s'],
    [999, '<1 s'],
    [1000, '1.0 s'],
    [12345, '12.3 s'],
  ])('duration %s ms -> %s', (ms, text) => expect(formatTrvania(ms)).toBe(text))

  test.each([
    [1, '1 súbor preskočený – zamknuté, ostali bez zmeny'],
    [2, '2 súbory preskočené – zamknuté, ostali bez zmeny'],
    [4, '4 súbory preskočené – zamknuté, ostali bez zmeny'],
    [5, '5 súborov preskočených – zamknuté, ostali bez zmeny'],
    [21, '21 súborov preskočených – zamknuté, ostali bez zmeny'],
  ])('%s locked skips', (n, text) => expect(textZamknutychPreskocenych(n)).toBe(text))

  test('the toast names three targets, then how many more', () => {
    expect(oznamZamknutych(['/a/x.txt', '/b/y'])).toBe('Preskočené – zamknutý súbor: x.txt, y')
    expect(oznamZamknutych(['/1', '/2', '/3', '/4', '/5'])).toBe('Preskočené – zamknutý súbor: 1, 2, 3 a ďalšie 2')
  })
})

test.each([
  ['/srv/www/a.txt', 'hore', '/srv/www', 'a.txt'],
  ['/a.txt', 'hore', '/', 'a.txt'],
  ['a.txt', 'hore', '/', 'a.txt'],
  ['a.txt', 'dole', '', 'a.txt'],
  ['\\a.txt', 'dole', '\\', 'a.txt'],
  ['C:\\Users\\x\\a.txt', 'dole', 'C:\\Users\\x', 'a.txt'],
  ['/home/u\\odd/a', 'dole', '/home/u\\odd', 'a'],
])('conflict target %s (%s) -> folder %j, name %j', (ciel, smer, priecinok, nazov) => {
  expect(rozdelCiel(ciel, smer)).toEqual({ priecinok, nazov })
})

describe('names from a server', () => {
  test.each([
    ['a.txt', '/', true],
    ['..', '/', false],
    ['.', '/', false],
    ['', '/', false],
    ['a/b', '/', false],
    ['a\0b', '/', false],
    ['a\\b', '/', true], // an ordinary character where "/" separates
    ['a\\b', '\\', false],
    ['C:x', '\\', false],
    ['..a', '/', true],
  ])('name %j with separator %j: %s', (n, sep, ok) => expect(jeBezpecnyNazov(n, sep)).toBe(ok))

  test.each([
    ['a/b/c.txt', true],
    ['a/../../etc/passwd', false],
    ['../x', false],
    ['a//b', false],
    ['/abs', false],
    ['a/', false],
    ['a/./b', false],
    ['', false],
  ])('rel %j: %s', (rel, ok) => expect(jeBezpecnyRel(rel)).toBe(ok))
})

test('speed: steps of the last 3 s over their span, kept while too few samples', () => {
  const r = new OdhadRychlosti()
  r.vynuluj(0)
  expect(r.pridaj(100, 0)).toBe(0)
  expect(r.pridaj(200, 400)).toBe(0) // span 0.4 s: not yet
  expect(r.pridaj(1200, 1000)).toBe(1200) // 1200 B over 1 s
  // An offset reset (a new file or a resume from less) counts the value itself.
  expect(r.pridaj(50, 2000)).toBeCloseTo(1250 / 2)
  // Samples 3 s old drop out: (1000,1000), (2000,50) and (3500,1000) remain.
  expect(r.pridaj(1050, 3500)).toBeCloseTo(2050 / 2.5)
  // A long stream keeps working on its moving window.
  const s = new OdhadRychlosti()
  s.vynuluj(0)
  for (let i = 1; i <= 100000; i++) s.pridaj(i * 1000, i)
  expect(s.rychlost).toBeCloseTo(1000000, -3)
  expect(s.casy.length - s.zaciatok).toBe(3000)
})

test('file-rate estimate needs three finishes over more than 2 s', () => {
  const f = new OdhadSuborov()
  f.dokonceny(0)
  f.dokonceny(1000)
  expect(f.sekund(10, 3000)).toBe(0)
  f.dokonceny(2000)
  expect(f.sekund(10, 3000)).toBe(10) // 3 files in 3 s
  expect(f.sekund(10, 2000)).toBe(0)
  f.dokonceny(200000) // older ones leave the 120 s window
  expect(f.casy).toEqual([200000])
  expect(odhadSekund({ zostavaBajtov: 1000, rychlost: 100, zostavaSuborov: 10, subory: null, teraz: 0 })).toBe(10)
  expect(odhadSekund({ zostavaBajtov: 1000, rychlost: 0.5, zostavaSuborov: 0, subory: null, teraz: 0 })).toBe(0)
})

const u = (stav, velkost, hotovo = 0, priecinok = false) => ({ stav, velkost, hotovo, priecinok })
// Sizes in MiB, where a file's own cost beside its bytes hardly moves the percentage.
const MB = 1024 * 1024
const m = (stav, velkost, hotovo = 0, priecinok = false) => u(stav, velkost * MB, hotovo * MB, priecinok)
const opakuj = (n, f) => Array.from({ length: n }, f)

test('counts and overall percentage', () => {
  const ulohy = [
    u('hotovo', 0, 0, true),
    u('hotovo', 100, 100),
    u('beží', 100, 40),
    u('čaká', 200),
    u('zastavené', 100, 30),
    u('chyba', 50, 10),
    u('preskočené', 10),
  ]
  expect(suhrn(ulohy)).toEqual({ caka: 2, hotovo: 2, preskocene: 1, chyby: 1, zostavaBajtov: 330, zostavaSuborov: 3 })
  // Done against done or left to do; the failed and the skipped are neither:
  // (100 + 40 + 0 + 30) / (100 + 100 + 200 + 100) MiB
  expect(celkovePercento(ulohy.map((x) => ({ ...x, velkost: x.velkost * MB, hotovo: x.hotovo * MB })))).toBe(34)
  expect(celkovePercento([u('hotovo', 0), u('čaká', 0)])).toBe(50)
  expect(celkovePercento([u('hotovo', 0, 0, true)])).toBe(100)
  expect(celkovePercento([])).toBe(0)
  // More progress than the size counts as the size; the file is not done before it ends.
  expect(celkovePercento([m('beží', 10, 20)])).toBe(99)
})

test.each([
  ['finished, the rest skipped by locks', [m('hotovo', 640), m('preskočené', 360)], 100],
  ['finished, with failures', [m('hotovo', 500), m('chyba', 500, 120)], 100],
  ['empty files finished, others skipped', [u('hotovo', 0), u('preskočené', 0), u('preskočené', 0)], 100],
  ['half of what is left', [m('hotovo', 100), m('preskočené', 900), m('čaká', 100)], 50],
  ['a stopped file counts what arrived', [m('zastavené', 200, 50), m('preskočené', 800)], 25],
  // Each file weighs one unit of work beside its bytes: many empty files waiting behind a
  // large one keep the queue far from done, and nothing left to run never reads 100 %.
  [
    '1 MiB and 58 empty files done, 1 running, 4,940 waiting',
    [m('hotovo', 1), ...opakuj(58, () => u('hotovo', 0)), u('beží', 0), ...opakuj(4940, () => u('čaká', 0))],
    1,
  ],
  ['10 GiB done, one empty file waiting', [m('hotovo', 10240), u('čaká', 0)], 99],
  ['10 GiB running to its last byte', [m('beží', 10240, 10240)], 99],
  ['3 of 4 empty files done', [...opakuj(3, () => u('hotovo', 0)), u('čaká', 0)], 75],
  ['half of one large file', [m('beží', 1024, 512)], 50],
  ['one large and 99 empty waiting', [m('čaká', 1), ...opakuj(99, () => u('čaká', 0))], 0],
  ['everything done', [m('hotovo', 10240), ...opakuj(100, () => u('hotovo', 0))], 100],
  // Folder tasks are work too: one command each, whatever size a folder task carries.
  [
    '8 MiB file and 80 folders done, 1,422 folders waiting',
    [m('hotovo', 8), ...opakuj(80, () => u('hotovo', 0, 0, true)), ...opakuj(1422, () => u('čaká', 0, 0, true))],
    13,
  ],
  ['8 MiB file done, one folder waiting', [m('hotovo', 8), u('čaká', 0, 0, true)], 99],
  ['8 MiB file done, one folder stopped', [m('hotovo', 8), u('zastavené', 0, 0, true)], 99],
  ['8 MiB file done, one folder running', [m('hotovo', 8), u('beží', 0, 0, true)], 99],
  ['folders only, half done', [...opakuj(2, () => u('hotovo', 0, 0, true)), ...opakuj(2, () => u('čaká', 0, 0, true))], 50],
  ['a folder task with a size counts one command', [u('hotovo', 0, 0, true), u('čaká', 9 * MB, 0, true)], 50],
  ['folders done, one failed', [m('hotovo', 8), u('hotovo', 0, 0, true), u('chyba', 0, 0, true)], 100],
])('overall progress counts what is left to do: %s', (_, ulohy, p) => {
  expect(celkovePercento(ulohy)).toBe(p)
})

test('a long queue shows the running, the troubled, 200 waiting and the last 50 done', () => {
  const ulohy = []
  for (let i = 0; i < 100; i++) ulohy.push({ id: ulohy.length, stav: 'hotovo' })
  ulohy.push({ id: ulohy.length, stav: 'chyba' })
  ulohy.push({ id: ulohy.length, stav: 'beží' })
  for (let i = 0; i < 198; i++) ulohy.push({ id: ulohy.length, stav: 'čaká' })
  expect(zobrazeneUlohy(ulohy).poznamka).toBe('') // exactly 300
  ulohy.push({ id: ulohy.length, stav: 'čaká' }, { id: ulohy.length + 1, stav: 'čaká' })
  const { ulohy: shown, poznamka } = zobrazeneUlohy(ulohy)
  expect(poznamka).toBe(
    'Vo fronte je 302 položiek, zobrazuje sa bežiaca, chybné, prvých 200 čakajúcich a posledných 50 hotových.',
  )
  expect(shown.map((x) => x.stav).slice(0, 2)).toEqual(['beží', 'chyba'])
  expect(shown.filter((x) => x.stav === 'čaká')).toHaveLength(200)
  expect(shown.filter((x) => x.stav === 'hotovo').map((x) => x.id)).toEqual([...Array(50).keys()].map((i) => i + 50))
})

test('login key: the four fields the back end compares', () => {
  const a = { protokol: 'sftp', host: 'h', pouzivatel: 'u', port: 22, heslo: 'x' }
  expect(klucPrihlasenia(a)).toBe(klucPrihlasenia({ ...a, port: '22', heslo: 'y', profilId: 'p' }))
  expect(klucPrihlasenia(a)).not.toBe(klucPrihlasenia({ ...a, port: 2222 }))
  expect(klucPrihlasenia(a)).not.toBe(klucPrihlasenia({ ...a, host: 'H' }))
  expect(klucPrihlasenia(null)).toBe('')
})
