// The transfer queue in Debian's chromium against tarvenida-testhost and the real sshd:
// folder trees both ways, the overwrite choices, a cut transfer, a lost server and
// "Pokračovať", tasks that must not follow the window to another server, and progress
// while the page stays responsive.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { lstatSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { spustiPrehliadac } from './prehliadac.mjs'
import { createRequire } from 'node:module'
import { spustiTestHost } from './testhost.mjs'
import {
  darujSftp,
  maSftp,
  obsah,
  priecinokNaSftp,
  prihlasenieSftp,
  rozdielyStromov,
  spustiSshd,
  vytvorStrom,
  zabiRelacie,
} from './servery.mjs'

const bezServera = !maSftp() && 'the SFTP server is started by scripts/test'

let host
let prehliadac
let stranka
let lokal
let vzdial
let vite

before(async () => {
  if (bezServera) return
  host = await spustiTestHost()
  lokal = mkdtempSync(join(tmpdir(), 'tarvenida-fronta-'))
  vzdial = priecinokNaSftp('fronta')
  prehliadac = await spustiPrehliadac()
  stranka = prehliadac.stranka
  // TARVENIDA_E2E_VITE=1: the page from the sources through Vite's development server (for
  // working on the page without rebuilding the host); otherwise the page the host embeds.
  let adresa = host.url + '/'
  if (process.env.TARVENIDA_E2E_VITE === '1') {
    const { createServer } = await import('vite')
    vite = await createServer({
      root: new URL('..', import.meta.url).pathname,
      logLevel: 'error',
      server: {
        port: 0,
        strictPort: false,
        // The channel's Origin is rewritten to the host's own, which alone it accepts.
        proxy: {
          ...Object.fromEntries(['/invoke', '/shell', '/events', '/test'].map((c) => [c, host.url])),
          '/kanal': { target: host.url, ws: true, changeOrigin: true, rewriteWsOrigin: true },
        },
      },
    })
    await vite.listen()
    adresa = vite.resolvedUrls.local[0]
  }
  await stranka.goto(adresa)
  await stranka.waitForFunction(() => globalThis.__TARVENIDA_SKUSKA_APP__)
})

after(async () => {
  const chyby = prehliadac?.chyby ?? []
  await prehliadac?.zavri()
  await vite?.close()
  await host?.zastav()
  for (const c of [lokal, vzdial]) if (c) rmSync(c, { recursive: true, force: true })
  assert.deepEqual(chyby, [])
})

// Connects the page's window to a server (the profiles' connect is another part's).
async function pripoj(prihlasenie) {
  await stranka.evaluate(async (p) => {
    const odpoved = await globalThis.__TARVENIDA_SKUSKA__.invoke('pripoj', { p })
    await globalThis.__TARVENIDA_SKUSKA_APP__.prevezmiSpojenie(odpoved, p)
  }, prihlasenie)
}

const nahraj = (polozky, ciel) =>
  stranka.evaluate(([p, c]) => globalThis.__TARVENIDA_SKUSKA_APP__.fronta.pridajNahravanie(p, c), [polozky, ciel])
const stiahni = (polozky, ciel) =>
  stranka.evaluate(([p, c]) => globalThis.__TARVENIDA_SKUSKA_APP__.fronta.pridajStahovanie(p, c), [polozky, ciel])
const ulohy = () =>
  stranka.evaluate(() =>
    globalThis.__TARVENIDA_SKUSKA_APP__.fronta.ulohy().map(({ id, stav, zdroj, ciel, hotovo, sprava }) => ({
      id,
      stav,
      zdroj,
      ciel,
      hotovo,
      sprava,
    })),
  )
const vycisti = () => stranka.evaluate(() => globalThis.__TARVENIDA_SKUSKA_APP__.fronta.vycistiHotove())

