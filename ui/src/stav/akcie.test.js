import { describe, expect, it } from 'vitest'
import { reactive, ref } from 'vue'
import { vytvorAkcie } from './akcie.js'
import { vytvorDennik } from './dennik.js'
import { viditelnyNazov } from '../pomocky/znaky.js'
import { TEXT_NEPRESNEHO } from '../pomocky/cesty.js'

const spojVzdialene = (p, n) => (p.endsWith('/') ? p + n : `${p}/${n}`)
const spojLokalne = spojVzdialene
const nadradenyVzdialeny = (c) => {
  const x = c.replace(/\/+$/, '')
  const i = x.lastIndexOf('/')
  return i <= 0 ? '/' : x.slice(0, i)
}

function prostredie({ prikazy = {}, odpovede = [], odmietni = () => false, vzdialena = [], lokalna = [] } = {}) {
  const volania = []
  const dennik = []
  const otazky = []
  const vo_fronte = []
  const odmietnutia = []
  let cas = 10_000
  const panely = {
    lokalna: reactive({ cesta: '/home/u', polozky: lokalna, vybrane: new Set(), kotva: null }),
    vzdialena: reactive({ cesta: '/www', polozky: vzdialena, vybrane: new Set(), kotva: null }),
  }
  const hlasenia = vytvorDennik()
  const chybaHlasenie = hlasenia.chybaHlasenie
  const odpovedz = async (a) => {
    otazky.push(a)
    return odpovede.shift()
  }
  const z = {
    invoke: async (m, a) => {
      volania.push([m, a])
      return prikazy[m]?.(a) ?? null
    },
    potvrd: (...a) => odpovedz(a),
    opytaj: (...a) => odpovedz(a),
    zapisDoDennika: (t) => dennik.push(t),
    chybaHlasenie,
    chybaAkcie: hlasenia.chybaAkcie,
    uspechAkcie: hlasenia.uspechAkcie,
    zariadenie: () => 'Linux',
    formatVelkosti: (n) => `${n} B`,
    formatDatumu: () => 'dnes',
    panely: () => panely,
    spojLokalne,
    spojVzdialene,
    nadradenyVzdialeny,
    nacitajLokalnyZoznam: async () => volania.push(['nacitaj', 'lokalna']),
    nacitajVzdialenyZoznam: async () => volania.push(['nacitaj', 'vzdialena']),
    otvorPolozku: () => {},
    zobrazenePolozky: (s) => panely[s].polozky,
    skryteUkazane: () => false,
    prepniSkryte: () => {},
    idSpojenia: ref(3),
    aktualnePrihlasenie: ref({ host: 'h' }),
    zamky: {
      odmietniPreZamok: async (strana, cesta, akcia, vnutri = false) => {
        odmietnutia.push([strana, cesta, akcia, vnutri])
        return odmietni(cesta)
      },
      prepniZamokVyberu: () => {},
      popisTlacidla: () => ({ text: 'Zamknúť súbor' }),
      zamokPanela: () => null,
      odomkniKluc: () => {},
      stavZamkuRiadku: () => null,
    },
    fronta: {
      zaradDoFronty: async (smer, nazvy) => vo_fronte.push([smer, nazvy]),
      nahrajZoSpravcuSuborov: async (cesty) => vo_fronte.push(['spravca', cesty]),
    },
    prvokNaBode: () => null,
    teraz: () => cas,
    okno: () => ({ sirka: 1200, vyska: 760 }),
  }
  const a = vytvorAkcie(z)
  return { a, z, volania, dennik, otazky, vo_fronte, odmietnutia, panely, chybaHlasenie, posun: (ms) => (cas += ms) }
}

const prikazyBez = (volania) => volania.filter(([m]) => m !== 'nacitaj')

