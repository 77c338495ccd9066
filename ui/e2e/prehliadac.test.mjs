// The page in Debian's chromium, served by tarvenida-testhost: a command call comes back
// through the page's own module, and an event and a desktop drop sent through the host
// reach the page.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { spustiTestHost } from './testhost.mjs'
import { spustiPrehliadac } from './prehliadac.mjs'

let host
let prehliadac
let stranka

before(async () => {
  host = await spustiTestHost()
  prehliadac = await spustiPrehliadac()
  stranka = prehliadac.stranka
  await stranka.goto(host.url + '/')
})

after(async () => {
  await prehliadac?.zavri()
  await host?.zastav()
})

test('the page shows the name and the version', async () => {
  await stranka.waitForSelector('.verzia')
  assert.equal(await stranka.textContent('.verzia'), 'v0.7.2')
  assert.equal(await stranka.textContent('h1'), 'Tarvenida')
  assert.equal(await stranka.title(), 'Tarvenida')
})

test('a command call comes back through the page module', async () => {
  const odpoved = await stranka.evaluate(() =>
    globalThis.__TARVENIDA_SKUSKA__.invoke('neexistuje', {}).then(
      (v) => ({ ok: v }),
      // The error reads as the back end's text and carries its kind.
      (e) => ({ chyba: String(e), druh: e.druh }),
    ),
  )
  assert.deepEqual(odpoved, { chyba: 'Command neexistuje not found', druh: 'neurceny' })
  // A command of the back end: the empty journal of a fresh home folder.
  const dennik = await stranka.evaluate(() => globalThis.__TARVENIDA_SKUSKA__.invoke('claude_dennik', {}))
  assert.deepEqual(dennik, [])
})

test('an event and a desktop drop reach the page', async () => {
  await stranka.evaluate(() => {
    globalThis.__pustene = []
    return globalThis.__TARVENIDA_SKUSKA__.onDragDrop(({ payload }) => {
      if (payload.type === 'drop') globalThis.__pustene = payload.paths
    })
  })
  const r = await host.posli('/test/udalost', {
    meno: 'spojenie',
    data: { id: 9, stav: 'zlyhalo', sprava: 'Nepodarilo sa pripojiť' },
  })
  assert.equal(r.status, 200)
  // Not the window's own connection: logged as a Claude connection's, no toast.
  await stranka.waitForFunction(() =>
    document.querySelector('[data-test=dennik]')?.textContent.includes('Claude: Nepodarilo sa pripojiť'),
  )
  assert.equal(await stranka.locator('.oznam').count(), 0)
  await host.posli('/test/drop', { paths: ['/tmp/prvý.txt', '/tmp/druhý'] })
  await stranka.waitForFunction(() => globalThis.__pustene.length === 2)
  assert.deepEqual(await stranka.evaluate(() => globalThis.__pustene), ['/tmp/prvý.txt', '/tmp/druhý'])
  await stranka.screenshot({ path: join(host.domov, 'stranka.png') })
  assert.deepEqual(prehliadac.chyby, [])
})
