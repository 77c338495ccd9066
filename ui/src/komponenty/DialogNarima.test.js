// The Narimo dialog tells how many profiles the last synchronisation left out, with the reasons
// it got, drawn as text; nothing when none was left out.
import { expect, test } from 'vitest'
import { mount } from '@vue/test-utils'
import DialogNarima from './DialogNarima.vue'

const parovanie = { pripojene: true, url: 'https://narimo.example', instancia: 'Firma', meno: 'Jana', email: '', posledna_sync: '' }

test.each([
  { nazov: 'dve z piatich', vynechane: 5, dovody: ['Profil „<b>x</b>“: port musí byť 1 až 65535.', 'Profil 7 je v zozname Narima dvakrát.'], riadkov: 3 },
  { nazov: 'jedno', vynechane: 1, dovody: ['Profil 9: text „nazov“ je dlhší než 4096 bajtov.'], riadkov: 1 },
  { nazov: 'tri', vynechane: 3, dovody: ['a', 'b', 'c'], riadkov: 3 },
  { nazov: 'žiadne', vynechane: 0, dovody: [], riadkov: 0 },
])('vynechané: $nazov', ({ vynechane, dovody, riadkov }) => {
  const slovo = vynechane === 1 ? 'pripojenie' : vynechane < 5 ? 'pripojenia' : 'pripojení'
  const w = mount(DialogNarima, {
    props: { parovanie, adresa: '', kod: '', zakladnaAdresa: 'https://narimo.example', vynechane, dovodyVynechania: dovody },
  })
  const blok = w.find('[data-test=narimo-vynechane]')
  expect(blok.exists()).toBe(vynechane > 0)
  if (vynechane) {
    expect(blok.text()).toContain(`vynechala ${vynechane} ${slovo} z Narima`)
    expect(blok.findAll('li').length).toBe(riadkov)
    expect(blok.find('b').exists()).toBe(false)
    expect(blok.text()).toContain(dovody[0])
  }
  w.unmount()
})
