import { describe, expect, test } from 'vitest'
import { adresaNarima, dnesUtc, kodJePlatny } from './zaloha.js'

const Z = 'https://api.narimo.sk'

describe('adresaNarima', () => {
  test.each([
    [null, Z],
    ['', Z],
    ['https://app.firma.sk', 'https://api.firma.sk'],
    ['http://admin.firma.sk:8443/cesta?x=1', 'https://api.firma.sk'],
    ['https://narimo.example.com/', 'https://api.example.com'],
    ['https://crm.a.b.c', 'https://api.a.b.c'],
    ['https://api.firma.sk', 'https://api.firma.sk'],
    ['https://apps.firma.sk', 'https://apps.firma.sk'],
    ['https://app', 'https://app'],
    ['http://127.0.0.1:9000', 'http://127.0.0.1:9000'],
    ['nie je adresa', 'nie je adresa'],
  ])('%s → %s', (ulozena, ocakavane) => {
    expect(adresaNarima(ulozena, Z)).toBe(ocakavane)
  })
})

describe('kodJePlatny', () => {
  test.each([
    ['ABCD1234', true],
    ['ABCD-1234', true],
    ['ABC-1234', false],
    ['abcd12345', false],
    ['', false],
    ['ÁBČD1234', true],
  ])('%s → %s', (kod, ocakavane) => {
    expect(kodJePlatny(kod)).toBe(ocakavane)
  })
})

test('dnesUtc takes the UTC date', () => {
  expect(dnesUtc(new Date('2026-12-31T23:30:00-02:00'))).toBe('2027-01-01')
})
