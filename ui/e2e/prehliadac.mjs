// Debian's chromium for the browser tests: a fresh profile per run, never a downloaded browser.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { chromium } from 'playwright-core'

// Chromium as every test and benchmark runs it: no sandbox (root), no GPU, nothing of its own
// on the network.
export const ARGUMENTY_CHROMIA = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]

export async function spustiPrehliadac({ sirka = 1180, vyska = 760 } = {}) {
  const profil = mkdtempSync(join(tmpdir(), 'tarvenida-chromium-'))
  const kontext = await chromium.launchPersistentContext(profil, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: sirka, height: vyska },
    args: ARGUMENTY_CHROMIA,
  })
  const stranka = kontext.pages()[0] ?? (await kontext.newPage())
  const chyby = []
  stranka.on('pageerror', (e) => chyby.push(String(e)))
  // The browser logs failed loads (a refused command answers 400) and a channel that cannot
  // open (its host already stopped) itself; script errors count.
  const sietove = ['Failed to load resource', 'WebSocket connection to ']
  stranka.on('console', (m) => {
    if (m.type() === 'error' && !sietove.some((z) => m.text().startsWith(z))) chyby.push(m.text())
  })
  return {
    kontext,
    stranka,
    chyby,
    async zavri() {
      await kontext.close()
      rmSync(profil, { recursive: true, force: true })
    },
  }
}

// axe-core's checks on the page as it stands: the violations of critical or serious impact.
export async function vazneNedostatky(stranka) {
  const zdroj = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
  // Evaluated through the debugging protocol: the page's policy allows no inline script.
  if (!(await stranka.evaluate(() => !!globalThis.axe))) await stranka.evaluate(zdroj)
  const vysledok = await stranka.evaluate(() => globalThis.axe.run(document, { resultTypes: ['violations'] }))
  return vysledok.violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => ({ id: v.id, impact: v.impact, uzly: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }))
}
