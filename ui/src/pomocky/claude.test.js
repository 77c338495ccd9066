import { describe, expect, test } from 'vitest'
import {
  formularPreProfil,
  miestoAkcie,
  nazovNastroja,
  percento,
  popisZiadosti,
  prechadzaFiltrom,
  predvolenyProfil,
  pristupZFormulara,
  riadkyTextu,
  riadokDennikaAkcie,
  spravaZaznamu,
  stavAkcieText,
  trvanieText,
} from './claude.js'

test.each([
  [0, 0, 0],
  [5, 0, 0],
  [1, 3, 33],
  [2, 3, 67],
  [10, 5, 100],
])('percento(%i, %i) = %i', (h, c, p) => expect(percento(h, c)).toBe(p))

test('riadkyTextu trims and drops empty lines', () => {
  expect(riadkyTextu(' a \r\n\n  b/c\r  \n')).toEqual(['a', 'b/c'])
  expect(riadkyTextu('')).toEqual([])
})

test('tool labels, unknown names unchanged', () => {
  expect(nazovNastroja('ftp_nahraj_balik')).toBe('nahratie balíka')
  expect(nazovNastroja('iny')).toBe('iny')
})

describe('formularPreProfil', () => {
  const stav = {
    pristupy: [
      { profil_id: 'a', koren: '/www', zapis: true, chranene: ['x', 'y'], tajne: [], cistitelne: ['cache'], cistenie: true, lokalny_koren: '/home/j', zapnuty: true },
    ],
    predvolene_chranene: ['.htaccess', 'wp-config.php'],
    predvolene_tajne: ['.env'],
    predvolene_cistitelne: ['cache'],
  }
  const profily = [
    { id: 'a', cesta: '/a' },
    { id: 'b', cesta: '/web', lokalna_cesta: '/home/j/web' },
    { id: 'c', cesta: '' },
  ]
  test('a rule fills the form with its values', () => {
    expect(formularPreProfil('a', stav, profily)).toEqual({
      koren: '/www', zapis: true, chranene: 'x\ny', tajne: '', cistitelne: 'cache', cistenie: true, lokalny_koren: '/home/j', zapnuty: true,
    })
  })
  test('without a rule: the profile folders and the default lists', () => {
    expect(formularPreProfil('b', stav, profily)).toEqual({
      koren: '/web', zapis: false, chranene: '.htaccess\nwp-config.php', tajne: '.env', cistitelne: 'cache', cistenie: false, lokalny_koren: '/home/j/web', zapnuty: false,
    })
    expect(formularPreProfil('c', stav, profily).koren).toBe('/')
    expect(formularPreProfil('nie', stav, profily).koren).toBe('/')
  })
})

test('pristupZFormulara keeps the root as typed and the member order', () => {
  const p = pristupZFormulara('a', { koren: ' / ', zapis: false, chranene: 'a\n\n b ', tajne: '', cistitelne: 'c', cistenie: false, lokalny_koren: '', zapnuty: false })
  expect(Object.keys(p)).toEqual([
    'profil_id', 'nazov', 'protokol', 'host', 'port', 'pouzivatel', 'zmenene', 'koren', 'zapis', 'chranene', 'tajne', 'cistitelne', 'cistenie', 'lokalny_koren', 'zapnuty',
  ])
  expect(p.koren).toBe(' / ')
  expect(p.chranene).toEqual(['a', 'b'])
  expect(p.zapnuty).toBe(true)
})

test.each([
  [{ pristupy: [{ profil_id: 'x', zapnuty: false }, { profil_id: 'y', zapnuty: true }] }, { profilId: 'z' }, 'y'],
  [{ pristupy: [] }, { profilId: 'z' }, 'z'],
  [{ pristupy: [] }, null, 'p1'],
])('predvolenyProfil', (stav, prihlasenie, id) => {
  expect(predvolenyProfil(stav, prihlasenie, [{ id: 'p1' }, { id: 'p2' }])).toBe(id)
})

