// Texts the whole front end formats the same way: sizes, dates, log times, counted nouns.

export function formatVelkosti(n) {
  const b = Number(n) || 0
  if (b < 1024) return `${b} B`
  if (b < 1024 ** 2) return `${(b / 1024).toFixed(1)} kB`
  if (b < 1024 ** 3) return `${(b / 1024 ** 2).toFixed(1)} MB`
  return `${(b / 1024 ** 3).toFixed(2)} GB`
}

// One formatter each, made once: `toLocaleString` with a locale builds a new one on every call,
// which for a listing's dates or a log line costs more than drawing them.
const datumACas = new Intl.DateTimeFormat('sk-SK', {
  day: 'numeric',
  month: 'numeric',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
})
const casSekundy = new Intl.DateTimeFormat('sk-SK', { hour: 'numeric', minute: 'numeric', second: 'numeric' })

// Milliseconds since 1970 -> local date and time; unknown (0 or none) -> empty.
export function formatDatumu(ms) {
  if (!ms) return ''
  return datumACas.format(new Date(ms))
}

// The time in front of a log line: "9:03:07".
export function casDennika(datum = new Date()) {
  return casSekundy.format(datum)
}

// Whether a failed command lost the connection: asked where every kind is asked.
export { jeStrataSpojenia } from '../druhChyby.js'

// A counted noun: 1 -> "súbor", 2-4 -> "3 súbory", otherwise "5 súborov".
export function sklonuj(n, jeden, par, vela) {
  if (n === 1) return jeden
  if (n >= 2 && n <= 4) return `${n} ${par}`
  return `${n} ${vela}`
}

// The name of the local side in texts, from the platform lokal_rezim reports.
export function nazovZariadenia(platforma) {
  return { macos: 'Mac', windows: 'Windows' }[platforma] ?? 'Linux'
}
