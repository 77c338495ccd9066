// Claude Code's access as the page shows it: the access status, the rule form of the
// window "Prístup pre Claude Code", the live actions, the pending write approvals and the
// action journal. The back end decides everything; this module only asks and draws.
import { computed, reactive, ref, shallowRef } from 'vue'
import { viditelnyNazov } from '../pomocky/znaky.js'
import {
  formularPreProfil,
  jeKonecny,
  nazovNastroja,
  popisZiadosti,
  predvolenyProfil,
  pristupZFormulara,
  riadokDennikaAkcie,
} from '../pomocky/claude.js'

const MAX_ZIVYCH = 300
const OBNOVA_DENNIKA_MS = 3000

const prazdnyStav = () => ({
  pristupy: [],
  pytat_pred_zapisom: false,
  povolene_relacia: false,
  most: false,
  most_chyba: null,
  prikaz: '',
  predvolene_chranene: [],
  predvolene_tajne: [],
  predvolene_cistitelne: [],
  klucenka_chyba: null,
  // Page-side: whether any status has come yet, and the last read's failure ('' after a success).
  znamy: false,
  chyba_stavu: '',
})

export function vytvorClaude({
  invoke,
  otvorDialog,
  zapisDoDennika,
  ukazOznam,
  chybaHlasenie,
  potvrd,
  profily,
  aktualnePrihlasenie,
  sandbox,
  korene,
  schranka = () => globalThis.navigator?.clipboard,
  casovace = globalThis,
}) {
  const stav = shallowRef(prazdnyStav())
  const ziveAkcie = ref([])
  const nahladyAkcii = reactive(new Map())
  const noveAkcie = ref(0)
  const cakajucePovolenia = ref([])
  const dennik = shallowRef([])
  const rozbalene = ref(null)
  const filterDennika = reactive({ nastroj: '', vysledok: '', text: '' })
  const otvorene = ref(false)
  const vybranyId = ref('')
  const formular = reactive(formularPreProfil('', null, []))
  const ukladam = ref(false)
  let casovac = null

  const zapnute = computed(() => stav.value.pristupy.filter((p) => p.zapnuty))
  const vybranyProfil = computed(() => profily.value.find((p) => p.id === vybranyId.value) ?? null)
  const pravidloVybraneho = computed(() => stav.value.pristupy.find((p) => p.profil_id === vybranyId.value) ?? null)
  const aktivnaAkcia = computed(() => ziveAkcie.value.find((a) => a.stav === 'bezi' || a.stav === 'caka') ?? null)

  const novyStav = (s) => (stav.value = { ...prazdnyStav(), ...(s ?? {}), znamy: true, chyba_stavu: '' })

  // A failed read keeps the old status and says why: the window never guesses from a status
  // it did not get.
  async function citajStav() {
    try {
      novyStav(await invoke('claude_stav', {}))
    } catch (e) {
      stav.value = { ...stav.value, chyba_stavu: String(e) || 'stav sa nepodarilo prečítať' }
    }
  }

  // The last answer to arrive wins, whichever read started it.
  async function citajDennik() {
    try {
      const z = await invoke('claude_dennik', { pocet: 1000 })
      if (Array.isArray(z)) dennik.value = z
    } catch {
      // the old journal stays
    }
  }

  function vyplnFormular(id) {
    Object.assign(formular, formularPreProfil(id, stav.value, profily.value))
  }

  function vyberProfil(id) {
    vybranyId.value = id
    vyplnFormular(id)
  }

  function spustiObnovu() {
    if (casovac) casovace.clearInterval(casovac)
    casovac = casovace.setInterval(() => {
      if (!otvorene.value) {
        casovace.clearInterval(casovac)
        casovac = null
        return
      }
      citajDennik()
    }, OBNOVA_DENNIKA_MS)
  }

  async function otvorClaudeOkno() {
    otvorene.value = true
    noveAkcie.value = 0
    await citajStav()
    await citajDennik()
    if (!vybranyId.value) {
      const id = predvolenyProfil(stav.value, aktualnePrihlasenie.value, profily.value)
      if (id) vyberProfil(id)
    }
    spustiObnovu()
  }

  const zavriClaudeOkno = () => (otvorene.value = false)

  async function ulozPristup() {
    if (!vybranyId.value) return
    if (formular.koren.trim() === '/') {
      const ano = await potvrd(
        'Celý server?',
        'Koreň „/“ znamená, že Claude uvidí a smie meniť všetko na tomto FTP. Bezpečnejšie je zadať len priečinok jedného webu alebo appky (napr. /www/test).',
        'Áno, celý server',
        true,
      )
      if (!ano) return
    }
    ukladam.value = true
    chybaHlasenie.value = ''
    try {
      novyStav(await invoke('claude_uloz', { pristup: pristupZFormulara(vybranyId.value, formular) }))
      vyplnFormular(vybranyId.value)
      ukazOznam(`Claude Code má prístup k ${viditelnyNazov(pravidloVybraneho.value?.nazov ?? '')}`)
      citajDennik()
    } catch (e) {
      chybaHlasenie.value = String(e)
    } finally {
      ukladam.value = false
    }
  }

  async function vypni(vsade) {
    ukladam.value = true
    try {
      novyStav(await invoke('claude_vypni', { profilId: vsade ? null : vybranyId.value }))
      if (vybranyId.value) vyplnFormular(vybranyId.value)
      ukazOznam(vsade ? 'Prístup pre Claude Code je vypnutý všade' : 'Prístup pre Claude Code je vypnutý')
      citajDennik()
    } catch (e) {
      chybaHlasenie.value = String(e)
    } finally {
      ukladam.value = false
    }
  }

  async function nastavPytanie(zapnute) {
    try {
      novyStav(await invoke('claude_pytat', { zapnute }))
      ukazOznam(zapnute ? 'Pred každým zápisom sa Tarvenida opýta' : 'Zápis bez pýtania')
    } catch (e) {
      chybaHlasenie.value = String(e)
    }
  }

  async function vyberLokalnyKoren() {
    let cesta
    try {
      cesta = await otvorDialog({ title: 'Odkiaľ smie Claude nahrávať', directory: true, multiple: false })
    } catch (e) {
      chybaHlasenie.value = String(e)
      return
    }
    if (typeof cesta !== 'string' || !cesta) return
    if (sandbox.value) {
      try {
        korene.value = await invoke('lokal_povol', { cesta })
      } catch (e) {
        chybaHlasenie.value = String(e)
        return
      }
    }
    formular.lokalny_koren = cesta
  }

  async function kopirujPrikaz() {
    try {
      await schranka().writeText(stav.value.prikaz)
      ukazOznam('Príkaz skopírovaný — vlož ho do terminálu')
    } catch (e) {
      chybaHlasenie.value = String(e)
    }
  }

  async function vymazDennik() {
    const ano = await potvrd(
      'Vymazať denník Claude?',
      'Záznamy o tom, čo Claude Code robil na serveroch, sa zmažú.',
      'Vymazať',
      true,
    )
    if (!ano) return
    try {
      await invoke('claude_dennik_vymaz', {})
    } catch (e) {
      chybaHlasenie.value = String(e)
    }
    await citajDennik()
  }

  function prijmiAkciu(akcia) {
    if (!akcia || typeof akcia !== 'object') return
    const i = ziveAkcie.value.findIndex((a) => a.id === akcia.id)
    if (i >= 0) ziveAkcie.value.splice(i, 1, akcia)
    else {
      ziveAkcie.value.unshift(akcia)
      if (ziveAkcie.value.length > MAX_ZIVYCH) ziveAkcie.value.length = MAX_ZIVYCH
    }
    if (akcia.nahlad != null) nahladyAkcii.set(akcia.id, akcia.nahlad)
    if (jeKonecny(akcia.stav)) {
      if (otvorene.value) citajDennik()
      else noveAkcie.value += 1
      const riadok = riadokDennikaAkcie(akcia)
      if (riadok) zapisDoDennika(riadok)
    }
  }

  function prijmiPovolenie(ziadost) {
    if (!ziadost || typeof ziadost !== 'object') return
    cakajucePovolenia.value = [...cakajucePovolenia.value.filter((z) => z.id !== ziadost.id), ziadost]
  }

  function koniecPovolenia(id) {
    cakajucePovolenia.value = cakajucePovolenia.value.filter((z) => z.id !== id)
  }

  async function odpovedzPovolenie(ziadost, volba) {
    koniecPovolenia(ziadost.id)
    try {
      await invoke('claude_povolenie', { id: ziadost.id, volba })
    } catch (e) {
      ukazOznam(String(e))
    }
    const koniec = { zamietnut: 'zamietnuté', relacia: 'povolené do konca relácie', povolit: 'povolené' }[volba]
    zapisDoDennika(`Claude: ${popisZiadosti(ziadost)} — ${koniec}`)
    if (volba === 'relacia') await citajStav()
  }

  function zastav() {
    if (casovac) casovace.clearInterval(casovac)
    casovac = null
  }

  return {
    stav,
    ziveAkcie,
    nahladyAkcii,
    noveAkcie,
    cakajucePovolenia,
    dennik,
    rozbalene,
    filterDennika,
    otvorene,
    vybranyId,
    formular,
    ukladam,
    zapnute,
    vybranyProfil,
    pravidloVybraneho,
    aktivnaAkcia,
    nazovNastroja,
    citajStav,
    citajDennik,
    vyberProfil,
    otvorClaudeOkno,
    zavriClaudeOkno,
    ulozPristup,
    vypni,
    nastavPytanie,
    vyberLokalnyKoren,
    kopirujPrikaz,
    vymazDennik,
    prijmiAkciu,
    prijmiPovolenie,
    koniecPovolenia,
    odpovedzPovolenie,
    zastav,
  }
}
