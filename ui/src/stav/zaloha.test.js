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

// The profiles a synchronisation left out are counted where the user sees them: the journal
// line and the Narimo dialog's state; a later clean synchronisation clears the count.
describe('synchronizácia s Narimom a vynechané profily', () => {
  const odpovede = [
    {
      profily: [{ id: 'm1' }],
      pribudlo: 1,
      zmenene: 0,
      odobrate: 0,
      vynechane: 4,
      dovody_vynechania: ['Profil „N3“: port musí byť 1 až 65535.', 'Profil 7 je v zozname Narima dvakrát.'],
    },
    { profily: [{ id: 'm1' }], pribudlo: 0, zmenene: 0, odobrate: 0, vynechane: 0, dovody_vynechania: [] },
  ]
  const pripady = [
    {
      nazov: 'vynechané sa rátajú',
      odpoved: 0,
      tiche: true,
      vynechane: 4,
      riadok:
        'Narimo: 1 nových, 0 zmenených, 0 odobratých pripojení, 4 vynechaných (Profil „N3“: port musí byť 1 až 65535. Profil 7 je v zozname Narima dvakrát. …)',
    },
    { nazov: 'čistá synchronizácia počet zloží', odpoved: 1, tiche: false, vynechane: 0, riadok: 'Narimo: 0 nových, 0 zmenených, 0 odobratých pripojení' },
  ]
  for (const p of pripady) {
    test(p.nazov, async () => {
      const riadky = []
      const profily = ref([])
      const z = vytvorZalohu({
        invoke: async (prikaz) => {
          if (prikaz === 'narimo_sync') return odpovede[p.odpoved]
          if (prikaz === 'narimo_stav') return {}
          throw `neznámy príkaz ${prikaz}`
        },
        ulozDialog: async () => null,
        otvorDialog: async () => null,
        zapisDoDennika: (r) => riadky.push(r),
        ukazOznam: () => {},
        chybaHlasenie: ref(''),
        potvrd: async () => true,
        opytaj: async () => null,
        profily,
        ulozisko: null,
      })
      z.narimo.vynechane = 9
      await z.synchronizuj(p.tiche)
      expect(z.narimo.vynechane).toBe(p.vynechane)
      expect(riadky).toEqual([p.riadok])
      expect(profily.value).toEqual([{ id: 'm1' }])
    })
  }
})
