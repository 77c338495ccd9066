// The one confirmation or prompt on screen.
import { ref, shallowRef } from 'vue'

let poradie = 0

export function vytvorDialog() {
  // {nadpis, text, tlacidlo, nebezpecne, vstup?, tajne, resolve} or null
  const poziadavka = shallowRef(null)
  const vstup = ref('') // the prompt's text as edited

  function ukaz(p) {
    // A request still open is answered as cancelled: only one exists at a time.
    poziadavka.value?.resolve(poziadavka.value.vstup === undefined ? false : null)
    vstup.value = p.vstup ?? ''
    return new Promise((resolve) => {
      poziadavka.value = { ...p, resolve, id: ++poradie }
    })
  }

  const potvrd = (nadpis, text, tlacidlo = 'Zmazať', nebezpecne = true) =>
    ukaz({ nadpis, text, tlacidlo, nebezpecne, tajne: false })

  const opytaj = (nadpis, text, vstup = '', tlacidlo = 'Potvrdiť', tajne = false) =>
    ukaz({ nadpis, text, vstup, tlacidlo, nebezpecne: false, tajne })

  function potvrdDialog() {
    const p = poziadavka.value
    if (!p) return
    poziadavka.value = null
    p.resolve(p.vstup === undefined ? true : vstup.value)
  }

  function zrusDialog() {
    const p = poziadavka.value
    if (!p) return
    poziadavka.value = null
    p.resolve(p.vstup === undefined ? false : null)
  }

  return { poziadavka, vstup, potvrd, opytaj, potvrdDialog, zrusDialog }
}
