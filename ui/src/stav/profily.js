// Connection profiles, the connection form and the window's one connection: saving and
// deleting profiles, connecting (with the changed-host-key question), disconnecting, the
// security record and the folders remembered per profile.
//
// Passwords live only in the form while typed and in the kept login of the open
// connection; they go to the keychain through `profily_uloz` and are never stored here
// nor logged.
import { computed, reactive, ref } from 'vue'
import { jeNenajdene, zmenenyKluc } from '../druhChyby.js'
import { KLUCE, citaj, citajPosledneCesty, zapis } from '../pomocky/ulozisko.js'
import { viditelnyNazov } from '../pomocky/znaky.js'
import {
  argumentyPripojenia,
  argumentyUlozenia,
  cestyKategorii,
  formularZProfilu,
  jeToIstePrihlasenie,
  novaId,
  otazkaZmenenehoKluca,
  portPoZmene,
  prazdnyFormular,
  stromKategorii,
} from '../pomocky/profily.js'

const textChyby = (e) => (typeof e === 'string' ? e : e?.message ?? String(e))

// z: what the shell and the panes give:
//   invoke(command, args), zapisDoDennika(text), potvrd(nadpis, text, tlacidlo, nebezpecne),
//   chybaHlasenie (a ref), spojenie (the window's connection: idSpojenia, aktualnePrihlasenie,
//   zabezpecenie, bezpecnostOtvorena, prevezmiSpojenie, zabudniSpojenie),
//   panely() -> {lokalna, vzdialena} (StavPanela), nacitajLokalnyZoznam(cesta) and
//   nacitajVzdialenyZoznam(cesta) (answer whether the folder is now shown),
//   vyprazdniVzdialeny(), skryBocnyVPrekryve(),
//   uloziste (localStorage), teraz() (ms).
export function vytvorProfily(z) {
  const uloziste = z.uloziste ?? globalThis.localStorage
  const teraz = z.teraz ?? (() => Date.now())

  const profily = ref([])
  const formular = reactive(prazdnyFormular())
  const { idSpojenia, aktualnePrihlasenie } = z.spojenie
  const pripajam = ref(false)
  const formularRozbaleny = ref(true)
  const zbaleneKategorie = ref(new Set())
  let posledneCesty = citajPosledneCesty(citaj(uloziste, KLUCE.posledneCesty))

  const strom = computed(() => stromKategorii(profily.value, zbaleneKategorie.value))
  const kategorie = computed(() => cestyKategorii(profily.value))
  const pripojeny = computed(() => idSpojenia.value != null)
  const formularUkazany = computed(() => formularRozbaleny.value || !pripojeny.value)
  const rovnakeAkoSpojenie = computed(() => jeToIstePrihlasenie(formular, aktualnePrihlasenie.value))

  const chyba = (text) => {
    z.chybaHlasenie.value = text
  }

  function prepniKategoriu(cesta) {
    const s = new Set(zbaleneKategorie.value)
    if (s.has(cesta)) s.delete(cesta)
    else s.add(cesta)
    zbaleneKategorie.value = s
  }

  async function nacitajProfily() {
    profily.value = (await z.invoke('profily_nacitaj', {})) ?? []
  }

  function nastavFormular(hodnoty) {
    Object.assign(formular, hodnoty)
  }

  function novePripojenie() {
    nastavFormular({ ...prazdnyFormular(), kategoria: formular.kategoria })
    formularRozbaleny.value = true
    z.skryBocnyVPrekryve?.()
  }

  function nacitajDoFormulara(profil) {
    nastavFormular(formularZProfilu(profil))
    formularRozbaleny.value = true
  }

  function zmenProtokol(novy) {
    formular.port = portPoZmene(formular.port, formular.protokol, novy)
    formular.protokol = novy
  }

  async function ulozProfil() {
    if (!formular.host || !formular.nazov) {
      chyba('Doplň názov a server.')
      return
    }
    const id = formular.id || novaId(teraz())
    try {
      profily.value = (await z.invoke('profily_uloz', argumentyUlozenia(formular, id))) ?? []
      formular.id = id
      chyba('')
      z.zapisDoDennika(`Uložené pripojenie „${viditelnyNazov(formular.nazov)}“`)
    } catch (e) {
      chyba(textChyby(e))
    }
  }

  async function zmazProfil() {
    if (!formular.id) return
    const ano = await z.potvrd(
      'Zmazať uložené pripojenie?',
      `„${viditelnyNazov(formular.nazov)}“ sa odstráni aj s heslom z kľúčenky.`,
      'Zmazať',
      true,
    )
    if (!ano) return
    try {
      profily.value = (await z.invoke('profily_zmaz', { id: formular.id })) ?? []
    } catch (e) {
      // Left open by the design; a silent failure would leave the user guessing.
      chyba(textChyby(e))
      // A delete whose password stayed in the keyring has still removed the profile.
      await nacitajProfily()
      if (profily.value.some((p) => p.id === formular.id)) return
    }
    nastavFormular({ ...prazdnyFormular(), kategoria: formular.kategoria })
    formularRozbaleny.value = true
  }

  function zapamatajCesty() {
    const profilId = aktualnePrihlasenie.value?.profilId
    if (!profilId) return
    const { lokalna, vzdialena } = z.panely()
    posledneCesty = { ...posledneCesty, [profilId]: { vzdialena: vzdialena.cesta, lokalna: lokalna.cesta } }
    zapis(uloziste, KLUCE.posledneCesty, JSON.stringify(posledneCesty))
  }

  async function odpojSa(potichu = false) {
    if (idSpojenia.value != null) {
      try {
        await z.invoke('odpoj', { id: idSpojenia.value })
      } catch {
        // The front end forgets the connection in any case.
      }
    }
    z.spojenie.zabudniSpojenie()
    z.vyprazdniVzdialeny()
    formularRozbaleny.value = true
    if (!potichu) z.zapisDoDennika('Odpojené')
  }

  async function pripojSa() {
    if (idSpojenia.value != null) await odpojSa(true)
    pripajam.value = true
    chyba('')
    // The form's values at the moment of connecting: the user may type on meanwhile.
    const f = { ...formular }
    try {
      let odpoved
      try {
        odpoved = await z.invoke('pripoj', argumentyPripojenia(f))
      } catch (e) {
        z.spojenie.zabudniSpojenie()
        const text = textChyby(e)
        // A changed server key comes with both fingerprints and its message as values.
        const zmeneny = zmenenyKluc(e)
        if (!zmeneny) {
          chyba(text)
          // The keyring holds no password for the profile: the form asks for it typed.
          if (jeNenajdene(e) && f.id && formular.id === f.id) formular.bezHeslaVKlucenke = true
          return
        }
        z.zapisDoDennika(`Pozor: ${zmeneny.sprava} Uložený ${zmeneny.ulozeny}, teraz ${zmeneny.ponuknuty}`)
        const o = otazkaZmenenehoKluca(zmeneny)
        if (await z.potvrd(o.nadpis, o.text, o.tlacidlo, o.nebezpecne)) {
          try {
            // The key the question showed: another one offered meanwhile asks again.
            await z.invoke('sftp_zabudni_server', { host: f.host, port: Number(f.port), odtlacok: zmeneny.ponuknuty })
          } catch (e2) {
            chyba(textChyby(e2))
            return
          }
          pripajam.value = false
          await pripojSa()
        } else {
          chyba(zmeneny.sprava)
        }
        return
      }

      if (odpoved.zabezpecenie)
        z.zapisDoDennika(`Zabezpečenie: ${odpoved.zabezpecenie.popis} (${odpoved.zabezpecenie.detail})`)
      z.spojenie.prevezmiSpojenie(odpoved, {
        protokol: f.protokol,
        host: f.host,
        port: Number(f.port),
        pouzivatel: f.pouzivatel,
        profilId: f.id,
        heslo: f.heslo,
      })

      const zapamatane = f.id ? posledneCesty[f.id] : undefined
      const nahradna = f.cesta || odpoved.cesta || '/'
      const ukazana = await z.nacitajVzdialenyZoznam(zapamatane?.vzdialena || nahradna)
      if (zapamatane?.vzdialena && !ukazana && z.chybaHlasenie.value) {
        // The remembered folder is gone: start where the profile or the server does.
        chyba('')
        await z.nacitajVzdialenyZoznam(nahradna)
      }
      const lokalna = zapamatane?.lokalna || f.lokalna_cesta
      if (lokalna) await z.nacitajLokalnyZoznam(lokalna)
      z.zapisDoDennika(`Pripojené: ${f.protokol}://${f.pouzivatel}@${f.host}:${f.port}`)
      formularRozbaleny.value = false
      z.skryBocnyVPrekryve?.()
    } finally {
      pripajam.value = false
    }
  }

  async function dvojklikProfilu(profil) {
    nacitajDoFormulara(profil)
    if (!profil.pozastaveny) await pripojSa()
  }

  return {
    profily,
    formular,
    pripajam,
    formularRozbaleny,
    formularUkazany,
    zbaleneKategorie,
    strom,
    kategorie,
    pripojeny,
    rovnakeAkoSpojenie,
    nacitajProfily,
    prepniKategoriu,
    novePripojenie,
    nacitajDoFormulara,
    nastavFormular,
    zmenProtokol,
    ulozProfil,
    zmazProfil,
    pripojSa,
    odpojSa,
    dvojklikProfilu,
    zapamatajCesty,
    posledneCesty: () => posledneCesty,
  }
}
