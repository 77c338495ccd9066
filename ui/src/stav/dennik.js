// The session log, the error banner and the toast.
import { ref, shallowRef, watch } from 'vue'
import { casDennika } from '../pomocky/format.js'
import { viditelnyNazov, viditelnyTextSNazvami } from '../pomocky/znaky.js'

export const NAJVIAC_RIADKOV = 2000
export const TRVANIE_OZNAMU = 4000

export function vytvorDennik({ schranka = () => globalThis.navigator?.clipboard } = {}) {
  // Newest first; replaced whole on each line (a reactive array unshifted line by line is
  // quadratic at 2,000 lines).
  const riadky = shallowRef([])
  // Each line's level, in the same order: 'chyba' for a failure, else 'info'. Said by the
  // code that writes the line, never read from its words (a file named Chyba.txt uploads fine).
  const urovne = shallowRef([])
  // Lines written so far, cleared ones included: the newest line's key. Keys counted from the
  // end of a full log would move to other lines with each new one and redraw all 2,000.
  const zapisanych = ref(0)
  const chybaHlasenie = ref('')
  const oznam = ref('')
  let casovacOznamu = null

  const nove = (prvy, stare) => [prvy, ...(stare.length >= NAJVIAC_RIADKOV ? stare.slice(0, NAJVIAC_RIADKOV - 1) : stare)]

  function zapisDoDennika(text, uroven = 'info') {
    urovne.value = nove(uroven === 'chyba' ? 'chyba' : 'info', urovne.value)
    riadky.value = nove(`${casDennika()}  ${text}`, riadky.value)
    zapisanych.value++
  }

  // Assigning the same text again while it is shown logs nothing.
  watch(chybaHlasenie, (text) => {
    if (text) zapisDoDennika(`Chyba: ${text}`, 'chyba')
  })

  // A store the back end could not parse and set aside: the banner (and so the log) names
  // the file kept.
  function priOdlozenomUlozisku(udalost) {
    if (typeof udalost?.sprava === 'string' && udalost.sprava) chybaHlasenie.value = udalost.sprava
  }

  // A failed action: the banner and its log line say what was done, where (one path, or the
  // old and the new one), and why it failed. The paths are drawn as names, in the back end's
  // text too, which names them as they are.
  function chybaAkcie(akcia, cesty, text) {
    const c = [cesty].flat()
    chybaHlasenie.value = `${akcia} ${c.map(viditelnyNazov).join(' → ')}: ${viditelnyTextSNazvami(text, c)}`
  }

  // Any action that succeeded: a banner about an earlier failure would no longer be true.
  function uspechAkcie() {
    chybaHlasenie.value = ''
  }

  function ukazOznam(text) {
    oznam.value = text
    clearTimeout(casovacOznamu)
    casovacOznamu = setTimeout(() => {
      oznam.value = ''
      casovacOznamu = null
    }, TRVANIE_OZNAMU)
  }

  async function kopirujDennik() {
    try {
      await schranka().writeText([...riadky.value].reverse().join('\n'))
      zapisDoDennika('Denník skopírovaný do schránky')
    } catch (e) {
      zapisDoDennika(`Kopírovanie zlyhalo: ${e}`, 'chyba')
    }
  }

  function vycistiDennik() {
    riadky.value = []
    urovne.value = []
  }

  function zastav() {
    clearTimeout(casovacOznamu)
  }

  return {
    riadky,
    urovne,
    zapisanych,
    chybaHlasenie,
    oznam,
    zapisDoDennika,
    priOdlozenomUlozisku,
    chybaAkcie,
    uspechAkcie,
    ukazOznam,
    kopirujDennik,
    vycistiDennik,
    zastav,
  }
}