describe('new folder and rename', () => {
  it('creates the typed folder and lists the pane again', async () => {
    const { a, volania, odmietnutia } = prostredie({ odpovede: ['nový'] })
    await a.novyPriecinok('vzdialena')
    expect(odmietnutia).toEqual([['vzdialena', '/www', 'Nový priečinok', false]])
    expect(volania).toEqual([
      ['vzdialene_novy_priecinok', { id: 3, cesta: '/www/nový' }],
      ['nacitaj', 'vzdialena'],
    ])
  })

  it.each(['../zamknute', 'a/../../b', 'x\u0000', '/etc'])('a typed name %j that could escape is refused before any command', async (nazov) => {
    const { a, volania, chybaHlasenie, panely } = prostredie({ odpovede: [nazov, nazov] })
    await a.novyPriecinok('lokalna')
    expect(volania).toEqual([])
    expect(chybaHlasenie.value).not.toBe('')
    panely.lokalna.vybrane = new Set(['f.txt'])
    await a.premenujVybrane('lokalna')
    expect(volania).toEqual([])
  })

  it('a pane opened through "..", "." or "//" takes no changes; a typed move target neither', async () => {
    const { a, volania, chybaHlasenie, panely } = prostredie({ odpovede: ['/www/../zamknute'] })
    panely.vzdialena.cesta = '/www/../zamknute'
    await a.novyPriecinok('vzdialena')
    panely.vzdialena.vybrane = new Set(['a'])
    await a.zmazVybrane('vzdialena')
    await a.premenujVybrane('vzdialena')
    expect(volania).toEqual([])
    expect(chybaHlasenie.value).toMatch(/^Cesta „\/www\/\.\.\/zamknute“ obsahuje/)
    panely.vzdialena.cesta = '/www'
    chybaHlasenie.value = ''
    await a.vyzvaPresunu()
    expect(volania).toEqual([])
    expect(chybaHlasenie.value).toMatch(/^Cesta „\/www\/\.\.\/zamknute“ obsahuje/)
  })

  it('a name with "/" is checked against the locks of the subfolder it lands in', async () => {
    const { a, volania, odmietnutia } = prostredie({ odpovede: ['zamknute/novy'], odmietni: (c) => c.startsWith('/www/zamknute') })
    await a.novyPriecinok('vzdialena')
    expect(odmietnutia.at(-1)).toEqual(['vzdialena', '/www/zamknute/novy', 'Nový priečinok', false])
    expect(volania).toEqual([])
  })

  it('rename checks the old path with locks inside, then the new path, then renames', async () => {
    const { a, volania, odmietnutia, otazky, panely } = prostredie({ odpovede: ['b.txt'] })
    panely.lokalna.vybrane = new Set(['a.txt'])
    await a.premenujVybrane('lokalna')
    expect(otazky[0]).toEqual(['Premenovať', 'Nový názov pre „a.txt“:', 'a.txt', 'Premenovať'])
    expect(odmietnutia).toEqual([
      ['lokalna', '/home/u/a.txt', 'Premenovať „a.txt“', true],
      ['lokalna', '/home/u/b.txt', 'Premenovať „a.txt“ na „b.txt“', false],
    ])
    expect(prikazyBez(volania)).toEqual([['lokal_premenuj', { stara: '/home/u/a.txt', nova: '/home/u/b.txt' }]])
  })

  it('rename shows a name with invisible characters drawn visibly; left as shown it is the same name', async () => {
    const { a, volania, otazky, panely } = prostredie({ odpovede: ['\\u202Egnp.exe', 'png.exe'] })
    panely.lokalna.vybrane = new Set(['\u202Egnp.exe'])
    await a.premenujVybrane('lokalna')
    expect(otazky[0]).toEqual(['Premenovať', 'Nový názov pre „\\u202Egnp.exe“:', '\\u202Egnp.exe', 'Premenovať'])
    expect(volania).toEqual([])
    await a.premenujVybrane('lokalna')
    expect(prikazyBez(volania)).toEqual([['lokal_premenuj', { stara: '/home/u/\u202Egnp.exe', nova: '/home/u/png.exe' }]])
  })

  it('a row whose name is not exact is refused by every action, with the reason', async () => {
    const nepresny = 'bad\uFFFD.txt\u00001'
    const { a, volania, vo_fronte, chybaHlasenie, panely } = prostredie({
      vzdialena: [{ nazov: nepresny, ukazany: 'bad\uFFFD.txt', nepresne: true, priecinok: false, velkost: 16 }],
    })
    panely.vzdialena.vybrane = new Set([nepresny])
    for (const akcia of [() => a.zmazVybrane('vzdialena'), () => a.premenujVybrane('vzdialena')]) {
      chybaHlasenie.value = ''
      await akcia()
      expect(chybaHlasenie.value).toMatch(/^Názov tejto položky nie je platný text UTF-8/)
    }
    chybaHlasenie.value = ''
    a.ponukaRiadku('vzdialena', panely.vzdialena.polozky[0], 10, 10)
    expect(a.ponuka.value).toBe(null)
    expect(chybaHlasenie.value).toMatch(/^Názov tejto položky/)
    expect([volania, vo_fronte]).toEqual([[], []])
  })

  it('a row whose name is not exact is refused at once by every toolbar and menu action, before any question or lock check', async () => {
    const nepresny = 'bad\uFFFD.txt\u00001'
    const akcie = {
      zmazat: (a) => a.zmazVybrane('vzdialena'),
      premenovat: (a) => a.premenujVybrane('vzdialena'),
      'presunúť do': (a) => a.vyzvaPresunu(),
      'presun ťahaním': (a) => a.presunNaServeri([nepresny], '/ciel'),
      // A drag of the row itself, dropped on the local pane or on a remote folder.
      ...Object.fromEntries(
        [
          ['ťahanie na lokálny panel', 'l'],
          ['ťahanie na priečinok', 'd'],
        ].map(([meno, kam]) => [
          meno,
          async (a, z) => {
            document.body.innerHTML = `<div data-panel="lokalna"><div id="l"></div></div><div data-panel="vzdialena"><div data-vzd-priecinok="d" id="d"></div></div>`
            z.prvokNaBode = () => document.getElementById(kam)
            const mys = (x) => ({ button: 0, clientX: x, clientY: 0, preventDefault() {} })
            a.mysDole('vzdialena', nepresny, mys(10))
            a.mysPohyb(mys(40))
            expect(a.duch.value, meno).toBe(null)
            await a.mysHore(mys(40))
          },
        ]),
      ),
      'ponuka panela: presunúť': async (a) => {
        a.ponukaPanela('vzdialena', 10, 10)
        await a.vyberZPonuky('presun')
      },
      'ponuka panela: zmazať': async (a) => {
        a.ponukaPanela('vzdialena', 10, 10)
        await a.vyberZPonuky('zmaz')
      },
    }
    for (const [meno, akcia] of Object.entries(akcie)) {
      const { a, z, volania, otazky, odmietnutia, vo_fronte, chybaHlasenie, panely } = prostredie({
        odpovede: ['/ciel', true],
        vzdialena: [{ nazov: nepresny, ukazany: 'bad\uFFFD.txt', nepresne: true, priecinok: false, velkost: 16 }],
      })
      panely.vzdialena.vybrane = new Set([nepresny])
      await akcia(a, z)
      expect(chybaHlasenie.value, meno).toBe(TEXT_NEPRESNEHO)
      expect([volania, otazky, odmietnutia, vo_fronte], meno).toEqual([[], [], [], []])
    }
  })

  it('typed names and the move target read escapes as the rows draw them; a lone backslash is refused', async () => {
    const { a, volania, otazky, chybaHlasenie, panely } = prostredie({
      odpovede: ['zw\\u200Bdir', 'a\\\\b', 'c\\d', '/www/zw\\u200Bdir'],
      prikazy: { vzdialene_zoznam: () => [] },
    })
    await a.novyPriecinok('vzdialena')
    panely.vzdialena.vybrane = new Set(['zw\\u200Bdir'])
    await a.premenujVybrane('vzdialena')
    expect(otazky[1]).toEqual(['Premenovať', 'Nový názov pre „zw\\\\u200Bdir“:', 'zw\\\\u200Bdir', 'Premenovať'])
    await a.premenujVybrane('vzdialena')
    expect(chybaHlasenie.value).toMatch(/^V „c\\d“ je „\\“/)
    panely.vzdialena.cesta = '/www/zw\u200Bdir'
    await a.vyzvaPresunu()
    expect(otazky[3][2]).toBe('/www/zw\\u200Bdir')
    expect(prikazyBez(volania)).toEqual([
      ['vzdialene_novy_priecinok', { id: 3, cesta: '/www/zw\u200Bdir' }],
      ['vzdialene_premenuj', { id: 3, stara: '/www/zw\\u200Bdir', nova: '/www/a\\b' }],
    ])
  })

  it('rename to the same name or cancelled does nothing; a failure goes to the banner', async () => {
    const { a, volania, panely, chybaHlasenie } = prostredie({
      odpovede: ['a.txt', null, 'c.txt'],
      prikazy: {
        vzdialene_premenuj: () => {
          throw 'Permission denied'
        },
      },
    })
    panely.vzdialena.vybrane = new Set(['a.txt'])
    await a.premenujVybrane('vzdialena')
    await a.premenujVybrane('vzdialena')
    expect(volania).toEqual([])
    await a.premenujVybrane('vzdialena')
    expect(volania).toEqual([['vzdialene_premenuj', { id: 3, stara: '/www/a.txt', nova: '/www/c.txt' }]])
    expect(chybaHlasenie.value).toBe('Premenovať /www/a.txt → /www/c.txt: Permission denied')
  })
  it('a failed action names itself and its path; the next success of any action clears it', async () => {
    const { a, panely, chybaHlasenie } = prostredie({
      odpovede: ['nový', 'druhý', 'c.txt'],
      prikazy: {
        lokal_novy_priecinok: ({ cesta }) => {
          if (cesta === '/home/u/nový') throw 'Permission denied'
        },
      },
    })
    await a.novyPriecinok('lokalna')
    expect(chybaHlasenie.value).toBe('Nový priečinok /home/u/nový: Permission denied')
    await a.novyPriecinok('lokalna')
    expect(chybaHlasenie.value).toBe('')
    chybaHlasenie.value = 'Nový priečinok /home/u/nový: Permission denied'
    panely.vzdialena.vybrane = new Set(['a.txt'])
    await a.premenujVybrane('vzdialena')
    expect(chybaHlasenie.value).toBe('')
  })
})