async function pockajNaKoniec(limit = 600000) {
  await stranka.waitForFunction(() => !globalThis.__TARVENIDA_SKUSKA_APP__.fronta.bezi(), null, { timeout: limit })
}
async function pockajNaStav(stav, limit = 600000) {
  await stranka.waitForFunction(
    (s) => globalThis.__TARVENIDA_SKUSKA_APP__.fronta.ulohy().some((u) => u.stav === s),
    stav,
    { timeout: limit },
  )
}
// Waits until the file being written holds at least `minimum` bytes (the page's progress
// lags behind the bytes on the wire, the disk does not).
async function pockajNaBajty(cesta, minimum) {
  const koniec = Date.now() + 60000
  for (;;) {
    let velkost = 0
    try {
      velkost = statSync(cesta).size
    } catch {
      // not there yet
    }
    if (velkost >= minimum) return velkost
    if (Date.now() > koniec) throw new Error(`${cesta} did not reach ${minimum} B`)
    await new Promise((r) => setTimeout(r, 2))
  }
}

// axe-core's serious findings in the queue's own regions (the rest of the page has its
// own journeys). Evaluated through the debugger, so the page's content policy allows it.
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
async function nedostatkyFronty() {
  await stranka.evaluate(AXE)
  const v = await stranka.evaluate(() => {
    const include = ['[data-test=fronta]', '[data-test=konflikty]'].filter((s) => document.querySelector(s))
    return globalThis.axe.run({ include: include.map((s) => [s]) }, { resultTypes: ['violations'] })
  })
  return v.violations
    .filter((x) => x.impact === 'critical' || x.impact === 'serious')
    .map((x) => ({ id: x.id, uzly: x.nodes.map((n) => n.target.join(' ')).slice(0, 5) }))
}

const fronta = () => stranka.locator('[data-test=fronta]')
const dialog = () => stranka.locator('[data-test=konflikty]')

