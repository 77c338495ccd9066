import { describe, expect, it } from 'vitest'
import {
  chybaCiela,
  chybaNazvu,
  chybaPriecinka,
  jeTahanie,
  jeVnutriAleboRovne,
  napovedaTahania,
  otazkaPresunu,
  otazkaZmazania,
  polohaPonuky,
} from './akcie.js'

describe('typed names cannot leave the shown folder', () => {
  it.each([
    ['novy', ''],
    ['a..b', ''],
    ['.htaccess', ''],
    ['podpriečinok/novy', ''],
    ['..', 'Názov nesmie obsahovať „.“ ani „..“ ako časť cesty.'],
    ['../zamknute/x', 'Názov nesmie obsahovať „.“ ani „..“ ako časť cesty.'],
    ['a/./b', 'Názov nesmie obsahovať „.“ ani „..“ ako časť cesty.'],
    ['x\u0000/../y', 'Názov nesmie obsahovať riadiace znaky.'],
    ['riadok\nďalší', 'Názov nesmie obsahovať riadiace znaky.'],
    ['/etc/x', 'Názov nesmie obsahovať prázdnu časť cesty („//“ alebo „/“ na kraji).'],
    ['a//b', 'Názov nesmie obsahovať prázdnu časť cesty („//“ alebo „/“ na kraji).'],
    ['a/', 'Názov nesmie obsahovať prázdnu časť cesty („//“ alebo „/“ na kraji).'],
    ['   ', 'Názov nesmie byť prázdny.'],
  ])('%j', (nazov, chyba) => {
    expect(chybaNazvu(nazov)).toBe(chyba)
  })
})

describe('folders that changes are made in show their real place', () => {
  const zla = (c) => `Cesta „${c}“ obsahuje „.“, „..“ alebo „//“ — zmeny v nej nerobím. Otvor priečinok priamou cestou.`
  it.each([
    ['/', ''],
    ['', ''],
    ['/www/', ''],
    ['/home/u/a..b', ''],
    ['/www/../zamknute', zla('/www/../zamknute')],
    ['/www/./x', zla('/www/./x')],
    ['/www//zamknute', zla('/www//zamknute')],
    ['/www/x\u0000', zla('/www/x\u0000')],
  ])('%j', (cesta, chyba) => {
    expect(chybaPriecinka(cesta)).toBe(chyba)
  })

  it('a move target is a whole path from "/"', () => {
    expect(chybaCiela('ciel')).toBe('Cieľový priečinok zadaj celou cestou od „/“.')
    expect(chybaCiela('/a/../b')).toBe(zla('/a/../b'))
    expect(chybaCiela('/a/b/')).toBe('')
  })
})

describe('delete and move questions', () => {
  const nazvy = (n) => Array.from({ length: n }, (_, i) => `s${i + 1}`)

  it('one row is named in the title; ten rows list eight and the rest as a number', () => {
    expect(otazkaZmazania(['a.txt'], 'zo servera h').nadpis).toBe('Zmazať „a.txt“?')
    const o = otazkaZmazania(nazvy(10), 'z tohto zariadenia (Linux)')
    expect(o.nadpis).toBe('Zmazať 10 položiek?')
    expect(o.text).toBe(
      'Odstráni sa z tohto zariadenia (Linux): s1, s2, s3, s4, s5, s6, s7, s8 … a ďalších 2. Priečinky sa zmažú aj s obsahom. Vrátiť sa to nedá.',
    )
  })

  it('thirteen names list twelve and one more; skipped names follow', () => {
    const o = otazkaPresunu({ nazvy: nazvy(13), preskocene: ['x', 'y'], host: 'h', zdroj: '/a', ciel: '/b' })
    expect(o.nadpis).toBe('Presunúť 13 položiek?')
    expect(o.text).toBe(
      'Na serveri h z /a do /b: s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12 a ďalších 1. Priečinky idú celé aj s obsahom. Preskočí sa (v cieli už existuje): x, y.',
    )
    expect(otazkaPresunu({ nazvy: ['a'], preskocene: [], host: '', zdroj: '/', ciel: '/b' }).text).toBe(
      'Na serveri server z / do /b: a. Priečinky idú celé aj s obsahom.',
    )
  })

  // Titles and texts draw names as the rows do: nothing reversed, hidden or broken onto a
  // second line, and a backslash of the name doubled.
  it.each([
    ['\u202Egnp.exe', 'Zmazať „\\u202Egnp.exe“?', 'Presunúť „\\u202Egnp.exe“?'],
    ['two\nlines.txt', 'Zmazať „two\\nlines.txt“?', 'Presunúť „two\\nlines.txt“?'],
    ['zw\\u200Bdir', 'Zmazať „zw\\\\u200Bdir“?', 'Presunúť „zw\\\\u200Bdir“?'],
  ])('the name %j is drawn in the titles and texts', (nazov, zmazat, presunut) => {
    const z = otazkaZmazania([nazov], 'zo servera h')
    expect(z.nadpis).toBe(zmazat)
    expect(z.text).toContain(`: ${zmazat.slice(8, -2)}. `)
    const p = otazkaPresunu({ nazvy: [nazov], preskocene: [nazov], host: 'h', zdroj: `/${nazov}`, ciel: '/b' })
    expect(p.nadpis).toBe(presunut)
    const ukazany = presunut.slice(10, -2)
    expect(p.text).toBe(
      `Na serveri h z /${ukazany} do /b: ${ukazany}. Priečinky idú celé aj s obsahom. Preskočí sa (v cieli už existuje): ${ukazany}.`,
    )
  })

  it('a folder cannot go into itself or below itself', () => {
    expect(jeVnutriAleboRovne('/a/b', '/a/b')).toBe(true)
    expect(jeVnutriAleboRovne('/a/b/c', '/a/b')).toBe(true)
    expect(jeVnutriAleboRovne('/a/bc', '/a/b')).toBe(false)
  })
})

describe('menu and drag', () => {
  it('a menu opened near the bottom-right corner is shifted to fit', () => {
    expect(polohaPonuky(1150, 700, 7, 1200, 760)).toEqual({ x: 920, y: 760 - (36 * 7 + 70) })
    expect(polohaPonuky(10, 20, 3, 1200, 760)).toEqual({ x: 10, y: 20 })
  })

  it('a drag starts only past 6 px', () => {
    expect(jeTahanie(0, 0, 3, 4)).toBe(false)
    expect(jeTahanie(0, 0, 6, 0)).toBe(false)
    expect(jeTahanie(0, 0, 7, 0)).toBe(true)
  })

  it.each([
    [{ panel: 'vzdialena', cielPresunu: '/a' }, '⇥ presunúť do /a'],
    [{ panel: 'lokalna', cielovyPanel: 'vzdialena' }, '→ na server'],
    [{ panel: 'vzdialena', cielovyPanel: 'lokalna' }, '→ do: Linux'],
    [{ panel: 'vzdialena' }, 'pusti nad druhým panelom alebo na priečinok'],
    [{ panel: 'lokalna' }, 'pusti nad druhým panelom'],
  ])('ghost hint %o', (stav, text) => {
    expect(napovedaTahania({ zariadenie: 'Linux', ...stav })).toBe(text)
  })
})
