// Replacing files is the dangerous answer of the conflicts dialog: it opens on "Zrušiť".
import { expect, test } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import KonfliktyDialog from './KonfliktyDialog.vue'

test('the conflicts dialog opens with the focus on "Zrušiť"', async () => {
  const w = mount(KonfliktyDialog, {
    props: {
      konflikty: [{ uloha: { ciel: '/www/a.txt', velkost: 5 }, cielVelkost: 3, cielZmenene: 0, prepisat: true }],
      formatVelkosti: (n) => `${n} B`,
      formatDatumu: () => '',
    },
    attachTo: document.body,
  })
  await flushPromises()
  expect(document.activeElement?.textContent.trim()).toBe('Zrušiť')
  w.unmount()
})
