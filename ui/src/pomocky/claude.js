// Pure rules of the Claude window: tool labels, percentages, the form for a profile, the
// journal's filters and the texts drawn for live actions and journal rows.
import { viditelnyNazov, viditelnyTextSNazvami } from './znaky.js'

export const NAZVY_NASTROJOV = Object.freeze({
  ftp_pripojenia: 'pozrel pripojenia',
  ftp_zoznam: 'výpis',
  ftp_citaj: 'čítanie',
  ftp_nahraj: 'nahratie',
  ftp_nahraj_balik: 'nahratie balíka',
  ftp_vycisti_cache: 'čistenie cache',
  tarvenida: 'Tarvenida',
})

export const nazovNastroja = (n) => NAZVY_NASTROJOV[n] ?? n

export function percento(hotovo, celkom) {
  if (!(celkom > 0)) return 0
  return Math.min(100, Math.round((100 * hotovo) / celkom))
}

// One entry a line: split at line breaks, each trimmed, empty ones dropped.
export const riadkyTextu = (text) =>
  String(text ?? '')
    .split(/\r\n|\r|\n/)
    .map((r) => r.trim())
    .filter((r) => r !== '')

export const jeKonecny = (stav) => stav === 'ok' || stav === 'chyba' || stav === 'zamknute'

// The form for a profile id: its rule's values, else the profile's own folders and the
// default lists.
export function formularPreProfil(id, stav, profily) {
  const pravidlo = (stav?.pristupy ?? []).find((p) => p.profil_id === id)
  if (pravidlo) {
    return {
      koren: pravidlo.koren,
      zapis: !!pravidlo.zapis,
      chranene: (pravidlo.chranene ?? []).join('\n'),
      tajne: (pravidlo.tajne ?? []).join('\n'),
      cistitelne: (pravidlo.cistitelne ?? []).join('\n'),
      cistenie: !!pravidlo.cistenie,
      lokalny_koren: pravidlo.lokalny_koren ?? '',
      zapnuty: !!pravidlo.zapnuty,
    }
  }
  const profil = profily.find((p) => p.id === id)
  return {
    koren: profil?.cesta || '/',
    zapis: false,
    chranene: (stav?.predvolene_chranene ?? []).join('\n'),
    tajne: (stav?.predvolene_tajne ?? []).join('\n'),
    cistitelne: (stav?.predvolene_cistitelne ?? []).join('\n'),
    cistenie: false,
    lokalny_koren: profil?.lokalna_cesta ?? '',
    zapnuty: false,
  }
}

// The rule sent by a save: members in the order the back end reads them, login members
// empty (the back end fills them from the profile).
export function pristupZFormulara(profilId, f) {
  return {
    profil_id: profilId,
    nazov: '',
    protokol: '',
    host: '',
    port: 0,
    pouzivatel: '',
    zmenene: '',
    koren: f.koren,
    zapis: f.zapis,
    chranene: riadkyTextu(f.chranene),
    tajne: riadkyTextu(f.tajne),
    cistitelne: riadkyTextu(f.cistitelne),
    cistenie: f.cistenie,
    lokalny_koren: f.lokalny_koren,
    zapnuty: true,
  }
}

// Which profile the window selects when it opens with none selected.
export function predvolenyProfil(stav, prihlasenie, profily) {
  const zapnute = (stav?.pristupy ?? []).find((p) => p.zapnuty)
  if (zapnute) return zapnute.profil_id
  if (prihlasenie?.profilId) return prihlasenie.profilId
  return profily[0]?.id ?? ''
}

// A journal entry's result: its state, or ok/chyba after its flag.
export const vysledokZaznamu = (z) => z.stav || (z.ok ? 'ok' : 'chyba')

// A key for each journal entry (newest first), unique in the list: ids restart in every run of
// older versions and entries of settings changes have none, so an id alone repeats. The key
// holds what the entry says of itself, and a count of the same among older entries; counted
// from the oldest, a row keeps its key when newer ones arrive on top.
export function kluceZaznamov(zaznamy) {
  const videne = new Map()
  const kluce = new Array(zaznamy.length)
  for (let i = zaznamy.length - 1; i >= 0; i--) {
    const z = zaznamy[i]
    const zaklad = JSON.stringify([z.id ?? null, z.cas ?? '', z.nastroj ?? ''])
    const n = videne.get(zaklad) ?? 0
    videne.set(zaklad, n + 1)
    kluce[i] = n ? `${zaklad}#${n}` : zaklad
  }
  return kluce
}