describe('delete', () => {
  const riadky = [
    { nazov: 'd', priecinok: true },
    { nazov: 'f', priecinok: false },
  ]

  it('checks every name with locks inside, asks once, and goes on after a failure', async () => {
    const { a, volania, dennik, otazky, odmietnutia, panely } = prostredie({
      vzdialena: riadky,
      odpovede: [true],
      prikazy: {
        vzdialene_zmaz: ({ cesta }) => {
          if (cesta === '/www/d') throw 'Directory not empty'
        },
      },
    })
    panely.vzdialena.vybrane = new Set(['d', 'f'])
    await a.zmazVybrane('vzdialena')
    expect(odmietnutia.map((o) => o.slice(1))).toEqual([
      ['/www', 'Zmazať', false],
      ['/www/d', 'Zmazať „d“', true],
      ['/www/f', 'Zmazať „f“', true],
    ])
    expect(otazky[0][0]).toBe('Zmazať 2 položiek?')
    expect(otazky[0][1]).toBe('Odstráni sa zo servera h: d, f. Priečinky sa zmažú aj s obsahom. Vrátiť sa to nedá.')
    expect(volania).toEqual([
      ['vzdialene_zmaz', { id: 3, cesta: '/www/d', priecinok: true }],
      ['vzdialene_zmaz', { id: 3, cesta: '/www/f', priecinok: false }],
      ['nacitaj', 'vzdialena'],
    ])
    expect(dennik).toEqual(['Chyba pri mazaní d: Directory not empty', 'Zmazané f'])
  })

  // Names that draw alike unless a backslash is doubled and every space but U+0020 escaped.
  const DVOJICE = [
    ['zw\u200Bdir', 'zw\\u200Bdir'],
    ['a\u00A0b', 'a b'],
    ['\\u0041', 'A'],
  ]
  it.each(DVOJICE)('the journal lines of deleting %j and %j differ, as their rows do', async (x, y) => {
    const riadky = [x, y].map((nazov) => ({ nazov, priecinok: true }))
    const { a, dennik, panely } = prostredie({
      vzdialena: riadky,
      odpovede: [true, true],
      prikazy: {
        vzdialene_zmaz: ({ cesta }) => {
          if (cesta === `/www/${y}`) throw `${cesta}: Permission denied`
        },
      },
    })
    for (const nazov of [x, y]) {
      panely.vzdialena.vybrane = new Set([nazov])
      await a.zmazVybrane('vzdialena')
    }
    expect(dennik).toEqual([
      `Zmazané ${viditelnyNazov(x)}`,
      `Chyba pri mazaní ${viditelnyNazov(y)}: /www/${viditelnyNazov(y)}: Permission denied`,
    ])
    expect(dennik[0].slice('Zmazané '.length)).not.toBe(dennik[1].split(': ')[0].slice('Chyba pri mazaní '.length))
  })
  it.each([
    ['the back end naming the new path', 'vzdialene_premenuj', (a) => `„${a.nova}“ už existuje — neprepíšem ho`],
    ['the back end naming the old path', 'vzdialene_premenuj', (a) => `${a.stara}: Permission denied`],
  ])('a rename refused by %s draws the paths as the rows draw the names', async (_, prikaz, text) => {
    const { a, panely, chybaHlasenie } = prostredie({
      odpovede: ['\\\\u0041'],
      prikazy: {
        [prikaz]: (arg) => {
          throw text(arg)
        },
      },
    })
    panely.vzdialena.vybrane = new Set(['A'])
    await a.premenujVybrane('vzdialena')
    expect(chybaHlasenie.value).toBe(`Premenovať /www/A → /www/\\\\u0041: ${text({ stara: '/www/A', nova: '/www/\\\\u0041' })}`)
  })

  it('the first lock refusal ends it before the question', async () => {
    const { a, volania, otazky, panely } = prostredie({ vzdialena: riadky, odmietni: (c) => c === '/www/d' })
    panely.vzdialena.vybrane = new Set(['f', 'd'])
    await a.zmazVybrane('vzdialena')
    expect(otazky).toEqual([])
    expect(volania).toEqual([])
  })
})

