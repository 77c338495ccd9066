// Pure rules of the connection profiles: categories, the tree of the sidebar, the form's
// defaults and what goes to the back end on save and connect.

export const PROTOKOLY = [
  { id: 'sftp', nazov: 'SFTP', popis: 'cez SSH, šifrované', port: 22 },
  { id: 'ftps', nazov: 'FTPS', popis: 'FTP s TLS', port: 21 },
  { id: 'ftp', nazov: 'FTP', popis: 'bez šifrovania', port: 21 },
]

export function predvolenyPort(protokol) {
  return PROTOKOLY.find((p) => p.id === protokol)?.port ?? 22
}

const slovensky = new Intl.Collator('sk')
export const porovnajSk = (a, b) => slovensky.compare(a, b)

// "a / b//c " -> ["a", "b", "c"]
export function castiKategorie(kategoria) {
  return String(kategoria ?? '')
    .split('/')
    .map((c) => c.trim())
    .filter((c) => c !== '')
}

export const normalizujKategoriu = (kategoria) => castiKategorie(kategoria).join('/')

// Every category path and each of its leading parts, once, in Slovak order: the form's
// suggestions.
export function cestyKategorii(profily) {
  const cesty = new Set()
  for (const p of profily) {
    const casti = castiKategorie(p.kategoria)
    for (let i = 1; i <= casti.length; i++) cesty.add(casti.slice(0, i).join('/'))
  }
  return [...cesty].sort(porovnajSk)
}

// The sidebar's rows: categories before profiles at every level, profiles without a
// category last at depth 0. A collapsed category still shows its full count.
export function stromKategorii(profily, zbalene = new Set()) {
  const koren = { nazov: '', cesta: '', deti: new Map(), profily: [] }
  for (const p of profily) {
    let uzol = koren
    for (const cast of castiKategorie(p.kategoria)) {
      let dieta = uzol.deti.get(cast)
      if (!dieta) {
        dieta = { nazov: cast, cesta: uzol.cesta ? `${uzol.cesta}/${cast}` : cast, deti: new Map(), profily: [] }
        uzol.deti.set(cast, dieta)
      }
      uzol = dieta
    }
    uzol.profily.push(p)
  }
  const pocet = (u) => u.profily.length + [...u.deti.values()].reduce((s, d) => s + pocet(d), 0)
  const riadky = []
  const vypis = (uzol, hlbka) => {
    const deti = [...uzol.deti.values()].sort((a, b) => porovnajSk(a.nazov, b.nazov))
    for (const d of deti) {
      const zbalena = zbalene.has(d.cesta)
      riadky.push({ druh: 'kategoria', hlbka, nazov: d.nazov, cesta: d.cesta, pocet: pocet(d), zbalena })
      if (!zbalena) vypis(d, hlbka + 1)
    }
    const profilyUzla = [...uzol.profily].sort((a, b) => porovnajSk(a.nazov ?? '', b.nazov ?? ''))
    for (const p of profilyUzla) riadky.push({ druh: 'profil', hlbka, profil: p })
  }
  vypis(koren, 0)
  return riadky
}

export function stavTestu(profil) {
  if (profil.pozastaveny) return 'Pozastavené v Narime'
  switch (profil.test_stav) {
    case 'ok':
      return 'Posledný test: funguje'
    case 'odpoveda':
      return 'Posledný test: server odpovedá, prihlásenie overí appka'
    case 'problem':
      return 'Posledný test: problém so spojením'
    default:
      return ''
  }
}

export function tooltipProfilu(p) {
  let t = `${p.protokol}://${p.pouzivatel}@${p.host}:${p.port}`
  t += p.pozastaveny ? ' — pozastavené v Narime' : ' — dvojklik pripojí'
  if (p.narimo_id) t += ' · spravované v Narime'
  const s = stavTestu(p)
  if (s && !p.pozastaveny) t += ` · ${s}`
  return t
}

export function prazdnyFormular() {
  return {
    id: '',
    nazov: '',
    kategoria: '',
    protokol: 'sftp',
    host: '',
    port: 22,
    pouzivatel: '',
    cesta: '',
    lokalna_cesta: '',
    narimo_id: null,
    pozastaveny: false,
    test_stav: null,
    heslo: '',
    ulozitHeslo: true,
    // The keyring had no password for the profile at the last connect: it is typed instead.
    bezHeslaVKlucenke: false,
  }
}

// The form after a protocol switch: a port left at the old default (or empty) follows the
// new protocol; a port the user chose stays.
export function portPoZmene(port, staryProtokol, novyProtokol) {
  const n = Number(port)
  if (port === '' || port == null || !n || n === predvolenyPort(staryProtokol)) return predvolenyPort(novyProtokol)
  return port
}

export function formularZProfilu(p) {
  return {
    ...prazdnyFormular(),
    id: p.id ?? '',
    nazov: p.nazov ?? '',
    kategoria: p.kategoria ?? '',
    protokol: p.protokol ?? 'sftp',
    host: p.host ?? '',
    port: p.port ?? predvolenyPort(p.protokol),
    pouzivatel: p.pouzivatel ?? '',
    cesta: p.cesta ?? '',
    lokalna_cesta: p.lokalna_cesta ?? '',
    narimo_id: p.narimo_id ?? null,
    pozastaveny: p.pozastaveny ?? false,
    test_stav: p.test_stav ?? null,
    heslo: '',
    ulozitHeslo: true,
  }
}

// A new profile's id: the time in milliseconds, base 36.
export const novaId = (ms) => ms.toString(36)

// The arguments of `profily_uloz`; paused and test state belong to the paired product.
export function argumentyUlozenia(f, id) {
  return {
    profil: {
      id,
      nazov: f.nazov,
      kategoria: normalizujKategoriu(f.kategoria),
      protokol: f.protokol,
      host: f.host,
      port: Number(f.port),
      pouzivatel: f.pouzivatel,
      cesta: f.cesta,
      lokalna_cesta: f.lokalna_cesta,
      narimo_id: f.narimo_id ?? null,
    },
    heslo: f.ulozitHeslo ? f.heslo : null,
  }
}

export function argumentyPripojenia(f) {
  return {
    p: {
      protokol: f.protokol,
      host: f.host,
      port: Number(f.port),
      pouzivatel: f.pouzivatel,
      heslo: f.heslo ? f.heslo : null,
      profil_id: f.id ? f.id : null,
    },
  }
}

// The form names the login that is already open: connecting again would change nothing.
export function jeToIstePrihlasenie(f, prihlasenie) {
  return (
    !!prihlasenie &&
    f.protokol === prihlasenie.protokol &&
    f.host === prihlasenie.host &&
    Number(f.port) === prihlasenie.port &&
    f.pouzivatel === prihlasenie.pouzivatel
  )
}

export function otazkaZmenenehoKluca({ ulozeny, ponuknuty, sprava }) {
  return {
    nadpis: 'Server sa preukázal iným kľúčom',
    text:
      `${sprava}\n\nUložený odtlačok: ${ulozeny}\nTeraz ponúka: ${ponuknuty}\n\n` +
      'Dôveruj novému kľúču, len ak vieš, že server preinštalovali alebo mu vymenili kľúč (over si odtlačok u správcu servera).',
    tlacidlo: 'Dôverovať novému kľúču',
    nebezpecne: true,
  }
}
