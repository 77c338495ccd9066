import { describe, expect, it } from 'vitest'
import {
  cieleZamku,
  jeOdmietnutieZamkom,
  klucZamku,
  lokalnyRozsah,
  popisZamku,
  prepniZamky,
  rozoberKluc,
  roztriedPodlaZamkov,
  vzdialenyRozsah,
  zamkyVnutri,
  zamokPreCestu,
  zlucKluce,
} from './zamky.js'
import { ChybaVolania } from '../shell.js'

const L = lokalnyRozsah()
const V = vzdialenyRozsah('h.example')

describe('lock keys', () => {
  it.each([
    [L, '/a/', false, 'lok:/a'],
    [L, '/a', false, 'lok:/a'],
    [L, '///', false, 'lok:/'],
    [L, '/a/x.txt', true, 'lok-s:/a/x.txt'],
    [L, 'C:\\a\\', false, 'lok:C:\\a'],
    [V, '/w/', false, 'vzd:h.example:/w'],
    [V, '/w/f', true, 'vzd-s:h.example:/w/f'],
    [vzdialenyRozsah(null), '/w', false, 'vzd:?:/w'],
  ])('klucZamku %#', (r, cesta, subor, kluc) => expect(klucZamku(r, cesta, subor)).toBe(kluc))

  it.each([
    ['lok:/a', { subor: false, lokal: true, host: '', cesta: '/a' }],
    ['lok-s:/a/b', { subor: true, lokal: true, host: '', cesta: '/a/b' }],
    ['vzd:h:/w', { subor: false, lokal: false, host: 'h', cesta: '/w' }],
    ['vzd-s:::1:/w', { subor: true, lokal: false, host: '::1', cesta: '/w' }],
    ['vzd:h:2222:/w', { subor: false, lokal: false, host: 'h:2222', cesta: '/w' }],
    ['vzd:h:C:\\x', { subor: false, lokal: false, host: 'h', cesta: 'C:\\x' }],
    ['vzd:bez-cesty', null],
    ['iny:/a', null],
  ])('rozoberKluc(%s)', (k, r) => expect(rozoberKluc(k)).toEqual(r))
})

describe('which lock covers a path', () => {
  const kluce = ['lok:/a', 'lok-s:/a/x.txt', 'lok:/a/b', 'vzd:h.example:/a', 'vzd:ine:/', 'lok:/q']

  it.each([
    ['/a', 'lok:/a'],
    ['/a/', 'lok:/a'],
    ['/a/c', 'lok:/a'],
    ['/ab', null],
    ['/a/x.txt', 'lok-s:/a/x.txt'],
    ['/a/b/c', 'lok:/a/b'],
    ['/z', null],
  ])('local %s', (cesta, kluc) => expect(zamokPreCestu(kluce, L, cesta)?.kluc ?? null).toBe(kluc))

  it('keeps scopes apart and lets "/" cover every absolute path', () => {
    expect(zamokPreCestu(kluce, V, '/a/b')?.kluc).toBe('vzd:h.example:/a')
    expect(zamokPreCestu(kluce, V, '/q')).toBeNull()
    expect(zamokPreCestu(kluce, vzdialenyRozsah('ine'), '/anything/at/all')?.kluc).toBe('vzd:ine:/')
    expect(zamokPreCestu(kluce, vzdialenyRozsah(null), '/a')).toBeNull()
  })

  it('compares host names without regard to case, the key kept as entered', () => {
    expect(zamokPreCestu(kluce, vzdialenyRozsah('H.Example'), '/a/b')?.kluc).toBe('vzd:h.example:/a')
    expect(zamokPreCestu(['vzd-s:LocalHost:/x'], vzdialenyRozsah('localhost'), '/x')?.kluc).toBe('vzd-s:LocalHost:/x')
    expect(zamokPreCestu(['VZD:h:/x', 'vzd:hh:/x'], vzdialenyRozsah('h'), '/x')).toBeNull()
  })

  it('finds locks strictly inside a path', () => {
    expect(zamkyVnutri(kluce, L, '/a').map((z) => z.kluc)).toEqual(['lok-s:/a/x.txt', 'lok:/a/b'])
    expect(zamkyVnutri(kluce, L, '/a/b')).toEqual([])
  })
})

