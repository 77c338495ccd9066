import { describe, expect, test, vi } from 'vitest'
import { ref } from 'vue'
import { vytvorClaude } from './claude.js'

function zostav(odpovede = {}) {
  const volania = []
  const invoke = vi.fn(async (prikaz, argumenty) => {
    volania.push([prikaz, argumenty])
    const o = odpovede[prikaz]
    if (o instanceof Error) throw o.message
    return typeof o === 'function' ? o(argumenty) : o
  })
  const log = []
  const oznamy = []
  const chyba = ref('')
  const c = vytvorClaude({
    invoke,
    otvorDialog: async () => null,
    zapisDoDennika: (t) => log.push(t),
    ukazOznam: (t) => oznamy.push(t),
    chybaHlasenie: chyba,
    potvrd: async () => true,
    profily: ref([{ id: 'p1', nazov: 'Web', cesta: '/www', lokalna_cesta: '' }, { id: 'p2', nazov: 'Druhý', cesta: '' }]),
    aktualnePrihlasenie: ref(null),
    sandbox: ref(false),
    korene: ref([]),
    casovace: { setInterval: () => 1, clearInterval: () => {} },
  })
  return { c, volania, log, oznamy, chyba }
}

describe('live actions', () => {
  test('an update replaces in place, a new one goes first; a finished one while closed raises the badge', () => {
    const { c, log } = zostav()
    c.prijmiAkciu({ id: 1, stav: 'bezi', nastroj: 'ftp_nahraj', cesta: 'a' })
    c.prijmiAkciu({ id: 2, stav: 'bezi', nastroj: 'ftp_citaj', cesta: 'b' })
    c.prijmiAkciu({ id: 1, stav: 'chyba', nastroj: 'ftp_nahraj', cesta: 'a', sprava: 'nejde' })
    expect(c.ziveAkcie.value.map((a) => [a.id, a.stav])).toEqual([
      [2, 'bezi'],
      [1, 'chyba'],
    ])
    expect(c.noveAkcie.value).toBe(1)
    expect(log).toEqual(['Claude: nahratie a — nejde'])
    expect(c.aktivnaAkcia.value.id).toBe(2)
  })

  test('the list keeps its newest 300', () => {
    const { c } = zostav()
    for (let i = 1; i <= 305; i++) c.prijmiAkciu({ id: i, stav: 'bezi' })
    expect(c.ziveAkcie.value.length).toBe(300)
    expect(c.ziveAkcie.value[0].id).toBe(305)
  })

  test('opening resets the badge and selects the first profile when nothing else applies', async () => {
    const { c } = zostav({ claude_stav: { pristupy: [], predvolene_chranene: ['.htaccess'] }, claude_dennik: [] })
    c.prijmiAkciu({ id: 1, stav: 'ok' })
    await c.otvorClaudeOkno()
    expect(c.noveAkcie.value).toBe(0)
    expect(c.vybranyId.value).toBe('p1')
    expect(c.formular.koren).toBe('/www')
    expect(c.formular.chranene).toBe('.htaccess')
  })
})

describe('approvals', () => {
  test('two requests are answered one after the other; an expired one shows a toast and is still logged', async () => {
    const { c, volania, log, oznamy } = zostav({ claude_povolenie: new Error('žiadosť už vypršala') })
    c.prijmiPovolenie({ id: 7, popis: 'nahrať a.txt', profil: 'Web' })
    c.prijmiPovolenie({ id: 8, popis: 'nahrať b.txt', profil: 'Web' })
    expect(c.cakajucePovolenia.value.map((z) => z.id)).toEqual([7, 8])
    await c.odpovedzPovolenie(c.cakajucePovolenia.value[0], 'povolit')
    expect(c.cakajucePovolenia.value.map((z) => z.id)).toEqual([8])
    expect(volania).toContainEqual(['claude_povolenie', { id: 7, volba: 'povolit' }])
    expect(oznamy).toEqual(['žiadosť už vypršala'])
    expect(log).toEqual(['Claude: nahrať a.txt — povolené'])
    c.koniecPovolenia(8)
    expect(c.cakajucePovolenia.value).toEqual([])
  })

  test('"relacia" reads the status again', async () => {
    const { c, volania } = zostav({ claude_povolenie: null, claude_stav: { pristupy: [], povolene_relacia: true } })
    c.prijmiPovolenie({ id: 3, popis: 'x' })
    await c.odpovedzPovolenie(c.cakajucePovolenia.value[0], 'relacia')
    expect(volania.map((v) => v[0])).toEqual(['claude_povolenie', 'claude_stav'])
    expect(c.stav.value.povolene_relacia).toBe(true)
  })
})

describe('saving a rule', () => {
  test('a slash root with blanks asks and is sent as typed; the toast names the rule', async () => {
    const { c, volania, oznamy } = zostav({
      claude_stav: { pristupy: [] },
      claude_dennik: [],
      claude_uloz: (a) => ({ pristupy: [{ ...a.pristup, nazov: 'Web', zapnuty: true }] }),
    })
    await c.otvorClaudeOkno()
    c.formular.koren = ' / '
    await c.ulozPristup()
    const [, arg] = volania.find((v) => v[0] === 'claude_uloz')
    expect(arg.pristup.koren).toBe(' / ')
    expect(oznamy).toEqual(['Claude Code má prístup k Web'])
    expect(c.formular.zapnuty).toBe(true)
  })

  test('a refused save keeps the form and shows the text', async () => {
    const { c, chyba } = zostav({
      claude_stav: { pristupy: [] },
      claude_dennik: [],
      claude_uloz: new Error('pripojenie nemá v kľúčenke heslo — ulož ho najprv s heslom'),
    })
    await c.otvorClaudeOkno()
    c.formular.koren = '/www/test'
    await c.ulozPristup()
    expect(chyba.value).toBe('pripojenie nemá v kľúčenke heslo — ulož ho najprv s heslom')
    expect(c.formular.koren).toBe('/www/test')
    expect(c.ukladam.value).toBe(false)
  })
})
