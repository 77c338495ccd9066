// The session log, the error banner and the toast.
import { ref, shallowRef, watch } from 'vue'
import { casDennika } from '../pomocky/format.js'

export const NAJVIAC_RIADKOV = 2000
export const TRVANIE_OZNAMU = 4000

export function vytvorDennik({ schranka = () => globalThis.navigator?.clipboard } = {}) {
  // Newest first; replaced whole on each line (a reactive array unshifted line by line is
  // quadratic at 2,000 lines).
  const riadky = shallowRef([])
  const chybaHlasenie = ref('')
  const oznam = ref('')
  let casovacOznamu = null

  function zapisDoDennika(text) {
    const stare = riadky.value
    riadky.value = [`${casDennika()}  ${text}`, ...(stare.length >= NAJVIAC_RIADKOV ? stare.slice(0, NAJVIAC_RIADKOV - 1) : stare)]
  }

  // Assigning the same text again while it is shown logs nothing.
  watch(chybaHlasenie, (text) => {
    if (text) zapisDoDennika(`Chyba: ${text}`)
  })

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
      zapisDoDennika(`Kopírovanie zlyhalo: ${e}`)
    }
  }

  function vycistiDennik() {
    riadky.value = []
  }

  function zastav() {
    clearTimeout(casovacOznamu)
  }

  return { riadky, chybaHlasenie, oznam, zapisDoDennika, ukazOznam, kopirujDennik, vycistiDennik, zastav }
}
