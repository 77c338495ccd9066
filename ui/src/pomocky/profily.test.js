import { describe, expect, it } from 'vitest'
import {
  argumentyPripojenia,
  argumentyUlozenia,
  cestyKategorii,
  formularZProfilu,
  jeToIstePrihlasenie,
  portPoZmene,
  prazdnyFormular,
  stavTestu,
  stromKategorii,
  tooltipProfilu,
} from './profily.js'

const p = (id, nazov, kategoria = '', extra = {}) => ({
  id,
  nazov,
  kategoria,
  protokol: 'sftp',
  host: 'h',
  port: 22,
  pouzivatel: 'u',
  ...extra,
})

const riadok = (r) => (r.druh === 'kategoria' ? `${'  '.repeat(r.hlbka)}[${r.nazov} ${r.pocet}]` : `${'  '.repeat(r.hlbka)}${r.profil.nazov}`)

describe('stromKategorii', () => {
  const profily = [
    p('1', 'Žltý', ''),
    p('2', 'Alfa', ' Klienti / Web '),
    p('3', 'Beta', 'Klienti/Web'),
    p('4', 'Čierny', 'Klienti'),
    p('5', 'Ananás', ''),
    p('6', 'Mail', 'Firma//Projekt'),
  ]

  it('merges blanks around parts, puts categories first and loose profiles last', () => {
    expect(stromKategorii(profily).map(riadok)).toEqual([
      '[Firma 1]',
      '  [Projekt 1]',
      '    Mail',
      '[Klienti 3]',
      '  [Web 2]',
      '    Alfa',
      '    Beta',
      '  Čierny',
      'Ananás',
      'Žltý',
    ])
  })

  it('a collapsed category hides everything below it but keeps its count', () => {
    const rows = stromKategorii(profily, new Set(['Klienti']))
    expect(rows.map(riadok)).toEqual(['[Firma 1]', '  [Projekt 1]', '    Mail', '[Klienti 3]', 'Ananás', 'Žltý'])
    expect(rows[3].zbalena).toBe(true)
  })

  it('suggests every leading category path once, in Slovak order', () => {
    expect(cestyKategorii(profily)).toEqual(['Firma', 'Firma/Projekt', 'Klienti', 'Klienti/Web'])
  })
})

describe('protocol switch keeps a chosen port', () => {
  it.each([
    [22, 'sftp', 'ftps', 21],
    [21, 'ftps', 'sftp', 22],
    [2222, 'sftp', 'ftp', 2222],
    ['', 'ftp', 'sftp', 22],
    [0, 'sftp', 'ftp', 21],
  ])('port %s from %s to %s gives %s', (port, z, na, vysledok) => {
    expect(portPoZmene(port, z, na)).toBe(vysledok)
  })
})

describe('what goes to the back end', () => {
  it('save: normalised category, number port, no paused or test state; password by the box', () => {
    const f = { ...prazdnyFormular(), nazov: 'W', host: 'x', port: '2222', kategoria: ' A //B ', heslo: 'tajne', pozastaveny: true }
    expect(argumentyUlozenia(f, 'id1')).toEqual({
      profil: {
        id: 'id1',
        nazov: 'W',
        kategoria: 'A/B',
        protokol: 'sftp',
        host: 'x',
        port: 2222,
        pouzivatel: '',
        cesta: '',
        lokalna_cesta: '',
        narimo_id: null,
      },
      heslo: 'tajne',
    })
    expect(argumentyUlozenia({ ...f, ulozitHeslo: false }, 'id1').heslo).toBeNull()
    expect(argumentyUlozenia({ ...f, heslo: '' }, 'id1').heslo).toBe('')
  })

  it('connect: an empty password and an unsaved form send null', () => {
    expect(argumentyPripojenia({ ...prazdnyFormular(), host: 'h', port: '21', protokol: 'ftp' }).p).toEqual({
      protokol: 'ftp',
      host: 'h',
      port: 21,
      pouzivatel: '',
      heslo: null,
      profil_id: null,
    })
  })

  it('a loaded profile never brings a password and keeps the paired state', () => {
    const f = formularZProfilu(p('9', 'N', 'K', { pozastaveny: true, test_stav: 'ok', heslo: 'x' }))
    expect(f).toMatchObject({ id: '9', heslo: '', ulozitHeslo: true, pozastaveny: true, test_stav: 'ok', narimo_id: null })
  })

  it('the open login is recognised with the port as a number', () => {
    const prihlasenie = { protokol: 'sftp', host: 'h', port: 22, pouzivatel: 'u' }
    expect(jeToIstePrihlasenie({ protokol: 'sftp', host: 'h', port: '22', pouzivatel: 'u' }, prihlasenie)).toBe(true)
    expect(jeToIstePrihlasenie({ protokol: 'sftp', host: 'h', port: '23', pouzivatel: 'u' }, prihlasenie)).toBe(false)
    expect(jeToIstePrihlasenie({ protokol: 'sftp', host: 'h', port: 22, pouzivatel: 'u' }, null)).toBe(false)
  })
})

describe('test status and tooltip', () => {
  it.each([
    [{ pozastaveny: true, test_stav: 'ok' }, 'Pozastavené v Narime', 'sftp://u@h:22 — pozastavené v Narime'],
    [{ test_stav: 'ok', narimo_id: 'n1' }, 'Posledný test: funguje', 'sftp://u@h:22 — dvojklik pripojí · spravované v Narime · Posledný test: funguje'],
    [{ test_stav: 'odpoveda' }, 'Posledný test: server odpovedá, prihlásenie overí appka', 'sftp://u@h:22 — dvojklik pripojí · Posledný test: server odpovedá, prihlásenie overí appka'],
    [{ test_stav: 'problem' }, 'Posledný test: problém so spojením', 'sftp://u@h:22 — dvojklik pripojí · Posledný test: problém so spojením'],
    [{ test_stav: 'iny' }, '', 'sftp://u@h:22 — dvojklik pripojí'],
  ])('%o', (extra, stav, tooltip) => {
    const profil = p('1', 'x', '', extra)
    expect(stavTestu(profil)).toBe(stav)
    expect(tooltipProfilu(profil)).toBe(tooltip)
  })
})
