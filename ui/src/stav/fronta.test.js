// The queue's rules against a scripted back end: what is queued, asked, skipped, resumed
// and where it runs. The real commands and servers are exercised by the browser journeys.
import { describe, expect, test } from 'vitest'
import { poslednaZlozka } from '../pomocky/cesty.js'
import { roztriedPodlaZamkov } from '../pomocky/zamky.js'
import { ChybaVolania } from '../shell.js'
import { vytvorFrontu } from './fronta.js'

// Errors as the back end answers them: the text, the kind and the values beside it.
const vypadok = (text) => new ChybaVolania(text, 'strata_spojenia')
const zamok = (text, druh) => new ChybaVolania(text, 'zamok', { zamok: druh })
const odmietnute = (text) => new ChybaVolania(text, 'odmietnute')

const A = { protokol: 'sftp', host: 'a.example', pouzivatel: 'u', port: 22 }
const B = { protokol: 'sftp', host: 'b.example', pouzivatel: 'u', port: 22 }

// A back end of handlers by command; every call is recorded. `fronta`: the queue's own
// options in place of the defaults (its clock, frames and spacing, its log).
function zostav(prikazy = {}, { prihlasenie = A, id = 1, kluce = null, ...fronta } = {}) {
  const volania = []
  const dennik = []
  const oznamy = []
  let uspechy = 0
  const spojenie = { id, prihlasenie }
  const f = vytvorFrontu({
    invoke: async (meno, arg) => {
      volania.push([meno, arg])
      const h = prikazy[meno]
      if (!h) return null
      return h(arg)
    },
    spojenie: () => (spojenie.id == null ? null : spojenie),
    zapisDoDennika: (t) => dennik.push(t),
    ukazOznam: (t) => oznamy.push(t),
    uspechAkcie: () => uspechy++,
    naSnimku: (fn) => fn(),
    odstupZverejnenia: 0,
    teraz: () => 0,
    zamky: kluce && {
      roztried: (ulohy, rozsah) => roztriedPodlaZamkov(ulohy, kluce, rozsah),
      popisKluca: (z) => z.kluc,
      jeKlucSuboru: (z) => z.subor,
    },
    ...fronta,
  })
  return {
    f,
    volania,
    dennik,
    oznamy,
    spojenie,
    uspechy: () => uspechy,
    prenosy: () => volania.filter(([m]) => m === 'nahraj' || m === 'stiahni'),
  }
}

const caka = () => new Promise((r) => setTimeout(r, 0))
async function dobehni(f) {
  for (let i = 0; i < 50 && f.bezi(); i++) await caka()
}
const stavy = (f) => f.ulohy().map((u) => u.stav)

