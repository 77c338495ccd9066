// Lock keys: the same text keys the back end stores and checks, and what the front end
// derives from them. A scope (`rozsah`) is {host: null} for the local side and {host}
// for the server of the open connection.
import { sklonuj } from './format.js'

export const lokalnyRozsah = () => ({ host: null })
export const vzdialenyRozsah = (host) => ({ host: host ?? '?' })

export const bezKoncovychOddelovacov = (cesta) => String(cesta).replace(/[/\\]+$/, '') || '/'

function predpony(rozsah) {
  return rozsah.host == null
    ? { subor: 'lok-s:', priecinok: 'lok:' }
    : { subor: `vzd-s:${rozsah.host}:`, priecinok: `vzd:${rozsah.host}:` }
}

// A key that can be stored: one holding a control character names no path anyone locked (a
// NUL would cut the path short where it is used), and the back end refuses it.
export const jePlatnyKluc = (kluc) => typeof kluc === 'string' && !/[\u0000-\u001f\u007f-\u009f]/.test(kluc)

export function klucZamku(rozsah, cesta, subor) {
  const p = predpony(rozsah)
  return (subor ? p.subor : p.priecinok) + bezKoncovychOddelovacov(cesta)
}

// {subor, lokal, host, cesta} of a key, or null for any other text.
export function rozoberKluc(kluc) {
  for (const [predpona, subor] of [
    ['lok-s:', true],
    ['lok:', false],
  ])
    if (kluc.startsWith(predpona)) return { subor, lokal: true, host: '', cesta: kluc.slice(predpona.length) }
  for (const [predpona, subor] of [
    ['vzd-s:', true],
    ['vzd:', false],
  ]) {
    if (!kluc.startsWith(predpona)) continue
    const zvysok = kluc.slice(predpona.length)
    for (let i = zvysok.indexOf(':'); i >= 0; i = zvysok.indexOf(':', i + 1)) {
      const za = zvysok.slice(i + 1)
      if (za.startsWith('/') || za.startsWith('\\') || /^[A-Za-z]:/.test(za))
        return { subor, lokal: false, host: zvysok.slice(0, i), cesta: za }
    }
    return null
  }
  return null
}

// Host names are not case-sensitive: a key's host is compared without regard to (ASCII) case,
// as the back end compares it; the key itself keeps the host as entered.
const maleAscii = (t) => t.replace(/[A-Z]/g, (c) => c.toLowerCase())
function zacinaPredponou(kluc, predpona, rozsah) {
  if (rozsah.host == null) return kluc.startsWith(predpona)
  return kluc.length >= predpona.length && maleAscii(kluc.slice(0, predpona.length)) === maleAscii(predpona) &&
    kluc.startsWith(predpona.slice(0, predpona.indexOf(':') + 1))
}

// The scope's entries {kluc, subor, cesta}, in set order; other scopes' keys are ignored.
export function zaznamyRozsahu(kluce, rozsah) {
  const p = predpony(rozsah)
  const zaznamy = []
  for (const kluc of kluce) {
    if (zacinaPredponou(kluc, p.subor, rozsah)) zaznamy.push({ kluc, subor: true, cesta: kluc.slice(p.subor.length) })
    else if (zacinaPredponou(kluc, p.priecinok, rozsah))
      zaznamy.push({ kluc, subor: false, cesta: kluc.slice(p.priecinok.length) })
  }
  return zaznamy
}

export function jePod(cesta, zaklad) {
  if (zaklad === '/') return cesta.startsWith('/')
  return cesta === zaklad || cesta.startsWith(`${zaklad}/`) || cesta.startsWith(`${zaklad}\\`)
}

// The lock that covers a path: its own file lock first, then the deepest folder lock.
export function zamokPreCestu(kluce, rozsah, cesta) {
  const c = bezKoncovychOddelovacov(cesta)
  const kandidati = zaznamyRozsahu(kluce, rozsah).filter((z) => (z.subor ? z.cesta === c : jePod(c, z.cesta)))
  kandidati.sort((a, b) => (a.subor !== b.subor ? (a.subor ? -1 : 1) : b.cesta.length - a.cesta.length))
  return kandidati[0] ?? null
}

// Locks strictly inside a path.
export function zamkyVnutri(kluce, rozsah, cesta) {
  const c = bezKoncovychOddelovacov(cesta)
  return zaznamyRozsahu(kluce, rozsah).filter((z) => z.cesta !== c && jePod(z.cesta, c))
}

// What a lock switch acts on: the selected rows, or the folder itself without a selection.
// `riadky` are {cesta, priecinok}.
export function cieleZamku(riadky, priecinok) {
  if (riadky.length === 0) return [{ cesta: priecinok, subor: false }]
  return riadky.map((r) => ({ cesta: r.cesta, subor: !r.priecinok }))
}

// All targets locked -> unlock them all; otherwise lock the ones not yet locked.
export function prepniZamky(kluce, rozsah, ciele) {
  const ciel = ciele.map((c) => klucZamku(rozsah, c.cesta, c.subor))
  const mnozina = new Set(kluce)
  if (ciel.length > 0 && ciel.every((k) => mnozina.has(k))) {
    const prec = new Set(ciel)
    return { zamky: kluce.filter((k) => !prec.has(k)), zamknute: [], odomknute: [...prec] }
  }
  const zamknute = []
  for (const k of ciel)
    if (!mnozina.has(k)) {
      mnozina.add(k)
      zamknute.push(k)
    }
  return { zamky: [...kluce, ...zamknute], zamknute, odomknute: [] }
}

// The lock button's label for the targets: "Zamknúť 2 súbory", "Odomknúť priečinok"...
export function popisZamku(kluce, rozsah, ciele) {
  const mnozina = new Set(kluce)
  const odomknut = ciele.length > 0 && ciele.every((c) => mnozina.has(klucZamku(rozsah, c.cesta, c.subor)))
  const subory = ciele.filter((c) => c.subor).length
  const priecinky = ciele.length - subory
  let podstatne
  if (subory > 0 && priecinky > 0) podstatne = sklonuj(ciele.length, 'položku', 'položky', 'položiek')
  else if (subory > 0) podstatne = sklonuj(subory, 'súbor', 'súbory', 'súborov')
  else podstatne = sklonuj(priecinky, 'priečinok', 'priečinky', 'priečinkov')
  return { odomknut, text: `${odomknut ? 'Odomknúť' : 'Zamknúť'} ${podstatne}` }
}

// Splits transfer tasks by whether their target lies under a lock.
export function roztriedPodlaZamkov(ulohy, kluce, rozsah) {
  const ostava = []
  const preskocene = []
  for (const uloha of ulohy) {
    const zamok = zamokPreCestu(kluce, rozsah, uloha.ciel)
    if (zamok) preskocene.push({ uloha, zamok })
    else ostava.push(uloha)
  }
  return { ostava, preskocene }
}

// A lock refused the command in the back end: asked where every kind is asked.
export { jeOdmietnutieZamkom } from '../druhChyby.js'

// The back end's keys in their order, then the local ones it lacks; whether both copies
// must be written again.
export function zlucKluce(lokalne, zBackendu) {
  lokalne = lokalne.filter(jePlatnyKluc)
  if (!Array.isArray(zBackendu)) return { zamky: [...new Set(lokalne)], ulozit: true }
  const zamky = [...new Set(zBackendu.filter(jePlatnyKluc))]
  const mnozina = new Set(zamky)
  for (const k of lokalne) if (!mnozina.has(k)) zamky.push(k), mnozina.add(k)
  return { zamky, ulozit: zamky.length !== zBackendu.length }
}