export const FILTRE_NASTROJA = Object.freeze([
  ['', 'Všetky akcie'],
  ['ftp_zoznam', 'výpis'],
  ['ftp_citaj', 'čítanie'],
  ['ftp_nahraj', 'nahratie'],
  ['ftp_vycisti_cache', 'čistenie cache'],
  ['tarvenida', 'nastavenia'],
])
export const FILTRE_VYSLEDKU = Object.freeze([
  ['', 'Každý výsledok'],
  ['ok', 'v poriadku'],
  ['chyba', 'chyba / odmietnuté'],
  ['zamknute', 'preskočené — zamknuté'],
])

export function prechadzaFiltrom(z, { nastroj = '', vysledok = '', text = '' }) {
  if (nastroj === 'ftp_nahraj' ? !String(z.nastroj).startsWith('ftp_nahraj') : nastroj && z.nastroj !== nastroj)
    return false
  if (vysledok) {
    const v = vysledokZaznamu(z)
    const zamknute = vysledok === 'zamknute' && (z.zamknute ?? []).length > 0
    if (v !== vysledok && !zamknute) return false
  }
  const hladane = text.trim().toLowerCase()
  if (hladane) {
    const polia = [z.cesta, z.profil, z.sprava, z.lokalna].map((x) => String(x ?? '').toLowerCase())
    if (!polia.some((p) => p.includes(hladane))) return false
  }
  return true
}

// The names a journal record or a live action carries beside its message: the message is
// drawn with each of them as its row draws it (the back end writes them into it plainly).
export const menaZaznamu = (z) => [z.cesta, z.lokalna, z.subor, z.profil, ...(Array.isArray(z.zamknute) ? z.zamknute : [])]

// A record's or an action's own message, its names drawn.
export const textSMenami = (z, text) => viditelnyTextSNazvami(text ?? '', menaZaznamu(z))

export function spravaZaznamu(z) {
  const sprava = textSMenami(z, z.sprava)
  if (z.stav === 'zamknute') return `preskočené — zamknuté: ${sprava}`
  if (z.ok === false) return `odmietnuté: ${sprava}`
  return sprava
}

// A write approval's line, its target and source drawn as their rows draw them.
export const popisZiadosti = (z) => viditelnyTextSNazvami(z.popis ?? '', [z.cesta, z.lokalna])

export function trvanieText(ms) {
  if (ms < 1000) return `Trvanie ${ms} ms`
  return `Trvanie ${(ms / 1000).toFixed(1).replace('.', ',')} s`
}

// Where a live action works, and the tooltip that goes with it.
// Both drawn.
export function miestoAkcie(a) {
  const meno = (a.stav === 'bezi' && a.subor) || a.cesta || a.profil
  return {
    miesto: meno ? viditelnyNazov(meno) : '—',
    tip: a.lokalna ? `z ${viditelnyNazov(a.lokalna)}` : viditelnyNazov(a.profil ?? ''),
  }
}

export function stavAkcieText(a, velkost) {
  if (a.stav === 'caka') return 'čaká na tvoje povolenie…'
  if (a.stav === 'bezi')
    return a.celkom > 0 ? `${percento(a.hotovo, a.celkom)} % · ${velkost(a.hotovo)} z ${velkost(a.celkom)}` : 'beží…'
  if (a.stav === 'zamknute') return 'preskočené — zamknuté'
  return textSMenami(a, a.sprava)
}

// The session log's line for a finished action, or null when it gets none.
export function riadokDennikaAkcie(a) {
  const zamknute = a.zamknute ?? []
  if (a.stav === 'zamknute' || zamknute.length)
    return `Claude: preskočené — zamknuté: ${(zamknute.length ? zamknute : [a.cesta]).map(viditelnyNazov).join(', ')}`
  if (a.stav === 'chyba')
    return `Claude: ${nazovNastroja(a.nastroj)} ${viditelnyNazov(a.cesta)} — ${textSMenami(a, a.sprava)}`
  return null
}
