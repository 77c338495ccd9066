// The write approval's allowing buttons take no click in the first moment after the dialog shows:
// the second click of a double-click aimed at a row beneath must not allow a write.
import { afterEach, beforeEach, expect, test, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import DialogPovolenia from './DialogPovolenia.vue'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

test.each(['povolit', 'relacia'])('„%s“ odpovie až po chvíli', async (volba) => {
  const w = mount(DialogPovolenia, { props: { ziadost: { id: 1, profil: 'web', popis: 'nahrať: a.txt' } }, attachTo: document.body })
  const tlacidlo = w.find(`[data-test=${volba}]`)
  tlacidlo.element.click()
  tlacidlo.element.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  await w.vm.$nextTick()
  expect(w.emitted('odpoved')).toBeUndefined()

  vi.advanceTimersByTime(1000)
  await w.vm.$nextTick()
  await tlacidlo.trigger('click')
  expect(w.emitted('odpoved')).toEqual([[volba]])
  w.unmount()
})

test('„Zamietnuť“ platí od prvej chvíle', async () => {
  const w = mount(DialogPovolenia, { props: { ziadost: { id: 2, profil: 'web', popis: 'x' } }, attachTo: document.body })
  await w.find('[data-test=zamietnut]').trigger('click')
  expect(w.emitted('odpoved')).toEqual([['zamietnut']])
  w.unmount()
})
