// What the queue's header shows: counts, what is left, speed, remaining time and the
// overall progress.
import { computed } from 'vue'
import { celkovePercento, klucPrihlasenia, odhadSekund, suhrn, textZostava } from '../../pomocky/fronta.js'

export function vytvorOdhad(j) {
  const { formatVelkosti, teraz, aktualne } = j
  const hlavicka = computed(() => {
    j.verzia.value
    const s = suhrn(j.ulohy)
    const t = teraz()
    const sekundy = j.bezi
      ? odhadSekund({
          zostavaBajtov: s.zostavaBajtov,
          rychlost: j.rychlost.rychlost,
          zostavaSuborov: s.zostavaSuborov,
          subory: j.subory,
          teraz: t,
        })
      : 0
    let text = `${s.caka} čaká · ${s.hotovo} hotovo`
    if (s.preskocene) text += ` · ${s.preskocene} preskočené (zamknuté)`
    if (s.chyby) text += ` · ${s.chyby} chýb`
    if (s.zostavaBajtov > 0) text += ` · zostáva ${formatVelkosti(s.zostavaBajtov)}`
    if (j.bezi) {
      text += ` · ${s.zostavaSuborov} súborov`
      if (j.rychlost.rychlost > 0) text += ` · ${formatVelkosti(j.rychlost.rychlost)}/s`
    }
    const percento = celkovePercento(j.ulohy)
    return {
      text,
      zostava: j.bezi ? textZostava(sekundy) : '',
      pocty: s,
      percento,
      // Drawn as finished only with nothing waiting, running or stopped.
      hotova: percento === 100 && !j.bezi && s.caka === 0,
      prazdna: j.ulohy.length === 0,
    }
  })

  // Tasks of another login than the window's wait for it; their rows say so.
  const aktualnyKluc = computed(() => {
    j.verzia.value
    return klucPrihlasenia(aktualne()?.prihlasenie)
  })

  return { hlavicka, aktualnyKluc }
}
