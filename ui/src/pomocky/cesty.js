// Joining and splitting paths of the two panes.

// A row whose name the system could not give exactly (not valid UTF-8) arrives marked
// `nepresne`, drawn with U+FFFD, which may be another entry's name. It is keyed by a text no
// real name holds (a NUL), so it is never confused with another row, and no action takes it:
// the back end refuses every path with a NUL.
export const TEXT_NEPRESNEHO =
  'Názov tejto položky nie je platný text UTF-8 — Tarvenida ho nevie preniesť presne, a tak s ňou nič neurobí. Premenuj ju iným programom.'
export const jeNepresny = (nazov) => typeof nazov === 'string' && nazov.includes('\u0000')
// The rows of a listing with every marked one keyed apart (`ukazany` keeps what is drawn).
export function kluceRiadkov(polozky) {
  return polozky.map((p, i) => (p.nepresne ? { ...p, ukazany: p.nazov, nazov: `${p.nazov}\u0000${i}` } : p))
}

export function spojVzdialene(priecinok, nazov) {
  return priecinok.endsWith('/') ? priecinok + nazov : `${priecinok}/${nazov}`
}

export function nadradenyVzdialeny(cesta) {
  const c = cesta.replace(/\/+$/, '')
  const i = c.lastIndexOf('/')
  return i <= 0 ? '/' : c.slice(0, i)
}

// Local paths keep the separator the folder already uses.
export function spojLokalne(priecinok, nazov) {
  const sep = priecinok.includes('\\') ? '\\' : '/'
  const n = nazov.replaceAll('/', sep)
  return priecinok.endsWith(sep) ? priecinok + n : priecinok + sep + n
}

// A remote path without trailing "/", the top as "/".
export function bezKoncovejLomky(cesta) {
  return cesta.replace(/\/+$/, '') || '/'
}

// The last component of a path ("/" or "\" separated).
export function poslednaZlozka(cesta) {
  const c = cesta.replace(/[/\\]+$/, '')
  return c.slice(Math.max(c.lastIndexOf('/'), c.lastIndexOf('\\')) + 1) || c
}

// A path dropped from the desktop, written lexically in one form ("//" and a trailing "/"
// gone), or null when it is not absolute or has a "." or ".." component: such a path would
// name another entry than the one shown (".../x/.." is the whole parent folder).
export function pustenaCesta(cesta) {
  const c = String(cesta)
  if (!c.startsWith('/')) return null
  const casti = c.split('/').filter((x) => x !== '')
  if (casti.some((x) => x === '.' || x === '..')) return null
  return '/' + casti.join('/')
}
