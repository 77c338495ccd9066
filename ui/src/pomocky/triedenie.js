// The panes' one listing order: folders first, then the chosen field, then the name.

const kolacia = new Intl.Collator('sk', { numeric: true, sensitivity: 'base' })

// The collator is the rule, but it is slow (a folder of 100,000 names took seconds), so
// names of printable ASCII get a key whose plain text order is the collator's order: each
// character becomes its rank among the ASCII characters as the collator orders them, a
// run of digits becomes the digits' rank, its length and its digits (numbers by value,
// leading zeros ignored), and a two-letter contraction the language has ("ch" in Slovak)
// gets its own rank. Other names are compared by the collator itself.
const { RANKY, CH } = (() => {
  const znaky = []
  for (let k = 0x20; k < 0x7f; k++) znaky.push(String.fromCharCode(k))
  const plna = new Intl.Collator('sk', { sensitivity: 'base' })
  znaky.sort(plna.compare)
  const ranky = new Map()
  let r = 0
  znaky.forEach((z, i) => {
    if (i > 0 && plna.compare(znaky[i - 1], z) !== 0) r += 2
    ranky.set(z, r)
  })
  // A contraction sorts as one letter after its first one's neighbours ("ch" after "h").
  const ch = plna.compare('ch', 'hz') > 0 ? ranky.get('h') + 1 : null
  return { RANKY: ranky, CH: ch }
})()
const RANK_CISLIC = 0x100 + RANKY.get('0')
const KODY = new Uint16Array(0x7f)
for (const [z, r] of RANKY) KODY[z.charCodeAt(0)] = 0x100 + r

function kluc(nazov) {
  const k = []
  const n = nazov.length
  for (let i = 0; i < n; ) {
    const c = nazov.charCodeAt(i)
    if (c < 0x20 || c > 0x7e) return null
    if (c >= 48 && c <= 57) {
      let z = i
      while (z < n && nazov.charCodeAt(z) === 48) z++
      let j = z
      while (j < n && nazov.charCodeAt(j) >= 48 && nazov.charCodeAt(j) <= 57) j++
      k.push(RANK_CISLIC, 0x100 + (j - z))
      for (let x = z; x < j; x++) k.push(nazov.charCodeAt(x))
      i = j
      continue
    }
    if (CH !== null && (c === 99 || c === 67) && i + 1 < n && (nazov.charCodeAt(i + 1) | 0x20) === 104) {
      k.push(0x100 + CH)
      i += 2
      continue
    }
    k.push(KODY[c])
    i++
  }
  return String.fromCharCode.apply(null, k)
}

const porovnajKluce = (a, b, ka, kb) =>
  ka !== null && kb !== null ? (ka < kb ? -1 : ka > kb ? 1 : 0) : kolacia.compare(a, b)

export const porovnajNazvy = (a, b) => porovnajKluce(a, b, kluc(a), kluc(b))

// For tests: the collator's own answer.
export const porovnajKolaciou = (a, b) => kolacia.compare(a, b)

export const ZAKLADNE_TRIEDENIE = Object.freeze({ pole: 'nazov', smer: 1 })
const POLIA = ['nazov', 'velkost', 'zmenene']

// Items decorated once with their name keys, so a large folder sorts quickly.
function porovnajOzdobene(x, y, { pole, smer }) {
  const a = x.p
  const b = y.p
  if (a.priecinok !== b.priecinok) return a.priecinok ? -1 : 1
  let r = 0
  if (pole === 'nazov') r = porovnajKluce(a.nazov, b.nazov, x.k, y.k) * smer
  else if (pole === 'velkost') r = a.priecinok && b.priecinok ? 0 : ((a.velkost || 0) - (b.velkost || 0)) * smer
  else if (pole === 'zmenene') r = ((a.zmenene || 0) - (b.zmenene || 0)) * smer
  return r || porovnajKluce(a.nazov, b.nazov, x.k, y.k)
}

export const porovnajPolozky = (a, b, triedenie) =>
  porovnajOzdobene({ p: a, k: kluc(a.nazov) }, { p: b, k: kluc(b.nazov) }, triedenie)

// The rows a pane shows: those whose name contains the filter (case ignored), sorted.
export function zobrazenePolozky(polozky, filter, triedenie) {
  const f = (filter ?? '').trim().toLowerCase()
  const vybrane = f ? polozky.filter((p) => p.nazov.toLowerCase().includes(f)) : polozky
  const ozdobene = vybrane.map((p) => ({ p, k: kluc(p.nazov) }))
  ozdobene.sort((x, y) => porovnajOzdobene(x, y, triedenie))
  return ozdobene.map((x) => x.p)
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