describe('moving within the server', () => {
  it('a folder into itself or below itself is refused; to the shown folder nothing happens', async () => {
    const { a, volania, chybaHlasenie } = prostredie()
    await a.presunNaServeri(['d'], '/www/')
    expect(volania).toEqual([])
    await a.presunNaServeri(['d'], '/www/d/e')
    expect(chybaHlasenie.value).toBe('Priečinok „d“ sa nedá presunúť sám do seba.')
    expect(volania).toEqual([])
  })

  it('only names that already exist in the target: nothing moves', async () => {
    const { a, volania, otazky } = prostredie({ prikazy: { vzdialene_zoznam: () => [{ nazov: 'a' }] }, odpovede: [true] })
    await a.presunNaServeri(['a'], '/ciel')
    expect(otazky[0][0]).toBe('Nič sa nepresunie')
    expect(otazky[0][2]).toBe('Rozumiem')
    expect(volania.map(([m]) => m)).toEqual(['vzdialene_zoznam'])
  })

  it('moves the rest, skipping existing names, logs each and lists again', async () => {
    const { a, volania, dennik, otazky, panely, chybaHlasenie } = prostredie({
      prikazy: {
        vzdialene_zoznam: () => [{ nazov: 'b' }],
        vzdialene_premenuj: ({ stara }) => {
          if (stara === '/www/c') throw 'Permission denied'
        },
      },
      odpovede: [true],
    })
    panely.vzdialena.vybrane = new Set(['a', 'b', 'c'])
    await a.presunNaServeri(['a', 'b', 'c'], '/ciel/')
    expect(otazky[0][0]).toBe('Presunúť 2 položiek?')
    expect(otazky[0][1]).toBe('Na serveri h z /www do /ciel: a, c. Priečinky idú celé aj s obsahom. Preskočí sa (v cieli už existuje): b.')
    expect(volania.filter(([m]) => m === 'vzdialene_premenuj').map(([, x]) => [x.stara, x.nova])).toEqual([
      ['/www/a', '/ciel/a'],
      ['/www/c', '/ciel/c'],
    ])
    expect(dennik).toEqual([
      'Presunuté na serveri h: /www/a → /ciel/a',
      'Presun zlyhal: /www/c → /ciel: Permission denied',
      'Presunutých 1 z 2 do /ciel',
    ])
    expect(chybaHlasenie.value).toBe('Presunúť /www/c → /ciel/c: Permission denied')
    expect(panely.vzdialena.vybrane.size).toBe(0)
    expect(volania.at(-1)).toEqual(['nacitaj', 'vzdialena'])
  })

  it('names in the move\'s journal lines and banner are drawn as the rows draw them', async () => {
    const [x, y] = ['a\u00A0b', 'zw\\u200Bdir']
    const { a, dennik, panely, chybaHlasenie } = prostredie({
      prikazy: {
        vzdialene_zoznam: () => [],
        vzdialene_premenuj: ({ stara }) => {
          if (stara === `/www/${y}`) throw `${stara}: Permission denied`
        },
      },
      odpovede: [true],
    })
    panely.vzdialena.vybrane = new Set([x, y])
    await a.presunNaServeri([x, y], '/c\u2009d')
    expect(dennik).toEqual([
      'Presunuté na serveri h: /www/a\\u00A0b → /c\\u2009d/a\\u00A0b',
      'Presun zlyhal: /www/zw\\\\u200Bdir → /c\\u2009d: /www/zw\\\\u200Bdir: Permission denied',
      'Presunutých 1 z 2 do /c\\u2009d',
    ])
    expect(chybaHlasenie.value).toBe('Presunúť /www/zw\\\\u200Bdir → /c\\u2009d/zw\\\\u200Bdir: /www/zw\\\\u200Bdir: Permission denied')
  })
})

