// The runner: tasks one after another through the back end's `nahraj` and `stiahni`, a file
// resumed from what already arrived, a lost connection stopping the whole queue until
// "Pokračovať", and the header's buttons that steer it.
//
// Every task belongs to the login it was queued under and runs only while the window is
// connected with that same login: after connecting elsewhere the old tasks wait and never
// go to the new server.
import { BEZI, CAKA, CHYBA, HOTOVO, PRESKOCENE, ZASTAVENE, caka, druhChyby, formatTrvania } from '../../pomocky/fronta.js'
import { jeZamknutySubor } from '../../druhChyby.js'
import { viditelnyNazov, viditelnyTextSNazvami } from '../../pomocky/znaky.js'

export function vytvorBeh(j) {
  const {
    invoke,
    zapis,
    zmena,
    ukazOznam,
    formatVelkosti,
    jeStrataSpojenia,
    jeOdmietnutieZamkom,
    nazovZariadenia,
    hostAktualny,
    hostUlohy,
    riadokUlohy,
    zobrazCiel,
    aktualne,
    spojeniePre,
    vypisDennik,
    zverejniNaSnimke,
    panely,
    teraz,
  } = j
  let dalsieId = 1

  function zaradUlohy(nove) {
    for (const u of nove) {
      u.id = dalsieId++
      j.ulohy.push(u)
    }
    const suborove = nove.filter((u) => !u.priecinok)
    if (suborove.length) {
      const bajty = suborove.reduce((s, u) => s + u.velkost, 0)
      const smer =
        nove[0].smer === 'hore'
          ? `${nazovZariadenia()} → ${hostAktualny()}`
          : `${hostAktualny()} → ${nazovZariadenia()}`
      zapis(`Zaradené: ${suborove.length} súborov, ${formatVelkosti(bajty)} (${smer})`)
    }
    zmena()
    spustiFrontu()
  }

  // The resume offset of a task that ran before (`hotovo` above 0): what the target holds,
  // trusted only when it is not larger than the source, as listed when queued and as it is now.
  async function odkial(u, id) {
    // A missing file counts as empty; a size the lost connection kept from us does not — the
    // task stops where it was instead of starting the file again from the beginning.
    const velkost = (prikaz, argumenty) =>
      invoke(prikaz, argumenty).then(
        (v) => Number(v) || 0,
        (e) => {
          if (jeStrataSpojenia(e)) throw e
          return 0
        },
      )
    let ciel = 0
    let zdroj = u.velkost
    if (u.smer === 'dole') {
      ciel = await velkost('lokal_velkost', { cesta: u.ciel })
      if (ciel > 0) zdroj = await velkost('vzdialene_velkost', { id, cesta: u.zdroj })
    } else {
      ciel = await velkost('vzdialene_velkost', { id, cesta: u.ciel })
      if (ciel > 0) zdroj = await velkost('lokal_velkost', { cesta: u.zdroj })
    }
    return ciel > Math.min(u.velkost, zdroj) ? 0 : ciel
  }

  function dalsia() {
    for (const u of j.ulohy) if (caka(u) && spojeniePre(u) != null) return u
    return null
  }

  async function spustiFrontu() {
    if (j.bezi) return
    j.bezi = true
    j.zastavit = false
    zmena()
    try {
      while (!j.zastavit) {
        if (aktualne()?.id == null) {
          j.zastavit = true
          break
        }
        const u = dalsia()
        if (!u) {
          const cudzia = j.ulohy.find(caka)
          if (cudzia)
            zapis(
              `Úlohy vo fronte patria k spojeniu ${hostUlohy(cudzia)} — pripoj sa k nemu a daj „Pokračovať“.`,
            )
          break
        }
        await spustiUlohu(u, spojeniePre(u))
      }
    } finally {
      j.bezi = false
      j.beziaca = null
      // The end is written and drawn at once, not after the spacing.
      vypisDennik()
      zverejniNaSnimke()
    }
    try {
      await panely?.nacitajLokalnyZoznam?.()
      await panely?.nacitajVzdialenyZoznam?.()
    } catch {
      // The panes report their own failures.
    }
  }

  async function spustiUlohu(u, id) {
    u.stav = BEZI
    u.sprava = ''
    j.beziaca = u
    zmena(u)
    const zaciatok = teraz()
    j.rychlost.vynuluj(u.hotovo)
    if (u.priecinok) {
      try {
        if (u.smer === 'hore') {
          try {
            await invoke('vzdialene_novy_priecinok', { id, cesta: u.ciel })
          } catch (e) {
            if (jeStrataSpojenia(e) && !jeOdmietnutieZamkom(e)) throw e
          }
        } else await invoke('lokal_novy_priecinok', { cesta: u.ciel })
        u.stav = HOTOVO
        j.uspechAkcie()
        zapis(`Priečinok: ${zobrazCiel(u)}`)
      } catch (e) {
        zlyhanie(u, e)
      }
      j.beziaca = null
      zmena(u)
      return
    }
    try {
      // A task that never ran goes to the back end at once: the page's drawing of the queue
      // waits for the transfer, never the transfer for the drawing.
      const od = u.hotovo > 0 ? await odkial(u, id) : 0
      if (od > 0) zapis(`Pokračujem od ${formatVelkosti(od)}: ${viditelnyNazov(u.ciel)}`)
      // hotovo keeps its value until the first progress event: a command that fails before
      // moving a byte (the size query lost the connection too, say) must not cost the resume.
      j.rychlost.vynuluj(od)
      // The answer is the position the file reached, which is what the log reports: the
      // listed size is only what the file had when it was queued.
      const presunute =
        u.smer === 'hore'
          ? await invoke('nahraj', { id, lokalna: u.zdroj, vzdialena: u.ciel, celkom: u.velkost, od })
          : await invoke('stiahni', { id, vzdialena: u.zdroj, lokalna: u.ciel, celkom: u.velkost, od })
      u.hotovo = u.velkost
      u.stav = HOTOVO
      j.uspechAkcie()
      const koniec = teraz()
      j.subory.dokonceny(koniec)
      zapis(
        `${u.smer === 'hore' ? 'Nahrané' : 'Stiahnuté'} ${formatVelkosti(presunute)} za ${formatTrvania(koniec - zaciatok)}: ${riadokUlohy(u)}`,
      )
    } catch (e) {
      zlyhanie(u, e)
    }
    j.beziaca = null
    zmena(u)
  }

  function zlyhanie(u, e) {
    u.sprava = String(e)
    const text = viditelnyTextSNazvami(u.sprava, [u.zdroj, u.ciel])
    switch (druhChyby(e, { jeOdmietnutieZamkom, jeStrataSpojenia })) {
      case 'zamok':
        u.stav = PRESKOCENE
        u.sprava = jeZamknutySubor(e) ? 'preskočené – zamknutý súbor' : 'preskočené – zamknutý priečinok'
        zapis(`Preskočené – ${text}: ${riadokUlohy(u)}`)
        break
      case 'strata':
        u.stav = ZASTAVENE
        zapis(
          `Spojenie vypadlo pri ${riadokUlohy(u)} (${formatVelkosti(u.hotovo)} z ${formatVelkosti(u.velkost)}) — fronta zastavená, „Pokračovať“ ju rozbehne odkiaľ skončila. ${text}`,
        )
        ukazOznam('Spojenie sa prerušilo — fronta stojí, „Pokračovať“ ju rozbehne')
        j.zastavit = true
        break
      default:
        u.stav = CHYBA
        zapis(`Chyba: ${riadokUlohy(u)} — ${text}`, 'chyba')
    }
  }

  // Progress of the running transfer. The label tells which transfer an event belongs to,
  // so a late event of the previous file cannot move the next one.
  function naPrenos(payload) {
    const u = j.beziaca
    if (!u || u.priecinok || !payload) return
    const stitok = (u.smer === 'hore' ? '↑ ' : '↓ ') + u.zdroj
    if (payload.prenos !== undefined && payload.prenos !== stitok) return
    const v = Number(payload.hotovo)
    if (!Number.isFinite(v)) return
    u.hotovo = v
    j.rychlost.pridaj(v, teraz())
    zmena(u)
  }

  function zastav() {
    if (j.bezi) j.zastavit = true
  }

  function zopakujChybne() {
    for (const u of j.ulohy)
      if (u.stav === CHYBA) {
        u.stav = CAKA
        u.sprava = ''
        zmena(u)
      }
    spustiFrontu()
  }

  function vycistiHotove() {
    j.ulohy = j.ulohy.filter((u) => u.stav === BEZI || caka(u))
    for (const id of j.kopie.keys()) if (!j.ulohy.some((u) => u.id === id)) j.kopie.delete(id)
    zmena()
  }

  function odstran(id) {
    const i = j.ulohy.findIndex((u) => u.id === id)
    if (i < 0 || j.ulohy[i].stav === BEZI) return
    j.ulohy.splice(i, 1)
    j.kopie.delete(id)
    zmena()
  }

  return { zaradUlohy, spustiFrontu, naPrenos, zastav, zopakujChybne, vycistiHotove, odstran }
}
