// The queue's state and how it reaches the page, and the texts of a task.
//
// Tasks are plain objects, not reactive: a queue of thousands of files with progress events
// at full rate would otherwise re-render on every change. Every change bumps the task's
// `rev` and asks for one redraw, which publishes counts, the shown rows (copied only when
// their task changed) and the live progress. While the queue runs, redraws and the per-file
// log lines are spaced `odstupZverejnenia` apart: a folder of small files finishes a file
// every few milliseconds, and drawing the page for each one cost far more than moving it.
import { ref, shallowRef } from 'vue'
import { formatVelkosti as predvolenyFormat, jeStrataSpojenia as predvolenaStrata } from '../../pomocky/format.js'
import { jeOdmietnutieZamkom as predvolenyZamok } from '../../pomocky/zamky.js'
import { CAKA, OdhadRychlosti, OdhadSuborov, klucPrihlasenia, zobrazeneUlohy } from '../../pomocky/fronta.js'
import { viditelnyNazov } from '../../pomocky/znaky.js'

// One frame of the display, about.
const SNIMKA_MS = 16

const predvolenySnimok = (f) =>
  typeof globalThis.requestAnimationFrame === 'function' && !globalThis.document?.hidden
    ? globalThis.requestAnimationFrame(f)
    : setTimeout(f, SNIMKA_MS)

