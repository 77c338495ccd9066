// A pane keeps its rows and its folder together: listings answered out of order, failed
// listings and a disconnect in the middle of one.
import { describe, expect, it } from 'vitest'
import { ref } from 'vue'

import { vytvorPanely } from './panely.js'

// Each command call waits until the test answers it.
const volania = []
const invoke = (prikaz, argumenty) =>
  new Promise((hotovo, zlyhalo) => volania.push({ prikaz, argumenty, hotovo, zlyhalo }))

function nove() {
  volania.length = 0
  const chybaHlasenie = ref('')
  const idSpojenia = ref(1)
  const p = vytvorPanely({
    invoke,
    otvorDialog: async () => null,
    ulozisko: null,
    chybaHlasenie,
    idSpojenia,
    potvrd: async () => true,
    zamokPriecinka: () => null,
    popisKluca: (k) => k,
  })
  return { p, chybaHlasenie, idSpojenia }
}
const polozka = (nazov) => ({ nazov, priecinok: false, velkost: 1, zmenene: 0, prava: '' })
const cakaj = () => new Promise((r) => setTimeout(r, 0))

describe('listings of one pane', () => {
  it('drops an answer that arrives after a newer listing was asked for', async () => {
    const { p } = nove()
    const prvy = p.nacitajVzdialenyZoznam('/a')
    const druhy = p.nacitajVzdialenyZoznam('/b')
    expect(volania.map((v) => v.argumenty.cesta)).toEqual(['/a', '/b'])
    volania[1].hotovo([polozka('z-b')])
    expect(await druhy).toBe(true)
    volania[0].hotovo([polozka('z-a')])
    expect(await prvy).toBe(false)
    const v = p.panely.vzdialena
    expect([v.cesta, v.vstup, v.polozky.map((x) => x.nazov), v.nacitava]).toEqual(['/b', '/b', ['z-b'], false])
  })

  it('keeps the loading flag until the newest listing ends, and drops its late error', async () => {
    const { p, chybaHlasenie } = nove()
    const prvy = p.nacitajLokalnyZoznam('/a')
    const druhy = p.nacitajLokalnyZoznam('/b')
    volania[0].zlyhalo('Priečinok /a neexistuje')
    expect(await prvy).toBe(false)
    expect(chybaHlasenie.value).toBe('')
    expect(p.panely.lokalna.nacitava).toBe(true)
    volania[1].hotovo([polozka('x')])
    expect(await druhy).toBe(true)
    expect(p.panely.lokalna.nacitava).toBe(false)
  })

  it('a failed listing leaves the rows with their own folder and shows the error', async () => {
    const { p, chybaHlasenie } = nove()
    const ok = p.nacitajVzdialenyZoznam('/a')
    volania[0].hotovo([polozka('r')])
    await ok
    p.panely.vzdialena.vybrane = new Set(['r'])
    p.panely.vzdialena.vstup = '/zly'
    const zle = p.otvorVstup('vzdialena')
    volania[1].zlyhalo('No such file')
    expect(await zle).toBe(false)
    const v = p.panely.vzdialena
    expect([v.cesta, v.vstup, v.polozky.map((x) => x.nazov), [...v.vybrane]]).toEqual(['/a', '/zly', ['r'], ['r']])
    expect(chybaHlasenie.value).toBe('No such file')
  })

  it('a disconnect during a listing keeps the pane empty', async () => {
    const { p, idSpojenia } = nove()
    const z = p.nacitajVzdialenyZoznam('/a')
    idSpojenia.value = null
    p.vyprazdniVzdialeny()
    volania[0].hotovo([polozka('neskoro')])
    expect(await z).toBe(false)
    expect(p.panely.vzdialena.polozky).toEqual([])
    expect(await p.nacitajVzdialenyZoznam('/a')).toBe(false)
    expect(volania).toHaveLength(1)
  })

  it('every listing empties the selection and the anchor; the filter keeps it', async () => {
    const { p } = nove()
    const z = p.nacitajLokalnyZoznam('/d')
    volania[0].hotovo(['a', 'b', 'c'].map(polozka))
    await z
    p.klikNaRiadok('lokalna', 'a')
    p.klikNaRiadok('lokalna', 'c', { shiftKey: true })
    expect([...p.panely.lokalna.vybrane]).toEqual(['a', 'b', 'c'])
    p.panely.lokalna.filter = 'b'
    await cakaj()
    expect(p.zobrazene.lokalna.map((x) => x.nazov)).toEqual(['b'])
    expect(p.panely.lokalna.vybrane.size).toBe(3)
    const znova = p.obnov('lokalna')
    volania[1].hotovo(['a', 'b', 'c'].map(polozka))
    await znova
    expect([p.panely.lokalna.vybrane.size, p.panely.lokalna.kotva]).toEqual([0, null])
  })

  it('rows drawn alike stay apart: a marked row is keyed on its own, never selected, and says why', async () => {
    const { p, chybaHlasenie } = nove()
    const z = p.nacitajVzdialenyZoznam('/d')
    const zly = (velkost) => ({ ...polozka('bad\uFFFD.txt'), velkost, nepresne: true })
    volania[0].hotovo([zly(16), zly(16), { ...polozka('bad\uFFFD.txt'), velkost: 27 }])
    await z
    const v = p.panely.vzdialena
    const kluce = v.polozky.map((x) => x.nazov)
    expect(new Set(kluce).size).toBe(3)
    expect(v.polozky.map((x) => x.ukazany ?? x.nazov)).toEqual(['bad\uFFFD.txt', 'bad\uFFFD.txt', 'bad\uFFFD.txt'])
    p.klikNaRiadok('vzdialena', kluce[0])
    expect(v.vybrane.size).toBe(0)
    expect(chybaHlasenie.value).toMatch(/^Názov tejto položky nie je platný text UTF-8/)
    p.klikNaRiadok('vzdialena', 'bad\uFFFD.txt')
    expect([...v.vybrane]).toEqual(['bad\uFFFD.txt'])
    expect(p.vybraneRiadky('vzdialena').map((x) => x.velkost)).toEqual([27])
    p.vybratVsetko('vzdialena')
    expect([...v.vybrane]).toEqual(['bad\uFFFD.txt'])
  })

  it('arrow keys step over a row whose name is not exact, and select nothing where only such rows are', async () => {
    const { p } = nove()
    const z = p.nacitajLokalnyZoznam('/d')
    volania[0].hotovo([polozka('a.txt'), { ...polozka('b\uFFFD.txt'), nepresne: true }, polozka('c.txt')])
    await z
    const l = p.panely.lokalna
    expect(p.zobrazene.lokalna.map((x) => x.ukazany ?? x.nazov)).toEqual(['a.txt', 'b\uFFFD.txt', 'c.txt'])
    const kroky = [
      [1, 'a.txt'],
      [1, 'c.txt'],
      [1, 'c.txt'],
      [-1, 'a.txt'],
      [-1, 'a.txt'],
    ]
    for (const [krok, nazov] of kroky) {
      expect(p.posunVyber('lokalna', krok)).toBe(nazov)
      expect([[...l.vybrane], l.kotva]).toEqual([[nazov], nazov])
    }
    const iba = p.nacitajLokalnyZoznam('/e')
    volania[1].hotovo([{ ...polozka('x\uFFFD'), nepresne: true }])
    await iba
    expect(p.posunVyber('lokalna', 1)).toBe(null)
    expect(l.vybrane.size).toBe(0)
  })

  // "zw" + U+200B + "dir" and a folder literally named "zw\u200Bdir" must never be confused:
  // the path bar draws them apart and reads back exactly what it drew.
  it.each([
    ['the folder drawn with an escape', '/d/zw\u200Bdir', '/d/zw\\u200Bdir', '/d/zw\u200Bdir/x'],
    ['the folder holding the escape as text', '/d/zw\\u200Bdir', '/d/zw\\\\u200Bdir', '/d/zw\\u200Bdir/x'],
  ])('the path bar in %s opens, when edited, the folder its text names', async (_, cesta, ukazana, ciel) => {
    const { p } = nove()
    const z = p.nacitajVzdialenyZoznam(cesta)
    volania[0].hotovo([])
    await z
    const v = p.panely.vzdialena
    expect(v.vstup).toBe(ukazana)
    v.vstup += '/'
    p.otvorVstup('vzdialena')
    expect(volania[1].argumenty.cesta).toBe(cesta + '/')
    v.vstup = ukazana + '/x'
    p.otvorVstup('vzdialena')
    expect(volania[2].argumenty.cesta).toBe(ciel)
  })

  it('a path typed with a backslash that begins no escape opens nothing and says why', async () => {
    const { p, chybaHlasenie } = nove()
    p.panely.lokalna.vstup = '/home/u/a\\b'
    expect(await p.otvorVstup('lokalna')).toBe(false)
    expect(volania).toEqual([])
    expect(chybaHlasenie.value).toMatch(/^V „\/home\/u\/a\\b“ je „\\“, za ktorým nenasleduje značka/)
  })

  it('the path bar shows a folder drawn visibly and, left as shown, lists the exact path', async () => {
    const { p } = nove()
    const cesta = '/d/\u202Eevil\u200B\ndir'
    const z = p.nacitajVzdialenyZoznam(cesta)
    volania[0].hotovo([])
    await z
    expect(p.panely.vzdialena.vstup).toBe('/d/\\u202Eevil\\u200B\\ndir')
    p.otvorVstup('vzdialena')
    expect(volania[1].argumenty.cesta).toBe(cesta)
  })
})
