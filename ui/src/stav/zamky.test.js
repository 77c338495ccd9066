// The locks of the page against rows whose name is not exact: such a row has no path, so no
// lock is built for it, none is drawn on it, and no key holding a control character is kept.
import { describe, expect, it } from 'vitest'
import { ref } from 'vue'

import { vytvorPanely } from './panely.js'
import { vytvorZamky } from './zamky.js'
import { zlucKluce } from '../pomocky/zamky.js'

function nove(ulozene = []) {
  const chybaHlasenie = ref('')
  const dennik = []
  const ulozisko = new Map([['tarvenida-zamky', JSON.stringify(ulozene)]])
  const zamky = vytvorZamky({
    ulozisko: { getItem: (k) => ulozisko.get(k) ?? null, setItem: (k, v) => ulozisko.set(k, v) },
    zapisDoDennika: (t) => dennik.push(t),
    chybaHlasenie,
    potvrd: async () => true,
    aktualnePrihlasenie: ref({ host: 'h' }),
    idSpojenia: ref(1),
    zariadenie: ref('Linux'),
    panely: () => panely,
  })
  const odpovede = []
  const panely = vytvorPanely({
    invoke: async () => odpovede.shift(),
    otvorDialog: async () => null,
    ulozisko: null,
    chybaHlasenie,
    idSpojenia: ref(1),
    potvrd: async () => true,
    zamokPriecinka: zamky.zamokPriecinka,
    popisKluca: zamky.popisKluca,
  })
  const nacitaj = async (cesta, polozky) => {
    odpovede.push(polozky)
    await panely.nacitajVzdialenyZoznam(cesta)
  }
  return { zamky, panely, chybaHlasenie, dennik, nacitaj }
}

const subor = (nazov, ine = {}) => ({ nazov, priecinok: false, velkost: 1, zmenene: 0, prava: '', ...ine })

describe('locks and rows whose name is not exact', () => {
  it('the lock switch refuses such a row at once and stores nothing', async () => {
    const { zamky, panely, chybaHlasenie, dennik, nacitaj } = nove()
    await nacitaj('/d', [subor('a.txt'), subor('zz-b\uFFFD.txt', { nepresne: true })])
    const kluc = panely.panely.vzdialena.polozky[1].nazov
    panely.panely.vzdialena.vybrane = new Set(['a.txt', kluc])
    zamky.prepniZamokVyberu('vzdialena')
    expect(chybaHlasenie.value).toMatch(/^Názov tejto položky nie je platný text UTF-8/)
    expect([zamky.kluce.value, dennik]).toEqual([[], []])
  })

  it('a lock marker follows the path: a key built from such a row marks no row after the folder changes', async () => {
    const { zamky, panely, nacitaj } = nove()
    await nacitaj('/d', [subor('a.txt'), subor('zz-b\uFFFD.txt', { nepresne: true })])
    const riadok = panely.panely.vzdialena.polozky[1]
    zamky.kluce.value = [`vzd-s:h:/d/${riadok.nazov}`, 'vzd-s:h:/d/a.txt']
    expect(panely.panely.vzdialena.polozky.map((r) => zamky.stavZamkuRiadku('vzdialena', r))).toEqual(['vlastny', null])
    // Another entry comes first: the rows move, the markers stay with their paths.
    await nacitaj('/d', [subor('0.txt', { nepresne: true }), subor('a.txt'), subor('zz-b\uFFFD.txt', { nepresne: true })])
    expect(panely.panely.vzdialena.polozky.map((r) => zamky.stavZamkuRiadku('vzdialena', r))).toEqual([null, 'vlastny', null])
  })

  it('a stored key holding a control character is dropped on loading and on merging', async () => {
    const zle = ['vzd-s:h:/d/zz-b\uFFFD.txt\u00001', 'lok:/a\nb', 'lok:/c\u0085']
    const { zamky } = nove(['lok:/dobry', ...zle])
    expect(zamky.kluce.value).toEqual(['lok:/dobry'])
    expect(zlucKluce([...zle, 'lok:/dobry'], ['lok:/zo-zalohy', zle[0]]).zamky).toEqual(['lok:/zo-zalohy', 'lok:/dobry'])
  })

  it('a path holding a control character is not locked', async () => {
    const { zamky, panely, chybaHlasenie, nacitaj } = nove()
    await nacitaj('/d', [subor('riadok\nďalší')])
    panely.panely.vzdialena.vybrane = new Set(['riadok\nďalší'])
    zamky.prepniZamokVyberu('vzdialena')
    expect(chybaHlasenie.value).toBe('Cestu s riadiacim znakom (napríklad s koncom riadka) Tarvenida zamknúť nevie.')
    expect(zamky.kluce.value).toEqual([])
  })
})

describe('a lock list the back end cannot read', () => {
  // Here no back end answers, as one whose zamky.json can't be read answers with an error.
  it('is shown as such, and the page keeps its own copy', async () => {
    const { zamky, chybaHlasenie, dennik } = nove(['lok:/a'])
    await zamky.zlucZamky()
    expect(zamky.kluce.value).toEqual(['lok:/a'])
    expect(chybaHlasenie.value).toMatch(/^Zámky sa nedajú prečítať: .+ — kým sa nedajú, Claude nič nezmení\.$/)
    expect(dennik).toEqual([chybaHlasenie.value])
  })
})
