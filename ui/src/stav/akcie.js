// Actions started from a pane that change files. Only creating a folder lives here so far.
import { invoke } from '../shell.js'
import { spojLokalne, spojVzdialene } from '../pomocky/cesty.js'

export function vytvorAkcie({ panely, zamky, opytaj, chybaHlasenie, idSpojenia }) {
  async function novyPriecinok(strana) {
    const cesta = panely.panely[strana].cesta
    if (await zamky.odmietniPreZamok(strana, cesta, 'Nový priečinok')) return
    const nazov = await opytaj('Nový priečinok', 'Názov priečinka:', '', 'Vytvoriť')
    if (!nazov) return
    try {
      if (strana === 'lokalna') await invoke('lokal_novy_priecinok', { cesta: spojLokalne(cesta, nazov) })
      else await invoke('vzdialene_novy_priecinok', { id: idSpojenia.value, cesta: spojVzdialene(cesta, nazov) })
    } catch (e) {
      chybaHlasenie.value = String(e)
      return
    }
    await (strana === 'lokalna' ? panely.nacitajLokalnyZoznam() : panely.nacitajVzdialenyZoznam())
  }

  return { novyPriecinok }
}