describe('expanding a choice', () => {
  test('a folder gives its own task first, then the walk in order, subfolder before its entries', async () => {
    const { f, dennik } = zostav({
      lokal_strom: () => [
        { rel: 'a.txt', priecinok: false, velkost: 1 },
        { rel: 'b.txt', priecinok: false, velkost: 2 },
        { rel: 'sub', priecinok: true, velkost: 0 },
        { rel: 'sub/c.txt', priecinok: false, velkost: 3 },
      ],
      vzdialene_zoznam: () => [],
    })
    f.zastav()
    await f.pridajNahravanie([{ cesta: '/home/x/dir', nazov: 'dir', priecinok: true }], '/srv')
    expect(f.ulohy().map((u) => [u.zdroj, u.ciel, u.priecinok])).toEqual([
      ['/home/x/dir', '/srv/dir', true],
      ['/home/x/dir/a.txt', '/srv/dir/a.txt', false],
      ['/home/x/dir/b.txt', '/srv/dir/b.txt', false],
      ['/home/x/dir/sub', '/srv/dir/sub', true],
      ['/home/x/dir/sub/c.txt', '/srv/dir/sub/c.txt', false],
    ])
    expect(dennik[0]).toBe('Do fronty: priečinok dir (3 súborov, 6 B) — Linux: /home/x/dir → a.example: /srv/dir')
    expect(dennik[1]).toBe('Zaradené: 3 súborov, 6 B (Linux → a.example)')
  })

  test.each([
    ['a climbing entry', [{ rel: '../../etc/cron.d/x', priecinok: false, velkost: 1 }]],
    ['an empty component', [{ rel: 'a//b', priecinok: false, velkost: 1 }]],
  ])('a download walk with %s queues nothing of that folder', async (_, strom) => {
    const { f, dennik } = zostav({ vzdialene_strom: () => strom })
    await f.pridajStahovanie([{ cesta: '/www/d', nazov: 'd', priecinok: true }], '/home/x/ciel')
    expect(f.ulohy()).toHaveLength(0)
    expect(dennik[0]).toMatch(/^Priečinok d sa nedal načítať: server poslal neplatný názov položky/)
  })

  test('a remote name that is not one safe component is skipped', async () => {
    const { f, dennik } = zostav({ lokal_zoznam: () => [] })
    await f.pridajStahovanie(
      [
        { cesta: '/www/..', nazov: '..', priecinok: false, velkost: 1 },
        { cesta: '/www/ok', nazov: 'ok', priecinok: false, velkost: 1 },
      ],
      '/home/x',
    )
    await dobehni(f)
    expect(f.ulohy().map((u) => u.ciel)).toEqual(['/home/x/ok'])
    expect(dennik[0]).toMatch(/neplatný názov položky „\.\.“/)
  })

  test('a failed walk leaves that folder out with a log line, the rest is queued', async () => {
    const { f, dennik } = zostav({
      lokal_strom: () => {
        throw 'priečinok má cez 50 000 položiek — prenášaj ho po častiach'
      },
      vzdialene_zoznam: () => [],
    })
    f.zastav()
    await f.pridajNahravanie(
      [
        { cesta: '/h/big', nazov: 'big', priecinok: true },
        { cesta: '/h/f', nazov: 'f', priecinok: false, velkost: 5 },
      ],
      '/srv',
    )
    expect(f.ulohy().map((u) => u.zdroj)).toEqual(['/h/f'])
    expect(dennik[0]).toBe('Priečinok big sa nedal načítať: priečinok má cez 50 000 položiek — prenášaj ho po častiach')
  })

  test('links, pipes, sockets and devices are never queued as files: each is logged as what it is', async () => {
    const { f, dennik } = zostav({
      lokal_strom: () => [
        { rel: 'a.txt', priecinok: false, velkost: 1 },
        { rel: 'odkaz', priecinok: false, velkost: 34, druh: 'symbolický odkaz' },
        { rel: 'rura', priecinok: false, velkost: 0, druh: 'pomenovaná rúra' },
      ],
      lokal_info: ({ cesta }) => ({ nazov: poslednaZlozka(cesta), priecinok: cesta.endsWith('d'), velkost: 0, odkaz: true }),
      vzdialene_zoznam: () => [],
    })
    f.zastav()
    await f.pridajNahravanie(
      [
        { cesta: '/h/dir', nazov: 'dir', priecinok: true },
        { cesta: '/h/odkaz-na-subor', nazov: 'odkaz-na-subor', priecinok: false, velkost: 34, odkaz: true },
        '/h/odkaz-na-priecinok-d',
      ],
      '/srv',
    )
    expect(f.ulohy().map((u) => u.zdroj)).toEqual(['/h/dir', '/h/dir/a.txt'])
    expect(dennik.slice(0, 5)).toEqual([
      'Preskočené – symbolický odkaz: Linux: /h/dir/odkaz',
      'Preskočené – pomenovaná rúra: Linux: /h/dir/rura',
      'Do fronty: priečinok dir (1 súborov, 1 B) — Linux: /h/dir → a.example: /srv/dir',
      'Preskočené – symbolický odkaz: Linux: /h/odkaz-na-subor',
      'Preskočené – symbolický odkaz: Linux: /h/odkaz-na-priecinok-d',
    ])
  })

  test('a dropped path is taken in its plain form; one with "." or ".." or not absolute is refused', async () => {
    const { f, dennik, volania } = zostav({
      lokal_info: ({ cesta }) => ({ nazov: poslednaZlozka(cesta), priecinok: false, velkost: 3 }),
      vzdialene_zoznam: () => [],
    })
    f.zastav()
    await f.nahrajZoSpravcuSuborov(['/h/nahraj-ma/..', '//h//a.txt/', '/h/./b.txt', 'relativna.txt', '/h/c..txt'])
    expect(dennik.slice(0, 3)).toEqual([
      '/h/nahraj-ma/..: pustená cesta musí byť celá, bez „.“ a „..“ — preskočené',
      '/h/./b.txt: pustená cesta musí byť celá, bez „.“ a „..“ — preskočené',
      'relativna.txt: pustená cesta musí byť celá, bez „.“ a „..“ — preskočené',
    ])
    expect(volania.filter(([m]) => m === 'lokal_info').map(([, a]) => a.cesta)).toEqual(['/h/a.txt', '/h/c..txt'])
    expect(f.ulohy().map((u) => [u.zdroj, u.ciel])).toEqual([
      ['/h/a.txt', '/a.txt'],
      ['/h/c..txt', '/c..txt'],
    ])
  })

  test('a drop without a connection only logs the hint', async () => {
    const { f, dennik, volania } = zostav({}, { id: null })
    await f.nahrajZoSpravcuSuborov(['/tmp/a'])
    expect(dennik).toEqual(['Najprv sa pripoj — súbory zo správcu súborov idú rovno na server.'])
    expect(volania).toEqual([])
  })
})

