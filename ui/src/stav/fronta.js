// The transfer queue: every download and upload of the window, one file at a time through
// the back end's `nahraj` and `stiahni`. Folders are expanded into tasks here, targets under
// locks are dropped, existing targets are asked about, a file is resumed from what already
// arrived, and a lost connection stops the whole queue until "Pokračovať".
//
// Tasks are plain objects, not reactive: a queue of thousands of files with progress events
// at full rate would otherwise re-render on every change. Every change bumps the task's
// `rev` and asks for one redraw, which publishes counts, the shown rows (copied only when
// their task changed) and the live progress. While the queue runs, redraws and the per-file
// log lines are spaced `odstupZverejnenia` apart: a folder of small files finishes a file
// every few milliseconds, and drawing the page for each one cost far more than moving it.
//
// Every task belongs to the login it was queued under and runs only while the window is
// connected with that same login: after connecting elsewhere the old tasks wait and never
// go to the new server.
import { computed, ref, shallowRef } from 'vue'
import { poslednaZlozka, pustenaCesta, spojLokalne, spojVzdialene } from '../pomocky/cesty.js'
import { formatVelkosti as predvolenyFormat, jeStrataSpojenia as predvolenaStrata } from '../pomocky/format.js'
import {
  BEZI,
  CAKA,
  CHYBA,
  HOTOVO,
  OdhadRychlosti,
  OdhadSuborov,
  PRESKOCENE,
  ZASTAVENE,
  caka,
  celkovePercento,
  druhChyby,
  formatTrvania,
  jeBezpecnyNazov,
  jeBezpecnyRel,
  klucPrihlasenia,
  odhadSekund,
  oddelovacLokalny,
  oznamZamknutych,
  rozdelCiel,
  suhrn,
  textZamknutychPreskocenych,
  textZostava,
  zobrazeneUlohy,
} from '../pomocky/fronta.js'

const predvolenySnimok = (f) =>
  typeof globalThis.requestAnimationFrame === 'function' && !globalThis.document?.hidden
    ? globalThis.requestAnimationFrame(f)
    : setTimeout(f, 16)

