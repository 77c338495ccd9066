// The window's one connection: its id, its login and the security of the link, and what
// the back end's `spojenie` events do with them. Connecting itself is the profiles' part.
import { ref, shallowRef } from 'vue'

export function vytvorSpojenie({ zapisDoDennika, ukazOznam }) {
  const idSpojenia = ref(null)
  // {protokol, host, port, pouzivatel, profilId, heslo}; exists exactly while idSpojenia does
  const aktualnePrihlasenie = shallowRef(null)
  // {uroven, popis, detail} as `pripoj` answered
  const zabezpecenie = shallowRef(null)
  const bezpecnostOtvorena = ref(false)

  // Takes over a connection `pripoj` opened: its answer and the login it was given.
  function prevezmiSpojenie(odpoved, prihlasenie) {
    idSpojenia.value = odpoved.id
    zabezpecenie.value = odpoved.zabezpecenie ?? null
    aktualnePrihlasenie.value = { ...prihlasenie, port: Number(prihlasenie.port) }
  }

  function zabudniSpojenie() {
    idSpojenia.value = null
    aktualnePrihlasenie.value = null
    zabezpecenie.value = null
    bezpecnostOtvorena.value = false
  }

  // Status changes of any connection: the Claude tools' own ones are only logged.
  function priZmeneSpojenia({ id, stav, sprava }) {
    const nasa = idSpojenia.value != null && id === idSpojenia.value
    zapisDoDennika(nasa ? sprava : `Claude: ${sprava}`)
    if (!nasa) return
    if (stav === 'obnovujem') ukazOznam('Spojenie sa prerušilo — pripájam znova…')
    else if (stav === 'zlyhalo') ukazOznam(sprava)
  }

  return {
    idSpojenia,
    aktualnePrihlasenie,
    zabezpecenie,
    bezpecnostOtvorena,
    prevezmiSpojenie,
    zabudniSpojenie,
    priZmeneSpojenia,
  }
}
