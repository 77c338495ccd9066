// Planning: a choice of rows, a drop from the file manager or a list of paths becomes one
// task per file and per folder to create, a folder walked first.
import { TEXT_NEPRESNEHO, jeNepresny, poslednaZlozka, pustenaCesta, spojLokalne, spojVzdialene } from '../../pomocky/cesty.js'
import { jeBezpecnyNazov, jeBezpecnyRel, oddelovacLokalny } from '../../pomocky/fronta.js'
import { viditelnyNazov, viditelnyTextSNazvami } from '../../pomocky/znaky.js'

export function vytvorPlanovanie(j, { pridajDoFronty }) {
  const { invoke, zapis, formatVelkosti, lokalne, hostAktualny, aktualne, novaUloha, zamky, panely, nastavChybu } = j
  // Tasks for one local path: a file, or a folder with everything below it.
  // The folder's own task, then one per entry of its tree, with the count and bytes of its files.
  function ulohyStromu(smer, strom, zdroj, ciel, spojZdroj, spojCiel) {
    const von = [novaUloha(smer, zdroj, ciel, 0, true)]
    let pocet = 0
    let bajty = 0
    for (const p of strom) {
      // A link, a pipe, a socket or a device is listed by the walk as what it is: never sent.
      if (p.druh) {
        const cesta = spojZdroj(zdroj, p.rel)
        zapis(`Preskočené – ${p.druh}: ${smer === 'hore' ? lokalne(cesta) : `${hostAktualny()}: ${viditelnyNazov(cesta)}`}`)
        continue
      }
      von.push(novaUloha(smer, spojZdroj(zdroj, p.rel), spojCiel(ciel, p.rel), p.velkost, p.priecinok))
      if (!p.priecinok) {
        pocet++
        bajty += p.velkost || 0
      }
    }
    return { von, pocet, bajty }
  }

  async function ulohyNahravania(zdroj, ciel, nazov, priecinok, velkost, sRiadkom) {
    if (!priecinok) return [novaUloha('hore', zdroj, ciel, velkost, false)]
    let strom
    try {
      strom = await invoke('lokal_strom', { cesta: zdroj })
    } catch (e) {
      zapis(`Priečinok ${viditelnyNazov(nazov)} sa nedal načítať: ${viditelnyTextSNazvami(String(e), [zdroj])}`)
      return []
    }
    const { von, pocet, bajty } = ulohyStromu('hore', strom, zdroj, ciel, spojLokalne, spojVzdialene)
    if (sRiadkom)
      zapis(
        `Do fronty: priečinok ${viditelnyNazov(nazov)} (${pocet} súborov, ${formatVelkosti(bajty)}) — ${lokalne(zdroj)} → ${hostAktualny()}: ${viditelnyNazov(ciel)}`,
      )
    return von
  }

  // Tasks for one remote entry. Names from the server become local path components only
  // when none of them can lead outside the chosen folder.
  async function ulohyStahovania(zdroj, cielovyPriecinok, nazov, priecinok, velkost, sRiadkom) {
    const sep = oddelovacLokalny(cielovyPriecinok)
    if (!jeBezpecnyNazov(nazov, sep)) {
      zapis(`${viditelnyNazov(zdroj)}: server poslal neplatný názov položky „${viditelnyNazov(nazov)}“ — preskočené`)
      return []
    }
    const ciel = spojLokalne(cielovyPriecinok, nazov)
    if (!priecinok) return [novaUloha('dole', zdroj, ciel, velkost, false)]
    let strom
    try {
      strom = await invoke('vzdialene_strom', { id: aktualne()?.id, cesta: zdroj })
      const zly = strom.find((p) => !jeBezpecnyRel(p.rel, sep))
      if (zly) throw `server poslal neplatný názov položky „${viditelnyNazov(zly.rel)}“ — ďalej nejdem`
    } catch (e) {
      zapis(`Priečinok ${viditelnyNazov(nazov)} sa nedal načítať: ${viditelnyTextSNazvami(String(e), [zdroj])}`)
      return []
    }
    const { von, pocet, bajty } = ulohyStromu('dole', strom, zdroj, ciel, spojVzdialene, spojLokalne)
    if (sRiadkom)
      zapis(
        `Do fronty: priečinok ${viditelnyNazov(nazov)} (${pocet} súborov, ${formatVelkosti(bajty)}) — ${hostAktualny()}: ${viditelnyNazov(zdroj)} → ${lokalne(ciel)}`,
      )
    return von
  }

  const odmietni = async (panel, cesta, akcia) => (zamky?.odmietni ? await zamky.odmietni(panel, cesta, akcia) : false)

  // Uploads of local entries into a remote folder. An entry is a path, or {cesta, nazov,
  // priecinok, velkost} as a listing gives it (a path alone is looked up with lokal_info).
  async function pridajNahravanie(polozky, cielovyPriecinok, { zoSpravcuSuborov = false } = {}) {
    if (aktualne()?.id == null) {
      if (zoSpravcuSuborov) zapis('Najprv sa pripoj — súbory zo správcu súborov idú rovno na server.')
      return
    }
    const akcia = zoSpravcuSuborov ? 'Nahrať zo správcu súborov na server' : 'Nahrať na server'
    if (await odmietni('vzdialena', cielovyPriecinok, akcia)) return
    const vsetky = []
    for (const p of polozky) {
      let info = typeof p === 'string' ? { cesta: p } : p
      if (info.priecinok === undefined || (!info.priecinok && info.velkost === undefined)) {
        try {
          const i = await invoke('lokal_info', { cesta: info.cesta })
          info = { ...info, nazov: info.nazov ?? i.nazov, priecinok: i.priecinok, velkost: i.velkost, odkaz: i.odkaz }
        } catch (e) {
          zapis(`${viditelnyNazov(info.cesta)}: ${viditelnyTextSNazvami(String(e), [info.cesta])}`)
          continue
        }
      }
      // A local link is never followed: what it leads to was not chosen by its name.
      if (info.odkaz) {
        zapis(`Preskočené – symbolický odkaz: ${lokalne(info.cesta)}`)
        continue
      }
      const nazov = info.nazov ?? poslednaZlozka(info.cesta)
      const ciel = spojVzdialene(cielovyPriecinok, nazov)
      vsetky.push(...(await ulohyNahravania(info.cesta, ciel, nazov, info.priecinok, info.velkost, !zoSpravcuSuborov)))
    }
    await pridajDoFronty(vsetky)
  }

  // Downloads of remote entries {cesta, nazov, priecinok, velkost} into a local folder.
  async function pridajStahovanie(polozky, cielovyPriecinok) {
    if (aktualne()?.id == null) return
    if (await odmietni('lokalna', cielovyPriecinok, 'Stiahnuť do tohto priečinka')) return
    const vsetky = []
    for (const p of polozky) {
      const nazov = p.nazov ?? poslednaZlozka(p.cesta)
      vsetky.push(...(await ulohyStahovania(p.cesta, cielovyPriecinok, nazov, !!p.priecinok, p.velkost, true)))
    }
    await pridajDoFronty(vsetky)
  }

  // Entries of the source pane's folder by name: `hore` from the local pane to the remote
  // pane's folder, `dole` the other way.
  async function zaradDoFronty(smer, mena) {
    if (aktualne()?.id == null || !panely) return
    const lok = panely.lokalna
    const vzd = panely.vzdialena
    if (panely.jeZoznamKorenov?.()) {
      nastavChybu('Vľavo najprv otvor priečinok — zoznam povolených priečinkov nie je miesto na súbory.')
      return
    }
    if (mena.some(jeNepresny)) {
      nastavChybu(TEXT_NEPRESNEHO)
      return
    }
    const zdrojovy = smer === 'hore' ? lok : vzd
    const polozky = []
    for (const meno of mena) {
      const p = zdrojovy.polozky.find((x) => x.nazov === meno)
      if (!p) continue
      const cesta = smer === 'hore' ? spojLokalne(lok.cesta, meno) : spojVzdialene(vzd.cesta, meno)
      polozky.push({ cesta, nazov: meno, priecinok: p.priecinok, velkost: p.velkost, odkaz: p.odkaz })
    }
    if (smer === 'hore') await pridajNahravanie(polozky, vzd.cesta)
    else await pridajStahovanie(polozky, lok.cesta)
  }

  // Paths dropped from the desktop's file manager: always an upload into the remote pane.
  async function nahrajZoSpravcuSuborov(cesty) {
    const ciel = panely?.vzdialena?.cesta ?? '/'
    const platne = []
    for (const c of cesty) {
      const n = pustenaCesta(c)
      if (n) platne.push(n)
      else zapis(`${viditelnyNazov(c)}: pustená cesta musí byť celá, bez „.“ a „..“ — preskočené`)
    }
    await pridajNahravanie(platne, ciel, { zoSpravcuSuborov: true })
  }

  return { pridajNahravanie, pridajStahovanie, zaradDoFronty, nahrajZoSpravcuSuborov }
}
