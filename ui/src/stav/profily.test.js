import { describe, expect, it } from 'vitest'
import { reactive, ref, shallowRef } from 'vue'
import { KLUCE } from '../pomocky/ulozisko.js'
import { ChybaVolania } from '../shell.js'
import { vytvorProfily } from './profily.js'

const KLUC_CIEST = KLUCE.posledneCesty

function pamat(zaciatok = {}) {
  const m = new Map(Object.entries(zaciatok))
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => m.set(k, String(v)), m }
}

// The connection record as the shell keeps it.
function spojenie() {
  const s = {
    idSpojenia: ref(null),
    aktualnePrihlasenie: shallowRef(null),
    zabezpecenie: shallowRef(null),
    bezpecnostOtvorena: ref(false),
    prevezmiSpojenie(o, p) {
      s.idSpojenia.value = o.id
      s.zabezpecenie.value = o.zabezpecenie ?? null
      s.aktualnePrihlasenie.value = { ...p, port: Number(p.port) }
    },
    zabudniSpojenie() {
      s.idSpojenia.value = null
      s.aktualnePrihlasenie.value = null
      s.zabezpecenie.value = null
      s.bezpecnostOtvorena.value = false
    },
  }
  return s
}

// A back end answering from a table of handlers; every call is recorded.
function prostredie(prikazy = {}, { uloziste = pamat(), potvrdi = true } = {}) {
  const volania = []
  const dennik = []
  const otazky = []
  const panely = {
    lokalna: reactive({ cesta: '/home/u', polozky: [], vybrane: new Set() }),
    vzdialena: reactive({ cesta: '/', polozky: [], vybrane: new Set() }),
  }
  const chybaHlasenie = ref('')
  const s = spojenie()
  let cas = 1_700_000_000_000
  const z = {
    invoke: async (meno, arg) => {
      volania.push([meno, structuredClone(arg)])
      const h = prikazy[meno]
      if (!h) return null
      return h(arg)
    },
    zapisDoDennika: (t) => dennik.push(t),
    potvrd: async (...a) => {
      otazky.push(a)
      return typeof potvrdi === 'function' ? potvrdi(a) : potvrdi
    },
    chybaHlasenie,
    spojenie: s,
    panely: () => panely,
    nacitajLokalnyZoznam: async (cesta) => {
      volania.push(['lokal_zoznam', { cesta }])
      panely.lokalna.cesta = cesta
      return true
    },
    // As the panes do it: the path and rows change only when the listing succeeded.
    nacitajVzdialenyZoznam: async (cesta) => {
      try {
        panely.vzdialena.polozky = await z.invoke('vzdialene_zoznam', { id: s.idSpojenia.value, cesta })
        panely.vzdialena.cesta = cesta
        return true
      } catch (e) {
        chybaHlasenie.value = e
        return false
      }
    },
    vyprazdniVzdialeny: () => {
      panely.vzdialena.polozky = []
      panely.vzdialena.vybrane = new Set()
    },
    uloziste,
    teraz: () => cas++,
  }
  const p = vytvorProfily(z)
  return { p, z, volania, dennik, otazky, panely, chybaHlasenie, s, uloziste }
}

const PRIPOJ_OK = { pripoj: () => ({ id: 7, cesta: '/home/sftp', zabezpecenie: { uroven: 'klasicke', popis: 'Šifrované', detail: 'curve25519' } }) }

// A changed server key as the back end answers it: the marked text for those that read text,
// the kind, and the two fingerprints and the message as values.
const zmenenyKluc = (ulozeny, ponuknuty, sprava) =>
  new ChybaVolania(`ODTLACOK_ZMENENY|${ulozeny}|${ponuknuty}|${sprava}`, 'zmeneny_kluc_servera', {
    kluc: { ulozeny, ponuknuty, sprava },
  })

