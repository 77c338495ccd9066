// The confirmation and the prompt: Enter presses the focused button (so Enter on "Zrušiť"
// cancels) and confirms from the input or the dialog itself; a dangerous confirmation opens
// on "Zrušiť"; the title and its label draw names visibly.
import { afterEach, describe, expect, test } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import DialogOtazka from './DialogOtazka.vue'

let w
afterEach(() => w?.unmount())

async function otvor(poziadavka) {
  w = mount(DialogOtazka, {
    props: { poziadavka: { tlacidlo: 'Zmazať', nebezpecne: true, text: 'Vrátiť sa to nedá.', ...poziadavka } },
    attachTo: document.body,
  })
  await flushPromises()
  return w
}
const zaostrene = () => document.activeElement?.textContent?.trim() || document.activeElement?.tagName
const tlacidlo = (text) => w.findAll('button').find((b) => b.text() === text)

describe('Enter and the first focus', () => {
  test.each([
    ['dangerous confirmation', { nadpis: 'Zmazať „a.txt“?' }, 'Zrušiť'],
    ['changed server key', { nadpis: 'Server sa preukázal iným kľúčom', tlacidlo: 'Dôverovať novému kľúču' }, 'Zrušiť'],
    ['plain confirmation', { nadpis: 'Súbor je zamknutý', tlacidlo: 'Rozumiem', nebezpecne: false }, 'Rozumiem'],
    ['prompt', { nadpis: 'Premenovať', tlacidlo: 'Premenovať', nebezpecne: false, vstup: 'a.txt' }, 'INPUT'],
  ])('%s opens with the focus where a stray Enter is safe', async (_, p, prvy) => {
    await otvor(p)
    expect(zaostrene()).toBe(prvy)
  })

  test.each([
    ['Zrušiť', { nadpis: 'Zmazať „a.txt“?' }],
    ['Zrušiť', { nadpis: 'Premenovať', tlacidlo: 'Premenovať', nebezpecne: false, vstup: 'a.txt' }],
    ['Zmazať', { nadpis: 'Zmazať „a.txt“?' }],
  ])('Enter on a focused "%s" is that button\'s own, never the dialog\'s confirmation', async (text, p) => {
    await otvor(p)
    const b = tlacidlo(text).element
    b.focus()
    const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
    b.dispatchEvent(e)
    expect(w.emitted('potvrd')).toBeUndefined()
    expect(e.defaultPrevented).toBe(false)
  })

  test.each([
    ['the input', { nadpis: 'Premenovať', tlacidlo: 'Premenovať', nebezpecne: false, vstup: 'a.txt' }, '.vstup-dialogu'],
    ['the dialog itself', { nadpis: 'Zmazať „a.txt“?' }, '[role=dialog]'],
  ])('Enter in %s confirms', async (_, p, css) => {
    await otvor(p)
    const el = w.find(css).element
    el.focus()
    const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
    el.dispatchEvent(e)
    expect(w.emitted('potvrd')).toHaveLength(1)
    expect(e.defaultPrevented).toBe(true)
  })
})

test.each([
  ['Zmazať „\u202Egnp.exe“?', 'Zmazať „\\u202Egnp.exe“?'],
  ['Zmazať „two\nlines.txt“?', 'Zmazať „two\\nlines.txt“?'],
])('the title %j and its label are drawn visibly', async (nadpis, ukazany) => {
  await otvor({ nadpis })
  expect(w.find('h2').text()).toBe(ukazany)
  expect(w.find('[role=dialog]').attributes('aria-label')).toBe(ukazany)
})
