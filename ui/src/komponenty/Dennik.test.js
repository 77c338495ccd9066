// The log's rows against its module: a full log takes a new line without redrawing the others.
import { expect, test } from 'vitest'
import { h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import Dennik from './Dennik.vue'
import { NAJVIAC_RIADKOV, vytvorDennik } from '../stav/dennik.js'

test('a full log keeps every shown line in its own row when a new one pushes the oldest out', async () => {
  const d = vytvorDennik()
  for (let i = 0; i < NAJVIAC_RIADKOV; i++) d.zapisDoDennika(`riadok ${i}`)
  const w = mount({ render: () => h(Dennik, { riadky: d.riadky.value, zapisanych: d.zapisanych.value }) })
  const riadky = () => w.findAll('.riadok-dennika').map((r) => r.element)
  const pred = riadky()
  expect(pred).toHaveLength(NAJVIAC_RIADKOV)
  d.zapisDoDennika('nový')
  await nextTick()
  const po = riadky()
  expect(po).toHaveLength(NAJVIAC_RIADKOV)
  expect(po[0].textContent).toMatch(/ nový$/)
  // The rows that stay are the same elements with the same text, one place lower.
  expect(po[1]).toBe(pred[0])
  expect(po[1].textContent).toMatch(/ riadok 1999$/)
  expect(po.at(-1)).toBe(pred.at(-2))
  expect(po.at(-1).textContent).toMatch(/ riadok 1$/)
  d.vycistiDennik()
  d.zapisDoDennika('po vyčistení')
  await nextTick()
  expect(riadky().map((r) => r.textContent.replace(/^\S+ {2}/, ''))).toEqual(['po vyčistení'])
  // 2,000 rows in the test DOM take a while on a busy machine.
}, 60000)

test('a line is drawn as a failure by the level its writer gave, never by its words', async () => {
  const d = vytvorDennik()
  d.zapisDoDennika('Nahraté: /www/Chyba.txt (prenos zlyhal? nie)')
  d.zapisDoDennika('Presun zlyhal: a → b: Permission denied', 'chyba')
  d.chybaHlasenie.value = 'Server neodpovedá'
  await nextTick()
  const w = mount({ render: () => h(Dennik, { riadky: d.riadky.value, urovne: d.urovne.value }) })
  const triedy = w.findAll('.riadok-dennika').map((r) => [r.text().replace(/^\S+ {2}/, ''), r.classes('chyba')])
  expect(triedy).toEqual([
    ['Chyba: Server neodpovedá', true],
    ['Presun zlyhal: a → b: Permission denied', true],
    ['Nahraté: /www/Chyba.txt (prenos zlyhal? nie)', false],
  ])
})
