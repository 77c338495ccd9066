// The session log, the error banner, the toast and the one confirmation or prompt.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { NAJVIAC_RIADKOV, vytvorDennik } from './dennik.js'
import { vytvorDialog } from './dialog.js'

afterEach(() => vi.useRealTimers())

describe('messages', () => {
  it('logs an error once per new text and keeps at most 2,000 lines, newest first', async () => {
    const d = vytvorDennik()
    d.chybaHlasenie.value = 'Zlyhalo A'
    await nextTick()
    d.chybaHlasenie.value = 'Zlyhalo A'
    await nextTick()
    expect(d.riadky.value.filter((r) => r.endsWith('  Chyba: Zlyhalo A'))).toHaveLength(1)
    expect(d.riadky.value[0]).toMatch(/^\d{1,2}:\d{2}:\d{2} {2}Chyba: Zlyhalo A$/)
    d.chybaHlasenie.value = 'Zlyhalo B'
    await nextTick()
    expect(d.riadky.value[0]).toMatch(/Chyba: Zlyhalo B$/)
    for (let i = 0; i < NAJVIAC_RIADKOV; i++) d.zapisDoDennika(`riadok ${i}`)
    expect(d.riadky.value).toHaveLength(NAJVIAC_RIADKOV)
    expect(d.riadky.value.at(-1)).toMatch(/riadok 0$/)
  })

  it('a store set aside by the back end shows in the banner and the log; an event without text does nothing', async () => {
    const d = vytvorDennik()
    for (const u of [undefined, null, {}, { sprava: 5 }, { sprava: '' }]) d.priOdlozenomUlozisku(u)
    expect(d.chybaHlasenie.value).toBe('')
    const sprava = 'Súbor /d/profily.json sa nedal prečítať, Tarvenida ho odložila ako /d/profily.json.poskodeny a začína s prázdnym.'
    d.priOdlozenomUlozisku({ subor: '/d/profily.json', odlozeny: '/d/profily.json.poskodeny', sprava })
    await nextTick()
    expect(d.chybaHlasenie.value).toBe(sprava)
    expect(d.riadky.value[0]).toMatch(/Chyba: .*profily\.json\.poskodeny/)
  })

  it('a second toast replaces the first and stays its full 4 s', () => {
    vi.useFakeTimers()
    const d = vytvorDennik()
    d.ukazOznam('prvý')
    vi.advanceTimersByTime(3000)
    d.ukazOznam('druhý')
    vi.advanceTimersByTime(3999)
    expect(d.oznam.value).toBe('druhý')
    vi.advanceTimersByTime(1)
    expect(d.oznam.value).toBe('')
  })

  it('copies the log oldest first, and logs a refused clipboard', async () => {
    let text = null
    const d = vytvorDennik({ schranka: () => ({ writeText: async (t) => void (text = t) }) })
    d.zapisDoDennika('jeden')
    d.zapisDoDennika('dva')
    await d.kopirujDennik()
    expect(text.split('\n').map((r) => r.replace(/^\S+ {2}/, ''))).toEqual(['jeden', 'dva'])
    expect(d.riadky.value[0]).toMatch(/Denník skopírovaný do schránky$/)
    const zly = vytvorDennik({ schranka: () => ({ writeText: async () => Promise.reject(new Error('nie')) }) })
    zly.zapisDoDennika('x')
    await zly.kopirujDennik()
    expect(zly.riadky.value[0]).toMatch(/Kopírovanie zlyhalo: Error: nie$/)
  })
})

describe('confirmation and prompt', () => {
  it('answers true or false for a confirmation, the text or null for a prompt', async () => {
    const d = vytvorDialog()
    const a = d.potvrd('Zmazať?', 'text')
    expect(d.poziadavka.value).toMatchObject({ tlacidlo: 'Zmazať', nebezpecne: true })
    d.potvrdDialog()
    expect(await a).toBe(true)
    const b = d.opytaj('Nový priečinok', 'Názov:', 'návrh')
    expect(d.vstup.value).toBe('návrh')
    d.vstup.value = 'hotový'
    d.potvrdDialog()
    expect(await b).toBe('hotový')
    const c = d.opytaj('x', 'y')
    d.zrusDialog()
    expect(await c).toBeNull()
    expect(d.poziadavka.value).toBeNull()
  })
})