test('targets under locks leave the batch with their log lines and one toast', async () => {
  const { f, dennik, oznamy } = zostav(
    { vzdialene_zoznam: () => [], lokal_zoznam: () => [] },
    { kluce: ['vzd-s:a.example:/srv/a', 'vzd:a.example:/srv/zamknuty', 'lok:/loc/z'] },
  )
  f.zastav()
  await f.pridajNahravanie(
    ['a', 'b', 'zamknuty/c', 'zamknuty/d', 'zamknuty/e'].map((n) => ({ cesta: `/h/${n}`, nazov: n, priecinok: false, velkost: 1 })),
    '/srv',
  )
  expect(f.ulohy().map((u) => u.ciel)).toEqual(['/srv/b'])
  expect(dennik.slice(0, 5)).toEqual([
    'Preskočené – zamknutý súbor: a.example: /srv/a',
    'Preskočené – zamknutý priečinok vzd:a.example:/srv/zamknuty: a.example: /srv/zamknuty/c',
    'Preskočené – zamknutý priečinok vzd:a.example:/srv/zamknuty: a.example: /srv/zamknuty/d',
    'Preskočené – zamknutý priečinok vzd:a.example:/srv/zamknuty: a.example: /srv/zamknuty/e',
    '4 súbory preskočené – zamknuté, ostali bez zmeny',
  ])
  expect(oznamy).toEqual(['Preskočené – zamknutý súbor: a, c, d a ďalšie 1'])
  // Downloads are judged by local locks.
  await f.pridajStahovanie([{ cesta: '/srv/q', nazov: 'q', priecinok: false, velkost: 1 }], '/loc/z')
  expect(f.ulohy()).toHaveLength(1)
  expect(dennik.at(-1)).toBe('1 súbor preskočený – zamknuté, ostali bez zmeny')
})

