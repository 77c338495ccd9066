// Claude's journal list across runs of the application: the rows of an earlier run and of this
// one stay apart, in the journal's order (newest on top), each once, and a row opens alone.
import { afterEach, beforeEach, expect, test, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import ClaudeOkno from './ClaudeOkno.vue'
import { kluceZaznamov } from '../pomocky/claude.js'

let varovania
beforeEach(() => {
  varovania = vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => varovania.mockRestore())

// A journal entry as `claude_dennik` answers it.
const zaznam = (id, cas, sprava) => ({
  cas: `2026-03-0${cas} 10:00:00`,
  nastroj: 'ftp_zoznam',
  profil: 'web',
  cesta: `/www/${sprava}`,
  ok: true,
  sprava,
  ...(id == null ? {} : { id, stav: 'ok' }),
})

const spravy = (w) => w.findAll('[data-test=zaznam] .sprava').map((e) => e.text())

// Journals of two runs, newest first, as older versions wrote them (ids from 1 in each run),
// then with this run's rows numbered on.
const prvy = [zaznam(2, 1, 'b'), zaznam(1, 1, 'a')]
const druhy = [zaznam(2, 2, 'd'), zaznam(null, 2, 'nastavenia'), zaznam(1, 2, 'c'), ...prvy]

test.each([
  ['ids repeated by a second run', prvy, druhy, ['d', 'nastavenia', 'c', 'b', 'a']],
  ['ids continued by a second run', prvy, [zaznam(4, 2, 'd'), zaznam(3, 2, 'c'), ...prvy], ['d', 'c', 'b', 'a']],
  ['the same second and id twice', [zaznam(1, 1, 'a')], [zaznam(1, 1, 'a2'), zaznam(1, 1, 'a')], ['a2', 'a']],
])('journal rows across two runs: %s', async (_, pred, po, ocakavane) => {
  let w
  w = mount(ClaudeOkno, {
    props: {
      stav: { pristupy: [], most: false, pytat_pred_zapisom: false, prikaz: '' },
      ziveAkcie: [],
      nahlady: new Map(),
      dennik: pred,
      filter: { nastroj: '', vysledok: '', text: '' },
      rozbalene: null,
      vybranyId: '',
      formular: { koren: '', zapis: false, chranene: '', tajne: '', cistenie: false, cistitelne: '', lokalny_koren: '' },
      profily: [],
      velkost: (n) => `${n} B`,
      onRozbal: (k) => w.setProps({ rozbalene: k }),
    },
    attachTo: document.body,
  })
  expect(spravy(w)).toEqual(pred.map((z) => z.sprava))
  await w.setProps({ dennik: po })
  expect(spravy(w)).toEqual(ocakavane)

  // Each row with an id opens alone, and stays open while newer rows arrive on top.
  const najstarsi = w.findAll('[data-test=zaznam]').at(-1)
  await najstarsi.find('button.riadok-zaznamu').trigger('click')
  expect(w.findAll('[data-test=podrobnosti]')).toHaveLength(1)
  expect(w.findAll('[data-test=zaznam]').at(-1).find('[data-test=podrobnosti]').exists()).toBe(true)
  await w.setProps({ dennik: [zaznam(9, 3, 'novy'), ...po] })
  expect(spravy(w)).toEqual(['novy', ...ocakavane])
  expect(w.findAll('[data-test=podrobnosti]')).toHaveLength(1)
  expect(w.findAll('[data-test=zaznam]').at(-1).find('[data-test=podrobnosti]').exists()).toBe(true)

  expect(varovania).not.toHaveBeenCalled()
  w.unmount()
})

test('keys are unique and stay with their rows when newer rows arrive', () => {
  const k = kluceZaznamov(druhy)
  expect(new Set(k).size).toBe(druhy.length)
  const dalej = kluceZaznamov([zaznam(2, 3, 'e'), zaznam(2, 3, 'e'), ...druhy])
  expect(dalej.slice(2)).toEqual(k)
  expect(new Set(dalej).size).toBe(druhy.length + 2)
})
