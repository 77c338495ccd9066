// The page's settings in local storage: every key begins "tarvenida-", values are text,
// and every reading is lenient (a missing or damaged value gives the default).

export const KLUCE = Object.freeze({
  tema: 'tarvenida-tema',
  pismo: 'tarvenida-pismo',
  rozmery: 'tarvenida-rozmery',
  posledneCesty: 'tarvenida-posledne-cesty',
  zamky: 'tarvenida-zamky',
  zamkyZbalene: 'tarvenida-zamky-zbalene',
  skryte: 'tarvenida-skryte',
  triedenie: (panel) => `tarvenida-triedenie-${panel}`,
  narimoUrl: 'tarvenida-narimo-url',
})

export const TEMY = ['svetla', 'auto', 'tmava']
export const ZAKLADNE_PISMO = 13
export const ZAKLADNE_ROZMERY = Object.freeze({ bocny: 230, lavy: 50, spodok: 200 })

// Reads a key; a storage that refuses reads counts as empty.
export function citaj(ulozisko, kluc) {
  try {
    return ulozisko?.getItem(kluc) ?? null
  } catch {
    return null
  }
}

// Writes a key; a refused write is ignored.
export function zapis(ulozisko, kluc, hodnota) {
  try {
    ulozisko?.setItem(kluc, hodnota)
  } catch {
    // the setting just isn't kept
  }
}

// The stored theme as it stands ("auto" when absent); an unknown text draws light.
export function citajTemu(text) {
  return text ?? 'auto'
}

// A stored font size; absent, not a number or 0 gives 13; not range-checked.
export function citajPismo(text) {
  const n = Number.parseFloat(text)
  return Number.isFinite(n) && n !== 0 ? n : ZAKLADNE_PISMO
}

// Stored splitter sizes override the defaults member by member.
export function citajRozmery(text) {
  const r = { ...ZAKLADNE_ROZMERY }
  const ulozene = citajJson(text, null)
  if (ulozene && typeof ulozene === 'object' && !Array.isArray(ulozene))
    for (const k of Object.keys(r)) if (Number.isFinite(ulozene[k])) r[k] = ulozene[k]
  return r
}

// JSON text -> value; a corrupt text gives the fallback.
export function citajJson(text, nahrada) {
  if (text == null) return nahrada
  try {
    return JSON.parse(text)
  } catch {
    return nahrada
  }
}

// The stored lock keys: texts only, in order, each once.
export function citajZamky(text) {
  const z = citajJson(text, [])
  return Array.isArray(z) ? [...new Set(z.filter((k) => typeof k === 'string'))] : []
}

// The stored profile paths: an object of {vzdialena, lokalna} per profile id.
export function citajPosledneCesty(text) {
  const c = citajJson(text, {})
  return c && typeof c === 'object' && !Array.isArray(c) ? c : {}
}

export const citajZbalene = (text) => text !== '0'
export const citajSkryte = (text) => text === '1'

// Whether the page is dark for a theme choice at an hour.
export function jeTmava(tema, hodina) {
  return tema === 'tmava' || (tema === 'auto' && (hodina < 7 || hodina >= 19))
}

export const obmedz = (n, min, max) => Math.min(max, Math.max(min, n))

// Font size after A− / A+ or the shortcuts.
export const zmenPismo = (pismo, o) => obmedz(pismo + o, 10, 36)