describe('saving and deleting', () => {
  it('a new profile saved twice stays one profile; the category goes normalised, the form keeps it typed', async () => {
    const ulozene = []
    const { p, volania, chybaHlasenie, dennik } = prostredie({
      profily_uloz: ({ profil }) => {
        const i = ulozene.findIndex((x) => x.id === profil.id)
        if (i >= 0) ulozene[i] = profil
        else ulozene.push(profil)
        return [...ulozene]
      },
    })
    Object.assign(p.formular, { nazov: 'Web', host: 'h', kategoria: ' Klienti //Web ', heslo: 'tajne' })
    await p.ulozProfil()
    await p.ulozProfil()
    expect(ulozene).toHaveLength(1)
    const [[, a1], [, a2]] = volania
    expect(a1.profil.id).toBe(a2.profil.id)
    expect(a1.profil.kategoria).toBe('Klienti/Web')
    expect(p.formular.kategoria).toBe(' Klienti //Web ')
    expect(a1.heslo).toBe('tajne')
    expect(p.profily.value).toHaveLength(1)
    expect(chybaHlasenie.value).toBe('')
    expect(dennik).toContain('Uložené pripojenie „Web“')
  })

  it('without a name or a server nothing is sent; a refusal is shown and nothing changes', async () => {
    const { p, volania, chybaHlasenie } = prostredie({
      profily_uloz: () => {
        throw 'Kľúčenka odmietla heslo'
      },
    })
    p.formular.host = 'h'
    await p.ulozProfil()
    expect(chybaHlasenie.value).toBe('Doplň názov a server.')
    expect(volania).toEqual([])
    p.formular.nazov = 'N'
    await p.ulozProfil()
    expect(chybaHlasenie.value).toBe('Kľúčenka odmietla heslo')
    expect(p.formular.id).toBe('')
  })

  it('deleting asks first and keeps the category in the emptied form', async () => {
    const { p, volania, otazky } = prostredie({ profily_zmaz: () => [] })
    p.nacitajDoFormulara({ id: 'a1', nazov: 'Web', kategoria: 'K', protokol: 'ftp', host: 'h', port: 21, pouzivatel: 'u' })
    await p.zmazProfil()
    expect(otazky[0]).toEqual(['Zmazať uložené pripojenie?', '„Web“ sa odstráni aj s heslom z kľúčenky.', 'Zmazať', true])
    expect(volania).toEqual([['profily_zmaz', { id: 'a1' }]])
    expect(p.formular).toMatchObject({ id: '', nazov: '', host: '', kategoria: 'K', protokol: 'sftp', port: 22 })
  })

  it('a delete that fails shows why; the form empties only when the profile is gone from the list', async () => {
    const web = { id: 'a1', nazov: 'Web', kategoria: 'K', protokol: 'ftp', host: 'h', port: 21, pouzivatel: 'u' }
    const pripady = [
      // Removed from the store, its password left in the keyring.
      { chyba: 'Pripojenie „Web“ je zmazané, ale jeho heslo ostalo v kľúčenke: …', zostali: [], prazdny: true },
      // The store could not be written: nothing was removed.
      { chyba: 'profily.json: Permission denied (os error 13)', zostali: [web], prazdny: false },
    ]
    for (const c of pripady) {
      const { p, volania, chybaHlasenie } = prostredie({
        profily_zmaz: () => {
          throw new ChybaVolania(c.chyba, 'ina')
        },
        profily_nacitaj: () => c.zostali,
      })
      p.profily.value = [web]
      p.nacitajDoFormulara(web)
      await p.zmazProfil()
      expect(chybaHlasenie.value).toBe(c.chyba)
      expect(volania.map(([m]) => m)).toEqual(['profily_zmaz', 'profily_nacitaj'])
      expect(p.profily.value).toEqual(c.zostali)
      expect(p.formular.id).toBe(c.prazdny ? '' : 'a1')
    }
  })
})

