// Names and texts from outside drawn as they are: control characters and the invisible
// direction marks would otherwise draw fake text or reverse what follows them ("\u202Egnp.exe"
// reads "exe.png"), so each is shown as its escape instead.

const ZNAME = { '\n': '\\n', '\r': '\\r', '\t': '\\t' }

// What draws nothing or changes how its neighbours draw is chosen by its Unicode category:
// controls, format characters (direction marks, zero widths, the soft hyphen, tags),
// surrogates and unassigned code points, line and paragraph separators, variation selectors
// and the combining grapheme joiner.
const TRIEDY = String.raw`\p{Cc}\p{Cf}\p{Cs}\p{Cn}\p{Zl}\p{Zp}\p{Variation_Selector}\u034F`
const NEVIDITELNE = new RegExp(`[${TRIEDY}]`, 'gu')
// The same without the line break, for texts whose lines are meant.
const NEVIDITELNE_OKREM_RIADKU = new RegExp(`(?!\\n)[${TRIEDY}]`, 'gu')
// Blanks at either end of a name: "x " and "x" must not look alike.
const OKRAJOVE_MEDZERY = /^\p{Zs}+|\p{Zs}+$/gu

function znak(z) {
  if (ZNAME[z]) return ZNAME[z]
  const k = z.codePointAt(0)
  const hex = k.toString(16).toUpperCase()
  return k > 0xffff ? `\\u{${hex}}` : `\\u${hex.padStart(4, '0')}`
}

const medzery = (m) => [...m].map(znak).join('')

// One name on one line.
export function viditelnyNazov(nazov) {
  return String(nazov ?? '')
    .replace(NEVIDITELNE, znak)
    .replace(OKRAJOVE_MEDZERY, medzery)
}

// A text whose own line breaks stay (a dialog's body, a log line).
export function viditelnyText(text) {
  return String(text ?? '').replace(NEVIDITELNE_OKREM_RIADKU, znak)
}
