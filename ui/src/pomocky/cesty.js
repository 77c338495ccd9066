// Joining and splitting paths of the two panes.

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
