// The panes' one listing order: folders first, then the chosen field, then the name.

const kolacia = new Intl.Collator('sk', { numeric: true, sensitivity: 'base' })
export const porovnajNazvy = (a, b) => kolacia.compare(a, b)

export const ZAKLADNE_TRIEDENIE = Object.freeze({ pole: 'nazov', smer: 1 })
const POLIA = ['nazov', 'velkost', 'zmenene']

export function porovnajPolozky(a, b, { pole, smer }) {
  if (a.priecinok !== b.priecinok) return a.priecinok ? -1 : 1
  let r = 0
  if (pole === 'nazov') r = porovnajNazvy(a.nazov, b.nazov) * smer
  else if (pole === 'velkost') r = a.priecinok && b.priecinok ? 0 : ((a.velkost || 0) - (b.velkost || 0)) * smer
  else if (pole === 'zmenene') r = ((a.zmenene || 0) - (b.zmenene || 0)) * smer
  return r || porovnajNazvy(a.nazov, b.nazov)
}

// The rows a pane shows: those whose name contains the filter (case ignored), sorted.
export function zobrazenePolozky(polozky, filter, triedenie) {
  const f = (filter ?? '').trim().toLowerCase()
  const vybrane = f ? polozky.filter((p) => p.nazov.toLowerCase().includes(f)) : polozky.slice()
  return vybrane.sort((a, b) => porovnajPolozky(a, b, triedenie))
}

// A click on a column: the same field flips the direction, another one starts ascending.
export function zmenTriedenie(triedenie, pole) {
  return triedenie.pole === pole ? { pole, smer: -triedenie.smer } : { pole, smer: 1 }
}

// A stored order is kept only when both members are valid.
export function citajTriedenie(text) {
  try {
    const t = JSON.parse(text)
    if (t && POLIA.includes(t.pole) && (t.smer === 1 || t.smer === -1)) return { pole: t.pole, smer: t.smer }
  } catch {
    // falls back below
  }
  return { ...ZAKLADNE_TRIEDENIE }
}
