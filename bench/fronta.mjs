// The measuring half of bench/fronta.sh (run that script; it starts the servers and sets the
// environment read here). Every variant runs in each round, in turn, so load changes of the
// machine fall on all of them alike.
import { execFileSync } from 'node:child_process'
import { chownSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { randomBytes, randomInt } from 'node:crypto'
import { spustiTestHost } from '../ui/e2e/testhost.mjs'
import { spustiPrehliadac } from '../ui/e2e/prehliadac.mjs'
import { rozdielyStromov } from '../ui/e2e/servery.mjs'

const KOL = Number(process.argv[2] ?? 3)
const PORT = Number(process.env.TARVENIDA_BENCH_PORT)
const KLUC = process.env.TARVENIDA_BENCH_KLUC
const T = process.env.TARVENIDA_BENCH_DIR
const D = process.env.TARVENIDA_BENCH_VZDIALENY
const POUZ = process.env.TARVENIDA_SFTP_USER
const GIB = 1024 ** 3
const SUBOROV = 2000

const { uid, gid } = statSync(process.env.TARVENIDA_SFTP_HOME)
const darujVsetko = (c) => {
  chownSync(c, uid, gid)
  if (statSync(c).isDirectory()) for (const m of readdirSync(c)) darujVsetko(join(c, m))
}

// The folder of small files: 20 folders of 100 files, 1-64 KiB each.
function vytvorMale(koren) {
  mkdirSync(koren)
  let bajty = 0
  for (let p = 0; p < 20; p++) {
    const d = join(koren, `priecinok-${String(p).padStart(2, '0')}`)
    mkdirSync(d)
    for (let s = 0; s < SUBOROV / 20; s++) {
      const n = randomInt(1024, 64 * 1024 + 1)
      bajty += n
      writeFileSync(join(d, `subor-${String(s).padStart(3, '0')}.bin`), randomBytes(n))
    }
  }
  return bajty
}
const maleLokalne = join(T, 'male')
const bajtyMalych = vytvorMale(maleLokalne)
const maleVzdialene = join(D, 'male')
execFileSync('cp', ['-r', maleLokalne, maleVzdialene])
darujVsetko(D)

const host = await spustiTestHost()
const prehliadac = await spustiPrehliadac()
const stranka = prehliadac.stranka
const prihlasenie = {
  protokol: 'sftp',
  host: '127.0.0.1',
  port: PORT,
  pouzivatel: POUZ,
  heslo: process.env.TARVENIDA_SFTP_HESLO,
  profil_id: null,
}

async function otvorStranku() {
  await stranka.goto(host.url + '/')
  await stranka.waitForFunction(() => globalThis.__TARVENIDA_SKUSKA_APP__)
  return stranka.evaluate(async (p) => {
    const odpoved = await globalThis.__TARVENIDA_SKUSKA__.invoke('pripoj', { p })
    await globalThis.__TARVENIDA_SKUSKA_APP__.prevezmiSpojenie(odpoved, p)
    return odpoved.id
  }, prihlasenie)
}

// Queues in the page and waits for the runner to finish; seconds from the call.
const cezStranku = (smer, polozky, ciel) =>
  stranka.evaluate(
    async ([smer, polozky, ciel]) => {
      const f = globalThis.__TARVENIDA_SKUSKA_APP__.fronta
      const t0 = performance.now()
      await (smer === 'dole' ? f.pridajStahovanie(polozky, ciel) : f.pridajNahravanie(polozky, ciel))
      while (f.bezi()) await new Promise((r) => setTimeout(r, 2))
      const chyby = f.ulohy().filter((u) => u.stav !== 'hotovo')
      f.vycistiHotove()
      if (chyby.length) throw new Error(`${chyby.length} tasks did not finish: ${chyby[0].sprava}`)
      return (performance.now() - t0) / 1000
    },
    [smer, polozky, ciel],
  )

function cas(f) {
  const t0 = process.hrtime.bigint()
  f()
  return Number(process.hrtime.bigint() - t0) / 1e9
}
const ssh = `ssh -a -x -i ${KLUC} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes`
const sftp = (prikaz) => {
  writeFileSync(join(T, 'batch'), prikaz + '\n')
  execFileSync('sftp', ['-q', '-i', KLUC, '-P', String(PORT), '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'BatchMode=yes', '-b', join(T, 'batch'), `${POUZ}@127.0.0.1`], { stdio: 'ignore' })
}
const lftp = (prikaz) =>
  execFileSync('lftp', ['-u', `${POUZ},`, '-e', `set sftp:connect-program "${ssh}"; ${prikaz}; bye`, `sftp://127.0.0.1:${PORT}`], { stdio: 'ignore' })
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor((a.length - 1) / 2)]
const novyVzdialeny = (meno) => {
  const c = join(D, meno)
  mkdirSync(c)
  chownSync(c, uid, gid)
  return c
}

const v = {}
const pridaj = (k, t) => (v[k] ??= []).push(t)
const ciele = join(T, 'ciele')
mkdirSync(ciele)

for (let k = 0; k < KOL; k++) {
  // 1. 1 GiB: directly on the test host with no page listening, then through the page.
  await stranka.goto('about:blank')
  {
    // A connection for the direct call, opened the same way the page opens it.
    const r = await host.posli('/invoke/pripoj', { p: prihlasenie })
    const ciel = join(ciele, 'priamo.bin')
    const t0 = process.hrtime.bigint()
    const o = await host.posli('/invoke/stiahni', { id: r.hodnota.id, vzdialena: join(D, 'velky.bin'), lokalna: ciel, celkom: GIB, od: 0 })
    if (o.status !== 200) throw new Error(JSON.stringify(o.hodnota))
    pridaj('priamo', Number(process.hrtime.bigint() - t0) / 1e9)
    rmSync(ciel)
  }
  await otvorStranku()
  {
    const ciel = join(ciele, `stranka-${k}`)
    mkdirSync(ciel)
    pridaj('stranka', await cezStranku('dole', [{ cesta: join(D, 'velky.bin'), nazov: 'velky.bin', priecinok: false, velkost: GIB }], ciel))
    if (statSync(join(ciel, 'velky.bin')).size !== GIB) throw new Error('incomplete download')
    rmSync(ciel, { recursive: true })
  }

  // 2. 2,000 small files down and up: ours, sftp -r, lftp mirror.
  const dole = (m) => join(ciele, `${m}-${k}`)
  pridaj('nase_dole', await cezStranku('dole', [{ cesta: maleVzdialene, nazov: 'male', priecinok: true }], dole('nase')))
  pridaj('sftp_dole', cas(() => sftp(`get -r ${maleVzdialene} ${dole('sftp')}`)))
  pridaj('lftp_dole', cas(() => lftp(`mirror ${maleVzdialene} ${dole('lftp')}`)))
  for (const m of ['nase', 'sftp', 'lftp']) {
    const koren = m === 'nase' ? join(dole(m), 'male') : dole(m)
    const r = rozdielyStromov(maleLokalne, koren)
    if (r.length) throw new Error(`${m} download differs: ${r.slice(0, 3)}`)
    rmSync(dole(m), { recursive: true })
  }
  const hore = { nase: novyVzdialeny(`nase-${k}`), sftp: join(D, `sftp-${k}`), lftp: join(D, `lftp-${k}`) }
  pridaj('nase_hore', await cezStranku('hore', [{ cesta: maleLokalne, nazov: 'male', priecinok: true }], hore.nase))
  pridaj('sftp_hore', cas(() => sftp(`put -r ${maleLokalne} ${hore.sftp}`)))
  pridaj('lftp_hore', cas(() => lftp(`mirror -R ${maleLokalne} ${hore.lftp}`)))
  for (const [m, c] of Object.entries(hore)) {
    const koren = m === 'nase' ? join(c, 'male') : c
    const r = rozdielyStromov(maleLokalne, koren)
    if (r.length) throw new Error(`${m} upload differs: ${r.slice(0, 3)}`)
    rmSync(c, { recursive: true })
  }
}

await prehliadac.zavri()
await host.zastav()

const mbs = (bajty, s) => (bajty / 1e6 / s).toFixed(0)
const p = median(v.priamo)
const s = median(v.stranka)
console.log(`1 GiB SFTP download: stiahni on the test host ${p.toFixed(2)} s (${mbs(GIB, p)} MB/s), through the page ${s.toFixed(2)} s (${mbs(GIB, s)} MB/s): the page costs ${((1 - p / s) * 100).toFixed(1)} % of the throughput`)
console.log(`  rounds: direct ${v.priamo.map((x) => x.toFixed(2)).join(' ')} / page ${v.stranka.map((x) => x.toFixed(2)).join(' ')}`)
for (const smer of ['dole', 'hore']) {
  const n = median(v[`nase_${smer}`])
  const sf = median(v[`sftp_${smer}`])
  const lf = median(v[`lftp_${smer}`])
  const najlepsi = Math.min(sf, lf)
  console.log(
    `${SUBOROV} files (${(bajtyMalych / 1e6).toFixed(1)} MB) ${smer === 'dole' ? 'download' : 'upload  '}: ours ${n.toFixed(2)} s, sftp -r ${sf.toFixed(2)} s, lftp mirror ${lf.toFixed(2)} s; ratio to the faster peer ${(najlepsi / n).toFixed(2)}`,
  )
  console.log(`  rounds: ours ${v[`nase_${smer}`].map((x) => x.toFixed(2)).join(' ')} / sftp ${v[`sftp_${smer}`].map((x) => x.toFixed(2)).join(' ')} / lftp ${v[`lftp_${smer}`].map((x) => x.toFixed(2)).join(' ')}`)
}
