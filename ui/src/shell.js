// The page's side of the window shell: commands, events, native dialogs, opening URLs
// and desktop file drops. Two transports carry the calls: the window's script message
// handler (the real application) and the test host's loopback HTTP endpoints (the same
// page in a browser, for tests only).

// Desktop file drops arrive as one event name with the phase in the payload.
export const UDALOST_PRESUNU = 'tarvenida://drag-drop'

const posluchaci = new Map()

// Hands one event to every listener of its name; a failing listener does not stop the others.
export function prijmiUdalost(meno, payload) {
  const mnozina = posluchaci.get(meno)
  if (!mnozina) return
  for (const h of [...mnozina]) {
    try {
      h({ event: meno, payload })
    } catch (e) {
      console.error(e)
    }
  }
}

// The window pushes events by calling this entry point.
globalThis.__TARVENIDA__ = Object.freeze({ udalost: prijmiUdalost })

// A failed call: reads as the back end's text wherever the page shows or joins it, and names
// the error's kind (`druh`: 'strata_spojenia', 'zamok', 'odmietnute', ...; 'neurceny' when the
// back end did not say), which is what the page decides by.
export class ChybaVolania extends Error {
  constructor(text, druh) {
    super(text)
    this.name = 'ChybaVolania'
    this.druh = typeof druh === 'string' && druh ? druh : 'neurceny'
  }

  toString() {
    return this.message
  }
}

// One answer of the window's handler: {ok:true, hodnota} or {ok:false, chyba, druh}.
function rozbalOdpoved(odpoved) {
  const o = typeof odpoved === 'string' ? JSON.parse(odpoved) : odpoved
  if (o && o.ok === true) return o.hodnota ?? null
  throw new ChybaVolania(o && typeof o.chyba === 'string' ? o.chyba : String(odpoved), o?.druh)
}

export function nativnyTransport(kanal) {
  return {
    async volaj(druh, meno, argumenty) {
      return rozbalOdpoved(await kanal.postMessage(JSON.stringify({ druh, meno, argumenty })))
    },
    // The window evaluates __TARVENIDA__.udalost itself: nothing to open.
    async pripojUdalosti() {},
    zavri() {},
  }
}

// Server-Sent Events, read incrementally: text in, (name, payload) out per finished event.
export class CitacUdalosti {
  constructor(prijmi) {
    this.prijmi = prijmi
    this.zvysok = ''
  }

  pridaj(text) {
    this.zvysok += text.replace(/\r\n?/g, '\n')
    let koniec
    while ((koniec = this.zvysok.indexOf('\n\n')) >= 0) {
      const blok = this.zvysok.slice(0, koniec)
      this.zvysok = this.zvysok.slice(koniec + 2)
      this.vybavBlok(blok)
    }
  }

  vybavBlok(blok) {
    let meno = 'message'
    const data = []
    for (const riadok of blok.split('\n')) {
      if (riadok === '' || riadok.startsWith(':')) continue
      const i = riadok.indexOf(':')
      const pole = i < 0 ? riadok : riadok.slice(0, i)
      let hodnota = i < 0 ? '' : riadok.slice(i + 1)
      if (hodnota.startsWith(' ')) hodnota = hodnota.slice(1)
      if (pole === 'event') meno = hodnota
      else if (pole === 'data') data.push(hodnota)
    }
    if (data.length === 0) return
    const text = data.join('\n')
    let payload
    try {
      payload = JSON.parse(text)
    } catch {
      payload = text
    }
    this.prijmi(meno, payload)
  }
}

const cakaj = (ms) => new Promise((r) => setTimeout(r, ms))

// The test host's event stream over fetch; reconnects after a failure until closed.
function otvorPrud(url, prijmi, fetchFn) {
  const ovladac = new AbortController()
  let pripravene
  const hotovo = new Promise((r) => (pripravene = r))
  ;(async () => {
    while (!ovladac.signal.aborted) {
      try {
        const r = await fetchFn(url, { signal: ovladac.signal, headers: { accept: 'text/event-stream' } })
        if (!r.ok || !r.body) throw new Error(`/events: ${r.status}`)
        pripravene()
        const citac = new CitacUdalosti(prijmi)
        const dekoder = new TextDecoder()
        const reader = r.body.getReader()
        for (;;) {
          const { value, done } = await reader.read()
          if (done) break
          citac.pridaj(dekoder.decode(value, { stream: true }))
        }
      } catch (e) {
        if (ovladac.signal.aborted) break
      }
      await cakaj(500)
    }
  })()
  return { hotovo, zavri: () => ovladac.abort() }
}

