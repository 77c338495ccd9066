// Starts tarvenida-testhost on a free loopback port for a JS test or benchmark and stops
// it again. The binary comes from TARVENIDA_TESTHOST (ctest sets it).
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

// `port`: a fixed one (a host started again where the previous one listened); 0 picks one.
export async function spustiTestHost({ env = {}, port: pevny = 0 } = {}) {
  const bin = process.env.TARVENIDA_TESTHOST
  if (!bin) throw new Error('TARVENIDA_TESTHOST must name the tarvenida-testhost binary (ctest sets it)')
  const domov = mkdtempSync(join(tmpdir(), 'tarvenida-host-'))
  const proc = spawn(bin, ['--port', String(pevny)], {
    env: { ...process.env, HOME: domov, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const port = await new Promise((hotovo, zlyhalo) => {
    let vystup = ''
    const casovac = setTimeout(() => zlyhalo(new Error('tarvenida-testhost did not start in 60 s')), 60000)
    proc.stdout.on('data', (d) => {
      vystup += d
      const m = vystup.match(/^PORT=(\d+)$/m)
      if (m) {
        clearTimeout(casovac)
        hotovo(Number(m[1]))
      }
    })
    proc.on('exit', (kod) => {
      clearTimeout(casovac)
      zlyhalo(new Error(`tarvenida-testhost ended with ${kod}`))
    })
  })
  const url = `http://127.0.0.1:${port}`
  return {
    port,
    url,
    pid: proc.pid,
    domov,
    // POST with a JSON body; answers {status, hodnota} and, for a failed command, its kind
    // (druh, from the X-Tarvenida-Druh header).
    async posli(cesta, telo) {
      const r = await fetch(url + cesta, { method: 'POST', body: JSON.stringify(telo ?? {}) })
      const odpoved = { status: r.status, hodnota: await r.json() }
      const druh = r.headers.get('x-tarvenida-druh')
      return druh ? { ...odpoved, druh } : odpoved
    },
    async zastav() {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM')
        await once(proc, 'exit')
      }
      rmSync(domov, { recursive: true, force: true })
    },
  }
}
