// The write approval's "Povoliť" takes no click in the first moment after the dialog shows:
// the second click of a double-click aimed at a row beneath must not allow a write.
import { afterEach, beforeEach, expect, test, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import DialogPovolenia from './DialogPovolenia.vue'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

test('„Povoliť“ odpovie až po chvíli, ostatné hneď', async () => {
  const w = mount(DialogPovolenia, { props: { ziadost: { id: 1, profil: 'web', popis: 'nahrať: a.txt' } }, attachTo: document.body })
  const povolit = w.find('[data-test=povolit]')
  povolit.element.click()
  povolit.element.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  await w.vm.$nextTick()
  expect(w.emitted('odpoved')).toBeUndefined()

  vi.advanceTimersByTime(1000)
  await w.vm.$nextTick()
  await povolit.trigger('click')
  expect(w.emitted('odpoved')).toEqual([['povolit']])
  w.unmount()
})

test('„Zamietnuť“ platí od prvej chvíle', async () => {
  const w = mount(DialogPovolenia, { props: { ziadost: { id: 2, profil: 'web', popis: 'x' } }, attachTo: document.body })
  await w.find('[data-test=zamietnut]').trigger('click')
  expect(w.emitted('odpoved')).toEqual([['zamietnut']])
  w.unmount()
})
