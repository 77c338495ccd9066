// The user's locks in the front end: the set of keys (stored in local storage and sent to
// the back end, which checks them too), markers, the switch and refusals before a change.
import { ref } from 'vue'
import { invoke } from '../shell.js'
import { TEXT_NEPRESNEHO, jeNepresny, spojLokalne, spojVzdialene } from '../pomocky/cesty.js'
import {
  cieleZamku,
  jePlatnyKluc,
  klucZamku,
  lokalnyRozsah,
  popisZamku,
  prepniZamky,
  rozoberKluc,
  vzdialenyRozsah,
  zamkyVnutri,
  zamokPreCestu,
  zlucKluce,
} from '../pomocky/zamky.js'
import { KLUCE, citaj, citajZamky, citajZbalene, zapis } from '../pomocky/ulozisko.js'
import { viditelnyNazov, viditelnyText } from '../pomocky/znaky.js'

export function vytvorZamky({
  ulozisko = globalThis.localStorage,
  zapisDoDennika,
  chybaHlasenie = ref(''),
  potvrd,
  aktualnePrihlasenie,
  idSpojenia,
  zariadenie, // ref: the device name of the local side
  panely, // getter: the panes' state, created after this module
}) {
  const kluce = ref(citajZamky(citaj(ulozisko, KLUCE.zamky)).filter(jePlatnyKluc))
  const zbalene = ref(citajZbalene(citaj(ulozisko, KLUCE.zamkyZbalene)))

  const rozsah = (strana) =>
    strana === 'lokalna' ? lokalnyRozsah() : vzdialenyRozsah(aktualnePrihlasenie.value?.host)

  const cestaRiadku = (strana, nazov) => {
    const cesta = panely().panely[strana].cesta
    return strana === 'lokalna' ? spojLokalne(cesta, nazov) : spojVzdialene(cesta, nazov)
  }

  const zamokPriecinka = (strana, cesta) => zamokPreCestu(kluce.value, rozsah(strana), cesta)

  // The lock over a pane's own folder (the remote one only while connected).
  function zamokPanela(strana) {
    const cesta = panely().panely[strana].cesta
    if (strana === 'vzdialena' && idSpojenia.value == null) return null
    if (strana === 'lokalna' && cesta === '') return null
    return zamokPriecinka(strana, cesta)
  }

  function popisKluca(kluc) {
    const r = rozoberKluc(kluc)
    if (!r) return viditelnyText(kluc)
    const cesta = viditelnyNazov(r.cesta)
    return r.lokal ? `${viditelnyText(zariadenie.value)} ${cesta}` : `${viditelnyText(r.host)}:${cesta}`
  }

  // The marker of a row: its own lock, or (folders only) a lock above it. A row whose name is
  // not exact has no path, so no lock is its own.
  function stavZamkuRiadku(strana, riadok) {
    if (jeNepresny(riadok.nazov)) return null
    const cesta = cestaRiadku(strana, riadok.nazov)
    const mnozina = mnozinaKlucov()
    if (mnozina.has(klucZamku(rozsah(strana), cesta, !riadok.priecinok))) return 'vlastny'
    if (riadok.priecinok && zamokPriecinka(strana, cesta)) return 'zdedeny'
    return null
  }

  let pamat = { zdroj: null, mnozina: new Set() }
  function mnozinaKlucov() {
    if (pamat.zdroj !== kluce.value) pamat = { zdroj: kluce.value, mnozina: new Set(kluce.value) }
    return pamat.mnozina
  }

  function ulozZamky() {
    zapis(ulozisko, KLUCE.zamky, JSON.stringify(kluce.value))
    invoke('zamky_uloz', { kluce: kluce.value }).catch((e) =>
      zapisDoDennika(`Zámky sa neuložili do nastavení appky: ${e}`),
    )
  }

  async function zlucZamky() {
    try {
      const zBackendu = await invoke('zamky_nacitaj', {})
      const r = zlucKluce(kluce.value, zBackendu)
      kluce.value = r.zamky
      if (r.ulozit) ulozZamky()
    } catch (e) {
      // The page's own copy stays in force; the back end refuses Claude's changes meanwhile.
      const text = `Zámky sa nedajú prečítať: ${e} — kým sa nedajú, Claude nič nezmení.`
      chybaHlasenie.value = text
      zapisDoDennika(text, 'chyba')
    }
  }

  function odomkniKluc(kluc) {
    kluce.value = kluce.value.filter((k) => k !== kluc)
    ulozZamky()
    zapisDoDennika(`Odomknuté: ${popisKluca(kluc)}`)
  }

  // Targets of the pane's lock switch: its selected rows, or its folder.
  function cielePanela(strana) {
    const p = panely()
    const riadky = p.vybraneRiadky(strana).map((r) => ({ cesta: cestaRiadku(strana, r.nazov), priecinok: r.priecinok }))
    return cieleZamku(riadky, p.panely[strana].cesta)
  }

  const popisTlacidla = (strana) => popisZamku(kluce.value, rozsah(strana), cielePanela(strana))

  function prepniZamokVyberu(strana) {
    if ([...panely().panely[strana].vybrane].some(jeNepresny)) {
      chybaHlasenie.value = TEXT_NEPRESNEHO
      return
    }
    const r = prepniZamky(kluce.value, rozsah(strana), cielePanela(strana))
    if (!r.zamky.every(jePlatnyKluc)) {
      chybaHlasenie.value = 'Cestu s riadiacim znakom (napríklad s koncom riadka) Tarvenida zamknúť nevie.'
      return
    }
    for (const k of r.odomknute) zapisDoDennika(`Odomknuté: ${popisKluca(k)}`)
    for (const k of r.zamknute) {
      if (rozoberKluc(k)?.subor)
        zapisDoDennika(
          `Zamknutý súbor: ${popisKluca(k)} — neprepíše sa (pri nahrávaní priečinka sa preskočí), nedá sa premenovať, presunúť ani zmazať`,
        )
      else zapisDoDennika(`Zamknuté: ${popisKluca(k)} — nahrávanie, mazanie a zmeny sú tu zakázané, vstup sa pýta`)
    }
    kluce.value = r.zamky
    ulozZamky()
  }

  // A row's own lock marker was clicked.
  function odomkniRiadok(strana, nazov) {
    const riadok = panely().mapaPoloziek(panely().panely[strana].polozky).get(nazov)
    if (!riadok) return
    const kluc = klucZamku(rozsah(strana), cestaRiadku(strana, nazov), !riadok.priecinok)
    if (mnozinaKlucov().has(kluc)) odomkniKluc(kluc)
  }

  // Refuses a change under a lock before any command is sent; answers true when refused.
  async function odmietniPreZamok(strana, cesta, akcia, ajVnutri = false) {
    const r = rozsah(strana)
    let zamok = zamokPreCestu(kluce.value, r, cesta)
    let vnutri = false
    if (!zamok && ajVnutri) {
      zamok = zamkyVnutri(kluce.value, r, cesta)[0] ?? null
      vnutri = !!zamok
    }
    if (!zamok) return false
    const popis = popisKluca(zamok.kluc)
    zapisDoDennika(`Odmietnuté (zámok ${popis}): ${akcia}`)
    const dovod = vnutri
      ? `vo vnútri je zamknutý ${zamok.subor ? 'súbor' : 'priečinok'} ${popis}`
      : `${popis} si si zamkol ako poistku`
    // The panel's lock button named by its word: a lock emoji needs a font a plain desktop lacks.
    await potvrd(
      zamok.subor ? 'Súbor je zamknutý' : 'Priečinok je zamknutý',
      `${akcia} — ${dovod}. Najprv ho odomkni (zámok pri riadku, „Odomknúť“ v paneli alebo v zozname zámkov).`,
      'Rozumiem',
      false,
    )
    return true
  }

  function prepniZbalene() {
    zbalene.value = !zbalene.value
    zapis(ulozisko, KLUCE.zamkyZbalene, zbalene.value ? '1' : '0')
  }

  return {
    kluce,
    zbalene,
    rozsah,
    zamokPriecinka,
    zamokPanela,
    popisKluca,
    stavZamkuRiadku,
    ulozZamky,
    zlucZamky,
    odomkniKluc,
    odomkniRiadok,
    popisTlacidla,
    prepniZamokVyberu,
    odmietniPreZamok,
    prepniZbalene,
  }
}
