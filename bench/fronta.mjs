// The measuring half of bench/fronta.sh (run that script through ./scripts/bench; it starts
// the servers and sets the environment read here). Every variant runs in each round, in turn,
// so load changes of the machine fall on all of them alike. Prints the result lines of
// bench/meranie.bash (this program: the test host's peak above its level before the job; a
// peer: its process's peak) and, at the end, medians for the log.
import { execFileSync } from 'node:child_process'
import { chownSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { randomBytes, randomInt } from 'node:crypto'
import { spustiTestHost } from '../ui/e2e/testhost.mjs'
import { spustiPrehliadac } from './prehliadac.mjs'
import { rozdielyStromov } from '../ui/e2e/servery.mjs'

const KOL = Number(process.argv[2] ?? 3)
const PORT = Number(process.env.TARVENIDA_BENCH_PORT)
const KLUC = process.env.TARVENIDA_BENCH_KLUC
const T = process.env.TARVENIDA_BENCH_DIR
const D = process.env.TARVENIDA_BENCH_VZDIALENY
const POUZ = process.env.TARVENIDA_SFTP_USER
const VELKY = Number(process.env.TARVENIDA_BENCH_VELKOST)
const VELKY_TEXT = process.env.TARVENIDA_BENCH_VELKOST_TEXT
const SUBOROV = Number(process.env.TARVENIDA_BENCH_SUBOROV ?? 2000)

const { uid, gid } = statSync(process.env.TARVENIDA_SFTP_HOME)
const darujVsetko = (c) => {
  chownSync(c, uid, gid)
  if (statSync(c).isDirectory()) for (const m of readdirSync(c)) darujVsetko(join(c, m))
}

// The folder of small files: 20 folders of SUBOROV/20 files, 1-64 KiB each.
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
// The folder's tree as the queue expands it: folders first, then their files.
const stromMalych = readdirSync(maleLokalne)
  .sort()
  .map((p) => ({ priecinok: p, subory: readdirSync(join(maleLokalne, p)).sort() }))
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

// One `stiahni` or `nahraj` per file without the page, by bench/fronta_prikazy.mjs in a process
// of its own; seconds from its first call to its last answer.
const ulohaPriamo = join(T, 'priamo.json')
function priamo(smer, id, zdroj, ciel) {
  const strom = stromMalych.map(({ priecinok, subory }) => ({
    priecinok,
    subory: subory.map((meno) => ({ meno, velkost: statSync(join(maleLokalne, priecinok, meno)).size })),
  }))
  writeFileSync(ulohaPriamo, JSON.stringify({ url: host.url, id, smer, zdroj, ciel, strom }))
  const vystup = execFileSync(process.execPath, [new URL('./fronta_prikazy.mjs', import.meta.url).pathname, ulohaPriamo], {
    encoding: 'utf8',
  })
  return Number(vystup.trim())
}

// The result lines, and the peak memory of each participant.
const M_VELKY = `SFTP ${VELKY_TEXT} download queued in the page`
const M_DOLE = `SFTP ${SUBOROV} small files download via the queue`
const M_HORE = `SFTP ${SUBOROV} small files upload via the queue`
const M_DOLE_PRIKAZ = `SFTP ${SUBOROV} small files download, one stiahni each`
const M_HORE_PRIKAZ = `SFTP ${SUBOROV} small files upload, one nahraj each`
const vysledok = (meranie, kto, s, mib, mnozstvo, jednotka) =>
  console.log(['meranie', meranie, kto, s.toFixed(4), mib.toFixed(1), mnozstvo, jednotka].join('\t'))
// The goals: the page within 10 % of the command alone; one command per small file at most
// 1.5 times the faster peer's time per file; the queue at least 0.4 times the faster peer.
const ciel = (meranie, pomer) => console.log(['ciel', meranie, pomer, '-'].join('\t'))
ciel(M_VELKY, 0.9)
ciel(M_DOLE_PRIKAZ, 0.67)
ciel(M_HORE_PRIKAZ, 0.67)
ciel(M_DOLE, 0.4)
ciel(M_HORE, 0.4)
const kib = (pole) => Number(readFileSync(`/proc/${host.pid}/status`, 'utf8').match(new RegExp(`^${pole}:\\s+(\\d+) kB`, 'm'))[1])
// The test host's peak counted from here ("5" resets it to the present level).
function odNuly() {
  writeFileSync(`/proc/${host.pid}/clear_refs`, '5')
  return kib('VmRSS')
}
const nadUrovnou = (uroven) => (kib('VmHWM') - uroven) / 1024

// A peer's command, timed as a whole process, with its peak memory.
const spicka = join(T, 'spicka')
function cas(prikaz, argumenty) {
  const t0 = process.hrtime.bigint()
  execFileSync('/usr/bin/time', ['-f', '%M', '-o', spicka, prikaz, ...argumenty], { stdio: 'ignore' })
  const s = Number(process.hrtime.bigint() - t0) / 1e9
  return { s, mib: Number(readFileSync(spicka, 'utf8').trim().split('\n').pop()) / 1024 }
}
const ssh = `ssh -a -x -i ${KLUC} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes`
const sftp = (prikaz) => {
  writeFileSync(join(T, 'batch'), prikaz + '\n')
  return cas('sftp', ['-q', '-i', KLUC, '-P', String(PORT), '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'BatchMode=yes', '-b', join(T, 'batch'), `${POUZ}@127.0.0.1`])
}
const lftp = (prikaz) =>
  cas('lftp', ['-u', `${POUZ},`, '-e', `set sftp:connect-program "${ssh}"; ${prikaz}; bye`, `sftp://127.0.0.1:${PORT}`])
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
    const uroven = odNuly()
    const t0 = process.hrtime.bigint()
    const o = await host.posli('/invoke/stiahni', { id: r.hodnota.id, vzdialena: join(D, 'velky.bin'), lokalna: ciel, celkom: VELKY, od: 0 })
    if (o.status !== 200) throw new Error(JSON.stringify(o.hodnota))
    const t = Number(process.hrtime.bigint() - t0) / 1e9
    pridaj('priamo', t)
    vysledok(M_VELKY, 'stiahni without the page', t, nadUrovnou(uroven), VELKY, 'B')
    rmSync(ciel)
  }
  await otvorStranku()
  {
    const ciel = join(ciele, `stranka-${k}`)
    mkdirSync(ciel)
    const uroven = odNuly()
    const t = await cezStranku('dole', [{ cesta: join(D, 'velky.bin'), nazov: 'velky.bin', priecinok: false, velkost: VELKY }], ciel)
    pridaj('stranka', t)
    vysledok(M_VELKY, 'Tarvenida', t, nadUrovnou(uroven), VELKY, 'B')
    if (statSync(join(ciel, 'velky.bin')).size !== VELKY) throw new Error('incomplete download')
    rmSync(ciel, { recursive: true })
  }

  // 2. 2,000 small files down and up: ours, sftp -r, lftp mirror.
  const dole = (m) => join(ciele, `${m}-${k}`)
  {
    const uroven = odNuly()
    const t = await cezStranku('dole', [{ cesta: maleVzdialene, nazov: 'male', priecinok: true }], dole('nase'))
    pridaj('nase_dole', t)
    vysledok(M_DOLE, 'Tarvenida', t, nadUrovnou(uroven), SUBOROV, 'files')
    // Without the page means no page: nothing listens to the commands' events meanwhile.
    await stranka.goto('about:blank')
    const r = await host.posli('/invoke/pripoj', { p: prihlasenie })
    const uroven2 = odNuly()
    const tp = await priamo('dole', r.hodnota.id, maleVzdialene, dole('priamo'))
    pridaj('priamo_dole', tp)
    vysledok(M_DOLE_PRIKAZ, 'Tarvenida', tp, nadUrovnou(uroven2), SUBOROV, 'files')
    const sf = sftp(`get -r ${maleVzdialene} ${dole('sftp')}`)
    pridaj('sftp_dole', sf.s)
    const lf = lftp(`mirror ${maleVzdialene} ${dole('lftp')}`)
    pridaj('lftp_dole', lf.s)
    for (const m of [M_DOLE, M_DOLE_PRIKAZ]) {
      vysledok(m, 'OpenSSH-sftp', sf.s, sf.mib, SUBOROV, 'files')
      vysledok(m, 'lftp', lf.s, lf.mib, SUBOROV, 'files')
    }
  }
  for (const m of ['nase', 'priamo', 'sftp', 'lftp']) {
    const koren = m === 'nase' ? join(dole(m), 'male') : dole(m)
    const r = rozdielyStromov(maleLokalne, koren)
    if (r.length) throw new Error(`${m} download differs: ${r.slice(0, 3)}`)
    rmSync(dole(m), { recursive: true })
  }
  const hore = { nase: novyVzdialeny(`nase-${k}`), priamo: join(D, `priamo-${k}`), sftp: join(D, `sftp-${k}`), lftp: join(D, `lftp-${k}`) }
  await otvorStranku()
  {
    const uroven = odNuly()
    const t = await cezStranku('hore', [{ cesta: maleLokalne, nazov: 'male', priecinok: true }], hore.nase)
    pridaj('nase_hore', t)
    vysledok(M_HORE, 'Tarvenida', t, nadUrovnou(uroven), SUBOROV, 'files')
    await stranka.goto('about:blank')
    const r = await host.posli('/invoke/pripoj', { p: prihlasenie })
    const uroven2 = odNuly()
    const tp = await priamo('hore', r.hodnota.id, maleLokalne, hore.priamo)
    pridaj('priamo_hore', tp)
    vysledok(M_HORE_PRIKAZ, 'Tarvenida', tp, nadUrovnou(uroven2), SUBOROV, 'files')
    const sf = sftp(`put -r ${maleLokalne} ${hore.sftp}`)
    pridaj('sftp_hore', sf.s)
    const lf = lftp(`mirror -R ${maleLokalne} ${hore.lftp}`)
    pridaj('lftp_hore', lf.s)
    for (const m of [M_HORE, M_HORE_PRIKAZ]) {
      vysledok(m, 'OpenSSH-sftp', sf.s, sf.mib, SUBOROV, 'files')
      vysledok(m, 'lftp', lf.s, lf.mib, SUBOROV, 'files')
    }
  }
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
console.log(`${VELKY_TEXT} SFTP download: stiahni on the test host ${p.toFixed(2)} s (${mbs(VELKY, p)} MB/s), through the page ${s.toFixed(2)} s (${mbs(VELKY, s)} MB/s): the page costs ${((1 - p / s) * 100).toFixed(1)} % of the throughput`)
console.log(`  rounds: direct ${v.priamo.map((x) => x.toFixed(2)).join(' ')} / page ${v.stranka.map((x) => x.toFixed(2)).join(' ')}`)
for (const smer of ['dole', 'hore']) {
  const n = median(v[`nase_${smer}`])
  const pr = median(v[`priamo_${smer}`])
  const sf = median(v[`sftp_${smer}`])
  const lf = median(v[`lftp_${smer}`])
  const najlepsi = Math.min(sf, lf)
  console.log(
    `${SUBOROV} files (${(bajtyMalych / 1e6).toFixed(1)} MB) ${smer === 'dole' ? 'download' : 'upload  '}: ours ${n.toFixed(2)} s (one command per file without the page ${pr.toFixed(2)} s), sftp -r ${sf.toFixed(2)} s, lftp mirror ${lf.toFixed(2)} s; ratio to the faster peer ${(najlepsi / n).toFixed(2)}`,
  )
  console.log(`  rounds: ours ${v[`nase_${smer}`].map((x) => x.toFixed(2)).join(' ')} / without the page ${v[`priamo_${smer}`].map((x) => x.toFixed(2)).join(' ')} / sftp ${v[`sftp_${smer}`].map((x) => x.toFixed(2)).join(' ')} / lftp ${v[`lftp_${smer}`].map((x) => x.toFixed(2)).join(' ')}`)
}