describe('conflicts', () => {
  const subory = [
    { cesta: '/h/a', nazov: 'a', priecinok: false, velkost: 10 },
    { cesta: '/h/b', nazov: 'b', priecinok: false, velkost: 20 },
    { cesta: '/h/c', nazov: 'c', priecinok: false, velkost: 30 },
  ]
  const cielMa = (...mena) => ({
    vzdialene_zoznam: () => mena.map((nazov) => ({ nazov, priecinok: false, velkost: 1, zmenene: 5 })),
  })

  test('two existing targets open the dialog checked; one unchecked is set aside', async () => {
    const { f, dennik, volania, prenosy } = zostav(cielMa('a', 'c'))
    await f.pridajNahravanie(subory, '/srv')
    // The folder is listed once for the whole batch.
    expect(volania.filter(([m]) => m === 'vzdialene_zoznam')).toHaveLength(1)
    expect(f.konflikty.value.map((k) => [k.uloha.ciel, k.prepisat, k.cielVelkost, k.cielZmenene])).toEqual([
      ['/srv/a', true, 1, 5],
      ['/srv/c', true, 1, 5],
    ])
    expect(f.ulohy()).toHaveLength(0)
    f.prepniKonflikt(1, false)
    f.konfliktyPokracuj()
    await dobehni(f)
    expect(f.konflikty.value).toEqual([])
    expect(prenosy().map(([, a]) => [a.vzdialena, a.od])).toEqual([
      ['/srv/a', 0],
      ['/srv/b', 0],
    ])
    expect(dennik).toContain('1 súborov preskočených')
    expect(f.pravidloPrepisu.value).toBe('pytat')
  })

  test('"Zrušiť" drops the whole batch, files without a conflict too', async () => {
    const { f, prenosy } = zostav(cielMa('a'))
    await f.pridajNahravanie(subory, '/srv')
    f.konfliktyZrus()
    await dobehni(f)
    expect(f.ulohy()).toHaveLength(0)
    expect(prenosy()).toHaveLength(0)
  })

  test.each([
    ['all checked', true, 'prepisat', 'Pre túto reláciu: existujúce súbory sa budú prepisovať bez pýtania'],
    ['none checked', false, 'preskocit', 'Pre túto reláciu: existujúce súbory sa budú preskakovať bez pýtania'],
    ['mixed', null, 'pytat', null],
  ])('remember with %s', async (_, vsetky, pravidlo, riadok) => {
    const { f, dennik } = zostav(cielMa('a', 'b'))
    await f.pridajNahravanie(subory, '/srv')
    if (vsetky === null) f.prepniKonflikt(0, false)
    else f.oznacVsetkyKonflikty(vsetky)
    f.zapamatat.value = true
    f.konfliktyPokracuj()
    await dobehni(f)
    expect(f.pravidloPrepisu.value).toBe(pravidlo)
    if (riadok) expect(dennik).toContain(riadok)
  })

  test('with "preskocit" a batch that all exists queues nothing yet restarts a stopped queue', async () => {
    let strata = true
    const z = zostav({
      ...cielMa('a', 'b', 'c'),
      nahraj: (a) => {
        if (a.vzdialena === '/srv/x' && strata) {
          strata = false
          throw vypadok('Spojenie sa prerušilo a ani po novom pripojení to nešlo: eof')
        }
        return a.celkom
      },
    })
    z.f.pravidloPrepisu.value = 'prepisat'
    await z.f.pridajNahravanie([{ cesta: '/h/x', nazov: 'x', priecinok: false, velkost: 5 }], '/srv')
    await dobehni(z.f)
    expect(stavy(z.f)).toEqual(['zastavené'])
    z.f.pravidloPrepisu.value = 'preskocit'
    await z.f.pridajNahravanie(subory, '/srv')
    await dobehni(z.f)
    expect(z.dennik).toContain('3 súborov preskočených — v cieli už sú (pravidlo pre túto reláciu)')
    expect(stavy(z.f)).toEqual(['hotovo'])
  })

  test('with "prepisat" nothing is listed', async () => {
    const { f, volania } = zostav(cielMa('a'))
    f.pravidloPrepisu.value = 'prepisat'
    await f.pridajNahravanie(subory, '/srv')
    await dobehni(f)
    expect(volania.some(([m]) => m === 'vzdialene_zoznam')).toBe(false)
    expect(stavy(f)).toEqual(['hotovo', 'hotovo', 'hotovo'])
  })
})

