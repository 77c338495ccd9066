// Every character of the page's own texts has a glyph in DejaVu, the fonts a plain Debian
// desktop has: no emoji or other sign that only a font the user may lack can draw (it would
// show as an empty box).
import { execFileSync } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { expect, test } from 'vitest'

const ZDROJ = join(import.meta.dirname)

function subory(priecinok) {
  return readdirSync(priecinok, { withFileTypes: true }).flatMap((p) => {
    const cesta = join(priecinok, p.name)
    if (p.isDirectory()) return subory(cesta)
    return /\.(vue|js|css)$/.test(p.name) && !/\.test\.js$/.test(p.name) ? [cesta] : []
  })
}

// The code points of every DejaVu font installed, read once from fontconfig's ranges.
function rozsahyDejaVu() {
  const rozsahy = []
  for (const riadok of execFileSync('fc-list', ['-f', '%{family}|%{charset}\\n'], { encoding: 'utf8' }).split('\n')) {
    const [rodina, znaky] = riadok.split('|')
    if (!rodina?.includes('DejaVu')) continue
    for (const r of znaky.trim().split(/\s+/)) {
      const [od, po = od] = r.split('-').map((x) => parseInt(x, 16))
      rozsahy.push([od, po])
    }
  }
  return rozsahy
}

test('the page draws only characters that DejaVu has', () => {
  const kde = new Map()
  for (const s of subory(ZDROJ)) {
    for (const z of readFileSync(s, 'utf8')) {
      if (z.codePointAt(0) > 0x7e && !kde.has(z)) kde.set(z, s.slice(ZDROJ.length + 1))
    }
  }
  expect(kde.size).toBeGreaterThan(20)
  const rozsahy = rozsahyDejaVu()
  expect(rozsahy.length).toBeGreaterThan(0)
  const maDejaVu = (z) => rozsahy.some(([od, po]) => z.codePointAt(0) >= od && z.codePointAt(0) <= po)
  const bezGlyfu = [...kde].filter(([z]) => !maDejaVu(z)).map(([z, s]) => `${z} U+${z.codePointAt(0).toString(16)} (${s})`)
  expect(bezGlyfu).toEqual([])
})
