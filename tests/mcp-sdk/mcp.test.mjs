// `tarvenida --mcp` under the official MCP client, as Claude Code would start it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const BIN = process.env.TARVENIDA_BIN;
if (!BIN) throw new Error('TARVENIDA_BIN must name the built tarvenida executable');

const NEBEZI =
  'Tarvenida nie je spustená — používateľ ju musí otvoriť. Claude Code ide na FTP/SFTP len cez otvorenú appku Tarvenida (používateľ tam vidí každú akciu). Kým ju neotvorí, nič iné neskúšaj.';
const NASTROJE = [
  'ftp_pripojenia',
  'ftp_zoznam',
  'ftp_citaj',
  'ftp_nahraj',
  'ftp_nahraj_balik',
  'ftp_vycisti_cache',
  'ftp_priebeh',
];

function novyDomov() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvenida-sdk-'));
  const data = path.join(home, '.local', 'share', 'tarvenida');
  return { home, data, dennik: path.join(data, 'claude-dennik.jsonl') };
}

async function pripoj(home) {
  const transport = new StdioClientTransport({ command: BIN, args: ['--mcp'], env: { HOME: home }, stderr: 'pipe' });
  const client = new Client({ name: 'tarvenida-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

describe('aplikácia nebeží', () => {
  let domov;
  let client;
  before(async () => {
    domov = novyDomov();
    client = await pripoj(domov.home);
  });
  after(async () => {
    await client.close();
    fs.rmSync(domov.home, { recursive: true, force: true });
  });

  test('inicializácia', async () => {
    assert.deepEqual(client.getServerVersion(), {
      name: 'tarvenida',
      title: 'Tarvenida — prístup Claude Code k FTP',
      version: '0.7.2',
    });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.equal(Buffer.byteLength(client.getInstructions(), 'utf8'), 1336);
    await client.ping();
    assert.deepEqual((await client.listPrompts()).prompts, []);
    assert.deepEqual((await client.listResources()).resources, []);
  });

  test('zoznam nástrojov', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      NASTROJE,
    );
    for (const t of tools) {
      assert.equal(t.inputSchema.type, 'object');
      assert.equal(typeof t.description, 'string');
    }
    const zapisuju = tools.filter((t) => t.annotations.readOnlyHint === false).map((t) => t.name);
    assert.deepEqual(zapisuju, ['ftp_nahraj', 'ftp_nahraj_balik', 'ftp_vycisti_cache']);
  });

  test('každý nástroj odpovie, že appka nebeží, a zapíše sa do denníka', async () => {
    const argumenty = {
      ftp_pripojenia: {},
      ftp_zoznam: { profil: 'web', cesta: 'a' },
      ftp_citaj: { cesta: 'log/x.log', max_bajtov: 10 },
      ftp_nahraj: { profil: 'web', lokalna: '/tmp/x', vzdialena: 'app/x' },
      ftp_nahraj_balik: { lokalny_priecinok: '/tmp', vzdialeny_priecinok: 'app', skusobne: true },
      ftp_vycisti_cache: { cesta: 'temp/cache' },
      ftp_priebeh: {},
    };
    for (const meno of NASTROJE) {
      const v = await client.callTool({ name: meno, arguments: argumenty[meno] });
      assert.equal(v.isError, true, meno);
      assert.deepEqual(v.content, [{ type: 'text', text: NEBEZI }], meno);
    }
    const riadky = fs.readFileSync(domov.dennik, 'utf8').split('\n');
    assert.equal(riadky.pop(), '');
    assert.equal(riadky.length, NASTROJE.length);
    const zaznamy = riadky.map((r) => JSON.parse(r));
    assert.deepEqual(
      zaznamy.map((z) => [z.nastroj, z.profil, z.cesta, z.ok, z.sprava]),
      [
        ['ftp_pripojenia', '', '', false, 'Tarvenida nebola spustená — nič sa nevykonalo'],
        ['ftp_zoznam', 'web', 'a', false, 'Tarvenida nebola spustená — nič sa nevykonalo'],
        ['ftp_citaj', '', 'log/x.log', false, 'Tarvenida nebola spustená — nič sa nevykonalo'],
        ['ftp_nahraj', 'web', 'app/x', false, 'Tarvenida nebola spustená — nič sa nevykonalo'],
        ['ftp_nahraj_balik', '', 'app', false, 'Tarvenida nebola spustená — nič sa nevykonalo'],
        ['ftp_vycisti_cache', '', 'temp/cache', false, 'Tarvenida nebola spustená — nič sa nevykonalo'],
        ['ftp_priebeh', '', '', false, 'Tarvenida nebola spustená — nič sa nevykonalo'],
      ],
    );
    for (const z of zaznamy) assert.deepEqual(Object.keys(z), ['cas', 'nastroj', 'profil', 'cesta', 'ok', 'sprava']);
    assert.equal(fs.statSync(domov.dennik).mode & 0o777, 0o600);
  });
});

test('volanie cez most: priebeh a výsledok', async () => {
  const domov = novyDomov();
  fs.mkdirSync(domov.data, { recursive: true });
  const token = 'ab'.repeat(32);
  fs.writeFileSync(path.join(domov.data, 'claude-most.json'), JSON.stringify({ pid: 1, token, verzia: '0.7.2' }));
  const poziadavky = [];
  const priebeh = [];
  let dostalPriebeh;
  const prisielPriebeh = new Promise((r) => (dostalPriebeh = r));
  // The application's end of the bridge: one request line, progress lines, one final line.
  // The final line waits until the client has seen the progress: the client drops a
  // notification that reaches it together with the reply of its request.
  const most = net.createServer((s) => {
    let buf = '';
    s.on('data', async (d) => {
      buf += d;
      const lf = buf.indexOf('\n');
      if (lf < 0) return;
      const poziadavka = JSON.parse(buf.slice(0, lf));
      poziadavky.push(poziadavka);
      if (poziadavka.priebeh) {
        s.write(JSON.stringify({ priebeh: { message: 'súbor a.txt', progress: 512, total: 2048 } }) + '\n');
        await prisielPriebeh;
      }
      s.end(JSON.stringify({ ok: true, text: `hotovo: ${poziadavka.nastroj}` }) + '\n');
    });
  });
  await new Promise((r) => most.listen(path.join(domov.data, 'claude.sock'), r));
  const client = await pripoj(domov.home);
  try {
    const v = await client.callTool(
      { name: 'ftp_nahraj_balik', arguments: { lokalny_priecinok: '/tmp', vzdialeny_priecinok: '' } },
      undefined,
      {
        onprogress: (p) => {
          priebeh.push(p);
          dostalPriebeh();
        },
      },
    );
    assert.deepEqual(v, { content: [{ type: 'text', text: 'hotovo: ftp_nahraj_balik' }], isError: false });
    assert.deepEqual(priebeh, [{ message: 'súbor a.txt', progress: 512, total: 2048 }]);
    assert.equal(poziadavky.length, 1);
    assert.deepEqual(Object.keys(poziadavky[0]), ['argumenty', 'nastroj', 'priebeh', 'token']);
    assert.deepEqual(poziadavky[0].argumenty, { lokalny_priecinok: '/tmp', vzdialeny_priecinok: '' });
    assert.equal(poziadavky[0].priebeh, true);
    assert.equal(poziadavky[0].token, token);

    const bez = await client.callTool({ name: 'ftp_priebeh' });
    assert.equal(bez.content[0].text, 'hotovo: ftp_priebeh');
    assert.equal('priebeh' in poziadavky[1], false);
    assert.deepEqual(poziadavky[1].argumenty, {});
    assert.equal(fs.existsSync(domov.dennik), false);
  } finally {
    await client.close();
    most.close();
    fs.rmSync(domov.home, { recursive: true, force: true });
  }
});

test('neznámy nástroj sa odmietne menom, aj keď appka beží, a denník ho zapíše ako neznámy', async () => {
  const domov = novyDomov();
  const odmietnutie = (meno) =>
    `neznámy nástroj „${meno}“ — Tarvenida taký nástroj nemá (zoznam dá tools/list); nič som nevykonal`;
  const client = await pripoj(domov.home);
  let spojenia = 0;
  const most = net.createServer((s) => {
    spojenia++;
    s.end(JSON.stringify({ ok: true, text: 'nemalo sa sem dostať' }) + '\n');
  });
  try {
    // Without the application, then with its bridge listening: neither answer depends on it.
    const v = await client.callTool({ name: 'ftp_zmaz', arguments: { cesta: 'a', profil: 'web' } });
    assert.deepEqual(v, { content: [{ type: 'text', text: odmietnutie('ftp_zmaz') }], isError: true });
    fs.writeFileSync(path.join(domov.data, 'claude-most.json'), JSON.stringify({ pid: 1, token: 'cd'.repeat(32) }));
    await new Promise((r) => most.listen(path.join(domov.data, 'claude.sock'), r));
    const w = await client.callTool({ name: 'FTP_ZOZNAM', arguments: {} });
    assert.deepEqual(w, { content: [{ type: 'text', text: odmietnutie('FTP_ZOZNAM') }], isError: true });
    // A known tool does reach the bridge: the refusals above were not a broken bridge.
    const z = await client.callTool({ name: 'ftp_zoznam', arguments: {} });
    assert.deepEqual(z, { content: [{ type: 'text', text: 'nemalo sa sem dostať' }], isError: false });
    assert.equal(spojenia, 1);
    const zaznamy = fs
      .readFileSync(domov.dennik, 'utf8')
      .split('\n')
      .filter((r) => r)
      .map((r) => JSON.parse(r));
    assert.deepEqual(
      zaznamy.map((z) => [z.nastroj, z.profil, z.cesta, z.ok, z.sprava]),
      [
        ['ftp_zmaz', 'web', '', false, odmietnutie('ftp_zmaz')],
        ['FTP_ZOZNAM', '', '', false, odmietnutie('FTP_ZOZNAM')],
      ],
    );
  } finally {
    await client.close();
    most.close();
    fs.rmSync(domov.home, { recursive: true, force: true });
  }
});
