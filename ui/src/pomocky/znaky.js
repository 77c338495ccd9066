// Names and texts from outside drawn as they are: control characters and the invisible
// direction marks would otherwise draw fake text or reverse what follows them ("\u202Egnp.exe"
// reads "exe.png"), so each is shown as its escape instead.

const ZNAME = { '\n': '\\n', '\r': '\\r', '\t': '\\t' }

// C0 and C1 controls, DEL, the bidi embeddings, overrides, isolates and marks, the zero-width
// joiners and spaces, the line and paragraph separators and the byte order mark.
const NEVIDITELNE = /[\u0000-\u001F\u007F-\u009F\u061C\u200B-\u200F\u2028-\u202E\u2060-\u2069\uFEFF]/g
// The same without the line break, for texts whose lines are meant.
const NEVIDITELNE_OKREM_RIADKU = /[\u0000-\u0009\u000B-\u001F\u007F-\u009F\u061C\u200B-\u200F\u2028-\u202E\u2060-\u2069\uFEFF]/g

function znak(z) {
  return ZNAME[z] ?? `\\u${z.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`
}

// One name on one line.
export function viditelnyNazov(nazov) {
  return String(nazov ?? '').replace(NEVIDITELNE, znak)
}

// A text whose own line breaks stay (a dialog's body, a log line).
export function viditelnyText(text) {
  return String(text ?? '').replace(NEVIDITELNE_OKREM_RIADKU, znak)
}
