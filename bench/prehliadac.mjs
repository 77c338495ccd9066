// Debian's chromium for the benchmarks, driven over its debugging protocol with nothing but
// Page.navigate and Runtime.evaluate. The browser tests' driver (playwright) follows every
// network event of the page: each WebSocket frame of the page's channel then also travels to
// the driver, which costs the browser and the driver about as much CPU as the page itself and
// would be counted as the page's. Here nothing listens but the page.
//   const p = await spustiPrehliadac(); await p.stranka.goto(url); await p.stranka.evaluate(fn, arg)
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createRequire } from 'node:module'
import { ARGUMENTY_CHROMIA } from '../ui/e2e/prehliadac.mjs'

const WebSocket = createRequire(new URL('../ui/package.json', import.meta.url))('ws')
const cakaj = (ms) => new Promise((r) => setTimeout(r, ms))

export async function spustiPrehliadac({ sirka = 1180, vyska = 760 } = {}) {
  const profil = mkdtempSync(join(tmpdir(), 'tarvenida-bench-chromium-'))
  const proces = spawn(
    '/usr/bin/chromium',
    [
      '--headless',
      ...ARGUMENTY_CHROMIA,
      `--window-size=${sirka},${vyska}`,
      `--user-data-dir=${profil}`,
      '--remote-debugging-port=0',
      'about:blank',
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  )
  const skoncil = new Promise((r) => proces.on('exit', r))
  const [prehliadacWs, port] = await new Promise((hotovo, zlyhalo) => {
    let text = ''
    proces.stderr.on('data', (d) => {
      text += d
      const m = text.match(/DevTools listening on (ws:\/\/[^:]+:(\d+)\/\S+)/)
      if (m) hotovo([m[1], Number(m[2])])
    })
    proces.on('exit', (k) => zlyhalo(new Error(`chromium ended (${k}): ${text.slice(-500)}`)))
  })
  let ciel = null
  for (let i = 0; !ciel; i++) {
    if (i > 100) throw new Error('chromium shows no page')
    const zoznam = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()
    ciel = zoznam.find((t) => t.type === 'page')
    if (!ciel) await cakaj(100)
  }
  const ws = new WebSocket(ciel.webSocketDebuggerUrl, { perMessageDeflate: false })
  await new Promise((hotovo, zlyhalo) => {
    ws.once('open', hotovo)
    ws.once('error', zlyhalo)
  })
  let dalsie = 1
  const cakajuce = new Map()
  ws.on('message', (d) => {
    const m = JSON.parse(d)
    const c = m.id && cakajuce.get(m.id)
    if (!c) return
    cakajuce.delete(m.id)
    if (m.error) c.zlyhalo(new Error(`${m.error.message}`))
    else c.hotovo(m.result)
  })
  const posli = (method, params = {}) =>
    new Promise((hotovo, zlyhalo) => {
      const id = dalsie++
      cakajuce.set(id, { hotovo, zlyhalo })
      ws.send(JSON.stringify({ id, method, params }))
    })

  const stranka = {
    // `fn` runs in the page with `arg` (JSON); its promise is awaited and its value returned.
    async evaluate(fn, arg) {
      const r = await posli('Runtime.evaluate', {
        expression: `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`,
        awaitPromise: true,
        returnByValue: true,
      })
      if (r.exceptionDetails) {
        const e = r.exceptionDetails
        throw new Error(e.exception?.description ?? e.text)
      }
      return r.result?.value
    },
    async goto(url) {
      await posli('Page.navigate', { url })
      for (let i = 0; ; i++) {
        const stav = await stranka.evaluate(() => [location.href, document.readyState]).catch(() => null)
        if (stav && stav[0] === url && stav[1] === 'complete') return
        if (i > 600) throw new Error(`the page did not load: ${url}`)
        await cakaj(50)
      }
    },
    // Until `fn` answers a true value (only whether, never the value itself).
    async waitForFunction(fn) {
      const je = `async () => !!(await (${fn})())`
      for (let i = 0; !(await stranka.evaluate(je).catch(() => false)); i++) {
        if (i > 600) throw new Error(`never became true: ${fn}`)
        await cakaj(50)
      }
    },
  }
  return {
    stranka,
    // Closed by the browser itself, which ends its other processes before it exits: the
    // profile is then nobody's when it is removed.
    async zavri() {
      ws.close()
      const b = new WebSocket(prehliadacWs, { perMessageDeflate: false })
      await new Promise((r) => {
        b.once('open', () => b.send(JSON.stringify({ id: 1, method: 'Browser.close' })))
        b.once('error', r)
        b.once('close', r)
      })
      const limit = setTimeout(() => proces.kill(), 10000)
      await skoncil
      clearTimeout(limit)
      rmSync(profil, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 })
    },
  }
}
