// The Claude window when its status can't be read as a whole or the keyring fails: it says
// so, the bridge line tells only what is known of this instance, and the registration
// command's place is never an empty box.
import { describe, expect, test } from 'vitest'
import { mount } from '@vue/test-utils'
import { ref } from 'vue'
import ClaudeOkno from './ClaudeOkno.vue'
import { vytvorClaude } from '../stav/claude.js'

const KLUCENKA = 'Kľúčenka (Secret Service) sa nedá použiť: je zamknutá — odomkni ju'
const PRIKAZ = 'claude mcp add --transport stdio --scope user tarvenida -- "/usr/bin/tarvenida" --mcp'
const stavOk = (ine = {}) => ({ pristupy: [], most: true, most_chyba: null, prikaz: PRIKAZ, klucenka_chyba: null, ...ine })

// The window as App draws it: the state module asks the given answers of claude_stav in turn.
async function otvor(odpovede) {
  let i = 0
  const invoke = async (prikaz) => {
    if (prikaz === 'claude_dennik') return []
    const o = odpovede[Math.min(i++, odpovede.length - 1)]
    if (o instanceof Error) throw o.message
    return o
  }
  const c = vytvorClaude({
    invoke,
    otvorDialog: async () => null,
    zapisDoDennika: () => {},
    ukazOznam: () => {},
    chybaHlasenie: ref(''),
    potvrd: async () => true,
    profily: ref([{ id: 'p1', nazov: 'Web', protokol: 'sftp', host: 'h', port: 22, cesta: '/www', lokalna_cesta: '' }]),
    aktualnePrihlasenie: ref(null),
    sandbox: ref(false),
    korene: ref([]),
    casovace: { setInterval: () => 1, clearInterval: () => {} },
  })
  for (let k = 0; k < odpovede.length; k++) await c.otvorClaudeOkno()
  return mount(ClaudeOkno, {
    props: {
      stav: c.stav.value,
      ziveAkcie: [],
      nahlady: new Map(),
      dennik: [],
      filter: { nastroj: '', vysledok: '', text: '' },
      vybranyId: c.vybranyId.value,
      formular: c.formular,
      profily: [{ id: 'p1', nazov: 'Web', protokol: 'sftp', host: 'h', port: 22, cesta: '/www' }],
      velkost: (n) => String(n),
    },
  })
}

const text = (w, t) => (w.find(`[data-test=${t}]`).exists() ? w.find(`[data-test=${t}]`).text() : null)

describe('the window with a status that fails', () => {
  test.each([
    {
      pripad: 'the status never came',
      odpovede: [new Error('spojenie s jadrom zlyhalo')],
      chyba: 'Stav prístupu pre Claude Code sa nepodarilo prečítať: spojenie s jadrom zlyhalo',
      most: 'Stav mosta pre Claude Code nie je známy',
      prikaz: 'Príkaz sa zobrazí, keď sa stav prístupu podarí prečítať (spojenie s jadrom zlyhalo)',
      klucenka: null,
    },
    {
      pripad: 'a later read fails: the known status stays, the failure shows',
      odpovede: [stavOk(), new Error('spojenie s jadrom zlyhalo')],
      chyba: 'Stav prístupu pre Claude Code sa nepodarilo prečítať: spojenie s jadrom zlyhalo',
      most: 'Most pre Claude Code počúva',
      prikaz: PRIKAZ,
      klucenka: null,
    },
    {
      pripad: 'the keyring is locked: the status comes with its error',
      odpovede: [stavOk({ klucenka_chyba: KLUCENKA })],
      chyba: null,
      most: 'Most pre Claude Code počúva',
      prikaz: PRIKAZ,
      klucenka: KLUCENKA,
    },
  ])('$pripad', async ({ odpovede, chyba, most, prikaz, klucenka }) => {
    const w = await otvor(odpovede)
    expect(text(w, 'claude-stav-chyba')).toBe(chyba)
    expect(text(w, 'most')).toBe(most)
    expect(text(w, 'claude-prikaz')).toBe(prikaz)
    expect(text(w, 'klucenka-chyba')).toBe(klucenka)
    w.unmount()
  })

  test("a rule whose profile's password can't be read says so", async () => {
    const pravidlo = { profil_id: 'p1', nazov: 'Web', protokol: 'sftp', host: 'h', port: 22, zapnuty: true, heslo_chyba: KLUCENKA }
    const w = await otvor([stavOk({ pristupy: [pravidlo] })])
    expect(text(w, 'heslo-chyba')).toBe(`Heslo tohto pripojenia sa nedá prečítať: ${KLUCENKA}`)
    w.unmount()
  })
})
