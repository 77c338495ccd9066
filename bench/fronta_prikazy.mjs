// One `stiahni` or `nahraj` per file called on the test host in turn, with no page: the floor
// of one command per file, so the gap to it is what the page adds. The calls go over the
// page's own channel and its client code (shell.js), as the page makes them, from a process
// of its own, so the browser driver of bench/fronta.mjs shares no event loop with the calls
// it times.
//   node bench/fronta_prikazy.mjs JOB.json   -> prints the seconds
// JOB: {url, id, smer: 'dole'|'hore', zdroj, ciel, strom: [{priecinok, subory: [{meno, velkost}]}]}
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { createRequire } from 'node:module'
import { transportKanala } from '../ui/src/shell.js'

const WebSocket = createRequire(new URL('../ui/package.json', import.meta.url))('ws')
const { url, id, smer, zdroj, ciel, strom } = JSON.parse(readFileSync(process.argv[2], 'utf8'))

const kanal = transportKanala(`${url.replace(/^http/, 'ws')}/kanal`, WebSocket)
await kanal.pripojUdalosti(() => {})
const prikaz = (meno, argumenty) => kanal.volaj('prikaz', meno, argumenty)

const novy = (cesta) => (smer === 'dole' ? prikaz('lokal_novy_priecinok', { cesta }) : prikaz('vzdialene_novy_priecinok', { id, cesta }))
const t0 = process.hrtime.bigint()
await novy(ciel)
for (const { priecinok, subory } of strom) {
  await novy(join(ciel, priecinok))
  for (const { meno, velkost: celkom } of subory) {
    const z = join(zdroj, priecinok, meno)
    const c = join(ciel, priecinok, meno)
    if (smer === 'dole') await prikaz('stiahni', { id, vzdialena: z, lokalna: c, celkom, od: 0 })
    else await prikaz('nahraj', { id, lokalna: z, vzdialena: c, celkom, od: 0 })
  }
}
console.log(Number(process.hrtime.bigint() - t0) / 1e9)
kanal.zavri()
