// What the two panes do to files: the row and pane menus, new folder, rename, delete,
// moves within the server, dragging rows between the panes or onto remote folders, and
// files dropped onto the window from the desktop's file manager.
import { computed, ref } from 'vue'
import { TEXT_NEPRESNEHO, bezKoncovejLomky as bezLomky, jeNepresny } from '../pomocky/cesty.js'
import { citajViditelnyNazov, textNejasnehoZnaku, viditelnyNazov, viditelnyTextSNazvami } from '../pomocky/znaky.js'
import {
  chybaCiela,
  chybaNazvu,
  chybaPriecinka,
  jeTahanie,
  jeVnutriAleboRovne,
  napovedaTahania,
  otazkaPresunu,
  otazkaZmazania,
  polohaPonuky,
  textDucha,
} from '../pomocky/akcie.js'

const textChyby = (e) => (typeof e === 'string' ? e : e?.message ?? String(e))
// A failed call's text with the paths it was given drawn as names wherever it names them.
const textChybyS = (e, cesty) => viditelnyTextSNazvami(textChyby(e), cesty)
const CAS_OCHRANY_PONUKY = 450

// z: what the shell, the panes, the locks, the connection and the queue give:
//   invoke, potvrd(nadpis, text, tlacidlo, nebezpecne), opytaj(nadpis, text, vstup, tlacidlo), zapisDoDennika, chybaHlasenie (ref),
//   chybaAkcie(akcia, cesta or [stara, nova], text), uspechAkcie() (the banner of an action), zariadenie() (device name),
//   panely() -> {lokalna, vzdialena}, spojLokalne, spojVzdialene, nadradenyVzdialeny,
//   nacitajLokalnyZoznam(), nacitajVzdialenyZoznam(), otvorPolozku(panel, riadok),
//   zobrazenePolozky(panel), skryteUkazane(), prepniSkryte(), naZoznameKorenov(),
//   idSpojenia (ref), aktualnePrihlasenie (ref),
//   cielPanel, cielPresunu (refs the panes draw: the drop-target pane, the move target),
//   zamky: {odmietniPreZamok(panel, cesta, akcia, vnutri), prepniZamokVyberu(panel),
//           popisTlacidla(panel) -> {text}, zamokPanela(panel) -> {kluc} | null, odomkniKluc(kluc),
//           stavZamkuRiadku(panel, riadok) -> 'vlastny' | 'zdedeny' | null},
//   fronta: {zaradDoFronty(smer, nazvy), nahrajZoSpravcuSuborov(cesty)},
//   prvokNaBode(x, y), teraz() (ms), telo (document.body), okno() -> {sirka, vyska}.
export function vytvorAkcie(z) {
  const teraz = z.teraz ?? (() => Date.now())
  const cielovyPanel = z.cielPanel ?? ref(null)
  const cielPresunu = z.cielPresunu ?? ref(null)
  const tahanie = ref(null)
  const ponuka = ref(null)

  const chyba = (text) => {
    z.chybaHlasenie.value = text
  }
  const pripojeny = () => z.idSpojenia.value != null
  const host = () => z.aktualnePrihlasenie.value?.host
  const panel = (strana) => z.panely()[strana]
  const spoj = (strana, priecinok, nazov) =>
    strana === 'lokalna' ? z.spojLokalne(priecinok, nazov) : z.spojVzdialene(priecinok, nazov)
  const nacitaj = (strana) => (strana === 'lokalna' ? z.nacitajLokalnyZoznam() : z.nacitajVzdialenyZoznam())
  const riadokPodlaMena = (strana, nazov) => panel(strana).polozky.find((p) => p.nazov === nazov)

  const potvrdOtazku = (o) => z.potvrd(o.nadpis, o.text, o.tlacidlo, o.nebezpecne)

  function vyberJeden(strana, nazov) {
    const p = panel(strana)
    p.vybrane = new Set([nazov])
    p.kotva = nazov
  }

  // ---------------------------------------------------------------- menus

  function otvorPonuku({ nadpis, podnadpis, polozky, x, y, vyber }) {
    const okno = z.okno?.() ?? { sirka: globalThis.innerWidth ?? 1200, vyska: globalThis.innerHeight ?? 800 }
    const poloha = polohaPonuky(x, y, polozky.length, okno.sirka, okno.vyska)
    ponuka.value = { nadpis, podnadpis, polozky, x: poloha.x, y: poloha.y, vyber, otvorena: teraz() }
  }

  function zavriPonuku() {
    ponuka.value = null
  }

  // A click that opened the menu may still reach the layer under it: that one doesn't close.
  function klikMimoPonuky() {
    if (ponuka.value && teraz() - ponuka.value.otvorena > CAS_OCHRANY_PONUKY) ponuka.value = null
  }

  async function vyberZPonuky(id) {
    const p = ponuka.value
    ponuka.value = null
    if (p) await p.vyber(id)
  }

  function ponukaRiadku(strana, riadok, x, y) {
    // A row whose name is not exact offers nothing: every action would name another entry.
    if (jeNepresny(riadok.nazov)) return chyba(TEXT_NEPRESNEHO)
    const polozky = []
    if (riadok.priecinok) polozky.push({ id: 'otvor', text: 'Otvoriť', ikona: 'priecinok' })
    if (strana === 'lokalna') {
      polozky.push(
        pripojeny()
          ? { id: 'prenes', text: `Nahrať na ${host()}`, ikona: 'nahraj' }
          : { id: 'prenes', text: 'Nahrať na server (najprv sa pripoj)', ikona: 'nahraj', vypnute: true },
      )
    } else {
      polozky.push({ id: 'prenes', text: `Stiahnuť do: ${z.zariadenie()}`, ikona: 'stiahni' })
    }
    polozky.push({ id: 'premenuj', text: 'Premenovať…', ikona: 'premenuj' })
    if (strana === 'vzdialena') polozky.push({ id: 'presun', text: 'Presunúť do…', ikona: 'presun' })
    const vlastny = z.zamky.stavZamkuRiadku(strana, riadok) === 'vlastny'
    const druh = riadok.priecinok ? 'priečinok' : 'súbor'
    polozky.push(
      vlastny
        ? { id: 'zamok', text: `Odomknúť ${druh}`, ikona: 'odomknute' }
        : { id: 'zamok', text: `Zamknúť ${druh}`, ikona: 'zamok' },
    )
    polozky.push({ id: 'zmaz', text: 'Zmazať', ikona: 'zmaz', nebezpecne: true })

    let podnadpis = 'priečinok'
    if (!riadok.priecinok) {
      podnadpis = z.formatVelkosti(riadok.velkost)
      if (riadok.zmenene) podnadpis += ` · ${z.formatDatumu(riadok.zmenene)}`
    }
    otvorPonuku({
      nadpis: riadok.nazov,
      podnadpis,
      polozky,
      x,
      y,
      vyber: async (id) => {
        vyberJeden(strana, riadok.nazov)
        switch (id) {
          case 'otvor':
            return z.otvorPolozku(strana, riadok)
          case 'prenes':
            if (!pripojeny()) return chyba('Najprv sa pripoj k serveru.')
            return z.fronta.zaradDoFronty(strana === 'lokalna' ? 'hore' : 'dole', [riadok.nazov])
          case 'premenuj':
            return premenujVybrane(strana)
          case 'presun':
            return vyzvaPresunu()
          case 'zamok':
            return z.zamky.prepniZamokVyberu(strana)
          case 'zmaz':
            return zmazVybrane(strana)
        }
      },
    })
  }

  function ponukaPanela(strana, x, y) {
    const p = panel(strana)
    const n = p.vybrane.size
    const polozky = [{ id: 'novy', text: 'Nový priečinok…', ikona: 'novy-priecinok' }]
    if (n === 1) polozky.push({ id: 'premenuj', text: 'Premenovať…', ikona: 'premenuj' })
    if (strana === 'vzdialena' && n > 0) polozky.push({ id: 'presun', text: `Presunúť (${n}) do…`, ikona: 'presun' })
    const zamokPriecinka = n === 0 ? z.zamky.zamokPanela(strana) : null
    const textZamku = n > 0 ? z.zamky.popisTlacidla(strana).text : zamokPriecinka ? 'Odomknúť tento priečinok' : 'Zamknúť tento priečinok'
    polozky.push({ id: 'zamok', text: textZamku, ikona: 'zamok' })
    if (strana === 'lokalna')
      polozky.push(
        z.skryteUkazane()
          ? { id: 'skryte', text: 'Skryť súbory s bodkou', ikona: 'oko' }
          : { id: 'skryte', text: 'Ukázať súbory s bodkou (.htaccess)', ikona: 'oko' },
      )
    polozky.push(
      n > 0 ? { id: 'zrus', text: `Zrušiť výber (${n})`, ikona: 'fajka' } : { id: 'vsetko', text: 'Vybrať všetko', ikona: 'fajka' },
    )
    if (n > 0) polozky.push({ id: 'zmaz', text: `Zmazať (${n})`, ikona: 'zmaz', nebezpecne: true })

    otvorPonuku({
      nadpis: strana === 'lokalna' ? z.zariadenie() : host() || 'Server',
      podnadpis: '',
      polozky,
      x,
      y,
      vyber: async (id) => {
        switch (id) {
          case 'novy':
            return novyPriecinok(strana)
          case 'premenuj':
            return premenujVybrane(strana)
          case 'presun':
            return vyzvaPresunu()
          case 'zamok':
            // With nothing selected under a lock of a folder above, the item says
            // "Odomknúť" and so removes that lock, as the strip's link does.
            if (zamokPriecinka) return z.zamky.odomkniKluc(zamokPriecinka.kluc)
            return z.zamky.prepniZamokVyberu(strana)
          case 'skryte':
            return z.prepniSkryte()
          case 'vsetko':
            p.vybrane = new Set(z.zobrazenePolozky(strana).map((r) => r.nazov).filter((n) => !jeNepresny(n)))
            return
          case 'zrus':
            p.vybrane = new Set()
            return
          case 'zmaz':
            return zmazVybrane(strana)
        }
      },
    })
  }

  // ---------------------------------------------------------------- file operations

  // A typed name, refused with a reason when it could leave the folder it is typed for.
  function platnyNazov(nazov) {
    const c = chybaNazvu(nazov)
    if (c) chyba(c)
    return !c
  }

  // A name or path typed into a field that shows names drawn visibly, read back the same way;
  // null (and the reason shown) when it reads two ways.
  function precitane(text) {
    const t = citajViditelnyNazov(text)
    if (t === null) chyba(textNejasnehoZnaku(text))
    return t
  }

  // A row whose name is not exact is never acted on: refused at once, before any question.
  function odmietniNepresne(nazvy) {
    if (!nazvy.some(jeNepresny)) return false
    chyba(TEXT_NEPRESNEHO)
    return true
  }

  // The folder a change is made in must be the one its path shows (see chybaPriecinka).
  function platnyPriecinok(cesta) {
    const c = chybaPriecinka(cesta)
    if (c) chyba(c)
    return !c
  }

  async function novyPriecinok(strana) {
    if (strana === 'vzdialena' && !pripojeny()) return
    const p = panel(strana)
    const priecinok = p.cesta
    if (!platnyPriecinok(priecinok)) return
    if (await z.zamky.odmietniPreZamok(strana, priecinok, 'Nový priečinok')) return
    const napisany = await z.opytaj('Nový priečinok', 'Názov priečinka:', '', 'Vytvoriť')
    if (!napisany) return
    const nazov = precitane(napisany)
    if (nazov === null || !platnyNazov(nazov)) return
    const cesta = spoj(strana, priecinok, nazov)
    // A name with "/" creates below a subfolder that may be locked itself.
    if (nazov.includes('/') && (await z.zamky.odmietniPreZamok(strana, cesta, 'Nový priečinok'))) return
    try {
      if (strana === 'lokalna') await z.invoke('lokal_novy_priecinok', { cesta })
      else await z.invoke('vzdialene_novy_priecinok', { id: z.idSpojenia.value, cesta })
    } catch (e) {
      z.chybaAkcie('Nový priečinok', cesta, textChyby(e))
      return
    }
    z.uspechAkcie()
    await nacitaj(strana)
  }

  async function premenujVybrane(strana) {
    const p = panel(strana)
    if (p.vybrane.size !== 1) return
    if (strana === 'vzdialena' && !pripojeny()) return
    const [nazov] = p.vybrane
    if (odmietniNepresne([nazov])) return
    const priecinok = p.cesta
    if (!platnyPriecinok(priecinok)) return
    const stara = spoj(strana, priecinok, nazov)
    // The field holds the name drawn visibly, and the current name is said above it; what is
    // typed there is read back the same way, so left as shown it is the same name.
    const ukazany = viditelnyNazov(nazov)
    if (await z.zamky.odmietniPreZamok(strana, stara, `Premenovať „${ukazany}“`, true)) return
    const napisany = await z.opytaj('Premenovať', `Nový názov pre „${ukazany}“:`, ukazany, 'Premenovať')
    if (!napisany || napisany === ukazany) return
    const novy = precitane(napisany)
    if (novy === null || novy === nazov) return
    if (!platnyNazov(novy)) return
    const nova = spoj(strana, priecinok, novy)
    if (await z.zamky.odmietniPreZamok(strana, nova, `Premenovať „${ukazany}“ na „${viditelnyNazov(novy)}“`)) return
    try {
      if (strana === 'lokalna') await z.invoke('lokal_premenuj', { stara, nova })
      else await z.invoke('vzdialene_premenuj', { id: z.idSpojenia.value, stara, nova })
    } catch (e) {
      z.chybaAkcie('Premenovať', [stara, nova], textChyby(e))
      return
    }
    z.uspechAkcie()
    await nacitaj(strana)
  }

  async function zmazVybrane(strana) {
    const p = panel(strana)
    if (p.vybrane.size === 0) return
    if (strana === 'vzdialena' && !pripojeny()) return
    const priecinok = p.cesta
    const nazvy = [...p.vybrane]
    if (odmietniNepresne(nazvy)) return
    if (!platnyPriecinok(priecinok)) return
    if (await z.zamky.odmietniPreZamok(strana, priecinok, 'Zmazať')) return
    for (const nazov of nazvy)
      if (await z.zamky.odmietniPreZamok(strana, spoj(strana, priecinok, nazov), `Zmazať „${viditelnyNazov(nazov)}“`, true))
        return
    const kde = strana === 'lokalna' ? `z tohto zariadenia (${z.zariadenie()})` : `zo servera ${host()}`
    if (!(await potvrdOtazku(otazkaZmazania(nazvy, kde)))) return
    let zlyhalo = false
    for (const nazov of nazvy) {
      const cesta = spoj(strana, priecinok, nazov)
      try {
        if (strana === 'lokalna') await z.invoke('lokal_zmaz', { cesta })
        else
          await z.invoke('vzdialene_zmaz', {
            id: z.idSpojenia.value,
            cesta,
            priecinok: !!riadokPodlaMena(strana, nazov)?.priecinok,
          })
        z.zapisDoDennika(`Zmazané ${viditelnyNazov(nazov)}`)
      } catch (e) {
        zlyhalo = true
        z.zapisDoDennika(`Chyba pri mazaní ${viditelnyNazov(nazov)}: ${textChybyS(e, [cesta])}`, 'chyba')
      }
    }
    if (!zlyhalo) z.uspechAkcie()
    await nacitaj(strana)
  }

  async function vyzvaPresunu() {
    const p = panel('vzdialena')
    if (!pripojeny() || p.vybrane.size === 0) return
    if (odmietniNepresne([...p.vybrane])) return
    // The field shows the folder as the path bar does, and is read back the same way.
    const napisany = (
      await z.opytaj('Presunúť na serveri', 'Cieľový priečinok na serveri (celá cesta):', viditelnyNazov(p.cesta), 'Ďalej')
    )?.trim()
    if (!napisany) return
    const t = precitane(napisany)
    if (t === null) return
    const c = chybaCiela(t)
    if (c) return chyba(c)
    await presunNaServeri([...p.vybrane], t)
  }

  async function presunNaServeri(nazvy, cielovy) {
    if (!pripojeny() || !nazvy.length) return
    if (odmietniNepresne(nazvy)) return
    const p = panel('vzdialena')
    const zdroj = bezLomky(p.cesta)
    const ciel = bezLomky(cielovy)
    if (zdroj === ciel) return
    if (!platnyPriecinok(zdroj) || !platnyPriecinok(ciel)) return
    for (const nazov of nazvy) {
      const stara = z.spojVzdialene(zdroj, nazov)
      if (jeVnutriAleboRovne(ciel, stara)) {
        chyba(`Priečinok „${viditelnyNazov(nazov)}“ sa nedá presunúť sám do seba.`)
        return
      }
      if (await z.zamky.odmietniPreZamok('vzdialena', stara, `Presunúť „${viditelnyNazov(nazov)}“`, true)) return
    }
    if (await z.zamky.odmietniPreZamok('vzdialena', ciel, 'Presunúť do tohto priečinka')) return
    let vCieli
    try {
      vCieli = await z.invoke('vzdialene_zoznam', { id: z.idSpojenia.value, cesta: ciel })
    } catch (e) {
      chyba(`Cieľový priečinok sa nedá otvoriť: ${textChybyS(e, [ciel])}`)
      return
    }
    const existujuce = new Set((vCieli ?? []).map((r) => r.nazov))
    const preskocene = nazvy.filter((n) => existujuce.has(n))
    const presunut = nazvy.filter((n) => !existujuce.has(n))
    if (!presunut.length) {
      await z.potvrd(
        'Nič sa nepresunie',
        `V ${viditelnyNazov(ciel)} už existuje: ${preskocene.map(viditelnyNazov).join(', ')}. Prepisovanie pri presune na serveri Tarvenida nerobí — premenuj ich alebo zmaž najprv v cieli.`,
        'Rozumiem',
        false,
      )
      return
    }
    const h = host()
    if (!(await potvrdOtazku(otazkaPresunu({ nazvy: presunut, preskocene, host: h, zdroj, ciel })))) return
    let presunute = 0
    for (const nazov of presunut) {
      const stara = z.spojVzdialene(zdroj, nazov)
      const nova = z.spojVzdialene(ciel, nazov)
      try {
        await z.invoke('vzdialene_premenuj', { id: z.idSpojenia.value, stara, nova })
        presunute++
        z.zapisDoDennika(`Presunuté na serveri ${h}: ${viditelnyNazov(stara)} → ${viditelnyNazov(nova)}`)
      } catch (e) {
        const t = textChyby(e)
        z.zapisDoDennika(
          `Presun zlyhal: ${viditelnyNazov(stara)} → ${viditelnyNazov(ciel)}: ${viditelnyTextSNazvami(t, [stara, nova, ciel])}`,
          'chyba',
        )
        z.chybaAkcie('Presunúť', [stara, nova], t)
      }
    }
    if (presunute === presunut.length) z.uspechAkcie()
    p.vybrane = new Set()
    if (presunute > 0) z.zapisDoDennika(`Presunutých ${presunute} z ${presunut.length} do ${viditelnyNazov(ciel)}`)
    await z.nacitajVzdialenyZoznam()
  }

  // ---------------------------------------------------------------- dragging rows

  function mysDole(strana, nazov, e) {
    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey) return
    if (strana === 'lokalna' && z.naZoznameKorenov?.()) return
    const p = panel(strana)
    const nazvy = p.vybrane.has(nazov) ? [...p.vybrane] : [nazov]
    tahanie.value = { panel: strana, nazvy, x0: e.clientX, y0: e.clientY, x: e.clientX, y: e.clientY, aktivny: false }
  }

  function cielPresunuNad(prvok, t) {
    if (t.panel !== 'vzdialena' || !prvok) return null
    const ukazana = panel('vzdialena').cesta
    if (prvok.closest('[data-vzd-hore]')) return bezLomky(ukazana) === '/' ? null : z.nadradenyVzdialeny(ukazana)
    const riadok = prvok.closest('[data-vzd-priecinok]')
    if (riadok) {
      const nazov = riadok.getAttribute('data-vzd-priecinok')
      return t.nazvy.includes(nazov) ? null : z.spojVzdialene(ukazana, nazov)
    }
    return null
  }

  function mysPohyb(e) {
    const t = tahanie.value
    if (!t) return
    t.x = e.clientX
    t.y = e.clientY
    if (!t.aktivny) {
      if (!jeTahanie(t.x0, t.y0, t.x, t.y)) return
      // A row whose name is not exact is never dragged: refused as every other way to act
      // on it is, once the press becomes a drag (a plain click on it says it already).
      if (odmietniNepresne(t.nazvy)) {
        tahanie.value = null
        return
      }
      t.aktivny = true
      const p = panel(t.panel)
      const rovnake = t.nazvy.length === p.vybrane.size && t.nazvy.every((n) => p.vybrane.has(n))
      if (!rovnake) {
        p.vybrane = new Set(t.nazvy)
        p.kotva = t.nazvy[0]
      }
      z.telo?.classList.add('taham-polozky')
    }
    const prvok = z.prvokNaBode(t.x, t.y)
    const nadPanelom = prvok?.closest('[data-panel]')?.getAttribute('data-panel') ?? null
    cielovyPanel.value = nadPanelom && nadPanelom !== t.panel ? nadPanelom : null
    cielPresunu.value = cielPresunuNad(prvok, t)
  }

  async function mysHore(e) {
    const t = tahanie.value
    if (!t) return
    const ciel = cielPresunu.value
    const nadPanelom = cielovyPanel.value
    tahanie.value = null
    cielPresunu.value = null
    cielovyPanel.value = null
    z.telo?.classList.remove('taham-polozky')
    if (!t.aktivny) return
    if (t.panel === 'vzdialena' && ciel) {
      e?.preventDefault?.()
      await presunNaServeri(t.nazvy, ciel)
    } else if (nadPanelom) {
      e?.preventDefault?.()
      await z.fronta.zaradDoFronty(t.panel === 'lokalna' ? 'hore' : 'dole', t.nazvy)
    }
  }

  const duch = computed(() => {
    const t = tahanie.value
    if (!t?.aktivny) return null
    const napoveda = napovedaTahania({
      panel: t.panel,
      cielPresunu: cielPresunu.value,
      cielovyPanel: cielovyPanel.value,
      zariadenie: z.zariadenie(),
    })
    return { ...textDucha(t, napoveda), x: t.x + 14, y: t.y + 10 }
  })

  // ---------------------------------------------------------------- desktop drops

  // The shell's drag-and-drop events; a drop always uploads into the shown remote folder.
  async function udalostPresunu(u) {
    const d = u?.payload ?? u
    switch (d?.type) {
      case 'over':
        cielovyPanel.value = 'vzdialena'
        return
      case 'enter':
      case 'leave':
        cielovyPanel.value = null
        return
      case 'drop':
        cielovyPanel.value = null
        if (Array.isArray(d.paths) && d.paths.length) await z.fronta.nahrajZoSpravcuSuborov(d.paths)
    }
  }

  return {
    cielovyPanel,
    cielPresunu,
    tahanie,
    ponuka,
    duch,
    zavriPonuku,
    klikMimoPonuky,
    vyberZPonuky,
    ponukaRiadku,
    ponukaPanela,
    novyPriecinok,
    premenujVybrane,
    zmazVybrane,
    vyzvaPresunu,
    presunNaServeri,
    mysDole,
    mysPohyb,
    mysHore,
    udalostPresunu,
  }
}

// A drop must never make the page open the dropped file: the browser's default for
// dragover and drop is cancelled on the whole window.
export function zabranNavigaciiPriPusteni(okno = globalThis) {
  const zrus = (e) => e.preventDefault()
  okno.addEventListener('dragover', zrus)
  okno.addEventListener('drop', zrus)
  return () => {
    okno.removeEventListener('dragover', zrus)
    okno.removeEventListener('drop', zrus)
  }
}
