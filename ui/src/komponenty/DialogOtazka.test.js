// The confirmation and the prompt: Enter presses the focused button (so Enter on "Zrušiť"
// cancels) and confirms from the input or a harmless question's frame; a dangerous
// confirmation opens on "Zrušiť" and confirms only through its button; the title and its
// label draw names visibly.
import { afterEach, describe, expect, test, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import DialogOtazka from './DialogOtazka.vue'
import DialogPovolenia from './DialogPovolenia.vue'
import { otazkaPresunu, otazkaZmazania } from '../pomocky/akcie.js'
import { otazkaZmenenehoKluca } from '../pomocky/profily.js'

let w
afterEach(() => {
  vi.restoreAllMocks()
  w?.unmount()
})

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
    ['a harmless question\'s frame', { nadpis: 'Súbor je zamknutý', tlacidlo: 'Rozumiem', nebezpecne: false }, '[role=dialog]'],
    ['a harmless question\'s text', { nadpis: 'Nič sa nepresunie', tlacidlo: 'Rozumiem', nebezpecne: false }, '.text-dialogu'],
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

// Every dangerous question the page asks, as its callers build it. A click on the title or
// the text moves the focus to the frame; Enter there, or on the title or text themselves,
// confirms nothing.
const NEBEZPECNE = [
  ['delete', otazkaZmazania(['victim.txt'], 'zo servera h')],
  ['move', otazkaPresunu({ nazvy: ['a'], preskocene: [], host: 'h', zdroj: '/x', ciel: '/y' })],
  ['trusting a changed key', otazkaZmenenehoKluca({ ulozeny: 'SHA256:a', ponuknuty: 'SHA256:b', sprava: 'Iný kľúč.' })],
  ['removing a folder', { nadpis: 'Odobrať priečinok', text: '„p“ zmizne zo zoznamu.', tlacidlo: 'Odobrať', nebezpecne: true }],
  ['clearing the Claude journal', { nadpis: 'Vymazať denník Claude?', text: 'Záznamy sa zmažú.', tlacidlo: 'Vymazať', nebezpecne: true }],
  ['unpairing Narimo', { nadpis: 'Odpojiť od Narima', text: 'Pripojenia ostanú.', tlacidlo: 'Odpojiť', nebezpecne: true }],
  ['deleting a profile', { nadpis: 'Zmazať uložené pripojenie?', text: '„p“ sa odstráni.', tlacidlo: 'Zmazať', nebezpecne: true }],
  ['the whole server', { nadpis: 'Celý server?', text: 'Koreň „/“.', tlacidlo: 'Áno, celý server', nebezpecne: true }],
]
describe.each(NEBEZPECNE)('the dangerous question: %s', (_, poziadavka) => {
  test.each([
    ['the frame', '[role=dialog]'],
    ['the title', 'h2'],
    ['the text', '.text-dialogu'],
  ])('Enter on %s confirms nothing', async (__, css) => {
    await otvor(poziadavka)
    const ram = w.find('[role=dialog]').element
    ram.focus()
    const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
    w.find(css).element.dispatchEvent(e)
    expect(w.emitted('potvrd')).toBeUndefined()
    expect(e.defaultPrevented).toBe(true)
  })

  // The browser focuses a pressed button on mousedown unless the press is cancelled; the
  // confirming button's press is, for every mouse button, so only the keyboard focuses it.
  test.each([
    ['left', 0],
    ['middle', 1],
    ['right', 2],
  ])('a %s press on its button leaves the focus where it was', async (__, tlacitkoMysi) => {
    await otvor(poziadavka)
    const b = tlacidlo(poziadavka.tlacidlo).element
    const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: tlacitkoMysi })
    b.dispatchEvent(e)
    expect(e.defaultPrevented).toBe(true)
    expect(zaostrene()).toBe('Zrušiť')
  })

  test('a press released on its button confirms', async () => {
    await otvor(poziadavka)
    const b = tlacidlo(poziadavka.tlacidlo).element
    b.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }))
    b.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, cancelable: true, button: 0 }))
    b.click()
    expect(w.emitted('potvrd')).toHaveLength(1)
  })

  test('its own button still confirms', async () => {
    await otvor(poziadavka)
    await tlacidlo(poziadavka.tlacidlo).trigger('click')
    expect(w.emitted('potvrd')).toHaveLength(1)
  })
})

// A key pressed in the very millisecond the dialog opened is the dialog's as much as any later
// one: the clock stands still from the opening to the key.
test.each([
  ['Enter in a prompt\'s input confirms', { nadpis: 'Premenovať', tlacidlo: 'Premenovať', nebezpecne: false, vstup: 'a.txt' }, '.vstup-dialogu', 1],
  ['Enter on a dangerous question\'s frame confirms nothing', { nadpis: 'Zmazať „a.txt“?' }, '[role=dialog]', 0],
])('in the millisecond it opened: %s', async (_, p, css, potvrdene) => {
  vi.spyOn(Date, 'now').mockReturnValue(Date.now())
  await otvor(p)
  const el = w.find(css).element
  el.focus()
  const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
  el.dispatchEvent(e)
  expect(w.emitted('potvrd') ?? []).toHaveLength(potvrdene)
  expect(e.defaultPrevented).toBe(true)
})

test.each([
  ['Zmazať „\u202Egnp.exe“?', 'Zmazať „\\u202Egnp.exe“?'],
  ['Zmazať „two\nlines.txt“?', 'Zmazať „two\\nlines.txt“?'],
])('the title %j and its label are drawn visibly', async (nadpis, ukazany) => {
  await otvor({ nadpis })
  expect(w.find('h2').text()).toBe(ukazany)
  expect(w.find('[role=dialog]').attributes('aria-label')).toBe(ukazany)
})

// A dialog on top that closes gives the focus back, but never to a confirming button beneath:
// whatever put the focus there, the safe place of that question ("Zrušiť") gets it.
describe('the focus given back by a dialog that closes', () => {
  test.each([
    ['its confirming button', () => tlacidlo('Zmazať').element, () => tlacidlo('Zrušiť').element],
    ['its "Zrušiť"', () => tlacidlo('Zrušiť').element, () => tlacidlo('Zrušiť').element],
    ['its frame', () => w.find('[role=dialog]').element, () => w.find('[role=dialog]').element],
  ])('from the approval over a dangerous question focused on %s', async (_, predtym, ocakavane) => {
    await otvor({ nadpis: 'Zmazať „a.txt“?' })
    predtym().focus()
    const navrchu = mount(DialogPovolenia, {
      props: { ziadost: { id: 9, profil: 'web', popis: 'nahrať: a.txt' } },
      attachTo: document.body,
    })
    await flushPromises()
    expect(navrchu.find('[role=alertdialog]').element.contains(document.activeElement)).toBe(true)
    navrchu.unmount()
    expect(document.activeElement).toBe(ocakavane())
    const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
    document.activeElement.dispatchEvent(e)
    expect(w.emitted('potvrd')).toBeUndefined()
  })
})
