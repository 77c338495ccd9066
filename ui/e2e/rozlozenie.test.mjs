// A new user's first screens in Debian's chromium at 1180×760 with the side panel: names of
// 24 characters are drawn whole in both panes (also after A+ twice), the tool rows keep every
// button in place while the selection changes (also at full HD with the panel folded, at each
// text size, and inside their panes), and the dialogs' paragraphs begin with their first word. Against tarvenida-testhost and the run's SFTP server.
import assert from 'node:assert/strict'
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { SFTP, maSftp, pripojSftpDoStranky, spustiTestHost } from './testhost.mjs'
import { spustiPrehliadac, vazneNedostatky } from './prehliadac.mjs'


// Names of 24 characters, narrow and wide letters, a space and diacritics.
const PRIECINKY = ['podpriečinok-projektu-01', 'Fotografie z výletu 2026']
const SUBORY = ['velky-1500-suborov-1.bin', 'WEB_ZALOHA_MAREC_2026.7z']
const MENA = [...PRIECINKY, ...SUBORY]

let host
let prehliadac
let stranka
let vzdialenyPriecinok

const panel = (strana, css = '') => stranka.locator(`[data-panel=${strana}] ${css}`)

function naplnPriecinok(priecinok) {
  for (const p of PRIECINKY) mkdirSync(join(priecinok, p))
  for (const s of SUBORY) writeFileSync(join(priecinok, s), 'x'.repeat(1500))
}

before(async () => {
  host = await spustiTestHost()
  naplnPriecinok(host.domov)
  prehliadac = await spustiPrehliadac({ sirka: 1180, vyska: 760 })
  stranka = prehliadac.stranka
  await stranka.goto(host.url + '/')
  await panel('lokalna', '.riadok').first().waitFor()
  if (maSftp) {
    vzdialenyPriecinok = mkdtempSync(join(SFTP.domov, 'fe-rozlozenie-'))
    chmodSync(vzdialenyPriecinok, 0o755)
    naplnPriecinok(vzdialenyPriecinok)
    const { ok } = await pripojSftpDoStranky(host, stranka)
    assert.equal(ok, true)
    await panel('vzdialena', '.vstup-cesty').fill(vzdialenyPriecinok)
    await panel('vzdialena', '.vstup-cesty').press('Enter')
    await panel('vzdialena', `.riadok[data-nazov="${SUBORY[0]}"]`).waitFor()
  }
})

after(async () => {
  await prehliadac?.zavri()
  await host?.zastav()
  if (vzdialenyPriecinok) rmSync(vzdialenyPriecinok, { recursive: true, force: true })
})

const strany = () => (maSftp ? ['lokalna', 'vzdialena'] : ['lokalna'])

// The rows whose name is drawn cut (its text wider than its box), by pane.
const orezane = () =>
  stranka.evaluate(() =>
    [...document.querySelectorAll('[data-panel] .riadok .nazov')]
      .filter((e) => e.scrollWidth > e.clientWidth)
      .map((e) => `${e.closest('[data-panel]').dataset.panel}: ${e.textContent} (${e.clientWidth} z ${e.scrollWidth} px)`),
  )

test('the side panel is shown and both panes list the 24-character names', async () => {
  assert.equal(await stranka.locator('aside.bocny, .bocny').first().isVisible(), true)
  for (const strana of strany()) {
    const mena = await panel(strana, '.riadok .nazov').allTextContents()
    for (const m of MENA) assert.ok(mena.includes(m), `${strana}: ${m} in ${mena}`)
  }
})

test('names of 24 characters are not cut, at the first font size and after A+ twice', async () => {
  const pisma = []
  for (const krok of [0, 1, 2]) {
    if (krok) await stranka.click('button[aria-label="A+ Väčšie písmo"]')
    const pismo = await stranka.evaluate(() => getComputedStyle(document.documentElement).fontSize)
    pisma.push(pismo)
    await stranka.waitForFunction(() => document.querySelectorAll('[data-panel] .riadok .nazov').length > 0)
    assert.deepEqual(await orezane(), [], `root font ${pismo}`)
  }
  assert.equal(new Set(pisma).size, 3, `the font grew: ${pisma}`)
  // The size column stays while there is room for it beside the name.
  for (const strana of strany()) {
    assert.ok(await panel(strana, '.riadok-hlavicky .stlpec-velkost').isVisible(), strana)
  }
  assert.deepEqual(await vazneNedostatky(stranka), [])
  for (let i = 0; i < 2; i++) await stranka.click('button[aria-label="A− Menšie písmo"]')
})

