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

// The user decides on what the dialog names: look-alike targets, sources and profiles read apart.
test.each([
  [{ cesta: 't b' }, { cesta: 't\u00A0b' }],
  [{ lokalna: '/d/src.txt' }, { lokalna: '/d/src\u202Etxt.exe' }],
  [{ profil: 'web' }, { profil: 'web\u200B' }],
])('look-alike requests draw apart: %j / %j', (a, b) => {
  const text = (zmena) => {
    const z = { id: 3, nastroj: 'ftp_nahraj', profil: 'web', cesta: 'dist', lokalna: '/d/src.txt', ...zmena }
    z.popis = `nahrať: ${z.lokalna} → ${z.cesta}`
    const w = mount(DialogPovolenia, { props: { ziadost: z }, attachTo: document.body })
    const t = w.find('[data-test=povolenie]').text()
    w.unmount()
    return t
  }
  const [ta, tb] = [text(a), text(b)]
  expect(ta).not.toBe(tb)
  expect(tb).not.toMatch(/[\p{Cf}\u00A0]/u)
})

// No press of a mouse button gives an allowing button the focus for a later Enter; a focus
// that strays out of the dialog comes back to a button that allows nothing.
test.each([
  ['povolit', 0],
  ['povolit', 1],
  ['povolit', 2],
  ['relacia', 0],
  ['relacia', 1],
  ['relacia', 2],
])('a press on „%s“ with mouse button %i leaves the focus where it was', async (volba, tlacitkoMysi) => {
  const w = mount(DialogPovolenia, { props: { ziadost: { id: 4, profil: 'web', popis: 'x' } }, attachTo: document.body })
  vi.advanceTimersByTime(1000)
  await w.vm.$nextTick()
  const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: tlacitkoMysi })
  w.find(`[data-test=${volba}]`).element.dispatchEvent(e)
  expect(e.defaultPrevented).toBe(true)
  expect(w.emitted('odpoved')).toBeUndefined()
  w.unmount()
})

test('a focus that strays out comes back to a button that allows nothing', async () => {
  const mimo = document.createElement('button')
  mimo.setAttribute('data-mimo-modalu', '')
  document.body.append(mimo)
  const w = mount(DialogPovolenia, { props: { ziadost: { id: 5, profil: 'web', popis: 'x' } }, attachTo: document.body })
  vi.advanceTimersByTime(1000)
  await w.vm.$nextTick()
  mimo.focus()
  expect(document.activeElement?.getAttribute('data-test')).toBe('zamietnut')
  w.unmount()
  mimo.remove()
})