describe('journal filters', () => {
  const z = [
    { id: 1, nastroj: 'ftp_nahraj', ok: true, stav: 'ok', cesta: 'index.html', profil: 'Web' },
    { id: 2, nastroj: 'ftp_nahraj_balik', ok: false, stav: '', cesta: 'dist', profil: 'Web', sprava: 'Server odmietol' },
    { id: 3, nastroj: 'tarvenida', ok: true, stav: '', cesta: '', profil: 'Web', sprava: 'prístup uložený' },
    { id: 4, nastroj: 'ftp_zoznam', ok: true, stav: 'ok', cesta: 'x', profil: 'Iný', zamknute: ['x/a'] },
    { id: 5, nastroj: 'ftp_vycisti_cache', ok: false, stav: 'zamknute', cesta: 'cache', profil: 'Web', lokalna: '/home/JANA' },
  ]
  const ids = (f) => z.filter((x) => prechadzaFiltrom(x, f)).map((x) => x.id)
  test.each([
    [{}, [1, 2, 3, 4, 5]],
    [{ nastroj: 'ftp_nahraj' }, [1, 2]],
    [{ nastroj: 'tarvenida' }, [3]],
    [{ vysledok: 'chyba' }, [2]],
    [{ vysledok: 'ok' }, [1, 3, 4]],
    [{ vysledok: 'zamknute' }, [4, 5]],
    [{ text: '  JANA ' }, [5]],
    [{ text: 'odmietol' }, [2]],
    [{ nastroj: 'ftp_nahraj', text: 'index' }, [1]],
  ])('%o', (f, ocakavane) => expect(ids(f)).toEqual(ocakavane))

  test('messages', () => {
    expect(spravaZaznamu({ stav: 'zamknute', sprava: 'a' })).toBe('preskočené — zamknuté: a')
    expect(spravaZaznamu({ ok: false, stav: '', sprava: 'b' })).toBe('odmietnuté: b')
    expect(spravaZaznamu({ ok: true, sprava: 'c' })).toBe('c')
  })
})

test.each([
  [999, 'Trvanie 999 ms'],
  [1000, 'Trvanie 1,0 s'],
  [12345, 'Trvanie 12,3 s'],
])('trvanieText(%i)', (ms, t) => expect(trvanieText(ms)).toBe(t))

test('live action texts', () => {
  const v = (n) => `${n} B`
  expect(stavAkcieText({ stav: 'caka' }, v)).toBe('čaká na tvoje povolenie…')
  expect(stavAkcieText({ stav: 'bezi', hotovo: 1, celkom: 4 }, v)).toBe('25 % · 1 B z 4 B')
  expect(stavAkcieText({ stav: 'bezi', hotovo: 0, celkom: 0 }, v)).toBe('beží…')
  expect(stavAkcieText({ stav: 'zamknute' }, v)).toBe('preskočené — zamknuté')
  expect(stavAkcieText({ stav: 'ok', sprava: 'hotovo' }, v)).toBe('hotovo')
  expect(miestoAkcie({ stav: 'bezi', subor: 'a.txt', cesta: 'dist', profil: 'W', lokalna: '/x' })).toEqual({ miesto: 'a.txt', tip: 'z /x' })
  expect(miestoAkcie({ stav: 'ok', subor: 'a.txt', cesta: '', profil: 'W', lokalna: '' })).toEqual({ miesto: 'W', tip: 'W' })
  expect(miestoAkcie({ stav: 'ok', cesta: '', profil: '' }).miesto).toBe('—')
})

test('session log lines of finished actions', () => {
  expect(riadokDennikaAkcie({ stav: 'zamknute', cesta: 'a', zamknute: [] })).toBe('Claude: preskočené — zamknuté: a')
  expect(riadokDennikaAkcie({ stav: 'ok', cesta: 'a', zamknute: ['x', 'y'] })).toBe('Claude: preskočené — zamknuté: x, y')
  expect(riadokDennikaAkcie({ stav: 'chyba', nastroj: 'ftp_citaj', cesta: 'a', sprava: 'zlé' })).toBe('Claude: čítanie a — zlé')
  expect(riadokDennikaAkcie({ stav: 'ok', cesta: 'a' })).toBe(null)
  // Names drawn as the rows draw them, in the back end's text too.
  expect(riadokDennikaAkcie({ stav: 'ok', cesta: 'a', zamknute: ['/w/zw\u200Bd', '/w/zw\\u200Bd'] })).toBe(
    'Claude: preskočené — zamknuté: /w/zw\\u200Bd, /w/zw\\\\u200Bd',
  )
  expect(riadokDennikaAkcie({ stav: 'chyba', nastroj: 'ftp_citaj', cesta: '/w/a\u00A0b', sprava: '/w/a\u00A0b: zlé' })).toBe(
    'Claude: čítanie /w/a\\u00A0b — /w/a\\u00A0b: zlé',
  )
})

