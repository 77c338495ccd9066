// Pure rules of the pane actions: typed names, the texts of delete and move questions,
// menu placement and the drag ghost.
import { viditelnyNazov } from './znaky.js'

// A name typed for a new folder or a rename. "/" may make a path below the shown folder,
// but no part may be "." or "..", and no control character may cut the path short in the
// back end: the lock checks compare paths as text, so the path they see must be the one
// the file system acts on.
export function chybaNazvu(nazov) {
  if (/[\u0000-\u001f\u007f]/.test(nazov)) return 'Názov nesmie obsahovať riadiace znaky.'
  const casti = nazov.split('/')
  if (casti.some((c) => c === '.' || c === '..')) return 'Názov nesmie obsahovať „.“ ani „..“ ako časť cesty.'
  if (casti.every((c) => c.trim() === '')) return 'Názov nesmie byť prázdny.'
  if (casti.some((c) => c === '')) return 'Názov nesmie obsahovať prázdnu časť cesty („//“ alebo „/“ na kraji).'
  return ''
}

// A folder that changes are made in, as the lock checks will see it: no "." or ".."
// part, no empty part ("//"), no control character. Such a path can name a place the
// text of the path does not show, so changes there are refused until it is opened
// by its plain path.
export function chybaPriecinka(cesta) {
  const c = String(cesta)
  const vnutro = c.replace(/^[/\\]/, '').replace(/[/\\]+$/, '')
  const casti = vnutro === '' ? [] : vnutro.split(/[/\\]/)
  if (/[\u0000-\u001f\u007f]/.test(c) || casti.some((x) => x === '' || x === '.' || x === '..'))
    return `Cesta „${c}“ obsahuje „.“, „..“ alebo „//“ — zmeny v nej nerobím. Otvor priečinok priamou cestou.`
  return ''
}

// The folder typed as the target of a move: a whole path from "/", checked as above.
export function chybaCiela(cesta) {
  if (!String(cesta).startsWith('/')) return 'Cieľový priečinok zadaj celou cestou od „/“.'
  return chybaPriecinka(cesta)
}

// `ciel` is `zaklad` itself or lies inside it.
export function jeVnutriAleboRovne(ciel, zaklad) {
  if (zaklad === '/') return true
  return ciel === zaklad || ciel.startsWith(zaklad + '/')
}

// Names in a question's title and text are drawn as the rows draw them.
export function nazvyNaZmazanie(nazvy) {
  const prve = nazvy.slice(0, 8).map(viditelnyNazov).join(', ')
  return nazvy.length > 8 ? `${prve} … a ďalších ${nazvy.length - 8}` : prve
}

export function otazkaZmazania(nazvy, kde) {
  return {
    nadpis: nazvy.length === 1 ? `Zmazať „${viditelnyNazov(nazvy[0])}“?` : `Zmazať ${nazvy.length} položiek?`,
    text: `Odstráni sa ${kde}: ${nazvyNaZmazanie(nazvy)}. Priečinky sa zmažú aj s obsahom. Vrátiť sa to nedá.`,
    tlacidlo: 'Zmazať',
    nebezpecne: true,
  }
}

export function nazvyNaPresun(nazvy) {
  const mena = nazvy.map(viditelnyNazov)
  if (mena.length <= 12) return mena.join(', ')
  return `${mena.slice(0, 12).join(', ')} a ďalších ${mena.length - 12}`
}

export function otazkaPresunu({ nazvy, preskocene, host, zdroj, ciel }) {
  const preskoc = preskocene.length ? ` Preskočí sa (v cieli už existuje): ${preskocene.map(viditelnyNazov).join(', ')}.` : ''
  return {
    nadpis: nazvy.length === 1 ? `Presunúť „${viditelnyNazov(nazvy[0])}“?` : `Presunúť ${nazvy.length} položiek?`,
    text: `Na serveri ${host || 'server'} z ${viditelnyNazov(zdroj)} do ${viditelnyNazov(ciel)}: ${nazvyNaPresun(nazvy)}. Priečinky idú celé aj s obsahom.${preskoc}`,
    tlacidlo: 'Presunúť',
    nebezpecne: true,
  }
}

export const SIRKA_PONUKY = 280

// The menu's top-left corner, shifted so that it fits inside the window.
export function polohaPonuky(x, y, pocetPoloziek, sirkaOkna, vyskaOkna) {
  return {
    x: Math.max(0, Math.min(x, sirkaOkna - SIRKA_PONUKY)),
    y: Math.max(0, Math.min(y, vyskaOkna - (36 * pocetPoloziek + 70))),
  }
}

export const PRAH_TAHANIA = 6

export const jeTahanie = (x0, y0, x, y) => Math.hypot(x - x0, y - y0) > PRAH_TAHANIA

// The dim hint of the drag ghost.
export function napovedaTahania({ panel, cielPresunu, cielovyPanel, zariadenie }) {
  if (cielPresunu) return `⇥ presunúť do ${cielPresunu}`
  if (cielovyPanel === 'vzdialena') return '→ na server'
  if (cielovyPanel === 'lokalna') return `→ do: ${zariadenie}`
  return panel === 'vzdialena' ? 'pusti nad druhým panelom alebo na priečinok' : 'pusti nad druhým panelom'
}

export function textDucha(tahanie, napoveda) {
  return {
    sipka: tahanie.panel === 'lokalna' ? '↑' : '↓',
    nazov: tahanie.nazvy.length === 1 ? tahanie.nazvy[0] : `${tahanie.nazvy.length} položiek`,
    napoveda,
  }
}
