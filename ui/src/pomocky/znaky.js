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
// Inside a name only the plain space draws as itself: "a b" and "a" + U+00A0 + "b" must not
// look alike either.
const INE_MEDZERY = /(?! )\p{Zs}/gu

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
    .replace(INE_MEDZERY, znak)
}

// The rest of a text that holds names: it may hold names not given (a folder upload's message
// names the files inside the folder it was given), so it is drawn as a name is, but for its
// line breaks and blanks at its ends: a backslash doubled, every blank but the plain space as
// its escape. "x y/a.txt" and "x" + U+00A0 + "y/a.txt" then read apart as their rows do.
function zvysokTextu(text) {
  return viditelnyText(text.replace(/\\/g, '\\\\')).replace(INE_MEDZERY, znak)
}

// A text that holds names (a back end's error about a path, a line naming what was done, a
// tool's message): each occurrence of one of `nazvy` drawn as `viditelnyNazov` draws it, the
// rest as `zvysokTextu`, so a name reads the same in a banner or the journal as in its row.
export function viditelnyTextSNazvami(text, nazvy) {
  const mena = [...new Set(nazvy.filter((n) => typeof n === 'string' && n))].sort((a, b) => b.length - a.length)
  const kusy = []
  let zvysok = String(text ?? '')
  while (zvysok) {
    let kde = -1
    let meno = ''
    for (const m of mena) {
      const i = zvysok.indexOf(m)
      if (i >= 0 && (kde < 0 || i < kde)) [kde, meno] = [i, m]
    }
    if (kde < 0) break
    kusy.push(zvysokTextu(zvysok.slice(0, kde)), viditelnyNazov(meno))
    zvysok = zvysok.slice(kde + meno.length)
  }
  kusy.push(zvysokTextu(zvysok))
  return kusy.join('')
}

const SPAT = { '\\': '\\', n: '\n', r: '\r', t: '\t' }
const ESCAPE = /\\(?:u\{([0-9A-Fa-f]{1,6})\}|u([0-9A-Fa-f]{4})|(.?))/gsu

// The first piece of a typed text that reads as no character: a backslash that begins no
// escape of the drawing ("\\"), or an escape of a code point that is no character (a lone
// surrogate such as "\\uD800", or one beyond Unicode). Null when every escape reads.
export function nejasnaZnacka(text) {
  for (const [cela, dlhy, kratky, iny] of String(text ?? '').matchAll(ESCAPE)) {
    if (dlhy !== undefined || kratky !== undefined) {
      const k = parseInt(dlhy ?? kratky, 16)
      if (k > 0x10ffff || (k >= 0xd800 && k <= 0xdfff)) return cela
    } else if (!Object.hasOwn(SPAT, iny)) return '\\'
  }
  return null
}

// A name or path as typed into a field that shows names as `viditelnyNazov` draws them: each
// escape read back to its character, the rest as it stands. Null when a piece of it reads as
// no character (`nejasnaZnacka`): what was meant can't be told, so nothing is guessed.
export function citajViditelnyNazov(text) {
  if (nejasnaZnacka(text) !== null) return null
  return String(text ?? '').replace(ESCAPE, (_, dlhy, kratky, iny) =>
    dlhy !== undefined || kratky !== undefined ? String.fromCodePoint(parseInt(dlhy ?? kratky, 16)) : SPAT[iny],
  )
}

// The refusal of a typed text that `citajViditelnyNazov` can't read, naming the piece.
export function textNejasnehoZnaku(text) {
  const kus = nejasnaZnacka(text) ?? '\\'
  const co = kus === '\\' ? 'za ktorým nenasleduje značka' : 'čo nie je značka žiadneho znaku'
  return `V „${text}“ je „${kus}“, ${co}, akou Tarvenida kreslí názvy (\\\\, \\n, \\t, \\u200B…) — nehádam, čo tým myslíš. Samotné „\\“ napíš ako „\\\\“.`
}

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