describe('running', () => {
  const jeden = (velkost = 100) => [{ cesta: '/h/f', nazov: 'f', priecinok: false, velkost }]

  test.each([
    ['the target holds less than the source', 40, 100, 40],
    ['the target is larger than the task', 150, 100, 0],
    ['the source shrank below the target', 60, 50, 0],
  ])('a lost connection stops; "Pokračovať" resumes when %s', async (_, cielMa, zdrojMa, od) => {
    let pokus = 0
    const z = zostav({
      lokal_zoznam: () => [],
      stiahni: (a) => {
        if (pokus++ === 0) {
          z.f.naPrenos({ prenos: '↓ /h/f', hotovo: 30, celkom: 100 })
          throw vypadok('Spojenie sa prerušilo a ani po novom pripojení to nešlo: connection reset')
        }
        return null
      },
      lokal_velkost: () => cielMa,
      vzdialene_velkost: () => zdrojMa,
    })
    await z.f.pridajStahovanie([...jeden(), { cesta: '/h/g', nazov: 'g', priecinok: false, velkost: 5 }], '/loc')
    await dobehni(z.f)
    expect(stavy(z.f)).toEqual(['zastavené', 'čaká'])
    expect(z.f.ulohy()[0].hotovo).toBe(30)
    expect(z.oznamy).toEqual(['Spojenie sa prerušilo — fronta stojí, „Pokračovať“ ju rozbehne'])
    expect(z.dennik.at(-1)).toMatch(
      /^Spojenie vypadlo pri a\.example: \/h\/f {2}→ {2}Linux: \/loc\/f \(30 B z 100 B\) — fronta zastavená, „Pokračovať“ ju rozbehne odkiaľ skončila\. Spojenie sa prerušilo/,
    )
    z.f.pokracuj()
    await dobehni(z.f)
    expect(stavy(z.f)).toEqual(['hotovo', 'hotovo'])
    expect(z.prenosy()[1][1].od).toBe(od)
  })

  // A folder upload of one 8 MiB file and 1,500 empty folders, stopped after a few folders
  // ("Zastaviť"), and then with a folder stopped by a lost connection.
  test.each([
    ['stopped by "Zastaviť"', (z) => z.f.zastav(), 'čaká'],
    ['a folder stopped by a lost connection', () => {
      throw vypadok('Spojenie sa prerušilo a ani po novom pripojení to nešlo: eof')
    }, 'zastavené'],
  ])('folder tasks weigh in the overall progress: %s', async (_, prerus, stavPrerusenej) => {
    const MB = 1024 * 1024
    const strom = [{ rel: 'velky.bin', priecinok: false, velkost: 8 * MB }]
    for (let i = 0; i < 1500; i++) strom.push({ rel: `p${String(i).padStart(4, '0')}`, priecinok: true, velkost: 0 })
    let priecinkov = 0
    const z = zostav({
      lokal_strom: () => strom,
      vzdialene_zoznam: () => [],
      vzdialene_novy_priecinok: () => {
        if (++priecinkov === 80) prerus(z)
      },
    })
    await z.f.pridajNahravanie([{ cesta: '/h/d', nazov: 'd', priecinok: true }], '/srv')
    await dobehni(z.f)
    const h = z.f.hlavicka.value
    expect(z.f.bezi()).toBe(false)
    expect(h.pocty.caka).toBeGreaterThan(1400)
    expect(stavy(z.f)).toContain(stavPrerusenej)
    expect(h.percento).toBeLessThan(20)
    expect(h.hotova).toBe(false)

    z.f.pokracuj()
    await dobehni(z.f)
    const koniec = z.f.hlavicka.value
    expect(koniec.pocty.caka).toBe(0)
    expect([koniec.percento, koniec.hotova]).toEqual([100, true])
    // 1,500 tasks through the whole queue twice: a loaded machine needs more than the default.
  }, 30_000)

  test('a resume whose size query or start fails keeps what the task had done', async () => {
    let pokus = 0
    let dole = true
    const z = zostav({
      lokal_zoznam: () => [],
      stiahni: () => {
        pokus++
        if (pokus === 1) {
          z.f.naPrenos({ prenos: '↓ /h/f', hotovo: 30, celkom: 100 })
          throw vypadok('Spojenie sa prerušilo a ani po novom pripojení to nešlo: eof')
        }
        if (pokus === 2) throw vypadok('Nepodarilo sa pripojiť: Connection refused (ďalší pokus najskôr o 5 s)')
      },
      lokal_velkost: () => 30,
      vzdialene_velkost: () => {
        if (dole) throw vypadok('Nepodarilo sa pripojiť: Connection refused')
        return 100
      },
    })
    await z.f.pridajStahovanie(jeden(), '/loc')
    await dobehni(z.f)
    z.f.pokracuj()
    await dobehni(z.f)
    expect(z.f.ulohy()[0]).toMatchObject({ stav: 'zastavené', hotovo: 30 })
    dole = false
    z.f.pokracuj()
    await dobehni(z.f)
    expect(z.f.ulohy()[0]).toMatchObject({ stav: 'zastavené', hotovo: 30 })
    z.f.pokracuj()
    await dobehni(z.f)
    // The size query lost the connection: the file is not started again from 0.
    expect(z.prenosy().map(([, a]) => a.od)).toEqual([0, 30, 30])
    expect(stavy(z.f)).toEqual(['hotovo'])
  })

  test('a task stopped before any progress starts from 0 without asking sizes', async () => {
    let pokus = 0
    const z = zostav({
      lokal_zoznam: () => [],
      stiahni: () => {
        if (pokus++ === 0) throw vypadok('spojenie už nie je otvorené')
      },
    })
    await z.f.pridajStahovanie(jeden(), '/loc')
    await dobehni(z.f)
    z.f.pokracuj()
    await dobehni(z.f)
    expect(z.prenosy().map(([, a]) => a.od)).toEqual([0, 0])
    expect(z.volania.some(([m]) => m === 'lokal_velkost')).toBe(false)
  })

  test('a lock refusal skips the task and the queue goes on; other errors fail it', async () => {
    const z = zostav({
      vzdialene_zoznam: () => [],
      nahraj: (a) => {
        if (a.vzdialena === '/srv/a') throw zamok('Zamknutý súbor /srv/a — zámok (odomkni ho vo Tarvenidi)', 'subor')
        if (a.vzdialena === '/srv/b') throw 'Permission denied'
        // Which lock it was comes as a value: a path in front of the text changes nothing.
        if (a.vzdialena === '/srv/d')
          throw zamok('/srv/d: Zamknutý súbor /srv/d — neprepíšem ho (odomkni ho vo Tarvenidi)', 'subor')
        if (a.vzdialena === '/srv/e')
          throw zamok('Zamknutý priečinok /srv/e — neprepíšem ho (odomkni ho vo Tarvenidi)', 'priecinok')
      },
    })
    await z.f.pridajNahravanie(
      ['a', 'b', 'c', 'd', 'e'].map((n) => ({ cesta: `/h/${n}`, nazov: n, priecinok: false, velkost: 1 })),
      '/srv',
    )
    await dobehni(z.f)
    expect(z.f.ulohy().map((u) => [u.stav, u.sprava])).toEqual([
      ['preskočené', 'preskočené – zamknutý súbor'],
      ['chyba', 'Permission denied'],
      ['hotovo', ''],
      ['preskočené', 'preskočené – zamknutý súbor'],
      ['preskočené', 'preskočené – zamknutý priečinok'],
    ])
    expect(z.dennik).toContain('Chyba: Linux: /h/b  →  a.example: /srv/b — Permission denied')
    expect(z.f.hlavicka.value.text).toBe('0 čaká · 1 hotovo · 3 preskočené (zamknuté) · 1 chýb')
    // Only the finished transfer is a success that clears an earlier error banner.
    expect(z.uspechy()).toBe(1)
  })

  test('a refused file whose name holds the words of a lost link fails alone; the queue and "Pokračovať" go on', async () => {
    const z = zostav({
      vzdialene_zoznam: () => [],
      lokal_zoznam: () => [],
      stiahni: (a) => {
        if (a.vzdialena === '/srv/closed-accounts.csv')
          throw odmietnute('/srv/closed-accounts.csv: Invalid response: [550] Failed to open file.\r\n')
        if (a.vzdialena === '/srv/timeout') throw odmietnute('/srv/timeout: Permission denied')
        return null
      },
    })
    z.f.zastav()
    await z.f.pridajStahovanie(
      ['a', 'closed-accounts.csv', 'timeout', 'z'].map((n) => ({ cesta: `/srv/${n}`, nazov: n, priecinok: false, velkost: 1 })),
      '/loc',
    )
    z.f.pokracuj()
    await dobehni(z.f)
    expect(stavy(z.f)).toEqual(['hotovo', 'chyba', 'chyba', 'hotovo'])
    expect(z.oznamy).toEqual([])
    expect(z.dennik.some((t) => t.startsWith('Spojenie vypadlo'))).toBe(false)
    expect(z.dennik).toContain(
      'Chyba: a.example: /srv/closed-accounts.csv  →  Linux: /loc/closed-accounts.csv — /srv/closed-accounts.csv: Invalid response: [550] Failed to open file.\\r\n',
    )
    expect(z.prenosy().map(([, a]) => a.vzdialena)).toEqual(['/srv/a', '/srv/closed-accounts.csv', '/srv/timeout', '/srv/z'])
  })

  test('the log reports the position the command answered, not the size listed at queuing', async () => {
    const z = zostav({
      vzdialene_zoznam: () => [],
      nahraj: () => 296_893_440,
      stiahni: () => 5,
    })
    await z.f.pridajNahravanie([{ cesta: '/h/a', nazov: 'a', priecinok: false, velkost: 524_288_000 }], '/srv')
    await dobehni(z.f)
    await z.f.pridajStahovanie([{ cesta: '/r/b', nazov: 'b', priecinok: false, velkost: 99_999_999_999_999 }], '/loc')
    await dobehni(z.f)
    expect(z.dennik.filter((r) => /^(Nahrané|Stiahnuté)/.test(r))).toEqual([
      'Nahrané 283.1 MB za <1 s: Linux: /h/a  →  a.example: /srv/a',
      'Stiahnuté 5 B za <1 s: a.example: /r/b  →  Linux: /loc/b',
    ])
  })

  test('"Zastaviť" lets the running transfer finish and leaves the rest waiting', async () => {
    let pusti
    const z = zostav({
      vzdialene_zoznam: () => [],
      nahraj: () => new Promise((r) => (pusti = r)),
    })
    await z.f.pridajNahravanie(
      ['a', 'b'].map((n) => ({ cesta: `/h/${n}`, nazov: n, priecinok: false, velkost: 1 })),
      '/srv',
    )
    await caka()
    z.f.zastav()
    pusti()
    await dobehni(z.f)
    expect(stavy(z.f)).toEqual(['hotovo', 'čaká'])
  })

  test('tasks of another login never run against the new server', async () => {
    const z = zostav({
      vzdialene_zoznam: () => [],
      nahraj: (a) => {
        if (a.id === 1) throw vypadok('Spojenie sa prerušilo a ani po novom pripojení to nešlo: eof')
      },
    })
    await z.f.pridajNahravanie([{ cesta: '/h/a', nazov: 'a', priecinok: false, velkost: 1 }], '/srv')
    await dobehni(z.f)
    expect(stavy(z.f)).toEqual(['zastavené'])
    // The window connects elsewhere; its own upload runs, the old task stays.
    z.spojenie.id = 2
    z.spojenie.prihlasenie = B
    await z.f.pridajNahravanie([{ cesta: '/h/b', nazov: 'b', priecinok: false, velkost: 1 }], '/srv')
    await dobehni(z.f)
    z.f.pokracuj()
    await dobehni(z.f)
    const naB = z.prenosy().filter(([, a]) => a.id === 2)
    expect(naB.map(([, a]) => a.lokalna)).toEqual(['/h/b'])
    expect(z.dennik.at(-1)).toBe('Úlohy vo fronte patria k spojeniu a.example — pripoj sa k nemu a daj „Pokračovať“.')
    // Back on the first server (a new id for the same login) the task runs there.
    z.spojenie.id = 3
    z.spojenie.prihlasenie = { ...A }
    z.f.pokracuj()
    await dobehni(z.f)
    expect(z.prenosy().at(-1)[1]).toMatchObject({ id: 3, lokalna: '/h/a' })
  })

  test('progress of another transfer label does not move the running task', async () => {
    let pusti
    const z = zostav({ vzdialene_zoznam: () => [], nahraj: () => new Promise((r) => (pusti = r)) })
    await z.f.pridajNahravanie([{ cesta: '/h/a', nazov: 'a', priecinok: false, velkost: 100 }], '/srv')
    await caka()
    z.f.naPrenos({ prenos: '↑ /h/predtym', hotovo: 99, celkom: 100 })
    expect(z.f.ulohy()[0].hotovo).toBe(0)
    z.f.naPrenos({ prenos: '↑ /h/a', hotovo: 42, celkom: 100 })
    expect(z.f.ulohy()[0].hotovo).toBe(42)
    z.f.hned()
    expect(z.f.zoznam.value[0].hotovo).toBe(42)
    pusti()
    await dobehni(z.f)
  })

  test('while the queue runs, redraws and its log lines wait for the spacing; none is lost or reordered', async () => {
    let t = 0
    let pusti
    const odlozene = []
    const { f, dennik } = zostav(
      {
        stiahni: async (a) => {
          t += 10
          if (a.vzdialena === '/h/3') await new Promise((r) => (pusti = r))
          return 5
        },
      },
      { poOdstupe: (fn, ms) => odlozene.push([fn, ms]), odstupZverejnenia: 150, teraz: () => t },
    )
    const subory = [1, 2, 3, 4].map((i) => ({ cesta: `/h/${i}`, nazov: String(i), priecinok: false, velkost: 5 }))
    await f.pridajStahovanie(subory, '/loc')
    await caka()
    const stiahnute = () => dennik.filter((r) => r.startsWith('Stiahnuté')).map((r) => r.split('  →')[0])
    // Two files done, the third running: one redraw when the queue started, the next one waits.
    expect(f.ulohy().map((u) => u.stav)).toEqual(['hotovo', 'hotovo', 'beží', 'čaká'])
    expect(f.zoznam.value.map((u) => u.stav)).toEqual(['čaká', 'čaká', 'čaká', 'čaká'])
    expect(stiahnute()).toEqual([])
    expect(odlozene.map(([, ms]) => ms)).toEqual([150])
    t = 150
    odlozene.shift()[0]()
    expect(f.zoznam.value.map((u) => u.stav)).toEqual(['hotovo', 'hotovo', 'beží', 'čaká'])
    expect(stiahnute()).toEqual([
      'Stiahnuté 5 B za <1 s: a.example: /h/1',
      'Stiahnuté 5 B za <1 s: a.example: /h/2',
    ])
    pusti()
    await dobehni(f)
    // The end of the run is drawn at once, with every line that waited.
    expect(stiahnute()).toEqual([1, 2, 3, 4].map((i) => `Stiahnuté 5 B za <1 s: a.example: /h/${i}`))
    expect(dennik[0]).toMatch(/^Zaradené: 4 súborov/)
    expect(f.zoznam.value.map((u) => u.stav)).toEqual(['hotovo', 'hotovo', 'hotovo', 'hotovo'])
    expect(f.aktivna.value).toBe(false)
    for (const [fn] of odlozene.splice(0)) fn()
    expect(dennik.length).toBe(5)
  })

  test('progress at the spacing is drawn at the frame after it: a late frame never pushes later redraws back', async () => {
    let t = 0
    let pusti
    const odlozene = []
    const snimky = []
    const { f } = zostav(
      {
        stiahni: async () => {
          await new Promise((r) => (pusti = r))
          return 100
        },
      },
      {
        naSnimku: (fn) => snimky.push(fn),
        poOdstupe: (fn, ms) => odlozene.push([fn, ms]),
        odstupZverejnenia: 150,
        teraz: () => t,
      },
    )
    await f.pridajStahovanie([{ cesta: '/h/f', nazov: 'f', priecinok: false, velkost: 100 }], '/loc')
    await caka()
    // Every frame comes 10 ms after it was asked for.
    const snimka = () => {
      t += 10
      for (const fn of snimky.splice(0)) fn()
    }
    snimka()
    const prenos = (hotovo) => f.naPrenos({ prenos: '↓ /h/f', hotovo, celkom: 100 })
    for (const [kedy, hotovo] of [
      [150, 10],
      [300, 20],
      [450, 30],
      [600, 40],
    ]) {
      t = kedy
      prenos(hotovo)
      snimka()
      expect([kedy, f.zoznam.value[0].hotovo]).toEqual([kedy, hotovo])
    }
    expect(odlozene).toEqual([])
    // Progress sooner than the spacing still waits for it; a wait under a frame goes to the frame.
    t = 700
    prenos(50)
    expect(odlozene.map(([, ms]) => ms)).toEqual([50])
    t = 750
    odlozene.shift()[0]()
    snimka()
    expect(f.zoznam.value[0].hotovo).toBe(50)
    t = 895
    prenos(60)
    expect(odlozene).toEqual([])
    snimka()
    expect(f.zoznam.value[0].hotovo).toBe(60)
    pusti()
    await dobehni(f)
  })

  test.each([
    ['a download', 'stiahni', (f) => f.pridajStahovanie([{ cesta: '/h/f', nazov: 'f', priecinok: false, velkost: 5 }], '/loc')],
    ['an upload', 'nahraj', (f) => f.pridajNahravanie([{ cesta: '/h/f', nazov: 'f', priecinok: false, velkost: 5 }], '/srv')],
  ])('%s that never ran goes to the back end before the page draws what queuing it changed', async (_, prikaz, pridaj) => {
    const poradie = []
    const { f } = zostav(
      {
        [prikaz]: () => {
          poradie.push(prikaz)
          return 5
        },
      },
      // The log's line is drawn by the page's next flush, as the window's log is.
      { zapisDoDennika: () => queueMicrotask(() => poradie.push('kreslenie')) },
    )
    await pridaj(f)
    await dobehni(f)
    expect(poradie.indexOf(prikaz)).toBeGreaterThanOrEqual(0)
    expect(poradie.indexOf(prikaz)).toBeLessThan(poradie.indexOf('kreslenie'))
  })

  test('folder tasks: a remote failure other than a lost connection counts as done, a local one fails', async () => {
    const z = zostav({
      lokal_strom: () => [],
      vzdialene_strom: () => [],
      vzdialene_zoznam: () => [],
      lokal_zoznam: () => [],
      vzdialene_novy_priecinok: () => {
        throw 'File exists'
      },
      lokal_novy_priecinok: () => {
        throw 'Permission denied'
      },
    })
    await z.f.pridajNahravanie([{ cesta: '/h/d', nazov: 'd', priecinok: true }], '/srv')
    await z.f.pridajStahovanie([{ cesta: '/srv/e', nazov: 'e', priecinok: true }], '/loc')
    await dobehni(z.f)
    expect(stavy(z.f)).toEqual(['hotovo', 'chyba'])
    expect(z.dennik).toContain('Priečinok: a.example: /srv/d')
  })
})
