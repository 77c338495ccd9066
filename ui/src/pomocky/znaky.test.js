import { describe, expect, test } from 'vitest'
import { viditelnyNazov, viditelnyText } from './znaky.js'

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
  ])('%s', (_, vstup, vystup) => {
    expect(viditelnyNazov(vstup)).toBe(vystup)
  })

  test('text si nechá svoje riadky, ostatné ukáže', () => {
    expect(viditelnyText('„\u202Egnp.exe“ zmizne.\nNaozaj?\t')).toBe('„\\u202Egnp.exe“ zmizne.\nNaozaj?\\t')
  })
})
