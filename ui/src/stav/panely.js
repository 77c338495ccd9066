// The two file panes: what each shows, listing and navigation, sorting, filtering,
// selection, dot files and the granted folders of a sandboxed build.
import { computed, markRaw, reactive, ref } from 'vue'
import { TEXT_NEPRESNEHO, jeNepresny, kluceRiadkov, nadradenyVzdialeny, spojVzdialene } from '../pomocky/cesty.js'
import { citajViditelnyNazov, textNejasnehoZnaku, viditelnyNazov, viditelnyTextSNazvami } from '../pomocky/znaky.js'
import { citajTriedenie, zmenTriedenie, zobrazenePolozky } from '../pomocky/triedenie.js'
import { klikNaRiadok as vyberKlikom } from '../pomocky/vyber.js'
import { KLUCE, citaj, citajSkryte, zapis } from '../pomocky/ulozisko.js'

function novyPanel(cesta) {
  return {
    cesta, // the folder whose rows `polozky` are
    vstup: cesta, // the path input's text; Enter lists it
    polozky: markRaw([]),
    vybrane: new Set(),
    nacitava: false,
    filter: '',
    kotva: null,
    poradie: 0, // numbers the listings: only the newest one's answer is shown
  }
}

export function vytvorPanely({
  invoke,
  otvorDialog,
  ulozisko = globalThis.localStorage,
  chybaHlasenie,
  idSpojenia,
  potvrd,
  zamokPriecinka, // (strana, cesta) -> the lock covering that folder, or null
  popisKluca,
}) {
  const panely = reactive({ lokalna: novyPanel(''), vzdialena: novyPanel('/') })
  const triedenie = reactive({
    lokalna: citajTriedenie(citaj(ulozisko, KLUCE.triedenie('lokalna'))),
    vzdialena: citajTriedenie(citaj(ulozisko, KLUCE.triedenie('vzdialena'))),
  })
  const skryte = ref(citajSkryte(citaj(ulozisko, KLUCE.skryte)))
  const sandbox = ref(false)
  const korene = ref([]) // [{nazov, cesta, pevny}]
  const cielPanel = ref(null) // the pane a drag would drop on
  const cielPresunu = ref(null) // the remote folder a drag would move into
  const poZozname = [] // called after every successful listing of either pane

  const naZoznameKorenov = computed(() => sandbox.value && panely.lokalna.cesta === '')
  const zobrazene = reactive({
    lokalna: computed(() =>
      zobrazenePolozky(panely.lokalna.polozky, panely.lokalna.filter, triedenie.lokalna),
    ),
    vzdialena: computed(() =>
      zobrazenePolozky(panely.vzdialena.polozky, panely.vzdialena.filter, triedenie.vzdialena),
    ),
  })

  function prijmiZoznam(p, cesta, polozky) {
    p.cesta = cesta
    p.vstup = viditelnyNazov(cesta)
    p.polozky = markRaw(kluceRiadkov(polozky))
    p.vybrane = new Set()
    p.kotva = null
    for (const h of poZozname) h()
  }

  // Lists a folder into a pane; answers whether it is now shown. An answer that comes
  // after a newer listing of the same pane was asked for is dropped.
  async function nacitaj(strana, cesta, prikaz) {
    const p = panely[strana]
    const moje = ++p.poradie
    p.nacitava = true
    try {
      const polozky = await prikaz()
      if (moje !== p.poradie) return false
      prijmiZoznam(p, cesta, Array.isArray(polozky) ? polozky : [])
      return true
    } catch (e) {
      if (moje !== p.poradie) return false
      throw e
    } finally {
      if (moje === p.poradie) p.nacitava = false
    }
  }

  async function nacitajLokalnyZoznam(cesta = panely.lokalna.cesta) {
    try {
      return await nacitaj('lokalna', cesta, () => invoke('lokal_zoznam', { cesta, skryte: skryte.value }))
    } catch (e) {
      if (sandbox.value && cesta !== '') return nacitajLokalnyZoznam('')
      if (panely.lokalna.cesta === '' && panely.lokalna.polozky.length === 0) panely.lokalna.vstup = viditelnyNazov(cesta)
      chybaHlasenie.value = viditelnyTextSNazvami(String(e), [cesta])
      return false
    }
  }

  async function nacitajVzdialenyZoznam(cesta = panely.vzdialena.cesta) {
    const id = idSpojenia.value
    if (id == null) return false
    try {
      return await nacitaj('vzdialena', cesta, () => invoke('vzdialene_zoznam', { id, cesta }))
    } catch (e) {
      chybaHlasenie.value = viditelnyTextSNazvami(String(e), [cesta])
      return false
    }
  }

  // A disconnect: the remote rows go, and any listing still in flight is dropped.
  function vyprazdniVzdialeny() {
    const p = panely.vzdialena
    p.poradie++
    p.nacitava = false
    p.polozky = markRaw([])
    p.vybrane = new Set()
    p.kotva = null
  }

  const nacitaj_ = (strana, cesta) =>
    strana === 'lokalna' ? nacitajLokalnyZoznam(cesta) : nacitajVzdialenyZoznam(cesta)

  // A marked row is never selected: each click says why.
  function odmietniNepresny(nazov) {
    if (!jeNepresny(nazov)) return false
    chybaHlasenie.value = TEXT_NEPRESNEHO
    return true
  }

  function klikNaRiadok(strana, nazov, e) {
    if (odmietniNepresny(nazov)) return
    const p = panely[strana]
    const r = vyberKlikom({
      vybrane: p.vybrane,
      kotva: p.kotva,
      zobrazene: zobrazene[strana].map((x) => x.nazov).filter((n) => !jeNepresny(n)),
      nazov,
      shift: e?.shiftKey,
      ctrl: e?.ctrlKey || e?.metaKey,
    })
    p.vybrane = r.vybrane
    p.kotva = r.kotva
  }

  // An arrow key: the next (krok 1) or previous (-1) row that can be selected becomes the
  // only selection and the anchor; from no selection, the first one. A row whose name is not
  // exact is stepped over. Answers the selected name, or null when no row can be selected.
  function posunVyber(strana, krok) {
    const p = panely[strana]
    const mena = zobrazene[strana].map((x) => x.nazov).filter((n) => !jeNepresny(n))
    if (!mena.length) return null
    const i = mena.indexOf(p.kotva ?? [...p.vybrane][0])
    const nazov = mena[i < 0 ? 0 : Math.min(mena.length - 1, Math.max(0, i + krok))]
    p.vybrane = new Set([nazov])
    p.kotva = nazov
    return nazov
  }

  function vybratVsetko(strana) {
    panely[strana].vybrane = new Set(zobrazene[strana].map((x) => x.nazov).filter((n) => !jeNepresny(n)))
  }

  function zrusVyber(strana) {
    panely[strana].vybrane = new Set()
  }

  // Rows by name, built once per listing.
  const mapy = new WeakMap()
  function mapaPoloziek(polozky) {
    let m = mapy.get(polozky)
    if (!m) mapy.set(polozky, (m = new Map(polozky.map((x) => [x.nazov, x]))))
    return m
  }

  // The selected rows that are still in the listing, in selection order.
  function vybraneRiadky(strana) {
    const p = panely[strana]
    const m = mapaPoloziek(p.polozky)
    return [...p.vybrane].map((n) => m.get(n)).filter(Boolean)
  }

  function tried(strana, pole) {
    triedenie[strana] = zmenTriedenie(triedenie[strana], pole)
    zapis(ulozisko, KLUCE.triedenie(strana), JSON.stringify(triedenie[strana]))
  }

  async function otvorPolozku(strana, riadok) {
    if (odmietniNepresny(riadok.nazov)) return
    if (!riadok.priecinok) return
    const p = panely[strana]
    let ciel
    try {
      ciel =
        strana === 'lokalna'
          ? await invoke('lokal_spoj', { cesta: p.cesta, nazov: riadok.nazov })
          : spojVzdialene(p.cesta, riadok.nazov)
    } catch (e) {
      chybaHlasenie.value = viditelnyTextSNazvami(String(e), [p.cesta, riadok.nazov])
      return
    }
    const zamok = zamokPriecinka(strana, ciel)
    if (
      zamok &&
      !(await potvrd(
        'Zamknutý priečinok',
        `„${viditelnyNazov(riadok.nazov)}“ je pod zámkom ${popisKluca(zamok.kluc)}. Vstúpiť sa dá, ale nahrávať, mazať ani meniť sa tu nebude dať, kým ho neodomkneš.`,
        'Vstúpiť len na pozeranie',
        false,
      ))
    )
      return
    await nacitaj_(strana, ciel)
  }

  async function oUrovenVyssie(strana) {
    const p = panely[strana]
    if (strana === 'vzdialena') return nacitajVzdialenyZoznam(nadradenyVzdialeny(p.cesta))
    let hore
    try {
      hore = await invoke('lokal_nadradeny', { cesta: p.cesta })
    } catch (e) {
      chybaHlasenie.value = viditelnyTextSNazvami(String(e), [p.cesta])
      return false
    }
    return nacitajLokalnyZoznam(hore)
  }

  const obnov = (strana) => nacitaj_(strana, panely[strana].cesta)
  // The path bar shows the folder drawn visibly, and what is typed there is read the same way
  // back: an escape is its character, a doubled backslash one backslash. A text that reads
  // two ways opens nothing.
  function otvorVstup(strana) {
    const p = panely[strana]
    if (p.vstup === viditelnyNazov(p.cesta)) return nacitaj_(strana, p.cesta)
    const napisane = p.vstup.trim() || p.vstup
    const cesta = citajViditelnyNazov(napisane)
    if (cesta === null) {
      chybaHlasenie.value = textNejasnehoZnaku(napisane)
      return false
    }
    return nacitaj_(strana, cesta)
  }

  function prepniSkryte() {
    skryte.value = !skryte.value
    zapis(ulozisko, KLUCE.skryte, skryte.value ? '1' : '0')
    return nacitajLokalnyZoznam()
  }

  function nastavRezim(rezim) {
    sandbox.value = !!rezim?.sandbox
    korene.value = Array.isArray(rezim?.korene) ? rezim.korene : []
  }

  async function povolPriecinok() {
    let cesta
    try {
      cesta = await otvorDialog({ title: 'Priečinok, s ktorým chceš pracovať', directory: true, multiple: false })
      if (typeof cesta !== 'string' || !cesta) return
      korene.value = await invoke('lokal_povol', { cesta })
      await nacitajLokalnyZoznam(cesta)
    } catch (e) {
      chybaHlasenie.value = viditelnyTextSNazvami(String(e), [cesta])
    }
  }

  async function odoberPriecinok() {
    const p = panely.lokalna
    const koren = korene.value.find((k) => p.vybrane.has(k.nazov))
    if (!koren || koren.pevny) return
    const ano = await potvrd(
      'Odobrať priečinok',
      `„${viditelnyNazov(koren.nazov)}“ zmizne zo zoznamu a Tarvenida k nemu stratí prístup. Súbory v ňom ostanú nedotknuté.`,
      'Odobrať',
      true,
    )
    if (!ano) return
    try {
      korene.value = await invoke('lokal_odober', { cesta: koren.cesta })
    } catch (e) {
      chybaHlasenie.value = viditelnyTextSNazvami(String(e), [koren.cesta])
      return
    }
    await nacitajLokalnyZoznam()
  }

  return {
    panely,
    triedenie,
    zobrazene,
    skryte,
    sandbox,
    korene,
    cielPanel,
    cielPresunu,
    poZozname,
    naZoznameKorenov,
    nacitajLokalnyZoznam,
    nacitajVzdialenyZoznam,
    vyprazdniVzdialeny,
    klikNaRiadok,
    posunVyber,
    vybratVsetko,
    zrusVyber,
    vybraneRiadky,
    odmietniNepresny,
    mapaPoloziek,
    tried,
    otvorPolozku,
    oUrovenVyssie,
    obnov,
    otvorVstup,
    prepniSkryte,
    nastavRezim,
    povolPriecinok,
    odoberPriecinok,
  }
}
