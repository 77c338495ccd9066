// Replacing files is the dangerous answer of the conflicts dialog: it opens on "Zrušiť".
import { expect, test } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import KonfliktyDialog from './KonfliktyDialog.vue'

const otvor = () =>
  mount(KonfliktyDialog, {
    props: {
      konflikty: [{ uloha: { ciel: '/www/a.txt', velkost: 5 }, cielVelkost: 3, cielZmenene: 0, prepisat: true }],
      formatVelkosti: (n) => `${n} B`,
      formatDatumu: () => '',
    },
    attachTo: document.body,
  })

test('the conflicts dialog opens with the focus on "Zrušiť"', async () => {
  const w = otvor()
  await flushPromises()
  expect(document.activeElement?.textContent.trim()).toBe('Zrušiť')
  w.unmount()
})

test.each([0, 1, 2])('a press of mouse button %i on "Pokračovať" leaves the focus on "Zrušiť"', async (tlacitko) => {
  const w = otvor()
  await flushPromises()
  const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: tlacitko })
  w.findAll('button').find((b) => b.text() === 'Pokračovať').element.dispatchEvent(e)
  expect(e.defaultPrevented).toBe(true)
  expect(document.activeElement?.textContent.trim()).toBe('Zrušiť')
  w.unmount()
})
