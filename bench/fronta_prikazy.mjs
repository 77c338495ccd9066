// One `stiahni` or `nahraj` per file called on the test host in turn, with no page: the floor
// of one command per file, so the gap to it is what the page adds. A process of its own, so
// the browser driver of bench/fronta.mjs shares no event loop with the calls it times.
//   node bench/fronta_prikazy.mjs JOB.json   -> prints the seconds
// JOB: {url, id, smer: 'dole'|'hore', zdroj, ciel, strom: [{priecinok, subory: [{meno, velkost}]}]}
import http from 'node:http'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'

const { url, id, smer, zdroj, ciel, strom } = JSON.parse(readFileSync(process.argv[2], 'utf8'))

// One kept-alive connection: Node's fetch spends about a millisecond of its own per call here,
// which would be counted as the command's.
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 })
const prikaz = (meno, argumenty) =>
  new Promise((hotovo, zlyhalo) => {
    const telo = JSON.stringify(argumenty)
    const z = http.request(
      `${url}/invoke/${meno}`,
      { method: 'POST', agent, headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(telo) } },
      (o) => {
        let text = ''
        o.setEncoding('utf8')
        o.on('data', (k) => (text += k))
        o.on('end', () => (o.statusCode === 200 ? hotovo(JSON.parse(text)) : zlyhalo(new Error(`${meno}: ${text}`))))
      },
    )
    z.on('error', zlyhalo)
    z.end(telo)
  })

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
agent.destroy()