// `z`: what the page gives the queue (see vytvorFrontu). The answer is shared by the queue's
// other parts: its fields `ulohy`, `bezi`, `zastavit` and `beziaca` are the live state.
export function vytvorJadro(z) {
  const invoke = z.invoke
  // The window's connection: {id, prihlasenie} or nothing.
  const spojenie = z.spojenie
  const zapisDoDennika = z.zapisDoDennika ?? (() => {})
  const ukazOznam = z.ukazOznam ?? (() => {})
  const nastavChybu = z.nastavChybu ?? (() => {})
  // A finished transfer is a success: the error banner of an earlier action goes.
  const uspechAkcie = z.uspechAkcie ?? (() => {})
  const nazovZariadenia = z.nazovZariadenia ?? (() => 'Linux')
  const formatVelkosti = z.formatVelkosti ?? predvolenyFormat
  const jeStrataSpojenia = z.jeStrataSpojenia ?? predvolenaStrata
  const jeOdmietnutieZamkom = z.jeOdmietnutieZamkom ?? predvolenyZamok
  // Locks (optional): roztried(tasks, scope {host}, null for the local side) ->
  // {ostava, preskocene: [{uloha, zamok}]},
  // popisKluca(key), odmietni(pane, path, action) -> Promise<boolean refused>.
  const zamky = z.zamky ?? null
  // Panes (optional): lokalna/vzdialena {cesta, polozky}, the reloads and the sandbox test.
  const panely = z.panely ?? null
  const teraz = z.teraz ?? (() => performance.now())
  const naSnimku = z.naSnimku ?? predvolenySnimok
  // The back end sends a transfer's progress at this pace too (ROZSTUP_PRIEBEHU_MS).
  const odstupZverejnenia = z.odstupZverejnenia ?? 250
  const poOdstupe = z.poOdstupe ?? ((f, ms) => setTimeout(f, ms))

  const j = {
    ulohy: [],
    bezi: false,
    zastavit: false,
    beziaca: null,
    rychlost: new OdhadRychlosti(),
    subory: new OdhadSuborov(),
    kopie: new Map(),
  }
  let zmenene = false
  let snimkaNaplanovana = false
  let posledneZverejnenie = -Infinity
  // When the spacing let the planned redraw happen; the frame that draws it comes later.
  let zverejnenieDovolene = null
  // Log lines of the running queue, written with the next redraw.
  let riadkyDennika = []

  const verzia = ref(0)
  const aktivna = ref(false)
  const rychlostBps = ref(0)
  const zoznam = shallowRef([])
  const poznamka = ref('')

  function kopia(u) {
    const k = j.kopie.get(u.id)
    if (k && k.rev === u.rev) return k
    const nova = { ...u }
    j.kopie.set(u.id, nova)
    return nova
  }

  function vypisDennik() {
    if (!riadkyDennika.length) return
    const r = riadkyDennika
    riadkyDennika = []
    for (const [t, uroven] of r) zapisDoDennika(t, uroven)
  }

  // The queue's own log lines: at once while it stands, with the next redraw while it runs.
  function zapis(text, uroven = 'info') {
    if (!j.bezi) {
      vypisDennik()
      zapisDoDennika(text, uroven)
      return
    }
    riadkyDennika.push([text, uroven])
    zmena()
  }

  function zverejni() {
    snimkaNaplanovana = false
    vypisDennik()
    if (!zmenene) return
    // The spacing counts from when a redraw was due, not from the frame that drew it later: a
    // frame's delay would otherwise push every later redraw back, and the progress shown would
    // fall behind the transfer by up to the whole spacing.
    posledneZverejnenie = Math.min(zverejnenieDovolene ?? Infinity, teraz())
    zverejnenieDovolene = null
    zmenene = false
    const { ulohy: shown, poznamka: p } = zobrazeneUlohy(j.ulohy)
    zoznam.value = shown.map(kopia)
    poznamka.value = p
    rychlostBps.value = j.rychlost.rychlost
    aktivna.value = j.bezi
    verzia.value++
  }

  function zmena(u) {
    if (u) u.rev++
    zmenene = true
    if (!snimkaNaplanovana) {
      snimkaNaplanovana = true
      const t = teraz()
      const cakat = j.bezi ? posledneZverejnenie + odstupZverejnenia - t : 0
      zverejnenieDovolene = t + Math.max(cakat, 0)
      // A wait shorter than a frame ends at the next frame anyway: no timer for it.
      if (cakat > SNIMKA_MS) poOdstupe(() => naSnimku(zverejni), cakat)
      else naSnimku(zverejni)
    }
  }

  // For tests and for callers that must see the state at once.
  function hned() {
    zmenene = true
    zverejni()
  }

  // The end of a run is drawn at the next frame, not after the spacing.
  function zverejniNaSnimke() {
    zmenene = true
    naSnimku(zverejni)
  }

  const aktualne = () => spojenie() ?? null
  const hostAktualny = () => aktualne()?.prihlasenie?.host || 'server'
  const hostUlohy = (u) => u.host || 'server'
  // The log's lines name paths drawn as names (`viditelnyNazov`), as the rows draw them.
  const lokalne = (cesta) => `${nazovZariadenia()}: ${viditelnyNazov(cesta)}`
  function riadokUlohy(u) {
    return u.smer === 'hore'
      ? `${lokalne(u.zdroj)}  →  ${hostUlohy(u)}: ${viditelnyNazov(u.ciel)}`
      : `${hostUlohy(u)}: ${viditelnyNazov(u.zdroj)}  →  ${lokalne(u.ciel)}`
  }
  const zobrazZdroj = (u) => (u.smer === 'hore' ? lokalne(u.zdroj) : `${hostUlohy(u)}: ${viditelnyNazov(u.zdroj)}`)
  const zobrazCiel = (u) => (u.smer === 'hore' ? `${hostUlohy(u)}: ${viditelnyNazov(u.ciel)}` : lokalne(u.ciel))

  function novaUloha(smer, zdroj, ciel, velkost, priecinok) {
    const s = aktualne()
    return {
      id: 0,
      smer,
      zdroj,
      ciel,
      velkost: priecinok ? 0 : Number(velkost) || 0,
      hotovo: 0,
      stav: CAKA,
      priecinok: !!priecinok,
      sprava: '',
      prihlasenie: klucPrihlasenia(s?.prihlasenie),
      host: s?.prihlasenie?.host || '',
      rev: 0,
    }
  }

  // The connection a task may run on now: the window's, when its login is the task's.
  function spojeniePre(u) {
    const s = aktualne()
    if (s?.id == null) return null
    return klucPrihlasenia(s.prihlasenie) === u.prihlasenie ? s.id : null
  }

  return Object.assign(j, {
    invoke,
    spojenie,
    zapisDoDennika,
    ukazOznam,
    nastavChybu,
    uspechAkcie,
    nazovZariadenia,
    formatVelkosti,
    jeStrataSpojenia,
    jeOdmietnutieZamkom,
    zamky,
    panely,
    teraz,
    verzia,
    aktivna,
    rychlostBps,
    zoznam,
    poznamka,
    vypisDennik,
    zapis,
    zmena,
    hned,
    zverejniNaSnimke,
    aktualne,
    hostAktualny,
    hostUlohy,
    lokalne,
    riadokUlohy,
    zobrazZdroj,
    zobrazCiel,
    novaUloha,
    spojeniePre,
  })
}