// Every button of a pane's tool row: its label and box.
const tlacidla = (strana) =>
  panel(strana, '.riadok-nastrojov').evaluate((riadok) =>
    [...riadok.querySelectorAll('button')].map((b) => {
      const r = b.getBoundingClientRect()
      // The lock button names what it would lock; the main button counts the chosen rows.
      const tl = b.dataset.zamokTl ? 'zámok' : b.getAttribute('aria-label') || b.textContent.trim().replace(/\s*\(\d+\)/, '')
      return { tl, x: r.x, y: r.y, w: r.width }
    }),
  )

test('the tool rows keep every button in place while the selection changes', async () => {
  for (const strana of strany()) {
    const riadok = (n) => panel(strana, `.riadok[data-nazov="${n}"]`)
    const vyber = [
      ['one row', () => riadok(SUBORY[0]).click()],
      ['two rows', () => riadok(SUBORY[1]).click({ modifiers: ['Control'] })],
      ['a folder and two files', () => riadok(PRIECINKY[0]).click({ modifiers: ['Control'] })],
      ['nothing', () => panel(strana, '.panel-titul .odkaz').click()],
    ]
    const zaklad = await tlacidla(strana)
    assert.ok(zaklad.some((t) => /Stiahnuť|Nahrať/.test(t.tl)), JSON.stringify(zaklad))
    for (const [popis, krok] of vyber) {
      await krok()
      assert.deepEqual(await tlacidla(strana), zaklad, `${strana}, ${popis}`)
    }
  }
})

test('buttons for a selection wait disabled without one', async () => {
  for (const strana of strany()) {
    if (await panel(strana, '.pocet-vyberu').count()) await panel(strana, '.panel-titul .odkaz').click()
    const vypnute = await panel(strana, '.riadok-nastrojov button:disabled').evaluateAll((b) =>
      b.map((x) => x.getAttribute('aria-label') || x.textContent.trim()),
    )
    for (const t of ['Premenovať', 'Zmazať']) assert.ok(vypnute.includes(t), `${strana}: ${vypnute}`)
  }
})

// Elements that keep their text's blanks and whose drawn text begins with one.
const zaciatkySMedzerou = () =>
  stranka.evaluate(() =>
    [...document.querySelectorAll('[role=dialog] *')]
      .filter((e) => ['pre', 'pre-wrap', 'break-spaces'].includes(getComputedStyle(e).whiteSpace))
      .filter((e) => /^\s/.test(e.innerText ?? ''))
      .map((e) => `${e.className}: ${JSON.stringify(e.innerText.slice(0, 30))}`),
  )

test('dialog paragraphs begin with their first word, not a blank', async () => {
  const dialogy = [
    ['[data-test=odkaz-zaloha]', '[data-test=dialog-zalohy]'],
    ['[data-test=odkaz-narimo]', '[data-test=dialog-narima]'],
    ['[data-test=odkaz-claude]', '[data-test=claude-okno]'],
  ]
  for (const [odkaz, dialog] of dialogy) {
    await stranka.click(odkaz)
    await stranka.locator(dialog).first().waitFor()
    assert.ok((await stranka.locator('[role=dialog] p').count()) > 0, dialog)
    assert.deepEqual(await zaciatkySMedzerou(), [], dialog)
    await stranka.keyboard.press('Escape')
    await stranka.locator(dialog).first().waitFor({ state: 'detached' })
  }
})

