// Before tasks join the queue: targets under a lock are dropped, and targets that already
// exist are asked about (the conflicts dialog) or settled by the session's overwrite rule.
import { ref, shallowRef } from 'vue'
import { oznamZamknutych, rozdelCiel, textZamknutychPreskocenych } from '../../pomocky/fronta.js'

export function vytvorKonflikty(j, { zaradUlohy }) {
  const { invoke, zapis, ukazOznam, aktualne, zobrazCiel, zamky } = j
  const pravidloPrepisu = ref('pytat')
  const konflikty = shallowRef([])
  const zapamatat = ref(false)
  let cakajucaDavka = null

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

  function pytatZnova() {
    pravidloPrepisu.value = 'pytat'
  }

  return {
    pravidloPrepisu,
    konflikty,
    zapamatat,
    pridajDoFronty,
    konfliktyPokracuj,
    konfliktyZrus,
    oznacVsetkyKonflikty,
    prepniKonflikt,
    pytatZnova,
  }
}