describe('menus', () => {
  it('the row menu lists its items and a chosen item first selects that row', async () => {
    const { a, panely, vo_fronte, z, chybaHlasenie } = prostredie({ lokalna: [{ nazov: 'x.txt', velkost: 5, zmenene: 1 }] })
    a.ponukaRiadku('lokalna', panely.lokalna.polozky[0], 1190, 750)
    const p = a.ponuka.value
    expect(p.nadpis).toBe('x.txt')
    expect(p.podnadpis).toBe('5 B · dnes')
    expect(p.polozky.map((i) => i.text)).toEqual(['Nahrať na h', 'Premenovať…', 'Zamknúť súbor', 'Zmazať'])
    expect([p.x, p.y]).toEqual([920, 760 - (36 * 4 + 70)])
    await a.vyberZPonuky('prenes')
    expect(a.ponuka.value).toBeNull()
    expect([...panely.lokalna.vybrane]).toEqual(['x.txt'])
    expect(vo_fronte).toEqual([['hore', ['x.txt']]])
    z.idSpojenia.value = null
    a.ponukaRiadku('lokalna', panely.lokalna.polozky[0], 0, 0)
    expect(a.ponuka.value.polozky[0]).toMatchObject({ text: 'Nahrať na server (najprv sa pripoj)', vypnute: true })
    await a.vyberZPonuky('prenes')
    expect(chybaHlasenie.value).toBe('Najprv sa pripoj k serveru.')
  })

  it('a remote folder row offers opening, download to the device and moving', () => {
    const { a } = prostredie()
    a.ponukaRiadku('vzdialena', { nazov: 'd', priecinok: true }, 0, 0)
    expect(a.ponuka.value.podnadpis).toBe('priečinok')
    expect(a.ponuka.value.polozky.map((i) => i.text)).toEqual([
      'Otvoriť',
      'Stiahnuť do: Linux',
      'Premenovať…',
      'Presunúť do…',
      'Zamknúť priečinok',
      'Zmazať',
    ])
  })

  it('the pane menu follows the selection', () => {
    const { a, panely } = prostredie()
    a.ponukaPanela('lokalna', 0, 0)
    expect(a.ponuka.value.nadpis).toBe('Linux')
    expect(a.ponuka.value.polozky.map((i) => i.text)).toEqual([
      'Nový priečinok…',
      'Zamknúť tento priečinok',
      'Ukázať súbory s bodkou (.htaccess)',
      'Vybrať všetko',
    ])
    panely.vzdialena.vybrane = new Set(['a', 'b'])
    a.ponukaPanela('vzdialena', 0, 0)
    expect(a.ponuka.value.nadpis).toBe('h')
    expect(a.ponuka.value.polozky.map((i) => i.text)).toEqual([
      'Nový priečinok…',
      'Presunúť (2) do…',
      'Zamknúť súbor',
      'Zrušiť výber (2)',
      'Zmazať (2)',
    ])
  })

  it('a click reaching the layer within 450 ms keeps the menu open', () => {
    const { a, posun } = prostredie()
    a.ponukaPanela('lokalna', 0, 0)
    posun(300)
    a.klikMimoPonuky()
    expect(a.ponuka.value).not.toBeNull()
    posun(200)
    a.klikMimoPonuky()
    expect(a.ponuka.value).toBeNull()
  })
})

