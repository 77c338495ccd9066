// Backup, restore and pairing with Narimo: the dialogs' state and the flows behind the
// sidebar's links "Záloha", "Obnoviť zo zálohy" and "Narimo". The back end does the work;
// every result replaces the profile list the sidebar draws.
import { reactive, ref } from 'vue'
import { KLUCE, citaj, zapis } from '../pomocky/ulozisko.js'
import { adresaNarima, dnesUtc, kodJePlatny } from '../pomocky/zaloha.js'

export const ZAKLADNA_ADRESA_NARIMA = 'https://api.narimo.sk'

const FILTER_ZALOHY = [{ name: 'Záloha Tarvenide', extensions: ['json'] }]

const prazdneParovanie = () => ({ pripojene: false, url: '', instancia: '', meno: '', email: '', posledna_sync: '' })

export function vytvorZalohu({
  invoke,
  ulozDialog,
  otvorDialog,
  zapisDoDennika,
  ukazOznam,
  chybaHlasenie,
  potvrd,
  opytaj,
  profily,
  ulozisko = globalThis.localStorage,
}) {
  // The banner a flow put up, so that the flow's next success takes it down again; a banner
  // that something else has put up since stays.
  const chybyTokov = new Map()
  function chybaToku(tok, e) {
    const text = String(e)
    chybyTokov.set(tok, text)
    chybaHlasenie.value = text
  }
  function uspechToku(tok) {
    const text = chybyTokov.get(tok)
    chybyTokov.delete(tok)
    if (text && chybaHlasenie.value === text) chybaHlasenie.value = ''
  }

  // ---- backup dialog
  const zaloha = reactive({ otvoreny: false, heslo: '', heslo2: '' })

  function otvorZalohu() {
    zaloha.otvoreny = true
  }
  function zavriZalohu() {
    zaloha.otvoreny = false
  }

  async function ulozZalohu() {
    if (zaloha.heslo !== zaloha.heslo2 && zaloha.heslo !== '') {
      chybaToku('zaloha', 'Heslá zálohy sa nezhodujú.')
      return
    }
    let cesta
    try {
      cesta = await ulozDialog({
        title: 'Uložiť zálohu pripojení',
        defaultPath: `tarvenida-pripojenia-${dnesUtc()}.json`,
        filters: FILTER_ZALOHY,
      })
    } catch (e) {
      chybaToku('zaloha', e)
      return
    }
    if (!cesta) return
    const sHeslom = zaloha.heslo !== ''
    try {
      const n = await invoke('zaloha_vytvor', { cesta, heslo: sHeslom ? zaloha.heslo : null })
      zapisDoDennika(
        sHeslom
          ? `Záloha uložená: ${n} pripojení aj s heslami (zašifrované) → ${cesta}`
          : `Záloha uložená: ${n} pripojení bez hesiel → ${cesta}`,
      )
      uspechToku('zaloha')
      ukazOznam('Záloha uložená')
      zaloha.otvoreny = false
      zaloha.heslo = ''
      zaloha.heslo2 = ''
    } catch (e) {
      chybaToku('zaloha', e)
    }
  }

  // ---- restore
  async function obnovZoZalohy() {
    try {
      const cesta = await otvorDialog({
        title: 'Obnoviť pripojenia zo zálohy',
        multiple: false,
        directory: false,
        filters: FILTER_ZALOHY,
      })
      if (!cesta || Array.isArray(cesta)) return
      let heslo = null
      if (await invoke('zaloha_ma_hesla', { cesta })) {
        const odpoved = await opytaj(
          'Heslo zálohy',
          'Záloha obsahuje zašifrované heslá. Zadaj heslo zálohy — bez neho sa obnovia len pripojenia bez hesiel.',
          '',
          'Obnoviť',
          true,
        )
        if (odpoved === null || odpoved === false) return
        heslo = odpoved === '' ? null : odpoved
      }
      const v = await invoke('zaloha_obnov', { cesta, heslo })
      profily.value = v.profily ?? []
      uspechToku('obnova')
      zapisDoDennika(`Obnovené zo zálohy: ${v.pribudlo} nových, ${v.prepisane} prepísaných, ${v.hesiel} hesiel`)
    } catch (e) {
      chybaToku('obnova', e)
    }
  }

  // ---- pairing with Narimo
  const parovanie = ref(prazdneParovanie())
  const narimo = reactive({
    otvoreny: false,
    adresa: adresaNarima(citaj(ulozisko, KLUCE.narimoUrl), ZAKLADNA_ADRESA_NARIMA),
    kod: '',
    pracujem: false,
    // Profiles the last synchronisation left out, and the reasons of the first few.
    vynechane: 0,
    dovodyVynechania: [],
  })

  // What a synchronisation's answer brings beside the list: the profiles it left out.
  function prevezmiSync(v) {
    profily.value = v.profily ?? []
    narimo.vynechane = Number(v.vynechane) || 0
    narimo.dovodyVynechania = Array.isArray(v.dovody_vynechania) ? v.dovody_vynechania.map(String) : []
  }
  const textVynechanych = () =>
    narimo.vynechane
      ? `, ${narimo.vynechane} vynechaných (${narimo.dovodyVynechania.join(' ')}${
          narimo.vynechane > narimo.dovodyVynechania.length ? ' …' : ''
        })`
      : ''

  const otvorNarimo = () => (narimo.otvoreny = true)
  const zavriNarimo = () => (narimo.otvoreny = false)
  const mozeParovat = () => !narimo.pracujem && kodJePlatny(narimo.kod)

  async function precitajStav() {
    try {
      parovanie.value = { ...prazdneParovanie(), ...((await invoke('narimo_stav', {})) ?? {}) }
    } catch (e) {
      chybaHlasenie.value = String(e)
    }
  }

  async function synchronizuj(tiche = false) {
    narimo.pracujem = true
    try {
      const v = await invoke('narimo_sync', {})
      prevezmiSync(v)
      await precitajStav()
      if (!tiche || v.pribudlo || v.zmenene || v.odobrate || narimo.vynechane) {
        zapisDoDennika(
          `Narimo: ${v.pribudlo} nových, ${v.zmenene} zmenených, ${v.odobrate} odobratých pripojení${textVynechanych()}`,
        )
      }
      uspechToku('narimo')
    } catch (e) {
      if (tiche) zapisDoDennika(`Narimo: ${e}`)
      else chybaToku('narimo', e)
    } finally {
      narimo.pracujem = false
    }
  }

  async function sparuj() {
    narimo.pracujem = true
    chybaHlasenie.value = ''
    zapis(ulozisko, KLUCE.narimoUrl, narimo.adresa)
    let ok = false
    try {
      const stav = await invoke('narimo_paruj', { url: narimo.adresa, kod: narimo.kod })
      parovanie.value = { ...prazdneParovanie(), ...(stav ?? {}) }
      narimo.kod = ''
      zapisDoDennika(`Spárované s ${parovanie.value.instancia} (${parovanie.value.email})`)
      ok = true
    } catch (e) {
      chybaHlasenie.value = String(e)
    } finally {
      narimo.pracujem = false
    }
    if (ok) await synchronizuj(false)
  }

  async function posliDoNarima() {
    const n = profily.value.filter((p) => !p.narimo_id).length
    if (n === 0) {
      zapisDoDennika('Všetky pripojenia už sú v Narime.')
      return
    }
    const suhlas = await potvrd(
      'Poslať pripojenia do Narima',
      `${n} vlastných pripojení (aj s heslami z kľúčenky) sa uloží do Narima medzi tvoje pripojenia. Heslá sú tam šifrované a potom sa dostanú na každé tvoje spárované zariadenie.`,
      'Poslať',
      false,
    )
    if (!suhlas) return
    narimo.pracujem = true
    try {
      const v = await invoke('narimo_nahraj', {})
      prevezmiSync(v)
      await precitajStav()
      uspechToku('narimo')
      zapisDoDennika(`Poslané do Narima: ${n} pripojení${textVynechanych()}`)
    } catch (e) {
      chybaToku('narimo', e)
    } finally {
      narimo.pracujem = false
    }
  }

  async function odparuj() {
    const suhlas = await potvrd(
      'Odpojiť od Narima',
      'Pripojenia z Narima ostanú v tomto zariadení ako vlastné, len sa prestanú synchronizovať.',
      'Odpojiť',
      true,
    )
    if (!suhlas) return
    try {
      await invoke('narimo_odpoj', {})
    } catch (e) {
      chybaHlasenie.value = String(e)
    }
    await precitajStav()
    try {
      profily.value = (await invoke('profily_nacitaj', {})) ?? []
    } catch (e) {
      chybaHlasenie.value = String(e)
    }
  }

  // Start step: the pairing state, then a quiet synchronisation that nobody waits for.
  async function priStarte() {
    await precitajStav()
    if (parovanie.value.pripojene) synchronizuj(true)
  }

  return {
    zaloha,
    otvorZalohu,
    zavriZalohu,
    ulozZalohu,
    obnovZoZalohy,
    parovanie,
    narimo,
    otvorNarimo,
    zavriNarimo,
    mozeParovat,
    sparuj,
    synchronizuj,
    posliDoNarima,
    odparuj,
    priStarte,
  }
}
