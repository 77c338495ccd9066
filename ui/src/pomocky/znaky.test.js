import { describe, expect, test } from 'vitest'
import { citajViditelnyNazov, viditelnyNazov, viditelnyRiadok, viditelnyText } from './znaky.js'

describe('viditeľné názvy', () => {
  test.each([
    ['obyčajný', 'index.html', 'index.html'],
    ['diakritika a medzery ostanú', 'Účty 2024 – kópia.pdf', 'Účty 2024 – kópia.pdf'],
    ['obrátenie smeru', '\u202Egnp.exe', '\\u202Egnp.exe'],
    ['izolácie a značky smeru', 'a\u2066b\u2069c\u200Fd\u061C', 'a\\u2066b\\u2069c\\u200Fd\\u061C'],
    ['riadky a tabulátor', 'prvý\nOK  druhý\r\tx', 'prvý\\nOK  druhý\\r\\tx'],
    ['NUL, ESC, DEL a C1', 'a\u0000b\u001B[31mc\u007Fd\u0085', 'a\\u0000b\\u001B[31mc\\u007Fd\\u0085'],
    ['nulová šírka a BOM', 'x\u200By\uFEFF', 'x\\u200By\\uFEFF'],
    ['oddeľovače riadkov', 'a\u2028b\u2029c', 'a\\u2028b\\u2029c'],
    ['arabčina a hebrejčina ostanú', 'שלום مرحبا', 'שלום مرحبا'],
    // By category, not by a list: each of these draws nothing.
    ['mäkký spojovník', 'soft\u00ADhyphen.txt', 'soft\\u00ADhyphen.txt'],
    ['značky (tag)', 'a\u{E0001}b\u{E0041}c\u{E007F}', 'a\\u{E0001}b\\u{E0041}c\\u{E007F}'],
    ['nepriradený znak', 'a\u{E0000}b', 'a\\u{E0000}b'],
    ['výbery variantu', 'x\uFE00y\uFE0Fz\u{E0100}', 'x\\uFE00y\\uFE0Fz\\u{E0100}'],
    ['spojovač grafém', 'a\u034Fb', 'a\\u034Fb'],
    ['mongolský oddeľovač samohlások', 'a\u180Eb', 'a\\u180Eb'],
    ['zastarané formátovacie znaky', 'a\u206Ab\u206Fc', 'a\\u206Ab\\u206Fc'],
    ['interlineárne anotácie', 'a\uFFF9b\uFFFBc', 'a\\uFFF9b\\uFFFBc'],
    ['medzera na konci', 'x ', 'x\\u0020'],
    ['medzery na začiatku', '  x', '\\u0020\\u0020x'],
    ['pevná medzera na konci', 'x\u00A0', 'x\\u00A0'],
    ['medzera vnútri ostane', 'a b', 'a b'],
    ['emoji ostane', 'ok 😀', 'ok 😀'],
    // A backslash of the name is doubled: the characters of an escape never pass for one.
    ['spätná lomka', 'a\\b', 'a\\\\b'],
    ['znaky značky v názve', 'zw\\u200Bdir', 'zw\\\\u200Bdir'],
    ['značka aj jej znaky', 'zw\u200B\\u200Bdir', 'zw\\u200B\\\\u200Bdir'],
  ])('%s', (_, vstup, vystup) => {
    expect(viditelnyNazov(vstup)).toBe(vystup)
  })

  test('text si nechá svoje riadky, ostatné ukáže', () => {
    expect(viditelnyText('a\u00ADb\n')).toBe('a\\u00ADb\n')
    expect(viditelnyText('„\u202Egnp.exe“ zmizne.\nNaozaj?\t')).toBe('„\\u202Egnp.exe“ zmizne.\nNaozaj?\\t')
  })
})

describe('čítanie nakresleného názvu', () => {
  // Names that look alike once drawn without care: each draws its own text and reads back.
  const mena = [
    'zw\u200Bdir',
    'zw\\u200Bdir',
    'zw\\\u200Bdir',
    'a\\b',
    'a\\\\b',
    'x ',
    'x\\u0020',
    'riadok\nďalší',
    'riadok\\nďalší',
    '\u202Egnp.exe',
    'a\u{E0001}b',
    '/home/u/zw\u200Bdir/',
    'obyčajný.txt',
  ]
  test.each(mena)('%j sa prečíta späť', (nazov) => {
    expect(citajViditelnyNazov(viditelnyNazov(nazov))).toBe(nazov)
  })
  test('rôzne názvy sa nakreslia rôzne', () => {
    expect(new Set(mena.map(viditelnyNazov)).size).toBe(mena.length)
  })

  test.each([
    ['písaná značka je jej znak', 'zw\\u200Bdir/', 'zw\u200Bdir/'],
    ['dlhá značka', 'a\\u{1F600}b', 'a\u{1F600}b'],
    ['zdvojená lomka je jedna', 'a\\\\b', 'a\\b'],
    ['neviditeľný znak vložený priamo ostane', 'zw\u200Bdir', 'zw\u200Bdir'],
    ['lomka bez významu', 'a\\b', null],
    ['lomka na konci', 'a\\', null],
    ['krátka značka', '\\u20', null],
    ['mimo Unicode', '\\u{110000}', null],
    ['iná značka', '\\x41', null],
  ])('%s', (_, text, vysledok) => {
    expect(citajViditelnyNazov(text)).toBe(vysledok)
  })

  test('riadok nadpisu ukáže aj koniec riadka, lomku nechá', () => {
    expect(viditelnyRiadok('Zmazať „two\nlines.txt“?')).toBe('Zmazať „two\\nlines.txt“?')
    expect(viditelnyRiadok('„\u202Egnp.exe“ a\\b')).toBe('„\\u202Egnp.exe“ a\\b')
  })
})