describe('dragging', () => {
  // Two panes and a remote folder row, found by the pointer's x.
  function plocha() {
    document.body.innerHTML = `
      <div data-panel="lokalna"><div id="l">x</div></div>
      <div data-panel="vzdialena"><button data-vzd-hore id="hore"></button><div data-vzd-priecinok="d" id="d"></div><div id="r"></div></div>`
    const podlaX = (x) => (x < 100 ? 'l' : x < 200 ? 'r' : x < 300 ? 'd' : 'hore')
    return (x) => document.getElementById(podlaX(x))
  }
  const mys = (x, y = 0, extra = {}) => ({ button: 0, clientX: x, clientY: y, preventDefault() {}, ...extra })

  it('a 5 px move is a click; a 7 px drag of an unselected row selects it and queues over the other pane', async () => {
    const { a, z, panely, vo_fronte } = prostredie()
    z.prvokNaBode = plocha()
    z.telo = document.body
    panely.lokalna.vybrane = new Set(['iny'])
    a.mysDole('lokalna', 'f', mys(10))
    a.mysPohyb(mys(13, 4))
    await a.mysHore(mys(13, 4))
    expect(vo_fronte).toEqual([])
    expect([...panely.lokalna.vybrane]).toEqual(['iny'])

    a.mysDole('lokalna', 'f', mys(10))
    a.mysPohyb(mys(17))
    expect([...panely.lokalna.vybrane]).toEqual(['f'])
    expect(document.body.classList.contains('taham-polozky')).toBe(true)
    expect(a.duch.value).toMatchObject({ sipka: '↑', nazov: 'f', napoveda: 'pusti nad druhým panelom' })
    a.mysPohyb(mys(150))
    expect(a.cielovyPanel.value).toBe('vzdialena')
    expect(a.duch.value.napoveda).toBe('→ na server')
    await a.mysHore(mys(150))
    expect(vo_fronte).toEqual([['hore', ['f']]])
    expect(document.body.classList.contains('taham-polozky')).toBe(false)
    expect(a.cielovyPanel.value).toBeNull()
  })

  it('dropping on its own pane queues nothing; modifier keys never start a drag', async () => {
    const { a, z, vo_fronte } = prostredie()
    z.prvokNaBode = plocha()
    a.mysDole('vzdialena', 'f', mys(150))
    a.mysPohyb(mys(190))
    expect(a.cielovyPanel.value).toBeNull()
    await a.mysHore(mys(190))
    a.mysDole('lokalna', 'f', mys(10, 0, { ctrlKey: true }))
    expect(a.tahanie.value).toBeNull()
    expect(vo_fronte).toEqual([])
  })

  it('remote rows onto a folder row or the up button move on the server; not onto a dragged folder or above "/"', async () => {
    const { a, z, panely, volania } = prostredie({ prikazy: { vzdialene_zoznam: () => [] }, odpovede: [true] })
    z.prvokNaBode = plocha()
    panely.vzdialena.vybrane = new Set(['d', 'e'])
    a.mysDole('vzdialena', 'd', mys(150))
    a.mysPohyb(mys(250))
    expect(a.cielPresunu.value).toBeNull()
    a.mysPohyb(mys(350))
    expect(a.cielPresunu.value).toBe('/')
    expect(a.duch.value).toMatchObject({ sipka: '↓', nazov: '2 položiek', napoveda: '⇥ presunúť do /' })
    await a.mysHore(mys(350))
    expect(volania.filter(([m]) => m === 'vzdialene_premenuj').map(([, x]) => x.nova)).toEqual(['/d', '/e'])

    panely.vzdialena.cesta = '/'
    a.mysDole('vzdialena', 'f', mys(150))
    a.mysPohyb(mys(350))
    expect(a.cielPresunu.value).toBeNull()
    a.mysPohyb(mys(250))
    expect(a.cielPresunu.value).toBe('/d')
  })

  it('desktop files: over marks the remote pane, a drop uploads the paths', async () => {
    const { a, vo_fronte } = prostredie()
    await a.udalostPresunu({ payload: { type: 'enter', paths: ['/a'] } })
    await a.udalostPresunu({ payload: { type: 'over' } })
    expect(a.cielovyPanel.value).toBe('vzdialena')
    await a.udalostPresunu({ payload: { type: 'drop', paths: ['/a', '/b'] } })
    expect(a.cielovyPanel.value).toBeNull()
    expect(vo_fronte).toEqual([['spravca', ['/a', '/b']]])
  })
})
