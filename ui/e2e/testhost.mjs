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

// The run's SFTP server, as tests/peers gives it; `maSftp` is false where none runs.
export const SFTP = {
  port: Number(process.env.TARVENIDA_SSHD_PORT),
  pouzivatel: process.env.TARVENIDA_SFTP_USER,
  heslo: process.env.TARVENIDA_SFTP_HESLO,
  domov: process.env.TARVENIDA_SFTP_HOME,
}
export const maSftp = !!(SFTP.port && SFTP.pouzivatel && SFTP.heslo && SFTP.domov)

// Connects the run's SFTP server on the host and hands the connection to the open page's
// remote pane, as the page's own connect does; answers the connection as `pripoj` gave it
// and what the page's hand-over answered.
export async function pripojSftpDoStranky(host, stranka) {
  const prihlasenie = { protokol: 'sftp', host: '127.0.0.1', port: SFTP.port, pouzivatel: SFTP.pouzivatel }
  const r = await host.posli('/invoke/pripoj', { p: { ...prihlasenie, heslo: SFTP.heslo, profil_id: null } })
  if (r.status !== 200) throw new Error(`pripoj: ${JSON.stringify(r.hodnota)}`)
  const ok = await stranka.evaluate(
    ([o, p]) => globalThis.__TARVENIDA_SKUSKA_APP__.prevezmiSpojenie(o, { ...p, profilId: '', heslo: null }),
    [r.hodnota, prihlasenie],
  )
  return { spojenie: r.hodnota, ok }
}
