// @vitest-environment node
// The page module's channel to the real tarvenida-testhost, chosen as the page chooses it
// (Node has no WebSocket of its own: the `ws` package's stands in for the browser's).
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import WebSocket from 'ws'
import { spustiTestHost } from '../e2e/testhost.mjs'
import {
  ChybaVolania,
  PRERUSENE_SPOJENIE,
  infoAplikacie,
  invoke,
  listen,
  nastavTransport,
  onDragDrop,
  otvorDialog,
  otvorUrl,
  transportKanala,
  zvolTransport,
} from './shell.js'

let host

beforeAll(async () => {
  host = await spustiTestHost()
  nastavTransport(zvolTransport({ location: new URL(host.url), WebSocket }))
})

afterAll(async () => {
  nastavTransport(null)
  await host?.zastav()
})

// Resolves with the first value `zachyt` returns for an incoming event.
function cakajNa(registruj, zachyt) {
  return new Promise((hotovo, zlyhalo) => {
    const casovac = setTimeout(() => zlyhalo(new Error('no event within 20 s')), 20000)
    registruj((u) => {
      const v = zachyt(u)
      if (v !== undefined) {
        clearTimeout(casovac)
        hotovo(v)
      }
    })
  })
}

describe('test host channel', () => {
  it('calls commands and shell calls with their answers and error texts', async () => {
    await expect(invoke('neexistuje', {}).catch(String)).resolves.toBe('Command neexistuje not found')
    await expect(invoke('claude_dennik', {})).resolves.toEqual([])
    await expect(invoke('claude_dennik', { pocet: -1 }).catch(String)).resolves.toMatch(/^invalid args `pocet` for command `claude_dennik`/)
    await expect(infoAplikacie()).resolves.toEqual({ nazov: 'Tarvenida', verzia: '0.7.2', identifikator: 'com.tarvenida.app' })
    await expect(otvorUrl('file:///etc/passwd').catch(String)).resolves.toBe('url file:///etc/passwd not allowed')
    // The kind comes with the text.
    const e = await invoke('vzdialene_zoznam', { id: 4242, cesta: '/timeout' }).catch((x) => x)
    expect([String(e), e.druh]).toEqual(['spojenie už nie je otvorené', 'strata_spojenia'])
    expect((await host.posli('/test/dialog', '/tmp/vybrane')).status).toBe(200)
    await expect(otvorDialog({ title: 'Vyber súbor' })).resolves.toBe('/tmp/vybrane')
    await expect(otvorDialog({})).resolves.toBeNull()
  })

  it("brings a lock's kind beside the text of its refusal", async () => {
    const d = `${host.domov}/zamky-kanala`
    await invoke('lokal_novy_priecinok', { cesta: `${d}/a` })
    await invoke('zamky_uloz', { kluce: [`lok:${d}/a`, `lok-s:${d}/b`] })
    try {
      const odmietnutie = (cesta) => invoke('lokal_zmaz', { cesta }).catch((e) => [String(e), e.druh, e.zamok, e.kluc])
      expect(await odmietnutie(`${d}/a`)).toEqual([
        `Zamknutý priečinok ${d}/a — nezmažem ho (odomkni ho vo Tarvenidi)`,
        'zamok',
        'priecinok',
        null,
      ])
      expect(await odmietnutie(`${d}/b`)).toEqual([`Zamknutý súbor ${d}/b — nezmažem ho (odomkni ho vo Tarvenidi)`, 'zamok', 'subor', null])
    } finally {
      await invoke('zamky_uloz', { kluce: [] })
    }
  })

  it('receives back-end events once listen has resolved', async () => {
    let registruj
    const prijata = cakajNa((h) => (registruj = h), (u) => u.payload)
    await listen('spojenie', (u) => registruj(u))
    await host.posli('/test/udalost', { meno: 'spojenie', data: { id: 4, stav: 'uspane', sprava: 'x' } })
    await expect(prijata).resolves.toEqual({ id: 4, stav: 'uspane', sprava: 'x' })
  })

  it('receives injected desktop drops as enter, over and drop', async () => {
    const fazy = []
    let registruj
    const hotove = cakajNa((h) => (registruj = h), (u) => (u.payload.type === 'drop' ? true : undefined))
    await onDragDrop((u) => {
      fazy.push(u.payload)
      registruj(u)
    })
    await host.posli('/test/drop', { paths: ['/tmp/ž.txt'], position: { x: 10, y: 20 } })
    await hotove
    expect(fazy.map((f) => f.type)).toEqual(['enter', 'over', 'drop'])
    expect(fazy[0].paths).toEqual(['/tmp/ž.txt'])
    expect(fazy[2]).toEqual({ type: 'drop', paths: ['/tmp/ž.txt'], position: { x: 10, y: 20 } })
  })

  it('answers calls in flight together, each by its own id', async () => {
    const volania = [
      invoke('lokal_domov'),
      invoke('vzdialene_velkost', { id: 4242, cesta: '/a' }).catch((e) => [String(e), e.druh]),
      invoke('neexistuje').catch((e) => [String(e), e.druh]),
      infoAplikacie().then((i) => i.nazov),
    ]
    expect(await Promise.all(volania)).toEqual([
      host.domov,
      ['spojenie už nie je otvorené', 'strata_spojenia'],
      ['Command neexistuje not found', 'neurceny'],
      'Tarvenida',
    ])
  })
})

describe('a dropped channel', () => {
  // Calls until one is answered, at most 20 s.
  async function prvaOdpoved(t) {
    const koniec = Date.now() + 20000
    for (;;) {
      try {
        return await t.volaj('prikaz', 'claude_dennik', {})
      } catch (e) {
        if (Date.now() > koniec) throw e
        await new Promise((r) => setTimeout(r, 100))
      }
    }
  }

  it('fails its calls and opens again once the application is back', async () => {
    let h = await spustiTestHost()
    const { port } = h
    const t = transportKanala(`ws://127.0.0.1:${port}/kanal`, WebSocket)
    try {
      await t.pripojUdalosti(() => {})
      await expect(t.volaj('prikaz', 'claude_dennik', {})).resolves.toEqual([])
      await h.zastav()
      const e = await t.volaj('prikaz', 'claude_dennik', {}).catch((x) => x)
      expect(e).toBeInstanceOf(ChybaVolania)
      expect([String(e), e.druh]).toEqual([PRERUSENE_SPOJENIE, 'neurceny'])
      h = await spustiTestHost({ port })
      await expect(prvaOdpoved(t)).resolves.toEqual([])
    } finally {
      t.zavri()
      await h.zastav()
    }
  }, 90000)

  it('fails a call when the channel cannot open', async () => {
    const h = await spustiTestHost()
    await h.zastav()
    const t = transportKanala(`ws://127.0.0.1:${h.port}/kanal`, WebSocket)
    try {
      const e = await t.volaj('prikaz', 'lokal_domov', {}).catch((x) => x)
      expect([e instanceof ChybaVolania, String(e)]).toEqual([true, PRERUSENE_SPOJENIE])
    } finally {
      t.zavri()
    }
  }, 60000)
})