export function transportTestHosta(zaklad = '', fetchFn = (...a) => globalThis.fetch(...a)) {
  let prud = null
  async function posli(cesta, telo) {
    const r = await fetchFn(zaklad + cesta, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(telo ?? {}),
    })
    const text = await r.text()
    let hodnota
    try {
      hodnota = JSON.parse(text)
    } catch {
      hodnota = text
    }
    if (r.ok) return hodnota
    throw new ChybaVolania(typeof hodnota === 'string' ? hodnota : text, r.headers?.get?.('x-tarvenida-druh'))
  }
  return {
    volaj(druh, meno, argumenty) {
      const koren = druh === 'prikaz' ? '/invoke/' : '/shell/'
      return posli(koren + encodeURIComponent(meno), argumenty)
    },
    pripojUdalosti(prijmi) {
      if (!prud) prud = otvorPrud(zaklad + '/events', prijmi, fetchFn)
      return prud.hotovo
    },
    zavri() {
      prud?.zavri()
      prud = null
    },
  }
}

let transport = null

// Whether the page runs on the test host (no window handler): test hooks only there.
export function naTestHoste(okno = globalThis) {
  return !okno?.webkit?.messageHandlers?.tarvenida
}

// The window's handler when there is one; otherwise the page runs on the test host.
export function zvolTransport(okno = globalThis) {
  const kanal = okno?.webkit?.messageHandlers?.tarvenida
  if (kanal) return nativnyTransport(kanal)
  // Only on the test host: the browser tests drive the page's own module through this.
  globalThis.__TARVENIDA_SKUSKA__ = Object.freeze({ invoke, listen, onDragDrop, otvorDialog })
  return transportTestHosta('')
}

export function nastavTransport(t) {
  transport?.zavri()
  transport = t
}

function aktivny() {
  if (!transport) transport = zvolTransport()
  return transport
}

// Calls a back-end command; rejects with a `ChybaVolania` (its message text and kind).
export function invoke(prikaz, argumenty = {}) {
  return aktivny().volaj('prikaz', prikaz, argumenty)
}

// Subscribes to a back-end event; resolves, once events can arrive, to the function that
// unsubscribes.
export async function listen(meno, handler) {
  await aktivny().pripojUdalosti(prijmiUdalost)
  let mnozina = posluchaci.get(meno)
  if (!mnozina) posluchaci.set(meno, (mnozina = new Set()))
  mnozina.add(handler)
  return () => {
    mnozina.delete(handler)
  }
}

function volajShell(meno, argumenty = {}) {
  return aktivny().volaj('shell', meno, argumenty)
}

// Name, version and identifier of the application.
export const infoAplikacie = () => volajShell('app_info')
// Options title, multiple, directory, filters [{name, extensions}], defaultPath; answers a
// path, a list of paths (multiple) or null.
export const otvorDialog = (moznosti = {}) => volajShell('dialog_otvor', moznosti)
// Options title, defaultPath, filters; answers a path or null.
export const ulozDialog = (moznosti = {}) => volajShell('dialog_uloz', moznosti)
// mailto, tel, http and https URLs only.
export const otvorUrl = (url) => volajShell('otvor_url', { url })
// Title, inner size and state of the window (read only).
export const stavOkna = () => volajShell('okno_stav')
export const prepniMaximalizovanie = () => volajShell('okno_prepni_maximalizovanie')

// Desktop file drops: the handler gets {payload: {type: 'enter'|'over'|'drop'|'leave',
// paths, position}}; resolves to the function that removes it.
export function onDragDrop(handler) {
  return listen(UDALOST_PRESUNU, handler)
}
