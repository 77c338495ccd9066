// The layout's switch points follow the text size: A+ reaches the tool rows' two-icon form
// at a wider window, as their buttons grow with it.
import { expect, test } from 'vitest'
import { vytvorNastavenia } from './nastavenia.js'

const okno = (sirka) => ({ innerWidth: sirka, innerHeight: 800, document: { documentElement: { setAttribute() {}, style: {} } } })
const ulozisko = (pismo) => ({ getItem: (k) => (k === 'tarvenida-pismo' ? String(pismo) : null), setItem() {} })

test.each([
  [1099, 13, true],
  [1100, 13, false],
  [1180, 13, false],
  [1180, 14, true],
  [1269, 15, true],
  [1270, 15, false],
  [1920, 15, false],
  [1015, 12, true],
  [1016, 12, false],
  [1920, 26, true],
])('a %i px window at %i px text: the two-icon tool rows %s', (sirka, pismo, kompaktne) => {
  const n = vytvorNastavenia({ ulozisko: ulozisko(pismo), okno: okno(sirka) })
  expect(n.pismo.value).toBe(pismo)
  expect(n.kompaktne.value).toBe(kompaktne)
})
