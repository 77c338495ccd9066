// The transfer queue: every download and upload of the window, one file at a time through
// the back end's `nahraj` and `stiahni`. Its parts, by subject, in fronta/: the state and
// its publishing (jadro), planning a choice into tasks (planovanie), locks and existing
// targets (konflikty), the runner (beh) and the header's counts and estimates (odhad).
import { vytvorBeh } from './fronta/beh.js'
import { vytvorJadro } from './fronta/jadro.js'
import { vytvorKonflikty } from './fronta/konflikty.js'
import { vytvorOdhad } from './fronta/odhad.js'
import { vytvorPlanovanie } from './fronta/planovanie.js'

// `z`: what the page gives the queue, each member described where fronta/jadro.js reads it.
export function vytvorFrontu(z) {
  const j = vytvorJadro(z)
  const beh = vytvorBeh(j)
  const konflikty = vytvorKonflikty(j, { zaradUlohy: beh.zaradUlohy })
  const planovanie = vytvorPlanovanie(j, { pridajDoFronty: konflikty.pridajDoFronty })
  const odhad = vytvorOdhad(j)

  return {
    // reactive, for drawing
    verzia: j.verzia,
    aktivna: j.aktivna,
    pravidloPrepisu: konflikty.pravidloPrepisu,
    konflikty: konflikty.konflikty,
    zapamatat: konflikty.zapamatat,
    rychlost: j.rychlostBps,
    zoznam: j.zoznam,
    poznamka: j.poznamka,
    hlavicka: odhad.hlavicka,
    aktualnyKluc: odhad.aktualnyKluc,
    // texts
    riadokUlohy: j.riadokUlohy,
    zobrazZdroj: j.zobrazZdroj,
    zobrazCiel: j.zobrazCiel,
    // actions
    zaradDoFronty: planovanie.zaradDoFronty,
    nahrajZoSpravcuSuborov: planovanie.nahrajZoSpravcuSuborov,
    pridajNahravanie: planovanie.pridajNahravanie,
    pridajStahovanie: planovanie.pridajStahovanie,
    pridajDoFronty: konflikty.pridajDoFronty,
    zaradUlohy: beh.zaradUlohy,
    spustiFrontu: beh.spustiFrontu,
    naPrenos: beh.naPrenos,
    zastav: beh.zastav,
    pokracuj: beh.spustiFrontu,
    zopakujChybne: beh.zopakujChybne,
    vycistiHotove: beh.vycistiHotove,
    odstran: beh.odstran,
    pytatZnova: konflikty.pytatZnova,
    konfliktyPokracuj: konflikty.konfliktyPokracuj,
    konfliktyZrus: konflikty.konfliktyZrus,
    oznacVsetkyKonflikty: konflikty.oznacVsetkyKonflikty,
    prepniKonflikt: konflikty.prepniKonflikt,
    // for tests
    ulohy: () => j.ulohy,
    bezi: () => j.bezi,
    hned: j.hned,
    novaUloha: j.novaUloha,
  }
}
