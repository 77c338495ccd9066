// What the Claude tool tests share: the run's servers, the application (test host) with its
// bridge and one MCP client of it, and the helpers that store a rule and put files on a
// server's disk as its user.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const BIN = process.env.TARVENIDA_BIN;
if (!BIN) throw new Error('TARVENIDA_BIN must name the built tarvenida executable');
export const TESTHOST = process.env.TARVENIDA_TESTHOST || path.join(path.dirname(BIN), 'tarvenida-testhost');

export function premenna(meno) {
  const v = process.env[meno];
  if (!v) throw new Error(`${meno} is not set: run the tests through scripts/test`);
  return v;
}

export const SERVERY = [
  { meno: 'vsftpd', protokol: 'ftp', port: 'TARVENIDA_VSFTPD_PORT', ftp: true },
  { meno: 'pureftpd', protokol: 'ftps', port: 'TARVENIDA_PUREFTPD_PORT', ftp: true },
  { meno: 'proftpd', protokol: 'ftps', port: 'TARVENIDA_PROFTPD_PORT', ftp: true },
  { meno: 'sshd', protokol: 'sftp', port: 'TARVENIDA_SSHD_PORT', ftp: false },
].map((s) => ({
  ...s,
  port: Number(premenna(s.port)),
  pouzivatel: premenna(s.ftp ? 'TARVENIDA_FTP_USER' : 'TARVENIDA_SFTP_USER'),
  heslo: premenna(s.ftp ? 'TARVENIDA_FTP_HESLO' : 'TARVENIDA_SFTP_HESLO'),
  domov: premenna(s.ftp ? 'TARVENIDA_FTP_HOME' : 'TARVENIDA_SFTP_HOME'),
}));

export const NEPOVOLENE = 'Používateľ túto akciu vo Tarvenidi nepovolil';

// The application (test host) with its bridge, and one MCP client of it.
export async function spustiAppku(domov, env = {}) {
  const proc = spawn(TESTHOST, ['--port', '0'], {
    env: {
      ...process.env,
      HOME: domov,
      TARVENIDA_TEST_TREZOR: path.join(domov, 'trezor.json'),
      SSL_CERT_FILE: premenna('TARVENIDA_FTP_CERT'),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((hotovo, zlyhalo) => {
    let vystup = '';
    const casovac = setTimeout(() => zlyhalo(new Error('tarvenida-testhost did not start in 60 s')), 60000);
    proc.stdout.on('data', (d) => {
      vystup += d;
      const m = vystup.match(/^PORT=(\d+)$/m);
      if (m) {
        clearTimeout(casovac);
        hotovo(Number(m[1]));
      }
    });
    proc.on('exit', (kod) => zlyhalo(new Error(`tarvenida-testhost ended with ${kod}`)));
  });
  const url = `http://127.0.0.1:${port}`;
  // The bridge starts beside the host: wait for its information file.
  const info = path.join(domov, '.local', 'share', 'tarvenida', 'claude-most.json');
  for (let i = 0; i < 600 && !fs.existsSync(info); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(info), 'the bridge did not start');
  const transport = new StdioClientTransport({ command: BIN, args: ['--mcp'], env: { HOME: domov }, stderr: 'pipe' });
  const client = new Client({ name: 'tarvenida-test', version: '1.0.0' });
  await client.connect(transport);
  return {
    url,
    pid: proc.pid,
    client,
    async prikaz(meno, argumenty) {
      const r = await fetch(`${url}/invoke/${meno}`, { method: 'POST', body: JSON.stringify(argumenty ?? {}) });
      const hodnota = await r.json();
      if (r.status !== 200) throw new Error(`${meno}: ${JSON.stringify(hodnota)}`);
      return hodnota;
    },
    async nastroj(meno, argumenty) {
      const v = await client.callTool({ name: meno, arguments: argumenty ?? {} });
      return { ok: !v.isError, text: v.content[0].text };
    },
    // The events the application sends from now on, as they come (the stream is open when
    // this answers).
    async udalosti() {
      const ctrl = new AbortController();
      const cakajuce = [];
      const prijate = [];
      const r = await fetch(`${url}/events`, { signal: ctrl.signal });
      (async () => {
        try {
          let buf = '';
          for await (const kus of r.body) {
            buf += Buffer.from(kus).toString('utf8');
            let k;
            while ((k = buf.indexOf('\n\n')) >= 0) {
              const blok = buf.slice(0, k);
              buf = buf.slice(k + 2);
              const meno = /^event: (.*)$/m.exec(blok)?.[1];
              const data = /^data: (.*)$/m.exec(blok)?.[1];
              if (!meno || data === undefined) continue;
              prijate.push({ meno, data: JSON.parse(data) });
              for (const c of cakajuce.splice(0)) c();
            }
          }
        } catch {
          // aborted
        }
      })();
      return {
        prijate,
        async cakaj(meno, podmienka = () => true) {
          for (;;) {
            const u = prijate.find((x) => x.meno === meno && podmienka(x.data));
            if (u) return u.data;
            await new Promise((res) => cakajuce.push(res));
          }
        },
        zavri: () => ctrl.abort(),
      };
    },
    async zastav() {
      await client.close();
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await new Promise((r) => proc.once('exit', r));
      }
    },
  };
}

export function zapis(p, obsah) {
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, obsah);
}

// Files on the server's disk belong to its user, as if it had written them.
export function dajServeru(s, ...cesty) {
  const r = spawnSync('chown', ['-R', `${s.pouzivatel}:`, ...cesty]);
  assert.equal(r.status, 0, String(r.stderr));
}

export async function ulozPravidlo(app, s, id, heslo, pravidlo) {
  await app.prikaz('profily_uloz', {
    profil: {
      id,
      nazov: `Web ${s.meno} ${id}`,
      kategoria: '',
      protokol: s.protokol,
      host: '127.0.0.1',
      port: s.port,
      pouzivatel: s.pouzivatel,
      cesta: '',
      lokalna_cesta: '',
    },
    heslo,
  });
  await app.prikaz('claude_uloz', {
    pristup: {
      profil_id: id,
      nazov: '',
      protokol: '',
      host: '',
      port: 0,
      pouzivatel: '',
      zapis: true,
      chranene: [],
      tajne: [],
      cistitelne: [],
      cistenie: false,
      lokalny_koren: '',
      zapnuty: true,
      zmenene: '',
      ...pravidlo,
    },
  });
}
