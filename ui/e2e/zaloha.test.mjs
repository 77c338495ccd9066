// Backup, restore and pairing in Debian's chromium against tarvenida-testhost: a backup with
// a password restored into a fresh data folder brings the passwords back into the keychain,
// a wrong backup password restores nothing, and pairing against the loopback Narimo double
// synchronises its profiles into the sidebar.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, test } from 'node:test'
import { spustiTestHost } from './testhost.mjs'
import { spustiPrehliadac } from './prehliadac.mjs'

const require = createRequire(import.meta.url)
const DVOJNIK = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'narimo', 'dvojnik.py')

let pracovny
let prehliadac
let chyby = []

before(async () => {
  pracovny = mkdtempSync(join(tmpdir(), 'tarvenida-zaloha-'))
  prehliadac = await spustiPrehliadac({ sirka: 1280, vyska: 820 })
  chyby = prehliadac.chyby
})

after(async () => {
  await prehliadac?.zavri()
  if (pracovny) rmSync(pracovny, { recursive: true, force: true })
})

// ---------------------------------------------------------------- helpers

const citajTrezor = (subor) => (existsSync(subor) ? JSON.parse(readFileSync(subor, 'utf8')) : [])

async function hostSTrezorom(meno, env = {}) {
  const trezor = join(pracovny, `${meno}.json`)
  const host = await spustiTestHost({ env: { TARVENIDA_TEST_TREZOR: trezor, ...env } })
  return { host, trezor }
}

async function otvorStranku(host) {
  const s = prehliadac.stranka
  await s.goto(host.url + '/')
  await s.waitForSelector('[data-test=odkaz-zaloha]')
  return s
}

const dialog = (s) => s.locator('[role=dialog][aria-modal=true]')
const banner = (s) => s.locator('[role=alert]')
const dennik = (s) => s.evaluate(() => document.querySelector('.dennik, [aria-label=Denník]')?.innerText ?? '')

