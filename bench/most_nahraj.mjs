// Claude's single-file uploads one after another, each a tool call from the official MCP client
// through `tarvenida --mcp` and the bridge of a running test host, as Claude Code makes them.
// Started once by bench/most_nahraj.sh (a coprocess) with the builds to measure; for each it
// starts a test host in a home of its own, stores an SFTP profile with its password, a rule
// that lets Claude write into ROOT, turns asking before a write off (what the user sets in the
// Claude window), connects one MCP client, and makes one warm-up call, so the login and the
// first call's setup are not counted.
//   node bench/most_nahraj.mjs SOURCE_DIR ROOT NAME=BUILD_DIR...
// Then one job per line on standard input, "NAME <TAB> SUBFOLDER": every file of SOURCE_DIR
// (in name order) goes by one `ftp_nahraj` call each, in turn, to ROOT/SUBFOLDER/<name>. The
// answer, one line: "ok <TAB> SECONDS <TAB> PEAK_MIB <TAB> P50_MS" (the whole sequence; the test
// host's peak above its level before the job; the median call) or "chyba <TAB> TEXT".
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';

const koren = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const sdk = path.join(koren, 'tests/mcp-sdk/node_modules/@modelcontextprotocol/sdk/dist/esm/client');
const { Client } = await import(pathToFileURL(path.join(sdk, 'index.js')));
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'stdio.js')));

const [ZDROJ, KOREN, ...BUILDY] = process.argv.slice(2);
const SUBORY = fs.readdirSync(ZDROJ).sort();
const premenna = (meno) => {
  const v = process.env[meno];
  if (!v) throw new Error(`${meno} is not set: run through ./scripts/bench`);
  return v;
};
const PORT = Number(premenna('TARVENIDA_SSHD_PORT'));
const POUZIVATEL = premenna('TARVENIDA_SFTP_USER');
const HESLO = premenna('TARVENIDA_SFTP_HESLO');

const kib = (pid, pole) =>
  Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${pole}:\\s+(\\d+) kB`, 'm'))[1]);

// Every host started, so none outlives this process however it ends.
const hosty = [];
async function spusti(meno, build) {
  const domov = fs.mkdtempSync(path.join(os.tmpdir(), `tarvenida-most-nahraj-${meno}-`));
  const host = spawn(path.join(build, 'tarvenida-testhost'), ['--port', '0'], {
    env: { ...process.env, HOME: domov, TARVENIDA_TEST_TREZOR: path.join(domov, 'trezor.json') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  hosty.push({ host, domov });
  const url = await new Promise((hotovo, zlyhalo) => {
    let vystup = '';
    host.stdout.on('data', (d) => {
      vystup += d;
      const m = vystup.match(/^PORT=(\d+)$/m);
      if (m) hotovo(`http://127.0.0.1:${m[1]}`);
    });
    host.on('exit', (kod) => zlyhalo(new Error(`${meno}: tarvenida-testhost ended with ${kod}`)));
  });
  const prikaz = async (nazov, argumenty) => {
    const r = await fetch(`${url}/invoke/${nazov}`, { method: 'POST', body: JSON.stringify(argumenty) });
    const hodnota = await r.json();
    if (r.status !== 200) throw new Error(`${meno}: ${nazov}: ${JSON.stringify(hodnota)}`);
    return hodnota;
  };
  const info = path.join(domov, '.local', 'share', 'tarvenida', 'claude-most.json');
  for (let i = 0; i < 600 && !fs.existsSync(info); i++) await new Promise((r) => setTimeout(r, 50));
  if (!fs.existsSync(info)) throw new Error(`${meno}: the bridge did not start`);

  const id = 'bench-sftp';
  await prikaz('profily_uloz', {
    profil: { id, nazov: 'Bench SFTP', kategoria: '', protokol: 'sftp', host: '127.0.0.1', port: PORT,
              pouzivatel: POUZIVATEL, cesta: '', lokalna_cesta: '' },
    heslo: HESLO,
  });
  await prikaz('claude_uloz', {
    pristup: { profil_id: id, nazov: '', protokol: '', host: '', port: 0, pouzivatel: '', zapis: true, chranene: [],
               tajne: [], cistitelne: [], cistenie: false, lokalny_koren: '', zapnuty: true, zmenene: '', koren: KOREN },
  });
  await prikaz('claude_pytat', { zapnute: false });

  const transport = new StdioClientTransport({ command: path.join(build, 'tarvenida'), args: ['--mcp'], env: { HOME: domov } });
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  const nahraj = async (lokalna, vzdialena) => {
    const v = await client.callTool({ name: 'ftp_nahraj', arguments: { lokalna, vzdialena } });
    if (v.isError) throw new Error(`${meno}: ftp_nahraj ${vzdialena}: ${v.content[0].text}`);
  };
  await nahraj(path.join(ZDROJ, SUBORY[0]), `zahriatie-${meno}/${SUBORY[0]}`);
  return { host, client, nahraj };
}

const appky = new Map();
// Killed, the hosts go with it.
process.on('SIGTERM', () => {
  for (const { host } of hosty) host.kill('SIGTERM');
  process.exit(1);
});
const zastav = async () => {
  for (const a of appky.values()) await a.client.close().catch(() => {});
  for (const { host, domov } of hosty) {
    if (host.exitCode === null && host.signalCode === null) {
      host.kill('SIGTERM');
      await new Promise((r) => host.once('exit', r));
    }
    fs.rmSync(domov, { recursive: true, force: true });
  }
};

try {
  for (const b of BUILDY) {
    const k = b.indexOf('=');
    const meno = b.slice(0, k);
    appky.set(meno, await spusti(meno, path.resolve(b.slice(k + 1))));
  }
  console.log('pripravene');
  for await (const riadok of readline.createInterface({ input: process.stdin })) {
    const [meno, priecinok] = riadok.split('\t');
    const a = appky.get(meno);
    try {
      if (!a) throw new Error(`no build named ${meno}`);
      fs.writeFileSync(`/proc/${a.host.pid}/clear_refs`, '5');
      const uroven = kib(a.host.pid, 'VmRSS');
      const casy = [];
      const t0 = process.hrtime.bigint();
      for (const s of SUBORY) {
        const t = process.hrtime.bigint();
        await a.nahraj(path.join(ZDROJ, s), `${priecinok}/${s}`);
        casy.push(Number(process.hrtime.bigint() - t) / 1e6);
      }
      const sekundy = Number(process.hrtime.bigint() - t0) / 1e9;
      casy.sort((x, y) => x - y);
      const p50 = casy[Math.floor(casy.length / 2)];
      const mib = Math.max(0, (kib(a.host.pid, 'VmHWM') - uroven) / 1024);
      console.log(['ok', sekundy.toFixed(4), mib.toFixed(1), p50.toFixed(3)].join('\t'));
    } catch (e) {
      console.log(['chyba', String(e.message).replace(/\s+/g, ' ')].join('\t'));
    }
  }
} finally {
  await zastav();
}
