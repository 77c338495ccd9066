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

// One name on one line. A backslash of the name is drawn doubled, so a name that holds the
// characters of an escape ("zw\\u200Bdir") never looks like one drawn with it ("zw\u200Bdir"),
// and what is drawn reads back to exactly one name (`citajViditelnyNazov`).
export function viditelnyNazov(nazov) {
  return String(nazov ?? '')
    .replace(/\\/g, '\\\\')
    .replace(NEVIDITELNE, znak)
    .replace(OKRAJOVE_MEDZERY, medzery)
}

const SPAT = { '\\': '\\', n: '\n', r: '\r', t: '\t' }
const ESCAPE = /\\(?:u\{([0-9A-Fa-f]{1,6})\}|u([0-9A-Fa-f]{4})|(.?))/gsu

// A name or path as typed into a field that shows names as `viditelnyNazov` draws them: each
// escape read back to its character, the rest as it stands. Null when a backslash begins no
// escape of that drawing: what was meant can't be told, so nothing is guessed.
export function citajViditelnyNazov(text) {
  let zle = false
  const von = String(text ?? '').replace(ESCAPE, (_, dlhy, kratky, iny) => {
    if (dlhy !== undefined || kratky !== undefined) {
      const k = parseInt(dlhy ?? kratky, 16)
      if (k > 0x10ffff) zle = true
      return zle ? '' : String.fromCodePoint(k)
    }
    if (Object.hasOwn(SPAT, iny)) return SPAT[iny]
    zle = true
    return ''
  })
  return zle ? null : von
}

// The refusal of a typed text that `citajViditelnyNazov` can't read.
export const textNejasnehoZnaku = (text) =>
  `V „${text}“ je „\\“, za ktorým nenasleduje značka, akou Tarvenida kreslí názvy (\\\\, \\n, \\t, \\u200B…) — nehádam, čo tým myslíš. Samotné „\\“ napíš ako „\\\\“.`

// One line of a dialog's title or label: as `viditelnyText`, and a line break shown as its
// escape too. Names in it come drawn by `viditelnyNazov`; this only keeps anything else from
// reversing or hiding the rest.
export function viditelnyRiadok(text) {
  return String(text ?? '').replace(NEVIDITELNE, znak)
}

// A text whose own line breaks stay (a dialog's body, a log line).
export function viditelnyText(text) {
  return String(text ?? '').replace(NEVIDITELNE_OKREM_RIADKU, znak)
}