async function pockajNa(podmienka, popis, ms = 15000) {
  const koniec = Date.now() + ms
  for (;;) {
    if (await podmienka()) return
    if (Date.now() > koniec) assert.fail(`nedočkal som sa: ${popis}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

async function axe(s, nazov) {
  await s.evaluate(readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8'))
  const v = await s.evaluate(async () => {
    const r = await globalThis.axe.run(
      { include: [['[role=dialog]']] },
      { resultTypes: ['violations'] },
    )
    return r.violations
      .filter((x) => x.impact === 'critical' || x.impact === 'serious')
      .map((x) => `${x.id}: ${x.nodes.map((n) => n.target.join(' ')).join(', ')}`)
  })
  assert.deepEqual(v, [], `axe (${nazov})`)
}

const profil = (id, nazov) => ({
  id,
  nazov,
  kategoria: 'Zálohy',
  protokol: 'sftp',
  host: `${id}.example.test`,
  port: 22,
  pouzivatel: 'jana',
  cesta: '/',
  lokalna_cesta: '',
  narimo_id: null,
  pozastaveny: false,
})

// ---------------------------------------------------------------- journeys

describe('záloha a obnovenie', () => {
  test('záloha s heslom sa obnoví do prázdneho priečinka aj s heslami; nesprávne heslo neobnoví nič', async () => {
    const { host: a, trezor: trezorA } = await hostSTrezorom('a')
    let b
    try {
      for (const [id, nazov, heslo] of [
        ['p1', 'Prvý web', 'tajne-1'],
        ['p2', 'Druhý web', 'tajne-2'],
      ]) {
        const r = await a.posli('/invoke/profily_uloz', { profil: profil(id, nazov), heslo })
        assert.equal(r.status, 200, JSON.stringify(r.hodnota))
      }
      const s = await otvorStranku(a)
      await s.waitForSelector('[data-profil="p2"]')

      // The save button follows the two password fields.
      await s.click('[data-test=odkaz-zaloha]')
      const uloz = s.locator('[data-test=uloz-zalohu]')
      assert.equal((await uloz.innerText()).trim(), 'Uložiť bez hesiel…')
      await s.fill('[data-test=heslo-zalohy]', 'zalohove')
      await s.fill('[data-test=heslo-zalohy-znova]', 'zalohov')
      assert.equal(await uloz.isDisabled(), true)
      await s.fill('[data-test=heslo-zalohy-znova]', 'zalohove')
      assert.equal(await uloz.isDisabled(), false)
      assert.equal((await uloz.innerText()).trim(), 'Uložiť aj s heslami…')
      await axe(s, 'dialóg zálohy')

      // A cancelled save dialog keeps the backup dialog open.
      await a.posli('/test/dialog', null)
      await uloz.click()
      await pockajNa(async () => (await (await fetch(a.url + '/test/dialog')).json()).length === 1, 'dialóg uloženia')
      assert.equal(await s.locator('[data-test=dialog-zalohy]').count(), 1)

      const subor = join(pracovny, 'zaloha.json')
      await a.posli('/test/dialog', subor)
      await uloz.click()
      await s.locator('[data-test=dialog-zalohy]').waitFor({ state: 'detached' })
      await pockajNa(async () => (await dennik(s)).includes(`Záloha uložená: 2 pripojení aj s heslami (zašifrované) → ${subor}`), 'denník zálohy')
      const ziadosti = await (await fetch(a.url + '/test/dialog')).json()
      const posledna = ziadosti.at(-1)
      assert.equal(posledna.druh, 'uloz')
      assert.match(JSON.stringify(posledna.moznosti), /tarvenida-pripojenia-\d{4}-\d{2}-\d{2}\.json/)
      assert.ok(existsSync(subor))
      // The passwords are in the file only encrypted.
      assert.ok(!readFileSync(subor, 'utf8').includes('tajne-1'))

      // Restore into a fresh data folder and an empty keychain.
      const hostB = await hostSTrezorom('b')
      b = hostB.host
      const sb = await otvorStranku(b)
      await sb.waitForSelector('[data-test=bez-profilov]')

      // Wrong password: the banner shows the back end's text and nothing is restored.
      await b.posli('/test/dialog', subor)
      await sb.click('[data-test=odkaz-obnov]')
      await dialog(sb).waitFor()
      assert.equal(await dialog(sb).locator('h2').innerText(), 'Heslo zálohy')
      await dialog(sb).locator('input').fill('zle-heslo')
      await dialog(sb).getByRole('button', { name: 'Obnoviť', exact: true }).click()
      await banner(sb).filter({ hasText: 'Nesprávne heslo zálohy.' }).waitFor()
      assert.equal(await sb.locator('[data-profil]').count(), 0)
      assert.deepEqual(citajTrezor(hostB.trezor), [])

      // "Zrušiť" at the question changes nothing either.
      await b.posli('/test/dialog', subor)
      await sb.click('[data-test=odkaz-obnov]')
      await dialog(sb).waitFor()
      await dialog(sb).getByRole('button', { name: 'Zrušiť', exact: true }).click()
      await dialog(sb).waitFor({ state: 'detached' })
      assert.equal(await sb.locator('[data-profil]').count(), 0)
      // The question gave the focus back to the link that started it.
      assert.equal(await sb.evaluate(() => document.activeElement?.dataset.test), 'odkaz-obnov')

      // The right password brings the profiles and their passwords back.
      await b.posli('/test/dialog', subor)
      await sb.click('[data-test=odkaz-obnov]')
      await dialog(sb).waitFor()
      await dialog(sb).locator('input').fill('zalohove')
      await dialog(sb).getByRole('button', { name: 'Obnoviť', exact: true }).click()
      await sb.waitForSelector('[data-profil="p2"]')
      await pockajNa(async () => (await dennik(sb)).includes('Obnovené zo zálohy: 2 nových, 0 prepísaných, 2 hesiel'), 'denník obnovy')
      // The success takes down the wrong password's banner.
      assert.equal(await banner(sb).count(), 0, 'hlásenie o nesprávnom hesle po úspechu zmizlo')
      const hesla = Object.fromEntries(citajTrezor(hostB.trezor).map((p) => [p.ucet, p.heslo]))
      assert.equal(hesla.p1, 'tajne-1')
      assert.equal(hesla.p2, 'tajne-2')
      // Nothing secret reached the page's storage.
      const ulozisko = await sb.evaluate(() => JSON.stringify({ ...localStorage }))
      assert.ok(!ulozisko.includes('tajne-') && !ulozisko.includes('zalohove'))
      assert.deepEqual(citajTrezor(trezorA).length, 2)
      assert.deepEqual(chyby, [])
    } finally {
      await a.zastav()
      await b?.zastav()
    }
  })
})

describe('párovanie s Narimom', () => {
  test('párovanie s dvojníkom Narima prinesie jeho pripojenia; odpojenie ich nechá ako vlastné', async () => {
    const dvojnik = spawn('/usr/bin/python3', [DVOJNIK, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] })
    const port = await new Promise((hotovo, zlyhalo) => {
      let v = ''
      dvojnik.stdout.on('data', (d) => {
        v += d
        const m = v.match(/PORT=(\d+)/)
        if (m) hotovo(Number(m[1]))
      })
      dvojnik.on('exit', (k) => zlyhalo(new Error(`dvojník skončil ${k}`)))
    })
    const narimo = `http://127.0.0.1:${port}`
    const nastav = (telo) => fetch(narimo + '/test/nastav', { method: 'POST', body: JSON.stringify(telo) })
    await nastav({
      kod: 'AB12CD34',
      profily: [
        {
          id: 7,
          nazov: 'Z Narima',
          skupina: 'Firma',
          protokol: 'sftp',
          host: 'narimo-web.example.test',
          port: 22,
          pouzivatel: 'web',
          heslo: 'z-narima',
          cesta: '/',
        },
        // Left out (port 0): counted where the user sees it.
        { id: 8, nazov: 'Zlý port', protokol: 'sftp', host: 'zly.example.test', port: 0 },
      ],
    })
    const { host, trezor } = await hostSTrezorom('narimo')
    try {
      const s = await otvorStranku(host)
      await s.click('[data-test=odkaz-narimo]')
      await dialog(s).waitFor()
      await s.fill('[data-test=adresa-narima]', narimo)
      const sparuj = s.locator('[data-test=sparuj]')
      await s.fill('[data-test=kod-narima]', 'AB1-2CD3')
      assert.equal(await sparuj.isDisabled(), true, 'sedem znakov a pomlčka')
      await s.fill('[data-test=kod-narima]', 'AB12-CD34')
      assert.equal(await sparuj.isDisabled(), false, 'osem znakov a pomlčka')
      await axe(s, 'párovanie')

      // A wrong code: the double's text in the banner, still unpaired.
      await s.fill('[data-test=kod-narima]', 'XXXXXXXX')
      await sparuj.click()
      await banner(s).filter({ hasText: 'Neplatný kód' }).waitFor()
      assert.equal(await s.locator('[data-test=sparuj]').count(), 1)

      await s.fill('[data-test=kod-narima]', 'AB12CD34')
      await sparuj.click()
      await s.waitForSelector('[data-test=narimo-instancia]')
      assert.match(await s.locator('[data-test=narimo-instancia]').innerText(), /Firma · Jana/)
      await pockajNa(async () => (await dennik(s)).includes('Spárované s Firma (jana@example.sk)'), 'denník párovania')
      await pockajNa(async () => (await dennik(s)).includes('Narimo: 1 nových, 0 zmenených, 0 odobratých pripojení'), 'denník synchronizácie')
      await s.waitForSelector('[data-profil]:has-text("Z Narima")')
      const vynechane = s.locator('[data-test=narimo-vynechane]')
      await vynechane.waitFor()
      assert.match(await vynechane.innerText(), /vynechala 1 pripojenie/)
      assert.match(await vynechane.innerText(), /Profil „Zlý port“: port musí byť 1 až 65535\./)
      assert.equal(await s.locator('[data-profil]:has-text("Zlý port")').count(), 0)
      assert.ok(citajTrezor(trezor).some((p) => p.heslo === 'z-narima'), 'heslo z Narima v kľúčenke')
      assert.equal(await s.evaluate(() => localStorage.getItem('tarvenida-narimo-url')), narimo)
      assert.match(await s.locator('[data-test=odkaz-narimo]').getAttribute('title'), /^Spárované s Firma — jana@example.sk$/)

      // Everything is linked already: only a log line.
      await s.click('[data-test=posli]')
      await pockajNa(async () => (await dennik(s)).includes('Všetky pripojenia už sú v Narime.'), 'nič na poslanie')

      // Unpairing keeps the profile as an own one.
      await s.click('[data-test=odparuj]')
      await dialog(s).getByRole('button', { name: 'Odpojiť', exact: true }).click()
      await s.waitForSelector('[data-test=sparuj]')
      await s.waitForSelector('[data-profil]:has-text("Z Narima")')
      assert.deepEqual(chyby.filter((c) => !c.includes('400')), [])
    } finally {
      await host.zastav()
      dvojnik.kill()
    }
  })
})
