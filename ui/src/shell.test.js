import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  ChybaVolania,
  UDALOST_PRESUNU,
  invoke,
  listen,
  nastavTransport,
  onDragDrop,
  otvorDialog,
  transportKanala,
  ulozDialog,
  zvolTransport,
} from './shell.js'
import { jeZamknutySubor, zmenenyKluc } from './druhChyby.js'

// The window's script message handler as WebKit offers it: postMessage answers a promise
// of the native side's reply text.
function falosnyKanal(odpovedz) {
  const spravy = []
  return {
    spravy,
    postMessage: async (text) => {
      const m = JSON.parse(text)
      spravy.push(m)
      return odpovedz(m)
    },
  }
}

const udalost = (meno, payload) => globalThis.__TARVENIDA__.udalost(meno, payload)

afterEach(() => nastavTransport(null))

describe('native transport', () => {
  it('sends commands and shell calls as one message and unwraps the reply', async () => {
    const pripady = [
      { volanie: () => invoke('lokal_domov'), sprava: { druh: 'prikaz', meno: 'lokal_domov', argumenty: {} },
        odpoved: '{"ok":true,"hodnota":"/home/jana"}', vysledok: '/home/jana' },
      { volanie: () => invoke('odpoj', { id: 3 }), sprava: { druh: 'prikaz', meno: 'odpoj', argumenty: { id: 3 } },
        odpoved: '{"ok":true,"hodnota":null}', vysledok: null },
      { volanie: () => otvorDialog({ title: 'Vyber', multiple: true, directory: false }),
        sprava: { druh: 'shell', meno: 'dialog_otvor', argumenty: { title: 'Vyber', multiple: true, directory: false } },
        odpoved: '{"ok":true,"hodnota":["/a","/b"]}', vysledok: ['/a', '/b'] },
      { volanie: () => ulozDialog({ defaultPath: 'zaloha.json' }),
        sprava: { druh: 'shell', meno: 'dialog_uloz', argumenty: { defaultPath: 'zaloha.json' } },
        odpoved: '{"ok":true,"hodnota":null}', vysledok: null },
    ]
    for (const p of pripady) {
      const kanal = falosnyKanal(() => p.odpoved)
      nastavTransport(zvolTransport({ webkit: { messageHandlers: { tarvenida: kanal } } }))
      await expect(p.volanie()).resolves.toEqual(p.vysledok)
      expect(kanal.spravy).toEqual([p.sprava])
    }
  })

  it('rejects with the back end message text as it stands, its kind and the values beside it', async () => {
    const kluc = { ulozeny: 'SHA256:a', ponuknuty: 'SHA256:b', sprava: 'Server h:22 | iný kľúč.' }
    const pripady = [
      ['{"ok":false,"chyba":"Command nic not found"}', 'Command nic not found', 'neurceny'],
      ['{"ok":false,"chyba":"/srv/timeout: Permission denied","druh":"odmietnute"}', '/srv/timeout: Permission denied', 'odmietnute'],
      ['{"ok":false,"chyba":"Zamknutý súbor /a","druh":"zamok"}', 'Zamknutý súbor /a', 'zamok'],
      ['{"ok":false,"chyba":"Zamknutý súbor /a","druh":"zamok","zamok":"subor"}', 'Zamknutý súbor /a', 'zamok', 'subor'],
      ['{"ok":false,"chyba":"/x: Zamknutý súbor /a","druh":"zamok","zamok":"priecinok"}', '/x: Zamknutý súbor /a', 'zamok', 'priecinok'],
      ['{"ok":false,"chyba":"x","druh":"zamok","zamok":"iny"}', 'x', 'zamok'],
      [
        JSON.stringify({ ok: false, chyba: 'ODTLACOK_ZMENENY|x', druh: 'zmeneny_kluc_servera', kluc }),
        'ODTLACOK_ZMENENY|x',
        'zmeneny_kluc_servera',
        null,
        kluc,
      ],
      [
        JSON.stringify({ ok: false, chyba: 'k', druh: 'zmeneny_kluc_servera', kluc: { ulozeny: 'a', ponuknuty: 1, sprava: 'm' } }),
        'k',
        'zmeneny_kluc_servera',
      ],
    ]
    for (const [odpoved, text, druh, zamok = null, kluc = null] of pripady) {
      nastavTransport(zvolTransport({ webkit: { messageHandlers: { tarvenida: falosnyKanal(() => odpoved) } } }))
      const e = await invoke('nic').catch((x) => x)
      expect(e).toBeInstanceOf(ChybaVolania)
      expect([String(e), `${e}`, e.message, e.druh, e.zamok, e.kluc]).toEqual([text, text, text, druh, zamok, kluc])
    }
  })

  it("asks the page's questions of the values, never of the text", () => {
    const kluc = { ulozeny: 'SHA256:a', ponuknuty: 'SHA256:b', sprava: 'm' }
    const pripady = [
      [new ChybaVolania('/x: Zamknutý súbor /a', 'zamok', { zamok: 'subor' }), true, null],
      [new ChybaVolania('Zamknutý súbor /a', 'zamok', { zamok: 'priecinok' }), false, null],
      [new ChybaVolania('Zamknutý súbor /a', 'zamok'), false, null],
      [new ChybaVolania('Zamknutý súbor /a', 'odmietnute', { zamok: 'subor' }), false, null],
      [new ChybaVolania('ODTLACOK_ZMENENY|a|b|c', 'zmeneny_kluc_servera', { kluc }), false, kluc],
      [new ChybaVolania('ODTLACOK_ZMENENY|a|b|c', 'zmeneny_kluc_servera'), false, null],
      [new ChybaVolania('x', 'neurceny', { kluc }), false, null],
      ['Zamknutý súbor /a', false, null],
      [undefined, false, null],
    ]
    for (const [e, subor, k] of pripady) {
      expect([jeZamknutySubor(e), zmenenyKluc(e)]).toEqual([subor, k])
    }
  })

  it('delivers events to the listeners of their name until they unsubscribe', async () => {
    nastavTransport(zvolTransport({ webkit: { messageHandlers: { tarvenida: falosnyKanal(() => '{}') } } }))
    const prve = vi.fn()
    const druhe = vi.fn()
    const zle = vi.fn(() => {
      throw new Error('poslucháč zlyhal')
    })
    const chyby = vi.spyOn(console, 'error').mockImplementation(() => {})
    const odober = await listen('spojenie', prve)
    await listen('spojenie', zle)
    await listen('prenos', druhe)
    udalost('spojenie', { id: 1, stav: 'obnovene', sprava: 'Spojenie obnovené' })
    expect(prve).toHaveBeenCalledWith({ event: 'spojenie', payload: { id: 1, stav: 'obnovene', sprava: 'Spojenie obnovené' } })
    expect(zle).toHaveBeenCalledTimes(1)
    expect(druhe).not.toHaveBeenCalled()
    odober()
    udalost('spojenie', { id: 2 })
    expect(prve).toHaveBeenCalledTimes(1)
    expect(chyby).toHaveBeenCalled()
    chyby.mockRestore()
  })

  it('hands desktop file drops to the drag-and-drop listener', async () => {
    nastavTransport(zvolTransport({ webkit: { messageHandlers: { tarvenida: falosnyKanal(() => '{}') } } }))
    const fazy = []
    const odober = await onDragDrop(({ payload }) => fazy.push(payload))
    udalost(UDALOST_PRESUNU, { type: 'enter', paths: ['/tmp/a'], position: { x: 1, y: 2 } })
    udalost(UDALOST_PRESUNU, { type: 'over', position: { x: 3, y: 4 } })
    udalost(UDALOST_PRESUNU, { type: 'drop', paths: ['/tmp/a'], position: { x: 3, y: 4 } })
    odober()
    udalost(UDALOST_PRESUNU, { type: 'leave' })
    expect(fazy.map((f) => f.type)).toEqual(['enter', 'over', 'drop'])
    expect(fazy[2].paths).toEqual(['/tmp/a'])
  })
})

describe("the test host's channel", () => {
  it('hands on every event of a message that carries several, in order', async () => {
    let soket
    class FalosnyWebSocket {
      constructor() {
        soket = this
        this.readyState = 0
      }
      send() {}
      close() {}
    }
    const t = transportKanala('ws://127.0.0.1:1/kanal', FalosnyWebSocket)
    const prijate = []
    const otvorene = t.pripojUdalosti((meno, data) => prijate.push([meno, data]))
    soket.readyState = 1
    soket.onopen()
    await otvorene
    const sprava = (m) => soket.onmessage({ data: JSON.stringify(m) })
    sprava({ udalost: 'prenos', data: { hotovo: 1 } })
    sprava({
      udalosti: [
        { udalost: 'prenos', data: { hotovo: 2 } },
        { udalost: 'spojenie', data: { id: 3 } },
        { ine: 'x' },
        { udalost: 'prenos', data: { hotovo: 4 } },
      ],
    })
    expect(prijate).toEqual([
      ['prenos', { hotovo: 1 }],
      ['prenos', { hotovo: 2 }],
      ['spojenie', { id: 3 }],
      ['prenos', { hotovo: 4 }],
    ])
    t.zavri()
  })
})