describe('connecting', () => {
  it('connects, keeps the login, lists the start folder and remembers nothing for an unsaved login', async () => {
    const { p, s, volania, dennik, panely, uloziste } = prostredie({ ...PRIPOJ_OK, vzdialene_zoznam: () => [{ nazov: 'a' }] })
    Object.assign(p.formular, { host: 'h', pouzivatel: 'u', heslo: 'pw' })
    await p.pripojSa()
    expect(volania[0]).toEqual(['pripoj', { p: { protokol: 'sftp', host: 'h', port: 22, pouzivatel: 'u', heslo: 'pw', profil_id: null } }])
    expect(s.idSpojenia.value).toBe(7)
    expect(s.aktualnePrihlasenie.value).toMatchObject({ host: 'h', port: 22, profilId: '' })
    expect(panely.vzdialena.cesta).toBe('/home/sftp')
    expect(dennik).toEqual(['Zabezpečenie: Šifrované (curve25519)', 'Pripojené: sftp://u@h:22'])
    expect(p.formularRozbaleny.value).toBe(false)
    expect(p.pripajam.value).toBe(false)
    p.zapamatajCesty()
    expect(uloziste.m.has(KLUC_CIEST)).toBe(false)
    // Connecting elsewhere disconnects quietly first.
    p.formular.host = 'iny'
    await p.pripojSa()
    expect(volania.filter(([m]) => m === 'odpoj')).toEqual([['odpoj', { id: 7 }]])
    expect(dennik).not.toContain('Odpojené')
  })

  it('a saved profile restores both folders; a remembered folder that is gone falls back quietly', async () => {
    const uloziste = pamat({ [KLUC_CIEST]: JSON.stringify({ a1: { vzdialena: '/zmizol', lokalna: '/tmp/l' } }) })
    const { p, panely, chybaHlasenie, volania } = prostredie(
      {
        ...PRIPOJ_OK,
        vzdialene_zoznam: ({ cesta }) => {
          if (cesta === '/zmizol') throw '/zmizol: No such file'
          return [{ nazov: 'b' }]
        },
      },
      { uloziste },
    )
    p.nacitajDoFormulara({ id: 'a1', nazov: 'W', protokol: 'sftp', host: 'h', port: 22, pouzivatel: 'u', cesta: '/web' })
    await p.pripojSa()
    expect(volania.filter(([m]) => m === 'vzdialene_zoznam').map(([, a]) => a.cesta)).toEqual(['/zmizol', '/web'])
    expect(chybaHlasenie.value).toBe('')
    expect(panely.lokalna.cesta).toBe('/tmp/l')
    panely.vzdialena.cesta = '/web/sub'
    p.zapamatajCesty()
    expect(JSON.parse(uloziste.m.get(KLUC_CIEST))).toEqual({ a1: { vzdialena: '/web/sub', lokalna: '/tmp/l' } })
  })

  it('a changed host key trusted trusts exactly the key shown for that host and port and connects again', async () => {
    let pokus = 0
    const { p, volania, otazky, dennik, s } = prostredie({
      pripoj: (a) => {
        if (pokus++ === 0)
          throw zmenenyKluc('SHA256:stary', 'SHA256:novy', 'Server h:2222 sa preukázal | iným kľúčom.')
        return PRIPOJ_OK.pripoj(a)
      },
      vzdialene_zoznam: () => [],
    })
    Object.assign(p.formular, { host: 'h', port: '2222', pouzivatel: 'u' })
    await p.pripojSa()
    expect(dennik[0]).toBe('Pozor: Server h:2222 sa preukázal | iným kľúčom. Uložený SHA256:stary, teraz SHA256:novy')
    expect(otazky[0][0]).toBe('Server sa preukázal iným kľúčom')
    expect(otazky[0][1]).toBe(
      'Server h:2222 sa preukázal | iným kľúčom.\n\nUložený odtlačok: SHA256:stary\nTeraz ponúka: SHA256:novy\n\nDôveruj novému kľúču, len ak vieš, že server preinštalovali alebo mu vymenili kľúč (over si odtlačok u správcu servera).',
    )
    expect(otazky[0].slice(2)).toEqual(['Dôverovať novému kľúču', true])
    expect(volania.map(([m]) => m)).toEqual(['pripoj', 'sftp_zabudni_server', 'pripoj', 'vzdialene_zoznam'])
    expect(volania[1][1]).toEqual({ host: 'h', port: 2222, odtlacok: 'SHA256:novy' })
    expect(s.idSpojenia.value).toBe(7)
  })

  it('a changed host key refused changes nothing and shows the message', async () => {
    const { p, volania, chybaHlasenie, s } = prostredie(
      {
        pripoj: () => {
          throw zmenenyKluc('a', 'b', 'Server h:22 sa preukázal iným kľúčom.')
        },
      },
      { potvrdi: false },
    )
    Object.assign(p.formular, { host: 'h', pouzivatel: 'u' })
    await p.pripojSa()
    expect(volania.map(([m]) => m)).toEqual(['pripoj'])
    expect(chybaHlasenie.value).toBe('Server h:22 sa preukázal iným kľúčom.')
    expect(s.idSpojenia.value).toBeNull()
    expect(p.pripajam.value).toBe(false)
  })

  it('a changed host key that came without its values is shown as it stands, the text is not taken apart', async () => {
    const text = 'ODTLACOK_ZMENENY|a|b|Server h:22 sa preukázal iným kľúčom.'
    const { p, volania, otazky, chybaHlasenie } = prostredie({
      pripoj: () => {
        throw new ChybaVolania(text, 'zmeneny_kluc_servera')
      },
    })
    Object.assign(p.formular, { host: 'h', pouzivatel: 'u' })
    await p.pripojSa()
    expect(otazky).toEqual([])
    expect(volania.map(([m]) => m)).toEqual(['pripoj'])
    expect(chybaHlasenie.value).toBe(text)
  })

  it('a saved profile whose password the keyring lacks asks for it typed; other failures do not', async () => {
    const web = { id: 'a1', nazov: 'Web', protokol: 'sftp', host: 'h', port: 22, pouzivatel: 'u' }
    const bezHesla = 'V kľúčenke nie je heslo pripojenia „Web“ — napíš heslo do formulára a pripoj sa'
    const pripady = [
      { chyba: new ChybaVolania(bezHesla, 'nenajdene'), profil: web, pyta: true },
      { chyba: new ChybaVolania('Kľúčenka (Secret Service) sa nedá použiť: je zamknutá', 'ina'), profil: web, pyta: false },
      { chyba: new ChybaVolania('Nepodarilo sa pripojiť: prihlásenie', 'strata_spojenia'), profil: web, pyta: false },
      // An unsaved login has no keyring password to miss.
      { chyba: new ChybaVolania(bezHesla, 'nenajdene'), profil: null, pyta: false },
    ]
    for (const c of pripady) {
      const { p, chybaHlasenie, volania } = prostredie({
        pripoj: () => {
          throw c.chyba
        },
      })
      if (c.profil) p.nacitajDoFormulara(c.profil)
      else Object.assign(p.formular, { host: 'h', pouzivatel: 'u' })
      await p.pripojSa()
      expect(chybaHlasenie.value).toBe(c.chyba.message)
      expect(p.formular.bezHeslaVKlucenke).toBe(c.pyta)
      expect(volania[0][1].p.heslo).toBeNull()
      // Another profile loaded starts from the keyring again.
      p.nacitajDoFormulara({ ...web, id: 'b2' })
      expect(p.formular.bezHeslaVKlucenke).toBe(false)
    }
  })

  it('any other failure is shown as it stands', async () => {
    const { p, chybaHlasenie, s } = prostredie({
      pripoj: () => {
        throw 'prihlásenie: server odmietol meno alebo heslo'
      },
    })
    p.formular.host = 'h'
    await p.pripojSa()
    expect(chybaHlasenie.value).toBe('prihlásenie: server odmietol meno alebo heslo')
    expect(s.aktualnePrihlasenie.value).toBeNull()
  })

  it('disconnecting forgets the connection even when odpoj fails, and empties the remote pane', async () => {
    const { p, s, panely, dennik } = prostredie({
      ...PRIPOJ_OK,
      vzdialene_zoznam: () => [{ nazov: 'a' }],
      odpoj: () => {
        throw 'nie'
      },
    })
    p.formular.host = 'h'
    await p.pripojSa()
    s.bezpecnostOtvorena.value = true
    await p.odpojSa()
    expect(s.idSpojenia.value).toBeNull()
    expect(s.bezpecnostOtvorena.value).toBe(false)
    expect(panely.vzdialena.polozky).toEqual([])
    expect(p.formularRozbaleny.value).toBe(true)
    expect(dennik.at(-1)).toBe('Odpojené')
  })

  it('a paused profile is only loaded by a double click', async () => {
    const { p, volania } = prostredie(PRIPOJ_OK)
    await p.dvojklikProfilu({ id: 'p', nazov: 'P', host: 'h', protokol: 'sftp', port: 22, pouzivatel: 'u', pozastaveny: true })
    expect(volania).toEqual([])
    expect(p.formular.pozastaveny).toBe(true)
  })
})