// The pane and every button of its tool row, in the window's coordinates.
const rozmeryRiadku = (strana) =>
  panel(strana).evaluate((p) => {
    const riadok = p.querySelector('.riadok-nastrojov')
    const r = p.getBoundingClientRect()
    return {
      panel: { vlavo: r.left, vpravo: r.right },
      tlacidla: [...riadok.querySelectorAll('button')].map((b) => {
        const x = b.getBoundingClientRect()
        return { tl: b.dataset.zamokTl ? 'zámok' : b.getAttribute('aria-label') || b.textContent.trim().replace(/\s*\(\d+\)/, ''), x: x.x, w: x.width }
      }),
    }
  })

// At widths up to a full-HD window with the side panel folded, and at each text size up to A+
// twice: one and three chosen rows ("Zamknúť súbor", "Zamknúť 3 položky") leave every button
// where it was, and the row's last button ends inside its pane.
test('the tool rows stay still and inside their panes at every width and text size', async () => {
  await stranka.click('button[aria-label="Uložené pripojenia"]')
  await stranka.locator('aside.bocny').waitFor({ state: 'detached' })
  try {
    for (const [sirka, vyska] of [[1920, 1080], [1440, 900], [1180, 760]]) {
      await stranka.setViewportSize({ width: sirka, height: vyska })
      for (const krok of [0, 1, 2]) {
        if (krok) await stranka.click('button[aria-label="A+ Väčšie písmo"]')
        const kde = `${sirka}×${vyska}, A+ ${krok}×`
        for (const strana of strany()) {
          const riadok = (n) => panel(strana, `.riadok[data-nazov="${n}"]`)
          await riadok(SUBORY[0]).click()
          const jeden = await rozmeryRiadku(strana)
          await riadok(SUBORY[1]).click({ modifiers: ['Control'] })
          await riadok(PRIECINKY[0]).click({ modifiers: ['Control'] })
          // The lock button, where the row shows it, names the three.
          if (await panel(strana, '[data-zamok-tl]').count())
            assert.match(await panel(strana, '[data-zamok-tl]').getAttribute('aria-label'), /3 položky/)
          const tri = await rozmeryRiadku(strana)
          assert.deepEqual(tri.tlacidla, jeden.tlacidla, `${strana}, ${kde}`)
          for (const t of tri.tlacidla) {
            assert.ok(t.x >= tri.panel.vlavo && t.x + t.w <= tri.panel.vpravo + 0.5, `${strana}, ${kde}: ${t.tl} at ${t.x}+${t.w} in ${JSON.stringify(tri.panel)}`)
            assert.ok(t.x + t.w <= sirka, `${strana}, ${kde}: ${t.tl} ends at ${t.x + t.w}`)
          }
          await panel(strana, '.panel-titul .odkaz').click()
        }
        assert.deepEqual(await vazneNedostatky(stranka), [], kde)
      }
      for (let i = 0; i < 2; i++) await stranka.click('button[aria-label="A− Menšie písmo"]')
    }
  } finally {
    await stranka.setViewportSize({ width: 1180, height: 760 })
    if (!(await stranka.locator('aside.bocny').count())) await stranka.click('button[aria-label="Uložené pripojenia"]')
  }
})

// Buttons and the footer in reach at the sizes where they ran out: the approval of an upload
// from a 3,000-character path at 1280×760 (its text scrolls inside, down to the target), a
// delete question of over 2,000 characters, and the footer at 860×560 with the text six steps
// larger.
const vDosahu = (css) =>
  stranka.locator(css).evaluate((b) => {
    const r = b.getBoundingClientRect()
    return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth &&
      document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('button') === b
  })

