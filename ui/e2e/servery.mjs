// The real servers of a JS test or benchmark (started by scripts/test, see tests/peers):
// logins, folders on them, their session processes and extra sshd instances.
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { chownSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export function maSftp() {
  return !!(process.env.TARVENIDA_SSHD_PORT && process.env.TARVENIDA_SFTP_HOME)
}

export function prihlasenieSftp(port = Number(process.env.TARVENIDA_SSHD_PORT), host = '127.0.0.1') {
  return {
    protokol: 'sftp',
    host,
    port,
    pouzivatel: process.env.TARVENIDA_SFTP_USER,
    heslo: process.env.TARVENIDA_SFTP_HESLO,
    profil_id: null,
  }
}

function vlastnikSftp() {
  const { uid, gid } = statSync(process.env.TARVENIDA_SFTP_HOME)
  return { uid, gid }
}

// A fresh folder in the SFTP user's home that the user owns; answers its absolute path.
export function priecinokNaSftp(meno) {
  const cesta = join(process.env.TARVENIDA_SFTP_HOME, `${meno}-${process.pid}-${randomBytes(3).toString('hex')}`)
  mkdirSync(cesta)
  const { uid, gid } = vlastnikSftp()
  chownSync(cesta, uid, gid)
  return cesta
}

// Gives a tree made as root to the SFTP user, so the server may overwrite it.
export function darujSftp(cesta) {
  const { uid, gid } = vlastnikSftp()
  chownSync(cesta, uid, gid)
  if (statSync(cesta).isDirectory()) for (const m of readdirSync(cesta)) darujSftp(join(cesta, m))
}

// Content of a given size that no two files share.
export function obsah(velkost) {
  return randomBytes(velkost)
}

// Builds a tree from {name: size | {subtree}}.
export function vytvorStrom(koren, strom) {
  mkdirSync(koren, { recursive: true })
  for (const [meno, v] of Object.entries(strom)) {
    const c = join(koren, meno)
    if (typeof v === 'number') writeFileSync(c, obsah(v))
    else vytvorStrom(c, v)
  }
}

// Differences between two trees: missing, extra or unequal entries (byte for byte).
export function rozdielyStromov(a, b, rel = '') {
  const rozdiely = []
  const ma = new Set(readdirSync(join(a, rel)))
  const mb = new Set(readdirSync(join(b, rel)))
  for (const m of ma) {
    const r = rel ? `${rel}/${m}` : m
    if (!mb.has(m)) {
      rozdiely.push(`chýba ${r}`)
      continue
    }
    const sa = statSync(join(a, r))
    const sb = statSync(join(b, r))
    if (sa.isDirectory() !== sb.isDirectory()) rozdiely.push(`iný druh ${r}`)
    else if (sa.isDirectory()) rozdiely.push(...rozdielyStromov(a, b, r))
    else if (!readFileSync(join(a, r)).equals(readFileSync(join(b, r)))) rozdiely.push(`iný obsah ${r}`)
  }
  for (const m of mb) if (!ma.has(m)) rozdiely.push(`navyše ${rel ? `${rel}/${m}` : m}`)
  return rozdiely
}

function ss(filter) {
  try {
    return execFileSync('ss', ['-tnpH', 'state', 'established', filter], { encoding: 'utf8' }).split('\n')
  } catch {
    return []
  }
}

// The server processes that serve the connections of process `klient` to `port`.
export function procesyRelacii(port, klient) {
  const riadok = /\S+\s+\S+\s+\S+:(\d+)\s+\S+:(\d+)\s*(.*)$/
  const mojePorty = new Set()
  for (const r of ss(`( dport = :${port} )`)) {
    const m = r.match(riadok)
    if (m && m[3].includes(`pid=${klient},`)) mojePorty.add(m[1])
  }
  const procesy = new Set()
  for (const r of ss(`( sport = :${port} )`)) {
    const m = r.match(riadok)
    if (!m || !mojePorty.has(m[2])) continue
    for (const p of m[3].matchAll(/pid=(\d+)/g)) procesy.add(Number(p[1]))
  }
  return [...procesy]
}

// Kills them all at once (stopped first, so none writes a last word into the link).
export function zabiRelacie(port, klient) {
  const obete = procesyRelacii(port, klient)
  for (const p of obete) tichoZabi(p, 'SIGSTOP')
  for (const p of obete) tichoZabi(p, 'SIGKILL')
  return obete.length
}

function tichoZabi(pid, signal) {
  try {
    process.kill(pid, signal)
  } catch {
    // already gone
  }
}

// One more sshd (the peer script's instance), with the main server's host keys so a
// restarted one is the same server to the client; `port` 0 picks a free one.
export function spustiSshd(meno, port = 0) {
  const vystup = execFileSync(
    process.env.TARVENIDA_SSHD_SKRIPT,
    ['instancia', process.env.TARVENIDA_SSHD_DIR, meno, String(port), 'a'],
    { encoding: 'utf8' },
  )
  const hodnota = (k) => vystup.match(new RegExp(`^${k}=(.*)$`, 'm'))?.[1]
  const pid = Number(hodnota('PID'))
  return {
    port: Number(hodnota('PORT')),
    pid,
    // The listener and every session it started.
    zastav(klient) {
      // The listener first and at once, so no reconnect can slip in; then the sessions.
      tichoZabi(pid, 'SIGKILL')
      const n = klient ? zabiRelacie(this.port, klient) : 0
      try {
        execFileSync(process.env.TARVENIDA_SSHD_SKRIPT, ['zastav', process.env.TARVENIDA_SSHD_DIR, meno], {
          stdio: 'ignore',
        })
      } catch {
        // already stopped
      }
      return n
    },
  }
}
