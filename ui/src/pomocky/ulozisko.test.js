import { describe, expect, it } from 'vitest'
import {
  citaj,
  citajPismo,
  citajPosledneCesty,
  citajRozmery,
  citajSkryte,
  citajTemu,
  citajZamky,
  citajZbalene,
  jeTmava,
  zapis,
  zmenPismo,
} from './ulozisko.js'

describe('stored settings are read leniently', () => {
  it.each([
    [null, 13],
    ['', 13],
    ['abc', 13],
    ['0', 13],
    ['16', 16],
    ['50', 50],
    ['12.5', 12.5],
  ])('font size %s -> %s', (t, n) => expect(citajPismo(t)).toBe(n))

  it.each([
    [null, { bocny: 230, lavy: 50, spodok: 200 }],
    ['{"lavy": 70}', { bocny: 230, lavy: 70, spodok: 200 }],
    ['{"bocny": 999, "spodok": "x"}', { bocny: 999, lavy: 50, spodok: 200 }],
    ['{rozbité', { bocny: 230, lavy: 50, spodok: 200 }],
    ['[1,2]', { bocny: 230, lavy: 50, spodok: 200 }],
  ])('splitters %s', (t, r) => expect(citajRozmery(t)).toEqual(r))

  it.each([
    [null, []],
    ['["lok:/a","lok:/a",3,"vzd:h:/b"]', ['lok:/a', 'vzd:h:/b']],
    ['{"a":1}', []],
    ['nie', []],
  ])('locks %s', (t, r) => expect(citajZamky(t)).toEqual(r))

  it('reads the small flags and the theme', () => {
    expect(citajTemu(null)).toBe('auto')
    expect(citajTemu('fialova')).toBe('fialova')
    expect([null, '1', '0', 'x'].map(citajZbalene)).toEqual([true, true, false, true])
    expect([null, '1', '0'].map(citajSkryte)).toEqual([false, true, false])
    expect(citajPosledneCesty('[]')).toEqual({})
    expect(citajPosledneCesty('{"p1":{"vzdialena":"/w","lokalna":"/h"}}')).toEqual({ p1: { vzdialena: '/w', lokalna: '/h' } })
  })

  it('survives a storage that refuses', () => {
    const zly = {
      getItem() {
        throw new Error('refused')
      },
      setItem() {
        throw new Error('full')
      },
    }
    expect(citaj(zly, 'tarvenida-tema')).toBeNull()
    expect(() => zapis(zly, 'tarvenida-tema', 'x')).not.toThrow()
  })
})

describe('theme and font rules', () => {
  it.each([
    ['auto', 6, true],
    ['auto', 7, false],
    ['auto', 18, false],
    ['auto', 19, true],
    ['svetla', 23, false],
    ['tmava', 12, true],
    ['fialova', 2, false],
  ])('%s at %i h is dark: %s', (t, h, r) => expect(jeTmava(t, h)).toBe(r))

  it('clamps the font size on a change', () => {
    expect(zmenPismo(36, 1)).toBe(36)
    expect(zmenPismo(10, -1)).toBe(10)
    expect(zmenPismo(50, 1)).toBe(36)
    expect(zmenPismo(50, -1)).toBe(36)
    expect(zmenPismo(13, 1)).toBe(14)
  })
})