test('dialog buttons in reach at every length of their text, and the footer at the smallest window', async () => {
  try {
    await stranka.setViewportSize({ width: 1280, height: 760 })
    let lokalna = '/home/u'
    while (lokalna.length < 3000) lokalna += `/priecinok-projektu-${lokalna.length}`
    lokalna += '/app.js'
    const ziadost = { id: 880001, nastroj: 'ftp_nahraj', profil: 'web', popis: `nahrať: ${lokalna} → dist/app.js`, cesta: 'dist/app.js', lokalna }
    const r = await host.posli('/test/udalost', { meno: 'claude-povolenie', data: ziadost })
    assert.equal(r.status, 200, JSON.stringify(r.hodnota))
    await stranka.locator('[data-test=povolit]:not([disabled])').waitFor()
    for (const t of ['povolit', 'relacia', 'zamietnut']) assert.ok(await vDosahu(`[data-test=${t}]`), t)
    const ciel = await stranka.locator('[data-test=povolenie] .posuvne').evaluate((p) => {
      p.scrollTop = p.scrollHeight
      const k = document.createRange()
      k.selectNodeContents(p.querySelector('#popis-povolenia'))
      return { posuva: p.scrollHeight > p.clientHeight, vidno: k.getBoundingClientRect().bottom <= p.getBoundingClientRect().bottom + 1 }
    })
    assert.deepEqual(ciel, { posuva: true, vidno: true })
    assert.deepEqual(await vazneNedostatky(stranka), [])
    await host.posli('/test/udalost', { meno: 'claude-povolenie-koniec', data: 880001 })
    await stranka.locator('[data-test=povolenie]').waitFor({ state: 'detached' })

    // The delete question naming nine files of 240-character names (over 2,000 characters).
    const dlhe = join(host.domov, 'dlhe-nazvy')
    mkdirSync(dlhe)
    const mena = Array.from({ length: 9 }, (_, i) => `${i}-${'dlhy-nazov-'.repeat(21)}`.slice(0, 240))
    for (const n of mena) writeFileSync(join(dlhe, n), 'x')
    const cesta = panel('lokalna', '.vstup-cesty')
    await cesta.fill(dlhe)
    await cesta.press('Enter')
    await panel('lokalna', `.riadok[data-nazov="${mena[8]}"]`).waitFor()
    await panel('lokalna', `.riadok[data-nazov="${mena[0]}"]`).click()
    await panel('lokalna', `.riadok[data-nazov="${mena[8]}"]`).click({ modifiers: ['Shift'] })
    await panel('lokalna', 'button[aria-label=Zmazať]').click()
    const otazka = stranka.locator('[role=dialog]').filter({ hasText: 'Zmazať 9 položiek?' })
    await otazka.waitFor()
    for (const t of ['button.nebezpecne', 'button.druhe']) assert.ok(await vDosahu(`[role=dialog] ${t}`), t)
    await otazka.locator('button.druhe').click()
    await otazka.waitFor({ state: 'detached' })
    await cesta.fill(host.domov)
    await cesta.press('Enter')
    await panel('lokalna', `.riadok[data-nazov="${SUBORY[0]}"]`).waitFor()
    rmSync(dlhe, { recursive: true, force: true })

    await stranka.setViewportSize({ width: 860, height: 560 })
    for (let i = 0; i < 6; i++) await stranka.click('button[aria-label="A+ Väčšie písmo"]')
    assert.equal(await stranka.evaluate(() => getComputedStyle(document.documentElement).fontSize), '19px')
    // The side panel floats over the body below 900 px: folded, as a user would.
    await stranka.click('button[aria-label="Uložené pripojenia"]')
    await stranka.locator('aside.bocny').waitFor({ state: 'detached' })
    const pata = await stranka.locator('footer.spodok').evaluate((f) => {
      f.scrollIntoView({ block: 'end' })
      const r = f.getBoundingClientRect()
      return { hore: r.top >= 0, dole: r.bottom <= innerHeight + 0.5, trafene: !!document.elementFromPoint(r.left + r.width / 2, r.bottom - 4)?.closest('.spodok') }
    })
    assert.deepEqual(pata, { hore: true, dole: true, trafene: true })
  } finally {
    await host.posli('/test/udalost', { meno: 'claude-povolenie-koniec', data: 880001 })
    if (await stranka.locator('[role=dialog]').count()) await stranka.keyboard.press('Escape')
    const pismo = await stranka.evaluate(() => parseFloat(getComputedStyle(document.documentElement).fontSize))
    for (let i = 13; i < pismo; i++) await stranka.click('button[aria-label="A− Menšie písmo"]')
    await stranka.evaluate(() => document.querySelector('.okno').scrollTo(0, 0))
    await stranka.setViewportSize({ width: 1180, height: 760 })
    if (!(await stranka.locator('aside.bocny').count())) await stranka.click('button[aria-label="Uložené pripojenia"]')
  }
})
