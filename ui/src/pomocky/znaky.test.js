import { describe, expect, test } from 'vitest'
import {
  citajViditelnyNazov,
  textNejasnehoZnaku,
  viditelnyNazov,
  viditelnyRiadok,
  viditelnyText,
  viditelnyTextSNazvami,
} from './znaky.js'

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
    // Inside a name only U+0020 is itself: every other space draws as its escape.
    ['pevná medzera vnútri', 'a\u00A0b', 'a\\u00A0b'],
    ['úzke a ideografické medzery vnútri', 'a\u202Fb\u2009c\u3000d\u1680e', 'a\\u202Fb\\u2009c\\u3000d\\u1680e'],
    ['medzery na okraji aj vnútri', ' a\u2007b ', '\\u0020a\\u2007b\\u0020'],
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
    'a b',
    'a\u00A0b',
    'a\\u00A0b',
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
    // An escape of a surrogate is no character: it never reads as one, paired or not.
    ['osamelý vysoký náhradník', 'x\\uD800y', null],
    ['osamelý nízky náhradník na konci', 'x\\uDC00', null],
    ['vysoký náhradník na konci', 'new\\uD83D', null],
    ['náhradník v dlhej značke', 'a\\u{DFFF}', null],
    ['dvojica náhradníkov', '\\uD83D\\uDE00', null],
  ])('%s', (_, text, vysledok) => {
    expect(citajViditelnyNazov(text)).toBe(vysledok)
  })

  test('riadok nadpisu ukáže aj koniec riadka, lomku nechá', () => {
    expect(viditelnyRiadok('Zmazať „two\nlines.txt“?')).toBe('Zmazať „two\\nlines.txt“?')
    expect(viditelnyRiadok('„\u202Egnp.exe“ a\\b')).toBe('„\\u202Egnp.exe“ a\\b')
  })
})

describe('odmietnutie napísaného textu', () => {
  test.each([
    ['samotná lomka', 'a\\b', 'V „a\\b“ je „\\“, za ktorým nenasleduje značka, akou Tarvenida kreslí'],
    ['osamelý náhradník', 'x\\uD800y', 'V „x\\uD800y“ je „\\uD800“, čo nie je značka žiadneho znaku, akou Tarvenida kreslí'],
    ['náhradník na konci', 'new\\uD83D', 'V „new\\uD83D“ je „\\uD83D“, čo nie je značka žiadneho znaku'],
    ['mimo Unicode', 'a\\u{110000}', 'V „a\\u{110000}“ je „\\u{110000}“, čo nie je značka žiadneho znaku'],
  ])('%s', (_, text, zaciatok) => {
    expect(textNejasnehoZnaku(text).startsWith(zaciatok)).toBe(true)
    expect(textNejasnehoZnaku(text).endsWith('Samotné „\\“ napíš ako „\\\\“.')).toBe(true)
  })
})

describe('text s názvami', () => {
  test.each([
    ['chyba cesty', '/d/zw\\u200Bdir: Permission denied', ['/d/zw\\u200Bdir'], '/d/zw\\\\u200Bdir: Permission denied'],
    ['dvojník s ozajstným znakom', '/d/zw\u200Bdir: Permission denied', ['/d/zw\u200Bdir'], '/d/zw\\u200Bdir: Permission denied'],
    ['už existuje', '„/d/\\u0041“ už existuje — neprepíšem ho', ['/d/A', '/d/\\u0041'], '„/d/\\\\u0041“ už existuje — neprepíšem ho'],
    ['pevná medzera', 'Zmazané a\u00A0b', ['a\u00A0b'], 'Zmazané a\\u00A0b'],
    ['dlhší názov pred kratším', '/d/a\\b/c: x; /d/a\\b: y', ['/d/a\\b', '/d/a\\b/c'], '/d/a\\\\b/c: x; /d/a\\\\b: y'],
    ['zvyšok textu ako text', 'a\u202Eb\n/d/x\\y', ['/d/x\\y'], 'a\\u202Eb\n/d/x\\\\y'],
    ['bez názvov', 'a\\b', [], 'a\\\\b'],
    // Names the text holds beyond those given read apart as their rows do.
    ['pevná medzera v názve mimo daných', 'dst3/x\u00A0y/inner.txt: zlyhalo', ['dst3'], 'dst3/x\\u00A0y/inner.txt: zlyhalo'],
    ['obyčajná medzera v názve mimo daných', 'dst3/x y/inner.txt: zlyhalo', ['dst3'], 'dst3/x y/inner.txt: zlyhalo'],
    ['značka napísaná v názve mimo daných', 'dst3/x\\u00A0y/inner.txt', ['dst3'], 'dst3/x\\\\u00A0y/inner.txt'],
    ['úzka pevná medzera bez názvov', '1\u202F000', [], '1\\u202F000'],
    ['riadky ostanú', 'a\nb', [], 'a\nb'],
  ])('%s', (_, text, nazvy, vystup) => {
    expect(viditelnyTextSNazvami(text, nazvy)).toBe(vystup)
  })
})
