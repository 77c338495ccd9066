import { describe, expect, it } from 'vitest'
import { formatVelkosti, jeStrataSpojenia, nazovZariadenia, sklonuj } from './format.js'
import { nadradenyVzdialeny, spojLokalne, spojVzdialene } from './cesty.js'
import { citajTriedenie, porovnajKolaciou, porovnajNazvy, zmenTriedenie, zobrazenePolozky } from './triedenie.js'
import { klikNaRiadok } from './vyber.js'
import { ChybaVolania } from '../shell.js'

describe('format', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 kB'],
    [1536, '1.5 kB'],
    [1024 ** 2 - 1, '1024.0 kB'],
    [5 * 1024 ** 2, '5.0 MB'],
    [1024 ** 3, '1.00 GB'],
    [3.5 * 1024 ** 3, '3.50 GB'],
  ])('formatVelkosti(%s) = %s', (n, text) => expect(formatVelkosti(n)).toBe(text))

  // By the kind the back end names, never by the words: a path may hold any of them.
  it.each([
    ['Spojenie sa prerušilo a ani po novom pripojení to nešlo: Broken pipe', 'strata_spojenia', true],
    ['Nepodarilo sa pripojiť: spojenie: Connection refused', 'strata_spojenia', true],
    ['/srv/closed-accounts.csv: Permission denied', 'odmietnute', false],
    ['/srv/timeout: Invalid response: [550] Failed to change directory.', 'odmietnute', false],
    ['Zamknutý súbor /a', 'zamok', false],
    ['Connection reset by peer', 'neurceny', false],
  ])('jeStrataSpojenia(%s, %s) = %s', (t, druh, ano) => expect(jeStrataSpojenia(new ChybaVolania(t, druh))).toBe(ano))

  it('takes a plain text for no lost connection, whatever it says', () => {
    expect(jeStrataSpojenia('Broken pipe')).toBe(false)
  })

  it('counts nouns the Slovak way', () => {
    expect([0, 1, 2, 4, 5].map((n) => sklonuj(n, 'súbor', 'súbory', 'súborov'))).toEqual([
      '0 súborov',
      'súbor',
      '2 súbory',
      '4 súbory',
      '5 súborov',
    ])
  })

  it('names the local side by the platform', () => {
    expect(nazovZariadenia('linux')).toBe('Linux')
    expect(nazovZariadenia('macos')).toBe('Mac')
    expect(nazovZariadenia(undefined)).toBe('Linux')
  })
})

describe('paths', () => {
  it.each([
    ['/a', '/'],
    ['/a/b/', '/a'],
    ['/', '/'],
    ['meno', '/'],
    ['/a/b/c', '/a/b'],
  ])('nadradenyVzdialeny(%s) = %s', (c, r) => expect(nadradenyVzdialeny(c)).toBe(r))

  it('joins with the separator the folder uses', () => {
    expect(spojVzdialene('/', 'a')).toBe('/a')
    expect(spojVzdialene('/w', 'a')).toBe('/w/a')
    expect(spojLokalne('/home/x', 'a/b')).toBe('/home/x/a/b')
    expect(spojLokalne('/home/x/', 'a')).toBe('/home/x/a')
    expect(spojLokalne('C:\\Users', 'a/b')).toBe('C:\\Users\\a\\b')
    expect(spojLokalne('C:\\', 'a')).toBe('C:\\a')
  })
})

const p = (nazov, priecinok = false, velkost = 0, zmenene = 0) => ({ nazov, priecinok, velkost, zmenene, prava: '' })
const mena = (zoznam) => zoznam.map((x) => x.nazov)

