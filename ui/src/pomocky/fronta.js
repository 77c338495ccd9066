// Pure pieces of the transfer queue: texts, estimates, the shown part of a long queue and
// the checks of names that come from a server.
import { poslednaZlozka } from './cesty.js'
import { viditelnyNazov } from './znaky.js'

export const CAKA = 'čaká'
export const BEZI = 'beží'
export const HOTOVO = 'hotovo'
export const CHYBA = 'chyba'
export const ZASTAVENE = 'zastavené'
export const PRESKOCENE = 'preskočené'

// States the runner still has work in.
export const jeOtvorena = (u) => u.stav === CAKA || u.stav === ZASTAVENE || u.stav === BEZI
export const caka = (u) => u.stav === CAKA || u.stav === ZASTAVENE

// The folder to list and the name to look for when checking whether a target exists.
export function rozdelCiel(ciel, smer) {
  const i = Math.max(ciel.lastIndexOf('/'), ciel.lastIndexOf('\\'))
  if (i < 0) return { priecinok: smer === 'hore' ? '/' : '', nazov: ciel }
  const priecinok = i > 0 ? ciel.slice(0, i) : smer === 'hore' ? '/' : ciel[0]
  return { priecinok, nazov: ciel.slice(i + 1) }
}

// One name a server gave, to be used as a single component of a local path.
export function jeBezpecnyNazov(nazov, oddelovac = '/') {
  if (typeof nazov !== 'string' || nazov === '' || nazov === '.' || nazov === '..') return false
  if (nazov.includes('/') || nazov.includes('\0')) return false
  if (oddelovac === '\\' && (nazov.includes('\\') || nazov.includes(':'))) return false
  return true
}

// A relative path of a walk ("a/b/c"): every component must stay inside the chosen folder.
export function jeBezpecnyRel(rel, oddelovac = '/') {
  if (typeof rel !== 'string' || rel === '') return false
  return rel.split('/').every((z) => jeBezpecnyNazov(z, oddelovac))
}

// The separator a local folder path uses.
export const oddelovacLokalny = (priecinok) => (String(priecinok).includes('\\') ? '\\' : '/')

// "<1 s" under a second, else seconds with one decimal.
export function formatTrvania(ms) {
  return ms < 1000 ? '<1 s' : `${(ms / 1000).toFixed(1)} s`
}

// The remaining-time text, or '' when there is no estimate.
export function textZostava(sekundy) {
  if (!(sekundy > 0)) return ''
  if (sekundy < 90) return `zostáva ~${Math.round(sekundy)} s`
  if (sekundy < 5400) return `zostáva ~${Math.round(sekundy / 60)} min`
  return `zostáva ~${(sekundy / 3600).toFixed(1)} h`
}

export const OKNO_RYCHLOSTI_MS = 3000
export const OKNO_SUBOROV_MS = 120000

// Speed over the progress values of the last 3 s. Kept in parallel arrays with a moving
// start, so a stream of thousands of events per second costs no copying.
export class OdhadRychlosti {
  constructor() {
    this.vynuluj(0)
  }

  vynuluj(posledna) {
    this.casy = []
    this.kroky = []
    this.zaciatok = 0
    this.sucet = 0
    this.posledna = posledna
    this.rychlost = this.rychlost ?? 0
  }

  pridaj(hodnota, t) {
    const krok = hodnota < this.posledna ? hodnota : hodnota - this.posledna
    this.posledna = hodnota
    this.casy.push(t)
    this.kroky.push(krok)
    this.sucet += krok
    while (this.zaciatok < this.casy.length && t - this.casy[this.zaciatok] >= OKNO_RYCHLOSTI_MS) {
      this.sucet -= this.kroky[this.zaciatok]
      this.zaciatok++
    }
    if (this.zaciatok > 1024 && this.zaciatok * 2 > this.casy.length) {
      this.casy = this.casy.slice(this.zaciatok)
      this.kroky = this.kroky.slice(this.zaciatok)
      this.zaciatok = 0
    }
    const pocet = this.casy.length - this.zaciatok
    const rozpatie = t - this.casy[this.zaciatok]
    if (pocet > 1 && rozpatie > 500) this.rychlost = this.sucet / (rozpatie / 1000)
    return this.rychlost
  }
}

// Finish times of files for the files-per-second estimate.
export class OdhadSuborov {
  constructor() {
    this.casy = []
  }

  dokonceny(t) {
    this.casy.push(t)
    let i = 0
    while (i < this.casy.length && t - this.casy[i] >= OKNO_SUBOROV_MS) i++
    if (i) this.casy.splice(0, i)
  }

  // Seconds for the remaining files, 0 without a usable rate.
  sekund(zostavaSuborov, teraz) {
    if (this.casy.length < 3) return 0
    const rozpatie = (teraz - this.casy[0]) / 1000
    if (!(rozpatie > 2)) return 0
    return zostavaSuborov / (this.casy.length / rozpatie)
  }
}

