// A restore that succeeds takes down the banner its failed try put up; a banner that
// something else put up meanwhile stays.
import { describe, expect, test } from 'vitest'
import { ref } from 'vue'
import { vytvorZalohu } from './zaloha.js'

function nova(hesla) {
  const chybaHlasenie = ref('')
  const profily = ref([])
  const z = vytvorZalohu({
    invoke: async (prikaz, a) => {
      if (prikaz === 'zaloha_ma_hesla') return true
      if (prikaz === 'zaloha_obnov') {
        if (a.heslo !== 'dobre') throw 'Nesprávne heslo zálohy.'
        return { profily: [{ id: 'p1' }], pribudlo: 1, prepisane: 0, hesiel: 1 }
      }
      throw `neznámy príkaz ${prikaz}`
    },
    ulozDialog: async () => null,
    otvorDialog: async () => '/tmp/zaloha.json',
    zapisDoDennika: () => {},
    ukazOznam: () => {},
    chybaHlasenie,
    potvrd: async () => true,
    opytaj: async () => hesla.shift(),
    profily,
    ulozisko: null,
  })
  return { z, chybaHlasenie, profily }
}

describe('obnovenie zo zálohy a hlásenie', () => {
  test('úspech zloží hlásenie o nesprávnom hesle', async () => {
    const { z, chybaHlasenie, profily } = nova(['zle', 'dobre'])
    await z.obnovZoZalohy()
    expect(chybaHlasenie.value).toBe('Nesprávne heslo zálohy.')
    await z.obnovZoZalohy()
    expect(profily.value).toEqual([{ id: 'p1' }])
    expect(chybaHlasenie.value).toBe('')
  })

  test('cudzie hlásenie po neúspechu ostane', async () => {
    const { z, chybaHlasenie } = nova(['zle', 'dobre'])
    await z.obnovZoZalohy()
    chybaHlasenie.value = 'Spojenie sa prerušilo.'
    await z.obnovZoZalohy()
    expect(chybaHlasenie.value).toBe('Spojenie sa prerušilo.')
  })
})