describe('listing order', () => {
  const polozky = [p('b.txt', false, 10), p('Zeta', true), p('a10', false, 5), p('a2', false, 5), p('Ábel', true), p('c', false, 10)]

  it('puts folders first and compares names as Slovak, numbers by value, case and accents ignored', () => {
    expect(mena(zobrazenePolozky(polozky, '', { pole: 'nazov', smer: 1 }))).toEqual(['Ábel', 'Zeta', 'a2', 'a10', 'b.txt', 'c'])
    expect(mena(zobrazenePolozky(polozky, '', { pole: 'nazov', smer: -1 }))).toEqual(['Zeta', 'Ábel', 'c', 'b.txt', 'a10', 'a2'])
  })

  it('sorts by size descending with folders still first and ties by ascending name', () => {
    expect(mena(zobrazenePolozky(polozky, '', { pole: 'velkost', smer: -1 }))).toEqual(['Ábel', 'Zeta', 'b.txt', 'c', 'a2', 'a10'])
  })

  it('sorts by date', () => {
    const l = [p('x', false, 0, 30), p('y', false, 0, 10), p('z', false, 0, 20)]
    expect(mena(zobrazenePolozky(l, '', { pole: 'zmenene', smer: 1 }))).toEqual(['y', 'z', 'x'])
  })

  it('filters by a trimmed, case-blind part of the name and leaves the listing as it was', () => {
    expect(mena(zobrazenePolozky(polozky, '  A1 ', { pole: 'nazov', smer: 1 }))).toEqual(['a10'])
    expect(mena(polozky)[0]).toBe('b.txt')
  })

  it('flips the direction on the same field and starts ascending on another', () => {
    expect(zmenTriedenie({ pole: 'nazov', smer: 1 }, 'nazov')).toEqual({ pole: 'nazov', smer: -1 })
    expect(zmenTriedenie({ pole: 'nazov', smer: -1 }, 'velkost')).toEqual({ pole: 'velkost', smer: 1 })
  })

  it.each([
    ['{"pole":"velkost","smer":-1}', { pole: 'velkost', smer: -1 }],
    ['{"pole":"farba","smer":1}', { pole: 'nazov', smer: 1 }],
    ['{"pole":"zmenene","smer":0}', { pole: 'nazov', smer: 1 }],
    ['nie json', { pole: 'nazov', smer: 1 }],
    [null, { pole: 'nazov', smer: 1 }],
  ])('reads the stored order %s', (text, r) => expect(citajTriedenie(text)).toEqual(r))
})

describe('selection by clicks', () => {
  const zobrazene = ['r1', 'r2', 'r3', 'r4', 'r5', 'r6']
  const klik = (stav, nazov, m = {}) => klikNaRiadok({ ...stav, zobrazene, nazov, ...m })
  const zaciatok = { vybrane: new Set(), kotva: null }

  it('selects one row and sets the anchor; Ctrl toggles', () => {
    let s = klik(zaciatok, 'r2')
    expect([...s.vybrane]).toEqual(['r2'])
    s = klik(s, 'r5', { ctrl: true })
    expect([...s.vybrane]).toEqual(['r2', 'r5'])
    expect(s.kotva).toBe('r5')
    s = klik(s, 'r2', { ctrl: true })
    expect([...s.vybrane]).toEqual(['r5'])
    expect(s.kotva).toBe('r2')
  })

  it('Shift after Ctrl-clicking 2 and 5 on 3 selects 3 to 5; with Ctrl too, 2 to 5', () => {
    const s = klik(klik(zaciatok, 'r2', { ctrl: true }), 'r5', { ctrl: true })
    const r = klik(s, 'r3', { shift: true })
    expect([...r.vybrane].sort()).toEqual(['r3', 'r4', 'r5'])
    expect(r.kotva).toBe('r5')
    expect([...klik(s, 'r3', { shift: true, ctrl: true }).vybrane].sort()).toEqual(['r2', 'r3', 'r4', 'r5'])
  })

  it('Shift without an anchor, or with the anchor filtered away, selects the clicked row alone', () => {
    expect([...klik(zaciatok, 'r4', { shift: true }).vybrane]).toEqual(['r4'])
    const r = klikNaRiadok({ vybrane: new Set(['x']), kotva: 'x', zobrazene, nazov: 'r4', shift: true })
    expect([...r.vybrane]).toEqual(['r4'])
    expect(r.kotva).toBe('r4')
  })
})

describe('the quick name order is the collator order', () => {
  it('agrees with the Slovak collator on random printable ASCII names', () => {
    // A fixed pseudo-random sequence: the same pairs every run.
    let s = 12345
    const nahodne = () => (s = (s * 1103515245 + 12345) % 2 ** 31) / 2 ** 31
    const abeceda = 'aAbcChHhiz09 1-_.~()#5ch0CH'
    const meno = () =>
      Array.from({ length: 1 + Math.floor(nahodne() * 8) }, () => abeceda[Math.floor(nahodne() * abeceda.length)]).join('')
    const nesuhlasia = []
    for (let i = 0; i < 4000; i++) {
      const a = meno()
      const b = meno()
      if (Math.sign(porovnajNazvy(a, b)) !== Math.sign(porovnajKolaciou(a, b))) nesuhlasia.push([a, b])
    }
    expect(nesuhlasia).toEqual([])
  })

  it.each([
    ['chata', 'hrad', 1],
    ['a2', 'a10', -1],
    ['a02', 'a2', 0],
    ['Čaj', 'cukor', 1],
    ['b', 'Ábel', 1],
  ])('%s vs %s', (a, b, r) => expect(Math.sign(porovnajNazvy(a, b))).toBe(r))
})
