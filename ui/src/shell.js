// The page's side of the window shell: commands, events, native dialogs, opening URLs
// and desktop file drops. Two transports carry the same messages: the window's script
// message handler (the real application) and the test host's WebSocket channel (the same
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
// back end did not say), which is what the page decides by, and the values the back end sent
// beside the text: `zamok` ('subor' | 'priecinok': which lock refused; null otherwise) and
// `kluc` ({ulozeny, ponuknuty, sprava} of a changed server key; null otherwise). The page asks
// about them through druhChyby.js.
export class ChybaVolania extends Error {
  constructor(text, druh, { zamok, kluc } = {}) {
    super(text)
    this.name = 'ChybaVolania'
    this.druh = typeof druh === 'string' && druh ? druh : 'neurceny'
    this.zamok = zamok === 'subor' || zamok === 'priecinok' ? zamok : null
    this.kluc =
      kluc && ['ulozeny', 'ponuknuty', 'sprava'].every((k) => typeof kluc[k] === 'string')
        ? { ulozeny: kluc.ulozeny, ponuknuty: kluc.ponuknuty, sprava: kluc.sprava }
        : null
  }

  toString() {
    return this.message
  }
}

// One answer of the window's handler: {ok:true, hodnota} or {ok:false, chyba, druh} with
// `zamok` and `kluc` where the back end set them.
function rozbalOdpoved(odpoved) {
  const o = typeof odpoved === 'string' ? JSON.parse(odpoved) : odpoved
  if (o && o.ok === true) return o.hodnota ?? null
  throw new ChybaVolania(o && typeof o.chyba === 'string' ? o.chyba : String(odpoved), o?.druh, o ?? {})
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

const cakaj = (ms) => new Promise((r) => setTimeout(r, ms))

// The text of a call that the channel to the application could not carry.
export const PRERUSENE_SPOJENIE = 'spojenie s aplikáciou sa prerušilo'

const OTVORENY = 1

// The test host's channel, one WebSocket: the window's messages with an id, each answer
// matched to its call by it (several may be in flight), events pushed as {udalost, data}, or
// several that came close together as {udalosti: [{udalost, data}, ...]}, handed on in order.
// A call made while the channel opens waits for it; one made on a dropped channel, or in
// flight when it drops, fails. A dropped channel opens again after 500 ms until closed.
export function transportKanala(adresa, WebSocketTrieda = globalThis.WebSocket) {
  const cakajuce = new Map()
  let dalsie = 1
  let prijmi = null
  let soket = null
  let pokus = null // this socket's opening: true once open, false when it failed
  let otvorene // resolved at the next opening
  let ohlasOtvorenie
  let zavrete = false

  const noveOtvorenie = () => {
    otvorene = new Promise((r) => (ohlasOtvorenie = r))
  }
  noveOtvorenie()

  function prijmiSpravu(text) {
    let m
    try {
      m = JSON.parse(text)
    } catch {
      return
    }
    if (typeof m?.udalost === 'string') {
      prijmi?.(m.udalost, m.data)
      return
    }
    if (Array.isArray(m?.udalosti)) {
      for (const u of m.udalosti) if (typeof u?.udalost === 'string') prijmi?.(u.udalost, u.data)
      return
    }
    const volanie = cakajuce.get(m?.id)
    if (!volanie) return
    cakajuce.delete(m.id)
    try {
      volanie.hotovo(rozbalOdpoved(m))
    } catch (e) {
      volanie.zlyhalo(e)
    }
  }

  function otvor() {
    const s = new WebSocketTrieda(adresa)
    soket = s
    let bolOtvoreny = false
    pokus = new Promise((vysledok) => {
      s.onopen = () => {
        bolOtvoreny = true
        vysledok(true)
        ohlasOtvorenie()
      }
      s.onclose = () => {
        vysledok(false)
        soket = null
        if (bolOtvoreny) noveOtvorenie()
        for (const v of cakajuce.values()) v.zlyhalo(new ChybaVolania(PRERUSENE_SPOJENIE))
        cakajuce.clear()
        if (!zavrete) cakaj(500).then(() => zavrete || otvor())
      }
    })
    s.onmessage = (e) => prijmiSpravu(e.data)
    s.onerror = () => {} // the close that follows says it
  }
  otvor()

  return {
    async volaj(druh, meno, argumenty) {
      if (soket && soket.readyState !== OTVORENY) await pokus
      const s = soket
      if (!s || s.readyState !== OTVORENY) throw new ChybaVolania(PRERUSENE_SPOJENIE)
      const id = dalsie++
      return new Promise((hotovo, zlyhalo) => {
        cakajuce.set(id, { hotovo, zlyhalo })
        s.send(JSON.stringify({ id, druh, meno, argumenty: argumenty ?? {} }))
      })
    },
    // Events come on the channel itself: resolves once it is open.
    pripojUdalosti(p) {
      prijmi = p
      return otvorene
    },
    zavri() {
      zavrete = true
      soket?.close()
    },
  }
}

let transport = null

// Whether the page runs on the test host (no window handler): test hooks only there.
export function naTestHoste(okno = globalThis) {
  return !okno?.webkit?.messageHandlers?.tarvenida
}

// The window's handler when there is one; otherwise the page runs on the test host and
// talks to it over its channel, on the address the page came from.
export function zvolTransport(okno = globalThis) {
  const kanal = okno?.webkit?.messageHandlers?.tarvenida
  if (kanal) return nativnyTransport(kanal)
  // Only on the test host: the browser tests drive the page's own module through this.
  globalThis.__TARVENIDA_SKUSKA__ = Object.freeze({ invoke, listen, onDragDrop, otvorDialog })
  const { protocol, host } = okno.location
  return transportKanala(`${protocol === 'https:' ? 'wss' : 'ws'}://${host}/kanal`, okno.WebSocket)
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
