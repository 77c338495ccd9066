// The page in Debian's chromium, served by tarvenida-testhost: the frame shows what the
// back end reports, a command call comes back through the page's own module, and an
// event and a desktop drop sent through the host reach the page.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { chromium } from 'playwright-core'
import { spustiTestHost } from './testhost.mjs'

let host
let prehliadac
let profil
let stranka
const chyby = []

before(async () => {
  host = await spustiTestHost()
  profil = mkdtempSync(join(tmpdir(), 'tarvenida-chromium-'))
  // A fresh profile folder for every run.
  prehliadac = await chromium.launchPersistentContext(profil, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1180, height: 760 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  })
  stranka = prehliadac.pages()[0] ?? (await prehliadac.newPage())
  stranka.on('pageerror', (e) => chyby.push(String(e)))
  // Refused commands answer 400 and the browser logs that; script errors and content
  // policy refusals are what counts here.
  stranka.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) chyby.push(m.text())
  })
  await stranka.goto(host.url + '/')
})

after(async () => {
  await prehliadac?.close()
  await host?.zastav()
  if (profil) rmSync(profil, { recursive: true, force: true })
})

test('the frame shows the name and version the back end reports', async () => {
  await stranka.waitForSelector('[data-test=verzia]')
  assert.equal(await stranka.textContent('[data-test=verzia]'), 'v0.7.2')
  assert.match(await stranka.textContent('[data-test=nazov]'), /^\s*Tarvenida/)
  assert.equal(await stranka.title(), 'Tarvenida')
})

test('a command call comes back through the page module', async () => {
  const odpoved = await stranka.evaluate(() =>
    globalThis.__TARVENIDA_SKUSKA__.invoke('neexistuje', {}).then(
      (v) => ({ ok: v }),
      (e) => ({ chyba: e }),
    ),
  )
  assert.deepEqual(odpoved, { chyba: 'Command neexistuje not found' })
  // A command of the back end: the empty journal of a fresh home folder.
  const dennik = await stranka.evaluate(() => globalThis.__TARVENIDA_SKUSKA__.invoke('claude_dennik', {}))
  assert.deepEqual(dennik, [])
})

test('an event and a desktop drop reach the page', async () => {
  const r = await host.posli('/test/udalost', {
    meno: 'spojenie',
    data: { id: 9, stav: 'zlyhalo', sprava: 'Nepodarilo sa pripojiť' },
  })
  assert.equal(r.status, 200)
  await stranka.waitForFunction(() =>
    document.querySelector('[data-test=udalosti]')?.textContent.includes('"sprava":"Nepodarilo sa pripojiť"'),
  )
  await host.posli('/test/drop', { paths: ['/tmp/prvý.txt', '/tmp/druhý'] })
  await stranka.waitForSelector('[data-test=presunute]')
  assert.equal(await stranka.textContent('[data-test=presunute]'), '/tmp/prvý.txt/tmp/druhý')
  await stranka.screenshot({ path: join(host.domov, 'stranka.png') })
  assert.deepEqual(chyby, [])
})
