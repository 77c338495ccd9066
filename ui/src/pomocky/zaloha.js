// Pure rules of the backup and pairing dialogs.

const ZNAME_ZACIATKY = new Set(['admin', 'app', 'narimo', 'crm'])

// The address field's first value: the stored address, except that one naming a known
// front host of an instance ("app.firma.sk") becomes its API host ("https://api.firma.sk").
export function adresaNarima(ulozena, zakladna) {
  if (ulozena == null || ulozena === '') return zakladna
  let url
  try {
    url = new URL(ulozena)
  } catch {
    return ulozena
  }
  const host = url.hostname
  const bodka = host.indexOf('.')
  if (bodka > 0 && bodka < host.length - 1 && ZNAME_ZACIATKY.has(host.slice(0, bodka))) {
    return 'https://api.' + host.slice(bodka + 1)
  }
  return ulozena
}

// A pairing code counts as complete with exactly 8 letters and digits, whatever else it holds.
export function kodJePlatny(kod) {
  return (String(kod).match(/[\p{L}\p{N}]/gu) ?? []).length === 8
}

// Today in UTC as YYYY-MM-DD, for the proposed backup file name.
export function dnesUtc(teraz = new Date()) {
  return teraz.toISOString().slice(0, 10)
}