describe('the lock switch', () => {
  const subory = [
    { cesta: '/d/a', subor: true },
    { cesta: '/d/b', subor: true },
  ]

  it('locks what is missing, then unlocks all once all are locked', () => {
    const r1 = prepniZamky(['lok-s:/d/a'], L, subory)
    expect(r1).toEqual({ zamky: ['lok-s:/d/a', 'lok-s:/d/b'], zamknute: ['lok-s:/d/b'], odomknute: [] })
    expect(popisZamku(['lok-s:/d/a'], L, subory)).toEqual({ odomknut: false, text: 'Zamknúť 2 súbory' })
    expect(popisZamku(r1.zamky, L, subory)).toEqual({ odomknut: true, text: 'Odomknúť 2 súbory' })
    const r2 = prepniZamky(['lok:/x', ...r1.zamky], L, subory)
    expect(r2).toEqual({ zamky: ['lok:/x'], zamknute: [], odomknute: ['lok-s:/d/a', 'lok-s:/d/b'] })
  })

  it('targets the folder without a selection', () => {
    const ciele = cieleZamku([], '/d/')
    expect(ciele).toEqual([{ cesta: '/d/', subor: false }])
    expect(popisZamku([], L, ciele).text).toBe('Zamknúť priečinok')
    expect(popisZamku(['lok:/d'], L, ciele).text).toBe('Odomknúť priečinok')
  })

  it.each([
    [[{ cesta: '/f', priecinok: false }], 'Zamknúť súbor'],
    [[{ cesta: '/f', priecinok: false }, { cesta: '/g', priecinok: true }], 'Zamknúť 2 položky'],
    [Array.from({ length: 5 }, (_, i) => ({ cesta: `/p${i}`, priecinok: i % 2 === 0 })), 'Zamknúť 5 položiek'],
    [Array.from({ length: 5 }, (_, i) => ({ cesta: `/p${i}`, priecinok: true })), 'Zamknúť 5 priečinkov'],
  ])('labels %#', (riadky, text) => expect(popisZamku([], L, cieleZamku(riadky, '/')).text).toBe(text))
})

describe('the rest of the lock helpers', () => {
  it('splits tasks by the lock on their target', () => {
    const r = roztriedPodlaZamkov([{ ciel: '/w/a' }, { ciel: '/x/b' }], ['vzd:h.example:/w'], V)
    expect(r.ostava).toEqual([{ ciel: '/x/b' }])
    expect(r.preskocene).toEqual([{ uloha: { ciel: '/w/a' }, zamok: { kluc: 'vzd:h.example:/w', subor: false, cesta: '/w' } }])
  })

  it('tells refusals by a lock', () => {
    expect(jeOdmietnutieZamkom(new ChybaVolania('Zamknutý súbor: /a', 'zamok'))).toBe(true)
    expect(jeOdmietnutieZamkom(new ChybaVolania('Zamknutý súbor: /a', 'odmietnute'))).toBe(false)
    expect(jeOdmietnutieZamkom('Zamknutý súbor: /a')).toBe(false)
  })

  it.each([
    [['a', 'b'], ['a', 'b'], ['a', 'b'], false],
    [['a', 'c'], ['b', 'a'], ['b', 'a', 'c'], true],
    [['a'], null, ['a'], true],
    [[], [], [], false],
  ])('merges local %j with the back end %j', (lokalne, backend, zamky, ulozit) =>
    expect(zlucKluce(lokalne, backend)).toEqual({ zamky, ulozit }),
  )
})