export function vytvorFrontu(z) {
  const invoke = z.invoke
  // The window's connection: {id, prihlasenie} or nothing.
  const spojenie = z.spojenie
  const zapisDoDennika = z.zapisDoDennika ?? (() => {})
  const ukazOznam = z.ukazOznam ?? (() => {})
  const nastavChybu = z.nastavChybu ?? (() => {})
  const nazovZariadenia = z.nazovZariadenia ?? (() => 'Linux')
  const formatVelkosti = z.formatVelkosti ?? predvolenyFormat
  const jeStrataSpojenia = z.jeStrataSpojenia ?? predvolenaStrata
  const jeOdmietnutieZamkom = z.jeOdmietnutieZamkom ?? ((t) => String(t ?? '').startsWith('Zamknut'))
  // Locks (optional): roztried(tasks, scope {host}, null for the local side) ->
  // {ostava, preskocene: [{uloha, zamok}]},
  // popisKluca(key), odmietni(pane, path, action) -> Promise<boolean refused>.
  const zamky = z.zamky ?? null
  // Panes (optional): lokalna/vzdialena {cesta, polozky}, the reloads and the sandbox test.
  const panely = z.panely ?? null
  const teraz = z.teraz ?? (() => performance.now())
  const naSnimku = z.naSnimku ?? predvolenySnimok
  const odstupZverejnenia = z.odstupZverejnenia ?? 150
  const poOdstupe = z.poOdstupe ?? ((f, ms) => setTimeout(f, ms))

  // ------------------------------------------------------------ state
  let ulohy = []
  let dalsieId = 1
  let bezi = false
  let zastavit = false
  let beziaca = null
  let zmenene = false
  let snimkaNaplanovana = false
  let posledneZverejnenie = -Infinity
  // Log lines of the running queue, written with the next redraw.
  let riadkyDennika = []
  const rychlost = new OdhadRychlosti()
  const subory = new OdhadSuborov()
  let cakajucaDavka = null

  const verzia = ref(0)
  const aktivna = ref(false)
  const pravidloPrepisu = ref('pytat')
  const konflikty = shallowRef([])
  const zapamatat = ref(false)
  const rychlostBps = ref(0)
  const zoznam = shallowRef([])
  const poznamka = ref('')

  const kopie = new Map()
  function kopia(u) {
    const k = kopie.get(u.id)
    if (k && k.rev === u.rev) return k
    const nova = { ...u }
    kopie.set(u.id, nova)
    return nova
  }

  function vypisDennik() {
    if (!riadkyDennika.length) return
    const r = riadkyDennika
    riadkyDennika = []
    for (const t of r) zapisDoDennika(t)
  }

  // The queue's own log lines: at once while it stands, with the next redraw while it runs.
  function zapis(text) {
    if (!bezi) {
      vypisDennik()
      zapisDoDennika(text)
      return
    }
    riadkyDennika.push(text)
    zmena()
  }

  function zverejni() {
    snimkaNaplanovana = false
    vypisDennik()
    if (!zmenene) return
    posledneZverejnenie = teraz()
    zmenene = false
    const { ulohy: shown, poznamka: p } = zobrazeneUlohy(ulohy)
    zoznam.value = shown.map(kopia)
    poznamka.value = p
    rychlostBps.value = rychlost.rychlost
    aktivna.value = bezi
    verzia.value++
  }

  function zmena(u) {
    if (u) u.rev++
    zmenene = true
    if (!snimkaNaplanovana) {
      snimkaNaplanovana = true
      const cakat = bezi ? posledneZverejnenie + odstupZverejnenia - teraz() : 0
      if (cakat > 0) poOdstupe(() => naSnimku(zverejni), cakat)
      else naSnimku(zverejni)
    }
  }

  // For tests and for callers that must see the state at once.
  function hned() {
    zmenene = true
    zverejni()
  }

  // ------------------------------------------------------------ texts of a task
  const aktualne = () => spojenie() ?? null
  const hostAktualny = () => aktualne()?.prihlasenie?.host || 'server'
  const hostUlohy = (u) => u.host || 'server'
  const lokalne = (cesta) => `${nazovZariadenia()}: ${cesta}`
  function riadokUlohy(u) {
    return u.smer === 'hore'
      ? `${lokalne(u.zdroj)}  →  ${hostUlohy(u)}: ${u.ciel}`
      : `${hostUlohy(u)}: ${u.zdroj}  →  ${lokalne(u.ciel)}`
  }
  const zobrazZdroj = (u) => (u.smer === 'hore' ? lokalne(u.zdroj) : `${hostUlohy(u)}: ${u.zdroj}`)
  const zobrazCiel = (u) => (u.smer === 'hore' ? `${hostUlohy(u)}: ${u.ciel}` : lokalne(u.ciel))

  function novaUloha(smer, zdroj, ciel, velkost, priecinok) {
    const s = aktualne()
    return {
      id: 0,
      smer,
      zdroj,
      ciel,
      velkost: priecinok ? 0 : Number(velkost) || 0,
      hotovo: 0,
      stav: CAKA,
      priecinok: !!priecinok,
      sprava: '',
      prihlasenie: klucPrihlasenia(s?.prihlasenie),
      host: s?.prihlasenie?.host || '',
      rev: 0,
    }
  }

  // The connection a task may run on now: the window's, when its login is the task's.
  function spojeniePre(u) {
    const s = aktualne()
    if (s?.id == null) return null
    return klucPrihlasenia(s.prihlasenie) === u.prihlasenie ? s.id : null
  }

  // ------------------------------------------------------------ expanding a choice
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
        zapis(`Preskočené – ${p.druh}: ${smer === 'hore' ? lokalne(cesta) : `${hostAktualny()}: ${cesta}`}`)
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
      zapis(`Priečinok ${nazov} sa nedal načítať: ${e}`)
      return []
    }
    const { von, pocet, bajty } = ulohyStromu('hore', strom, zdroj, ciel, spojLokalne, spojVzdialene)
    if (sRiadkom)
      zapis(
        `Do fronty: priečinok ${nazov} (${pocet} súborov, ${formatVelkosti(bajty)}) — ${lokalne(zdroj)} → ${hostAktualny()}: ${ciel}`,
      )
    return von
  }

  // Tasks for one remote entry. Names from the server become local path components only
  // when none of them can lead outside the chosen folder.
  async function ulohyStahovania(zdroj, cielovyPriecinok, nazov, priecinok, velkost, sRiadkom) {
    const sep = oddelovacLokalny(cielovyPriecinok)
    if (!jeBezpecnyNazov(nazov, sep)) {
      zapis(`${zdroj}: server poslal neplatný názov položky „${nazov}“ — preskočené`)
      return []
    }
    const ciel = spojLokalne(cielovyPriecinok, nazov)
    if (!priecinok) return [novaUloha('dole', zdroj, ciel, velkost, false)]
    let strom
    try {
      strom = await invoke('vzdialene_strom', { id: aktualne()?.id, cesta: zdroj })
      const zly = strom.find((p) => !jeBezpecnyRel(p.rel, sep))
      if (zly) throw `server poslal neplatný názov položky „${zly.rel}“ — ďalej nejdem`
    } catch (e) {
      zapis(`Priečinok ${nazov} sa nedal načítať: ${e}`)
      return []
    }
    const { von, pocet, bajty } = ulohyStromu('dole', strom, zdroj, ciel, spojVzdialene, spojLokalne)
    if (sRiadkom)
      zapis(
        `Do fronty: priečinok ${nazov} (${pocet} súborov, ${formatVelkosti(bajty)}) — ${hostAktualny()}: ${zdroj} → ${lokalne(ciel)}`,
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
          zapis(`${info.cesta}: ${e}`)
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
      else zapis(`${c}: pustená cesta musí byť celá, bez „.“ a „..“ — preskočené`)
    }
    await pridajNahravanie(platne, ciel, { zoSpravcuSuborov: true })
  }

  // ------------------------------------------------------------ locks, conflicts
  async function pridajDoFronty(davka) {
    let ostava = davka
    if (zamky?.roztried && davka.length) {
      const hore = davka.filter((u) => u.smer === 'hore')
      const dole = davka.filter((u) => u.smer === 'dole')
      const preskocene = []
      ostava = []
      for (const [cast, rozsah] of [
        [hore, { host: aktualne()?.prihlasenie?.host ?? '?' }],
        [dole, { host: null }],
      ]) {
        if (!cast.length) continue
        const r = zamky.roztried(cast, rozsah)
        ostava.push(...r.ostava)
        preskocene.push(...r.preskocene)
      }
      const poradie = new Map(davka.map((u, i) => [u, i]))
      ostava.sort((a, b) => poradie.get(a) - poradie.get(b))
      const suborove = preskocene.filter((p) => !p.uloha.priecinok)
      for (const p of suborove) {
        const suborovy = zamky.jeKlucSuboru?.(p.zamok) ?? false
        zapis(
          suborovy
            ? `Preskočené – zamknutý súbor: ${zobrazCiel(p.uloha)}`
            : `Preskočené – zamknutý priečinok ${zamky.popisKluca?.(p.zamok) ?? p.zamok}: ${zobrazCiel(p.uloha)}`,
        )
      }
      if (suborove.length) {
        zapis(textZamknutychPreskocenych(suborove.length))
        ukazOznam(oznamZamknutych(suborove.map((p) => p.uloha.ciel)))
      }
    }
    if (!ostava.length) return
    if (pravidloPrepisu.value === 'pytat') {
      const najdene = await najdiKonflikty(ostava)
      if (najdene.length) {
        cakajucaDavka = ostava
        zapamatat.value = false
        konflikty.value = najdene
        return
      }
    } else if (pravidloPrepisu.value === 'preskocit') {
      const najdene = await najdiKonflikty(ostava)
      if (najdene.length) {
        const von = new Set(najdene.map((k) => k.uloha))
        ostava = ostava.filter((u) => !von.has(u))
        zapis(`${najdene.length} súborov preskočených — v cieli už sú (pravidlo pre túto reláciu)`)
      }
    }
    zaradUlohy(ostava)
  }

  async function najdiKonflikty(davka) {
    const zoznamy = new Map()
    const von = []
    for (const u of davka) {
      if (u.priecinok) continue
      const { priecinok, nazov } = rozdelCiel(u.ciel, u.smer)
      const kluc = `${u.smer}\n${priecinok}`
      if (!zoznamy.has(kluc)) {
        let polozky = []
        try {
          polozky =
            u.smer === 'hore'
              ? await invoke('vzdialene_zoznam', { id: aktualne()?.id, cesta: priecinok })
              : await invoke('lokal_zoznam', { cesta: priecinok, skryte: true })
        } catch {
          polozky = []
        }
        zoznamy.set(kluc, new Map((polozky ?? []).map((p) => [p.nazov, p])))
      }
      const p = zoznamy.get(kluc).get(nazov)
      if (p) von.push({ uloha: u, cielVelkost: p.velkost || 0, cielZmenene: p.zmenene || 0, prepisat: true })
    }
    return von
  }

  function konfliktyPokracuj() {
    const davka = cakajucaDavka ?? []
    const riadky = konflikty.value
    const nabok = new Set(riadky.filter((k) => !k.prepisat).map((k) => k.uloha))
    if (zapamatat.value) {
      if (riadky.every((k) => k.prepisat)) {
        pravidloPrepisu.value = 'prepisat'
        zapis('Pre túto reláciu: existujúce súbory sa budú prepisovať bez pýtania')
      } else if (riadky.every((k) => !k.prepisat)) {
        pravidloPrepisu.value = 'preskocit'
        zapis('Pre túto reláciu: existujúce súbory sa budú preskakovať bez pýtania')
      }
    }
    if (nabok.size) zapis(`${nabok.size} súborov preskočených`)
    konflikty.value = []
    cakajucaDavka = null
    zaradUlohy(davka.filter((u) => !nabok.has(u)))
  }

  function konfliktyZrus() {
    konflikty.value = []
    cakajucaDavka = null
  }

  function oznacVsetkyKonflikty(prepisat) {
    konflikty.value = konflikty.value.map((k) => ({ ...k, prepisat }))
  }

  function prepniKonflikt(index, prepisat) {
    konflikty.value = konflikty.value.map((k, i) => (i === index ? { ...k, prepisat } : k))
  }

  // ------------------------------------------------------------ the runner
  function zaradUlohy(nove) {
    for (const u of nove) {
      u.id = dalsieId++
      ulohy.push(u)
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

  // The resume offset of a task that ran before: what the target holds, trusted only when it
  // is not larger than the source, as listed when queued and as it is now.
  async function odkial(u, id) {
    if (!(u.hotovo > 0)) return 0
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
    for (const u of ulohy) if (caka(u) && spojeniePre(u) != null) return u
    return null
  }

  async function spustiFrontu() {
    if (bezi) return
    bezi = true
    zastavit = false
    zmena()
    try {
      while (!zastavit) {
        if (aktualne()?.id == null) {
          zastavit = true
          break
        }
        const u = dalsia()
        if (!u) {
          const cudzia = ulohy.find(caka)
          if (cudzia)
            zapis(
              `Úlohy vo fronte patria k spojeniu ${hostUlohy(cudzia)} — pripoj sa k nemu a daj „Pokračovať“.`,
            )
          break
        }
        await spustiUlohu(u, spojeniePre(u))
      }
    } finally {
      bezi = false
      beziaca = null
      // The end is written and drawn at once, not after the spacing.
      vypisDennik()
      zmenene = true
      naSnimku(zverejni)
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
    beziaca = u
    zmena(u)
    const zaciatok = teraz()
    rychlost.vynuluj(u.hotovo)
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
        zapis(`Priečinok: ${zobrazCiel(u)}`)
      } catch (e) {
        zlyhanie(u, e)
      }
      beziaca = null
      zmena(u)
      return
    }
    try {
      const od = await odkial(u, id)
      if (od > 0) zapis(`Pokračujem od ${formatVelkosti(od)}: ${u.ciel}`)
      // hotovo keeps its value until the first progress event: a command that fails before
      // moving a byte (the size query lost the connection too, say) must not cost the resume.
      rychlost.vynuluj(od)
      // The answer is the position the file reached, which is what the log reports: the
      // listed size is only what the file had when it was queued.
      const presunute =
        u.smer === 'hore'
          ? await invoke('nahraj', { id, lokalna: u.zdroj, vzdialena: u.ciel, celkom: u.velkost, od })
          : await invoke('stiahni', { id, vzdialena: u.zdroj, lokalna: u.ciel, celkom: u.velkost, od })
      u.hotovo = u.velkost
      u.stav = HOTOVO
      const koniec = teraz()
      subory.dokonceny(koniec)
      zapis(
        `${u.smer === 'hore' ? 'Nahrané' : 'Stiahnuté'} ${formatVelkosti(presunute)} za ${formatTrvania(koniec - zaciatok)}: ${riadokUlohy(u)}`,
      )
    } catch (e) {
      zlyhanie(u, e)
    }
    beziaca = null
    zmena(u)
  }

  function zlyhanie(u, e) {
    const text = String(e)
    u.sprava = text
    switch (druhChyby(text, { jeOdmietnutieZamkom, jeStrataSpojenia })) {
      case 'zamok':
        u.stav = PRESKOCENE
        u.sprava = text.startsWith('Zamknutý súbor') ? 'preskočené – zamknutý súbor' : 'preskočené – zamknutý priečinok'
        zapis(`Preskočené – ${text}: ${riadokUlohy(u)}`)
        break
      case 'strata':
        u.stav = ZASTAVENE
        zapis(
          `Spojenie vypadlo pri ${riadokUlohy(u)} (${formatVelkosti(u.hotovo)} z ${formatVelkosti(u.velkost)}) — fronta zastavená, „Pokračovať“ ju rozbehne odkiaľ skončila. ${text}`,
        )
        ukazOznam('Spojenie sa prerušilo — fronta stojí, „Pokračovať“ ju rozbehne')
        zastavit = true
        break
      default:
        u.stav = CHYBA
        zapis(`Chyba: ${riadokUlohy(u)} — ${text}`)
    }
  }

  // Progress of the running transfer. The label tells which transfer an event belongs to,
  // so a late event of the previous file cannot move the next one.
  function naPrenos(payload) {
    const u = beziaca
    if (!u || u.priecinok || !payload) return
    const stitok = (u.smer === 'hore' ? '↑ ' : '↓ ') + u.zdroj
    if (payload.prenos !== undefined && payload.prenos !== stitok) return
    const v = Number(payload.hotovo)
    if (!Number.isFinite(v)) return
    u.hotovo = v
    rychlost.pridaj(v, teraz())
    zmena(u)
  }

  // ------------------------------------------------------------ the header's buttons
  function zastav() {
    if (bezi) zastavit = true
  }

  function zopakujChybne() {
    for (const u of ulohy)
      if (u.stav === CHYBA) {
        u.stav = CAKA
        u.sprava = ''
        zmena(u)
      }
    spustiFrontu()
  }

  function vycistiHotove() {
    ulohy = ulohy.filter((u) => u.stav === BEZI || caka(u))
    for (const id of kopie.keys()) if (!ulohy.some((u) => u.id === id)) kopie.delete(id)
    zmena()
  }

  function odstran(id) {
    const i = ulohy.findIndex((u) => u.id === id)
    if (i < 0 || ulohy[i].stav === BEZI) return
    ulohy.splice(i, 1)
    kopie.delete(id)
    zmena()
  }

  function pytatZnova() {
    pravidloPrepisu.value = 'pytat'
  }

  // ------------------------------------------------------------ what is drawn
  const hlavicka = computed(() => {
    verzia.value
    const s = suhrn(ulohy)
    const t = teraz()
    const sekundy = bezi
      ? odhadSekund({
          zostavaBajtov: s.zostavaBajtov,
          rychlost: rychlost.rychlost,
          zostavaSuborov: s.zostavaSuborov,
          subory,
          teraz: t,
        })
      : 0
    let text = `${s.caka} čaká · ${s.hotovo} hotovo`
    if (s.preskocene) text += ` · ${s.preskocene} preskočené (zamknuté)`
    if (s.chyby) text += ` · ${s.chyby} chýb`
    if (s.zostavaBajtov > 0) text += ` · zostáva ${formatVelkosti(s.zostavaBajtov)}`
    if (bezi) {
      text += ` · ${s.zostavaSuborov} súborov`
      if (rychlost.rychlost > 0) text += ` · ${formatVelkosti(rychlost.rychlost)}/s`
    }
    return {
      text,
      zostava: bezi ? textZostava(sekundy) : '',
      pocty: s,
      percento: celkovePercento(ulohy),
      prazdna: ulohy.length === 0,
    }
  })

  // Tasks of another login than the window's wait for it; their rows say so.
  const aktualnyKluc = computed(() => {
    verzia.value
    return klucPrihlasenia(aktualne()?.prihlasenie)
  })

  return {
    // reactive, for drawing
    verzia,
    aktivna,
    pravidloPrepisu,
    konflikty,
    zapamatat,
    rychlost: rychlostBps,
    zoznam,
    poznamka,
    hlavicka,
    aktualnyKluc,
    // texts
    riadokUlohy,
    zobrazZdroj,
    zobrazCiel,
    // actions
    zaradDoFronty,
    nahrajZoSpravcuSuborov,
    pridajNahravanie,
    pridajStahovanie,
    pridajDoFronty,
    zaradUlohy,
    spustiFrontu,
    naPrenos,
    zastav,
    pokracuj: spustiFrontu,
    zopakujChybne,
    vycistiHotove,
    odstran,
    pytatZnova,
    konfliktyPokracuj,
    konfliktyZrus,
    oznacVsetkyKonflikty,
    prepniKonflikt,
    // for tests
    ulohy: () => ulohy,
    bezi: () => bezi,
    hned,
    novaUloha,
  }
}
