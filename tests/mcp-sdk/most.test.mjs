// The official MCP client → `tarvenida --mcp` → the bridge of a running test host, whose
// tool calls go to the stand-in runner (tests/host/nahradnik.h).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const BIN = process.env.TARVENIDA_BIN;
if (!BIN) throw new Error('TARVENIDA_BIN must name the built tarvenida executable');
const HOST = path.join(path.dirname(BIN), 'tarvenida-testhost');

async function spustiHost(home, env = {}) {
  const proc = spawn(HOST, ['--port', '0'], {
    env: {
      ...process.env,
      HOME: home,
      TARVENIDA_TEST_NASTROJE: 'nahradnik',
      TARVENIDA_TEST_TREZOR: path.join(home, 'trezor.json'),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const port = await new Promise((hotovo, zlyhalo) => {
    let vystup = '';
    proc.stdout.on('data', (d) => {
      vystup += d;
      const m = vystup.match(/^PORT=(\d+)$/m);
      if (m) hotovo(Number(m[1]));
    });
    proc.on('exit', (kod) => zlyhalo(new Error(`tarvenida-testhost ended with ${kod}`)));
  });
  const url = `http://127.0.0.1:${port}`;
  const host = {
    url,
    stderr: () => stderr,
    async invoke(prikaz, argumenty = {}) {
      const r = await fetch(`${url}/invoke/${prikaz}`, { method: 'POST', body: JSON.stringify(argumenty) });
      return { status: r.status, hodnota: await r.json() };
    },
    // Waits until the bridge has finished its start, listening or failed.
    async stavMostu() {
      for (let i = 0; i < 400; i++) {
        const { hodnota } = await host.invoke('claude_stav');
        if (hodnota.most || hodnota.most_chyba !== null) return hodnota;
        await new Promise((r) => setTimeout(r, 25));
      }
      throw new Error('the bridge neither started nor failed');
    },
    async zastav() {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await once(proc, 'exit');
      }
    },
  };
  return host;
}

// Every event of the host, in order, with a way to wait for one.
function odoberUdalosti(url) {
  const udalosti = [];
  let cakajuci = [];
  const ovladac = new AbortController();
  (async () => {
    const r = await fetch(`${url}/events`, { signal: ovladac.signal });
    const citac = r.body.getReader();
    const dekoder = new TextDecoder();
    let buf = '';
    for (;;) {
      const { value, done } = await citac.read();
      if (done) return;
      buf += dekoder.decode(value, { stream: true });
      let koniec;
      while ((koniec = buf.indexOf('\n\n')) >= 0) {
        const blok = buf.slice(0, koniec);
        buf = buf.slice(koniec + 2);
        const meno = /^event: (.*)$/m.exec(blok)?.[1];
        const data = /^data: (.*)$/m.exec(blok)?.[1];
        if (!meno) continue;
        udalosti.push({ meno, data: JSON.parse(data) });
        cakajuci = cakajuci.filter((c) => !c());
      }
    }
  })().catch(() => {});
  return {
    udalosti,
    pockaj(meno, od = 0) {
      const najdi = () => udalosti.slice(od).find((u) => u.meno === meno);
      return new Promise((hotovo, zlyhalo) => {
        const t = setTimeout(() => zlyhalo(new Error(`no event ${meno}`)), 20000);
        const skus = () => {
          const u = najdi();
          if (u) {
            clearTimeout(t);
            hotovo(u);
          }
          return !!u;
        };
        if (!skus()) cakajuci.push(skus);
      });
    },
    zavri: () => ovladac.abort(),
  };
}

async function pripoj(home) {
  const transport = new StdioClientTransport({ command: BIN, args: ['--mcp'], env: { HOME: home }, stderr: 'pipe' });
  const client = new Client({ name: 'tarvenida-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

let home;
let host;
let client;
let udalosti;
before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvenida-most-'));
  host = await spustiHost(home, { TARVENIDA_TEST_POVOLENIE_MS: '1500' });
  udalosti = odoberUdalosti(host.url);
  const stav = await host.stavMostu();
  assert.equal(stav.most, true, JSON.stringify(stav));
  assert.equal(stav.most_chyba, null);
  client = await pripoj(home);
});
after(async () => {
  await client?.close();
  udalosti?.zavri();
  await host?.zastav();
  fs.rmSync(home, { recursive: true, force: true });
});

test('volanie nástroja prejde mostom s priebehom a výsledkom', async () => {
  const od = udalosti.udalosti.length;
  const priebeh = [];
  const v = await client.callTool({ name: 'ftp_nahraj', arguments: { kroky: 1, cakaj_ms: 300 } }, undefined, {
    onprogress: (p) => priebeh.push(p),
  });
  assert.deepEqual(v, {
    content: [{ type: 'text', text: 'nahradník: ftp_nahraj {"cakaj_ms":300,"kroky":1}' }],
    isError: false,
  });
  assert.deepEqual(priebeh, [{ message: '100 % · a.txt', progress: 100, total: 100 }]);
  // The live events of the same action: running, the progress report, done.
  const akcie = udalosti.udalosti.slice(od).filter((u) => u.meno === 'claude-akcia');
  assert.deepEqual(
    akcie.map((u) => [u.data.stav, u.data.hotovo]),
    [
      ['bezi', 0],
      ['bezi', 100],
      ['ok', 100],
    ],
  );
  const chyba = await client.callTool({ name: 'ftp_zoznam', arguments: { chyba: 'zlé' } });
  assert.deepEqual(chyba, { content: [{ type: 'text', text: 'zlé' }], isError: true });
});

test('povolenie: povolené, zamietnuté, bez odpovede', async () => {
  assert.equal((await host.invoke('claude_pytat', { zapnute: true })).status, 200);
  for (const [volba, ok] of [
    ['povolit', true],
    ['zamietnut', false],
    [null, false],
  ]) {
    const od = udalosti.udalosti.length;
    const volanie = client.callTool({ name: 'ftp_nahraj', arguments: { povolenie: true } });
    const ziadost = await udalosti.pockaj('claude-povolenie', od);
    assert.deepEqual(Object.keys(ziadost.data), ['id', 'nastroj', 'profil', 'popis', 'cesta', 'lokalna']);
    assert.equal(ziadost.data.nastroj, 'ftp_nahraj');
    if (volba) {
      assert.deepEqual(await host.invoke('claude_povolenie', { id: ziadost.data.id, volba }), {
        status: 200,
        hodnota: null,
      });
    }
    const v = await volanie;
    assert.equal(v.isError, !ok, volba);
    const koniec = await udalosti.pockaj('claude-povolenie-koniec', od);
    assert.equal(koniec.data, ziadost.data.id);
    assert.deepEqual(await host.invoke('claude_povolenie', { id: ziadost.data.id, volba: 'povolit' }), {
      status: 400,
      hodnota: 'žiadosť už vypršala',
    });
  }
  // "relacia" lets every later write through without asking, until asking is switched again.
  const od = udalosti.udalosti.length;
  const volanie = client.callTool({ name: 'ftp_nahraj', arguments: { povolenie: true } });
  const ziadost = await udalosti.pockaj('claude-povolenie', od);
  await host.invoke('claude_povolenie', { id: ziadost.data.id, volba: 'relacia' });
  assert.equal((await volanie).isError, false);
  assert.equal((await host.invoke('claude_stav')).hodnota.povolene_relacia, true);
  const dalsie = udalosti.udalosti.length;
  assert.equal((await client.callTool({ name: 'ftp_nahraj', arguments: { povolenie: true } })).isError, false);
  assert.equal(udalosti.udalosti.slice(dalsie).filter((u) => u.meno === 'claude-povolenie').length, 0);
  const stav = (await host.invoke('claude_pytat', { zapnute: false })).hodnota;
  assert.equal(stav.povolene_relacia, false);
  assert.equal(stav.pytat_pred_zapisom, false);
});

// The running host's claude-most.json damaged: each call is refused as a damaged file of a
// running application, naming the file and what to do, and the journal records the same; the
// intact file back, calls go through again.
test('poškodený claude-most.json bežiacej appky nie je zavretá appka', async () => {
  const data = path.join(home, '.local', 'share', 'tarvenida');
  const subor = path.join(data, 'claude-most.json');
  const info = fs.readFileSync(subor, 'utf8');
  const dennik = path.join(data, 'claude-dennik.jsonl');
  const text = `Tarvenida: most pre Claude Code nepoužijem — ${subor} je poškodený. Tarvenida beží a zapíše ho nanovo, keď ju používateľ zavrie a spustí znova.`;
  const pripady = ['', '{x', info.slice(0, 20), '{"token": 5}', JSON.stringify({ pid: 1, token: 'a'.repeat(10 * 1024 * 1024) })];
  try {
    for (const obsah of pripady) {
      const pred = fs.existsSync(dennik) ? fs.readFileSync(dennik, 'utf8') : '';
      fs.writeFileSync(subor, obsah);
      const v = await client.callTool({ name: 'ftp_citaj', arguments: { cesta: 'a.txt' } });
      assert.equal(v.isError, true, obsah.slice(0, 40));
      assert.equal(v.content[0].text, text, obsah.slice(0, 40));
      const nove = fs.readFileSync(dennik, 'utf8').slice(pred.length).trim().split('\n').map((l) => JSON.parse(l));
      assert.deepEqual(nove.map((z) => [z.nastroj, z.cesta, z.ok, z.sprava]), [['ftp_citaj', 'a.txt', false, text]]);
    }
  } finally {
    fs.writeFileSync(subor, info);
  }
  const v = await client.callTool({ name: 'ftp_citaj', arguments: {} });
  assert.equal(v.content[0].text, 'nahradník: ftp_citaj {}');
});

test('druhá inštancia most nezoberie, prvá slúži ďalej', async () => {
  const data = path.join(home, '.local', 'share', 'tarvenida');
  const info = fs.readFileSync(path.join(data, 'claude-most.json'), 'utf8');
  const druhy = await spustiHost(home);
  try {
    const stav = await druhy.stavMostu();
    assert.equal(stav.most, false);
    assert.equal(stav.most_chyba, 'most: iná Tarvenida už počúva (Claude pôjde cez ňu)');
    const v = await client.callTool({ name: 'ftp_citaj', arguments: {} });
    assert.equal(v.content[0].text, 'nahradník: ftp_citaj {}');
  } finally {
    await druhy.zastav();
  }
  assert.match(druhy.stderr(), /^Tarvenida: most: iná Tarvenida už počúva \(Claude pôjde cez ňu\)$/m);
  // Its exit leaves the serving instance's files alone.
  assert.equal(fs.readFileSync(path.join(data, 'claude-most.json'), 'utf8'), info);
  assert.equal(fs.existsSync(path.join(data, 'claude.sock')), true);
  assert.equal((await client.callTool({ name: 'ftp_priebeh', arguments: {} })).isError, false);
});

test('pri skončení appka odstráni svoj soket aj claude-most.json', async () => {
  const data = path.join(home, '.local', 'share', 'tarvenida');
  await host.zastav();
  assert.equal(fs.existsSync(path.join(data, 'claude.sock')), false);
  assert.equal(fs.existsSync(path.join(data, 'claude-most.json')), false);
  const v = await client.callTool({ name: 'ftp_zoznam', arguments: {} });
  assert.equal(v.isError, true);
  assert.match(v.content[0].text, /^Tarvenida nie je spustená/);
});