// Look-alike names a record carries (as the back end writes them: plainly into its message,
// and as values beside it) draw apart in every text of its row, and nothing of them can
// reverse or hide the rest of the line.
// What would draw alike or reorder the line: format characters and blanks other than the space.
const SKRYTE = /[\p{Cf}\u00A0\u2000-\u200A\u202F\u205F\u3000]/u
describe('names in the Claude texts', () => {
  const zaznam = (pole, meno) => {
    const z = { nastroj: 'ftp_nahraj', profil: 'web', cesta: 'dist/a', lokalna: '/l/a', zamknute: [], ok: true, stav: 'ok' }
    z[pole] = pole === 'zamknute' ? [meno] : meno
    const mena = pole === 'zamknute' ? meno : z[pole]
    return { ...z, sprava: `z ${z.lokalna} · 12 B, nové · ${mena}`, popis: `nahrať: ${z.lokalna} → ${z.cesta}`, subor: z.cesta }
  }
  test.each([
    ['lokalna', '/l/l b', '/l/l\u00A0b'],
    ['lokalna', '/l/r\u202Egnp.exe', '/l/rgnp.exe'],
    ['cesta', 't b', 't\u00A0b'],
    ['cesta', 'x\u200By', 'xy'],
    ['profil', 'web', 'web\u2007'],
    ['zamknute', 'k b', 'k\u3000b'],
  ])('%s: %j / %j', (pole, a, b) => {
    const [za, zb] = [zaznam(pole, a), zaznam(pole, b)]
    const texty = (z) => [
      spravaZaznamu(z),
      spravaZaznamu({ ...z, ok: false }),
      stavAkcieText(z, String),
      riadokDennikaAkcie({ ...z, stav: 'chyba' }),
      ...(pole === 'profil' || pole === 'zamknute' ? [] : [popisZiadosti(z)]),
    ]
    const [ta, tb] = [texty(za), texty(zb)]
    ta.forEach((t, i) => expect(t, `text ${i}`).not.toBe(tb[i]))
    for (const t of [...ta, ...tb]) expect(t).not.toMatch(SKRYTE)
  })
  // A folder upload's message names the files inside the folder it was given: those names
  // are none of the record's own fields, and still read apart.
  test.each([
    ['x y', 'x\u00A0y'],
    ['x y', 'x\\u00A0y'],
    ['x y', 'x\u2009y'],
  ])('names inside a tool\'s message: %j / %j', (a, b) => {
    const zaznam = (priecinok) => ({
      nastroj: 'ftp_nahraj_balik', profil: 'web', cesta: 'dst3', lokalna: `/l/${priecinok}`, ok: false, stav: 'chyba',
      sprava: `1 chyba: dst3/${priecinok}/inner.txt — Permission denied`,
    })
    const texty = (z) => [spravaZaznamu(z), stavAkcieText(z, String), riadokDennikaAkcie(z)]
    const [ta, tb] = [texty(zaznam(a)), texty(zaznam(b))]
    ta.forEach((t, i) => expect(t, `text ${i}`).not.toBe(tb[i]))
    for (const t of [...ta, ...tb]) expect(t).not.toMatch(SKRYTE)
  })
  test('live action place and tooltip', () => {
    const a = miestoAkcie({ stav: 'bezi', subor: 'r\u202Egnp.exe', lokalna: '/l/l\u00A0b', profil: 'W' })
    expect(a).toEqual({ miesto: 'r\\u202Egnp.exe', tip: 'z /l/l\\u00A0b' })
    expect(miestoAkcie({ stav: 'ok', cesta: '', profil: 'W\u00A0x' })).toEqual({ miesto: 'W\\u00A0x', tip: 'W\\u00A0x' })
  })
})