describe('the transfer queue', { skip: bezServera }, () => {
  before(async () => {
    await pripoj(prihlasenieSftp())
  })

  test('a folder tree goes up and comes back down byte for byte', async () => {
    const zdroj = join(lokal, 'strom')
    vytvorStrom(zdroj, {
      'prázdny.txt': 0,
      'malý súbor.bin': 1,
      'a.bin': 70000,
      podpriečinok: { 'b.bin': 300000, hlbšie: { 'c.bin': 5, prázdny: {} } },
      'veľký.bin': 3 * 1024 * 1024 + 17,
    })
    await nahraj([zdroj], vzdial)
    await pockajNaKoniec()
    assert.deepEqual(rozdielyStromov(zdroj, join(vzdial, 'strom')), [])
    const po = await ulohy()
    assert.ok(po.every((u) => u.stav === 'hotovo'), JSON.stringify(po))
    assert.equal(po[0].ciel, join(vzdial, 'strom'))
    assert.equal(await fronta().locator('[data-test=fronta-percento]').textContent(), '100 %')
    assert.deepEqual(await nedostatkyFronty(), [])

    const spat = join(lokal, 'späť')
    await stiahni([{ cesta: join(vzdial, 'strom'), nazov: 'strom', priecinok: true }], spat)
    await pockajNaKoniec()
    assert.deepEqual(rozdielyStromov(zdroj, join(spat, 'strom')), [])
    await vycisti()
  })

  test('rows chosen in the panes go up with "Nahrať" and come back with "Stiahnuť"', async () => {
    const zdroj = join(lokal, 'panely')
    vytvorStrom(zdroj, { 'jeden.txt': 1234, zložka: { 'dnu.bin': 70000 }, 'nechať.txt': 5 })
    const ciel = join(vzdial, 'panely')
    vytvorStrom(ciel, {})
    darujSftp(ciel)
    const panel = (strana) => stranka.locator(`[data-panel=${strana}]`)
    const otvor = async (strana, cesta) => {
      await panel(strana).locator('.vstup-cesty').fill(cesta)
      await panel(strana).locator('.vstup-cesty').press('Enter')
    }
    await otvor('lokalna', zdroj)
    await otvor('vzdialena', ciel)
    await panel('lokalna').locator('.riadok[data-nazov="jeden.txt"]').click()
    await panel('lokalna').locator('.riadok[data-nazov="zložka"]').click({ modifiers: ['Control'] })
    await panel('lokalna').getByRole('button', { name: /Nahrať/ }).click()
    await pockajNaKoniec()
    // The runner's end lists the remote pane again: the uploaded rows are there.
    await panel('vzdialena').locator('.riadok[data-nazov="zložka"]').waitFor()
    assert.deepEqual(rozdielyStromov(join(zdroj, 'zložka'), join(ciel, 'zložka')), [])
    assert.ok(readFileSync(join(ciel, 'jeden.txt')).equals(readFileSync(join(zdroj, 'jeden.txt'))))
    assert.throws(() => statSync(join(ciel, 'nechať.txt')))

    const spat = join(lokal, 'panely-späť')
    vytvorStrom(spat, {})
    await otvor('lokalna', spat)
    await panel('vzdialena').locator('.riadok[data-nazov="zložka"]').click()
    await panel('vzdialena').getByRole('button', { name: /Stiahnuť/ }).click()
    await pockajNaKoniec()
    await panel('lokalna').locator('.riadok[data-nazov="zložka"]').waitFor()
    assert.deepEqual(rozdielyStromov(join(zdroj, 'zložka'), join(spat, 'zložka')), [])
    await vycisti()
  })

  test('local links and pipes chosen in the pane never go up; each is logged as what it is', async () => {
    const zdroj = join(lokal, 'odkazy')
    vytvorStrom(zdroj, { 'súbor.bin': 300000, priečinok: { 'x.txt': 3 }, vnútri: { 'ok.txt': 2 } })
    symlinkSync(join(zdroj, 'súbor.bin'), join(zdroj, 'odkaz-na-súbor'))
    symlinkSync(join(zdroj, 'priečinok'), join(zdroj, 'odkaz-na-priečinok'))
    symlinkSync(join(zdroj, 'súbor.bin'), join(zdroj, 'vnútri', 'odkaz'))
    assert.equal(spawnSync('mkfifo', [join(zdroj, 'vnútri', 'rúra')]).status, 0)
    const ciel = join(vzdial, 'odkazy')
    vytvorStrom(ciel, {})
    darujSftp(ciel)
    const panel = (strana) => stranka.locator(`[data-panel=${strana}]`)
    const otvor = async (strana, cesta) => {
      await panel(strana).locator('.vstup-cesty').fill(cesta)
      await panel(strana).locator('.vstup-cesty').press('Enter')
    }
    await otvor('lokalna', zdroj)
    await otvor('vzdialena', ciel)
    await panel('lokalna').locator('.riadok[data-nazov="odkaz-na-súbor"]').click()
    await panel('lokalna').locator('.riadok[data-nazov="odkaz-na-priečinok"]').click({ modifiers: ['Control'] })
    await panel('lokalna').locator('.riadok[data-nazov="vnútri"]').click({ modifiers: ['Control'] })
    await panel('lokalna').getByRole('button', { name: /Nahrať/ }).click()
    // The folder is walked before anything is queued: wait for its file to be done.
    await stranka.waitForFunction(
      () => globalThis.__TARVENIDA_SKUSKA_APP__.fronta.ulohy().some((u) => u.zdroj.endsWith('ok.txt') && u.stav === 'hotovo'),
      null,
      { timeout: 60000 },
    )
    await pockajNaKoniec()
    assert.deepEqual(rozdielyStromov(join(zdroj, 'vnútri'), join(ciel, 'vnútri')).sort(), ['chýba odkaz', 'chýba rúra'])
    assert.throws(() => lstatSync(join(ciel, 'odkaz-na-súbor')))
    assert.throws(() => lstatSync(join(ciel, 'odkaz-na-priečinok')))
    const dennik = await stranka.textContent('[data-test=dennik]')
    for (const riadok of [
      `Preskočené – symbolický odkaz: Linux: ${join(zdroj, 'odkaz-na-súbor')}`,
      `Preskočené – symbolický odkaz: Linux: ${join(zdroj, 'odkaz-na-priečinok')}`,
      `Preskočené – symbolický odkaz: Linux: ${join(zdroj, 'vnútri', 'odkaz')}`,
      `Preskočené – pomenovaná rúra: Linux: ${join(zdroj, 'vnútri', 'rúra')}`,
    ])
      assert.ok(dennik.includes(riadok), riadok)
    assert.ok((await ulohy()).every((u) => u.stav === 'hotovo'))
    await vycisti()
  })

  test('each overwrite choice of the conflicts dialog', async () => {
    const zdroj = join(lokal, 'konflikty')
    vytvorStrom(zdroj, { 'a.txt': 10, 'b.txt': 20, 'c.txt': 30 })
    const ciel = join(vzdial, 'konflikty')
    vytvorStrom(ciel, { 'a.txt': 1, 'c.txt': 3 })
    darujSftp(ciel)
    const stare = (m) => readFileSync(join(ciel, m))
    const nove = (m) => readFileSync(join(zdroj, m))
    const polozky = ['a.txt', 'b.txt', 'c.txt'].map((m) => join(zdroj, m))
    const povodneA = stare('a.txt')
    const povodneC = stare('c.txt')

    // "Zrušiť": nothing goes, not even the file without a conflict.
    await nahraj(polozky, ciel)
    await dialog().waitFor()
    assert.equal(await dialog().locator('h2').textContent(), '2 súborov v cieli už je')
    assert.deepEqual(await nedostatkyFronty(), [])
    await dialog().getByRole('button', { name: 'Zrušiť' }).click()
    await dialog().waitFor({ state: 'detached' })
    await pockajNaKoniec()
    assert.deepEqual(await ulohy(), [])
    assert.ok(stare('a.txt').equals(povodneA))

    // Checked overwrites, unchecked is set aside, the rest goes as it is.
    await nahraj(polozky, ciel)
    await dialog().waitFor()
    const riadky = dialog().locator('[data-test=konflikt-prepisat]')
    assert.equal(await riadky.count(), 2)
    await riadky.nth(1).uncheck()
    await dialog().getByRole('button', { name: 'Pokračovať' }).click()
    await pockajNaKoniec()
    assert.ok(stare('a.txt').equals(nove('a.txt')))
    assert.ok(stare('b.txt').equals(nove('b.txt')))
    assert.ok(stare('c.txt').equals(povodneC))
    assert.match(await stranka.textContent('[data-test=dennik]'), /1 súborov preskočených/)

    // Remember with every row checked: later batches overwrite without asking.
    writeFileSync(join(zdroj, 'a.txt'), obsah(11))
    await nahraj([join(zdroj, 'a.txt')], ciel)
    await dialog().waitFor()
    await dialog().locator('[data-test=konflikty-zapamatat]').check()
    await dialog().getByRole('button', { name: 'Pokračovať' }).click()
    await pockajNaKoniec()
    assert.equal(await fronta().locator('[data-test=fronta-pravidlo]').innerText(), 'existujúce súbory: PREPISOVAŤ bez otázky znova sa pýtať')
    writeFileSync(join(zdroj, 'c.txt'), obsah(33))
    await nahraj([join(zdroj, 'c.txt')], ciel)
    await pockajNaKoniec()
    assert.equal(await dialog().count(), 0)
    assert.ok(stare('c.txt').equals(nove('c.txt')))

    // Back to asking; remember with no row checked: later batches skip existing targets.
    await fronta().getByRole('button', { name: 'znova sa pýtať' }).click()
    writeFileSync(join(zdroj, 'b.txt'), obsah(22))
    await nahraj([join(zdroj, 'b.txt')], ciel)
    await dialog().waitFor()
    await dialog().getByRole('button', { name: 'preskočiť všetky' }).click()
    await dialog().locator('[data-test=konflikty-zapamatat]').check()
    await dialog().getByRole('button', { name: 'Pokračovať' }).click()
    await pockajNaKoniec()
    await fronta().locator('[data-test=fronta-pravidlo]').getByText('PRESKAKOVAŤ').waitFor()
    const predtymB = stare('b.txt')
    writeFileSync(join(zdroj, 'b.txt'), obsah(23))
    await nahraj([join(zdroj, 'b.txt')], ciel)
    await pockajNaKoniec()
    assert.ok(stare('b.txt').equals(predtymB))
    assert.match(await stranka.textContent('[data-test=dennik]'), /1 súborov preskočených — v cieli už sú/)
    await fronta().getByRole('button', { name: 'znova sa pýtať' }).click()
    await vycisti()
  })

  test('the conflicts dialog takes the focus, keeps Tab inside, and Escape is "Zrušiť"', async () => {
    const priecinok = mkdtempSync(join(lokal, 'klavesnica-'))
    writeFileSync(join(priecinok, 'a.txt'), 'stary')
    const spat = stranka.locator('[data-panel=lokalna] [aria-label=Obnoviť]')
    await spat.focus()
    const pred = (await ulohy()).length
    await stranka.evaluate((c) => {
      const f = globalThis.__TARVENIDA_SKUSKA_APP__.fronta
      f.pytatZnova()
      f.pridajDoFronty([f.novaUloha('dole', '/nikde/a.txt', c, 5, false)])
    }, join(priecinok, 'a.txt'))
    await dialog().waitFor()
    const vDialogu = () => stranka.evaluate(() => !!document.activeElement?.closest('[data-test=konflikty] [role=dialog]'))
    await stranka.waitForFunction(() => !!document.activeElement?.closest('[data-test=konflikty]'))
    for (const klaves of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < 9; i++) {
        await stranka.keyboard.press(klaves)
        assert.equal(await vDialogu(), true, `${klaves} ${i + 1}× ostal v dialógu`)
      }
    }
    // Nothing beneath takes a key or a click meanwhile.
    assert.equal(await stranka.evaluate(() => !!document.querySelector('[data-panel=lokalna]').closest('[inert]')), true)
    assert.deepEqual(await nedostatkyFronty(), [])
    await stranka.keyboard.press('Escape')
    await dialog().waitFor({ state: 'detached' })
    assert.equal((await ulohy()).length, pred, 'Escape queues nothing')
    assert.equal(await stranka.evaluate(() => document.activeElement?.closest('[data-panel]')?.dataset.panel), 'lokalna')
    assert.equal(await stranka.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Obnoviť')
    assert.equal(await stranka.evaluate(() => !!document.querySelector('[inert]')), false)
    rmSync(priecinok, { recursive: true, force: true })
  })

  test('the running task is kept in view in a long queue', async () => {
    await pockajNaKoniec()
    const vZobrazeni = await stranka.evaluate(async () => {
      const f = globalThis.__TARVENIDA_SKUSKA_APP__.fronta
      const zoznam = f.ulohy()
      const nove = []
      for (let i = 0; i < 60; i++) {
        const u = f.novaUloha('dole', `/nikde/s${i}.txt`, `/tmp/nikde/s${i}.txt`, 10, false)
        u.id = 100000 + i
        u.stav = i < 45 ? 'hotovo' : 'čaká'
        nove.push(u)
      }
      zoznam.push(...nove)
      f.hned()
      await new Promise((r) => requestAnimationFrame(r))
      const zoznamEl = document.querySelector('[data-test=fronta] .zoznam')
      const vysledok = []
      // Two starts in turn, each while the list stands at its top.
      for (const i of [45, 52]) {
        zoznamEl.scrollTop = 0
        nove[i].stav = 'beží'
        nove[i].rev++
        f.hned()
        await new Promise((r) => requestAnimationFrame(r))
        await new Promise((r) => requestAnimationFrame(r))
        const riadok = document.querySelector(`[data-test-uloha="${nove[i].id}"]`).getBoundingClientRect()
        const okno = zoznamEl.getBoundingClientRect()
        vysledok.push(riadok.top >= okno.top - 1 && riadok.bottom <= okno.bottom + 1)
        nove[i].stav = 'hotovo'
        nove[i].rev++
      }
      zoznam.splice(zoznam.length - nove.length)
      f.hned()
      return vysledok
    })
    assert.deepEqual(vZobrazeni, [true, true])
  })

  test('a long queue queued into an empty list fills the whole list as it appears', async () => {
    await pockajNaKoniec()
    await vycisti()
    const pokrytie = await stranka.evaluate(async () => {
      const f = globalThis.__TARVENIDA_SKUSKA_APP__.fronta
      // A tall footer: more rows in view than the list draws before it knows its size.
      const spodok = document.querySelector('footer.spodok')
      const vyska = spodok.style.height
      spodok.style.height = '640px'
      await new Promise((r) => requestAnimationFrame(r))
      const zoznam = f.ulohy()
      for (let i = 0; i < 60; i++) {
        const u = f.novaUloha('dole', `/nikde/v${i}.txt`, `/tmp/nikde/v${i}.txt`, 10, false)
        u.id = 200000 + i
        u.stav = 'hotovo'
        zoznam.push(u)
      }
      f.hned()
      await new Promise((r) => requestAnimationFrame(r))
      await new Promise((r) => requestAnimationFrame(r))
      const zoznamEl = document.querySelector('[data-test=fronta] .zoznam')
      const okno = zoznamEl.getBoundingClientRect()
      const riadky = [...zoznamEl.querySelectorAll('.uloha')].map((r) => r.getBoundingClientRect())
      const vysledok = {
        vyskaZoznamu: Math.round(okno.height),
        hore: Math.min(...riadky.map((r) => r.top)) <= okno.top + 1,
        dole: Math.max(...riadky.map((r) => r.bottom)) >= okno.bottom - 1,
      }
      zoznam.splice(zoznam.length - 60)
      f.hned()
      spodok.style.height = vyska
      return vysledok
    })
    assert.ok(pokrytie.vyskaZoznamu > 500, `the list is ${pokrytie.vyskaZoznamu} px high`)
    assert.deepEqual({ hore: pokrytie.hore, dole: pokrytie.dole }, { hore: true, dole: true })
  })

  test('a transfer cut by killing the server session resumes to the same bytes', async () => {
    const velky = join(lokal, 'prerušený.bin')
    writeFileSync(velky, obsah(256 * 1024 * 1024))
    const port = Number(process.env.TARVENIDA_SSHD_PORT)
    // Upload, then download, each cut once in the middle.
    await nahraj([velky], vzdial)
    await pockajNaBajty(join(vzdial, 'prerušený.bin'), 16 * 1024 * 1024)
    assert.ok(zabiRelacie(port, host.pid) > 0)
    await pockajNaKoniec()
    assert.equal((await ulohy()).at(-1).stav, 'hotovo')
    assert.ok(readFileSync(join(vzdial, 'prerušený.bin')).equals(readFileSync(velky)))

    const dole = join(lokal, 'dole')
    vytvorStrom(dole, {})
    await stiahni([{ cesta: join(vzdial, 'prerušený.bin'), nazov: 'prerušený.bin', velkost: statSync(velky).size }], dole)
    await pockajNaBajty(join(dole, 'prerušený.bin'), 16 * 1024 * 1024)
    assert.ok(zabiRelacie(port, host.pid) > 0)
    await pockajNaKoniec()
    assert.equal((await ulohy()).at(-1).stav, 'hotovo')
    assert.ok(readFileSync(join(dole, 'prerušený.bin')).equals(readFileSync(velky)))
    await vycisti()
  })

  test('a lost server stops the queue, another server gets none of its tasks, "Pokračovať" finishes it', async () => {
    const sshd = spustiSshd(`fronta-${process.pid}`)
    try {
      const inyServer = prihlasenieSftp(sshd.port)
      await pripoj(inyServer)
      const zdroj = join(lokal, 'výpadok')
      vytvorStrom(zdroj, { 'a-veľký.bin': 256 * 1024 * 1024, 'b-malý.bin': 1000, 'c-ďalší.bin': 2000 })
      const ciel = join(vzdial, 'výpadok')
      await nahraj([zdroj], vzdial)
      await pockajNaBajty(join(ciel, 'a-veľký.bin'), 16 * 1024 * 1024)
      assert.ok(sshd.zastav(host.pid) > 0)
      await pockajNaStav('zastavené')
      await pockajNaKoniec()
      let po = await ulohy()
      const veľký = po.find((u) => u.zdroj.endsWith('a-veľký.bin'))
      assert.equal(veľký.stav, 'zastavené')
      assert.ok(veľký.hotovo > 0)
      assert.deepEqual(
        po.filter((u) => u.zdroj.endsWith('b-malý.bin') || u.zdroj.endsWith('c-ďalší.bin')).map((u) => u.stav),
        ['čaká', 'čaká'],
      )
      await fronta().getByRole('button', { name: 'Pokračovať' }).waitFor()

      // The window moves to the main server: the stopped tasks wait for their own one.
      await pripoj(prihlasenieSftp())
      const castocne = statSync(join(ciel, 'a-veľký.bin')).size
      await fronta().getByRole('button', { name: 'Pokračovať' }).click()
      await pockajNaKoniec()
      po = await ulohy()
      assert.deepEqual(
        po.filter((u) => u.zdroj.startsWith(zdroj + '/')).map((u) => u.stav).sort(),
        ['zastavené', 'čaká', 'čaká'].sort(),
      )
      assert.equal(statSync(join(ciel, 'a-veľký.bin')).size, castocne)
      assert.throws(() => statSync(join(ciel, 'b-malý.bin')))
      assert.match(await fronta().textContent(), /čaká na spojenie s 127\.0\.0\.1/)

      // Back on the first server, once it is up again: the queue finishes where it stopped.
      const znova = spustiSshd(`fronta-${process.pid}`, sshd.port)
      try {
        await pripoj(inyServer)
        const koniec = Date.now() + 60000
        for (;;) {
          await fronta().getByRole('button', { name: 'Pokračovať' }).click()
          await pockajNaKoniec()
          po = await ulohy()
          if (po.every((u) => u.stav === 'hotovo') || Date.now() > koniec) break
          // The back end spaces attempts to a server that just failed.
          await new Promise((r) => setTimeout(r, 1000))
        }
        assert.ok(po.every((u) => u.stav === 'hotovo'), JSON.stringify(po))
        assert.deepEqual(rozdielyStromov(zdroj, ciel), [])
        assert.match(await stranka.textContent('[data-test=dennik]'), /Pokračujem od/)
      } finally {
        znova.zastav(host.pid)
      }
    } finally {
      sshd.zastav()
      await pripoj(prihlasenieSftp())
      await vycisti()
    }
  })

  test('progress, speed and remaining time move while frames keep coming', async () => {
    const velky = join(lokal, 'priebeh.bin')
    writeFileSync(velky, obsah(512 * 1024 * 1024))
    await stranka.evaluate(() => {
      const s = { casy: [], bezi: true }
      let predtym = performance.now()
      const krok = (t) => {
        s.casy.push(t - predtym)
        predtym = t
        if (s.bezi) requestAnimationFrame(krok)
      }
      requestAnimationFrame(krok)
      globalThis.__snimky = s
    })
    await nahraj([velky], vzdial)
    const videne = { percento: new Set(), rychlost: new Set(), zostava: new Set() }
    while (await stranka.evaluate(() => globalThis.__TARVENIDA_SKUSKA_APP__.fronta.bezi())) {
      const suhrn = (await fronta().locator('[data-test=fronta-suhrn]').textContent()) ?? ''
      videne.percento.add(await fronta().locator('[data-test=fronta-percento]').textContent())
      const r = suhrn.match(/· ([\d.]+ [kMG]?B)\/s/)
      if (r) videne.rychlost.add(r[1])
      const z = suhrn.match(/zostáva ~[\d.]+ (s|min|h)/)
      if (z) videne.zostava.add(z[0])
      await new Promise((r) => setTimeout(r, 100))
    }
    const snimky = await stranka.evaluate(() => {
      globalThis.__snimky.bezi = false
      const c = globalThis.__snimky.casy.slice(1).sort((a, b) => a - b)
      return { pocet: c.length, p50: c[Math.floor(c.length / 2)], p95: c[Math.floor(c.length * 0.95)], max: c.at(-1) }
    })
    test.diagnostic?.(`frames during 512 MiB: ${JSON.stringify(snimky)}`)
    console.log(`# frames during a 512 MiB upload: ${JSON.stringify(snimky)}; seen ${JSON.stringify({ percento: videne.percento.size, rychlost: [...videne.rychlost].slice(0, 5), zostava: [...videne.zostava].slice(0, 5) })}`)
    assert.ok(videne.percento.size >= 3, `percentages seen: ${[...videne.percento]}`)
    assert.ok(videne.rychlost.size >= 2, `speeds seen: ${[...videne.rychlost]}`)
    assert.ok(videne.zostava.size >= 1, 'a remaining time was shown')
    // The page was never frozen: frames kept coming through the whole transfer.
    assert.ok(snimky.pocet > 10 && snimky.max < 1000, JSON.stringify(snimky))
    assert.ok(readFileSync(join(vzdial, 'priebeh.bin')).equals(readFileSync(velky)))
    await vycisti()
  })
})