// The estimate shown while the runner is active.
export function odhadSekund({ zostavaBajtov, rychlost, zostavaSuborov, subory, teraz }) {
  const podlaBajtov = rychlost >= 1 ? zostavaBajtov / rychlost : 0
  return Math.max(podlaBajtov, subory ? subory.sekund(zostavaSuborov, teraz) : 0)
}

// Counts of the queue for its header, in one pass.
export function suhrn(ulohy) {
  const s = { caka: 0, hotovo: 0, preskocene: 0, chyby: 0, zostavaBajtov: 0, zostavaSuborov: 0 }
  for (const u of ulohy) {
    switch (u.stav) {
      case CAKA:
      case ZASTAVENE:
        s.caka++
      // falls through: waiting and running tasks both have work left
      case BEZI:
        s.zostavaBajtov += Math.max(0, (u.velkost || 0) - (u.hotovo || 0))
        if (!u.priecinok) s.zostavaSuborov++
        break
      case HOTOVO:
        s.hotovo++
        break
      case PRESKOCENE:
        s.preskocene++
        break
      case CHYBA:
        s.chyby++
        break
    }
  }
  return s
}

// What one task costs beside its bytes (its commands and round trips), in bytes: a queue of
// many empty files or folders behind one large file is not nearly done when the large one is.
export const PRACA_ULOHY = 64 * 1024

// Percentage of the whole queue: what is done against what is done or still to do, each task
// weighing its bytes and one PRACA_ULOHY (a folder task is one command, so only that). Tasks
// skipped by a lock or failed are neither, so a queue with nothing left to run reads 100 %;
// while anything waits, runs or is stopped it never does.
export function celkovePercento(ulohy) {
  let celkom = 0
  let hotovo = 0
  let otvorene = false
  for (const u of ulohy) {
    const velkost = u.priecinok ? 0 : u.velkost || 0
    if (u.stav === HOTOVO) {
      celkom += velkost + PRACA_ULOHY
      hotovo += velkost + PRACA_ULOHY
    } else if (jeOtvorena(u)) {
      otvorene = true
      celkom += velkost + PRACA_ULOHY
      hotovo += Math.min(u.hotovo || 0, velkost)
    }
  }
  if (celkom === 0) return 0
  const p = Math.round((100 * hotovo) / celkom)
  return otvorene ? Math.min(99, p) : p
}

export function percentoUlohy(u) {
  if (u.velkost > 0) return Math.min(100, Math.round((100 * u.hotovo) / u.velkost))
  return u.stav === HOTOVO ? 100 : 0
}

export const NAJVIAC_CELY_ZOZNAM = 300

// What the list shows: all of a short queue; of a long one the running task, the failed,
// stopped and skipped ones, the first 200 waiting and the last 50 done.
export function zobrazeneUlohy(ulohy) {
  if (ulohy.length <= NAJVIAC_CELY_ZOZNAM) return { ulohy, poznamka: '' }
  const bezi = []
  const problemy = []
  const cakajuce = []
  const hotove = []
  for (const u of ulohy) {
    if (u.stav === BEZI) bezi.push(u)
    else if (u.stav === CHYBA || u.stav === ZASTAVENE || u.stav === PRESKOCENE) problemy.push(u)
    else if (u.stav === CAKA) {
      if (cakajuce.length < 200) cakajuce.push(u)
    } else if (u.stav === HOTOVO) {
      hotove.push(u)
      if (hotove.length > 50) hotove.shift()
    }
  }
  return {
    ulohy: [...bezi, ...problemy, ...cakajuce, ...hotove],
    poznamka: `Vo fronte je ${ulohy.length} položiek, zobrazuje sa bežiaca, chybné, prvých 200 čakajúcich a posledných 50 hotových.`,
  }
}

// "1 súbor preskočený", "3 súbory preskočené", "7 súborov preskočených".
export function textZamknutychPreskocenych(n) {
  if (n === 1) return `${n} súbor preskočený – zamknuté, ostali bez zmeny`
  if (n >= 2 && n <= 4) return `${n} súbory preskočené – zamknuté, ostali bez zmeny`
  return `${n} súborov preskočených – zamknuté, ostali bez zmeny`
}

// The toast after locked targets were dropped: up to three names, then how many more.
export function oznamZamknutych(ciele) {
  const mena = ciele.slice(0, 3).map((c) => viditelnyNazov(poslednaZlozka(c))).join(', ')
  const navyse = ciele.length > 3 ? ` a ďalšie ${ciele.length - 3}` : ''
  return `Preskočené – zamknutý súbor: ${mena}${navyse}`
}

// How the error of a transfer command is taken, in this order: a lock refused it, the
// connection is lost, anything else (by the kind the error names, never by its words).
export function druhChyby(chyba, { jeOdmietnutieZamkom, jeStrataSpojenia }) {
  if (jeOdmietnutieZamkom(chyba)) return 'zamok'
  if (jeStrataSpojenia(chyba)) return 'strata'
  return 'ina'
}

// The login a task belongs to: the same four fields the back end compares to reuse a
// connection, so tasks never run against another server.
export function klucPrihlasenia(p) {
  if (!p) return ''
  return JSON.stringify([p.protokol ?? '', p.host ?? '', p.pouzivatel ?? '', Number(p.port) || 0])
}
