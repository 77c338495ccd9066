// Round trip of a trivial tool call: the official MCP client → tarvenida --mcp → the bridge of
// a running test host → the stand-in runner, against a bare Unix-socket echo (one connection
// per round trip, like the bridge, in a process of its own) and the client → --mcp hop alone (ping), all in one run.
//   node bench/most_bench.mjs BUILD_DIR [CALLS] [MEASUREMENT]
// The bridge's own cost (call − ping) must stay within 2× the bare echo. With MEASUREMENT
// (bench/most.sh, under ./scripts/bench) it also prints the result lines of bench/meranie.bash:
// the bridge alone (p50) as this program, the echo's p50 as its peer, with the peak memory of
// the --mcp process and of the echo's.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const koren = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const sdk = path.join(koren, 'tests/mcp-sdk/node_modules/@modelcontextprotocol/sdk/dist/esm/client');
const { Client } = await import(pathToFileURL(path.join(sdk, 'index.js')));
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'stdio.js')));

const build = path.resolve(process.argv[2] ?? 'build-bench');
const N = Number(process.argv[3] ?? 1000);
const MERANIE = process.argv[4];
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvenida-most-bench-'));
const data = path.join(home, '.local', 'share', 'tarvenida');

// Peak resident memory of a process of ours, in MiB (0 when it cannot be read).
function spickaMiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmHWM:\s+(\d+) kB/m);
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

function percentily(casy) {
  const s = [...casy].sort((a, b) => a - b);
  const p = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { p50: p(0.5), p95: p(0.95), p99: p(0.99) };
}
async function meraj(f) {
  for (let i = 0; i < 50; i++) await f();
  const casy = [];
  for (let i = 0; i < N; i++) {
    const t = process.hrtime.bigint();
    await f();
    casy.push(Number(process.hrtime.bigint() - t) / 1000);
  }
  return percentily(casy);
}

const host = spawn(path.join(build, 'tarvenida-testhost'), ['--port', '0'], {
  env: { ...process.env, HOME: home, TARVENIDA_TEST_NASTROJE: 'nahradnik', TARVENIDA_TEST_TREZOR: path.join(home, 't.json') },
  stdio: ['ignore', 'pipe', 'inherit'],
});
try {
  await new Promise((hotovo) => host.stdout.on('data', (d) => String(d).includes('PORT=') && hotovo()));
  for (let i = 0; i < 400 && !fs.existsSync(path.join(data, 'claude-most.json')); i++)
    await new Promise((r) => setTimeout(r, 25));

  const client = new Client({ name: 'bench', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: path.join(build, 'tarvenida'), args: ['--mcp'], env: { HOME: home } });
  await client.connect(transport);
  const volanie = await meraj(() => client.callTool({ name: 'ftp_zoznam', arguments: {} }));
  const ping = await meraj(() => client.ping());
  const spickaMcp = spickaMiB(transport.pid);
  await client.close();

  // The echo runs in a process of its own, as the application does for the bridge.
  const soket = path.join(home, 'echo.sock');
  const echo = spawn(
    process.execPath,
    ['-e', `require('net').createServer((s) => s.on('data', (d) => s.end(d))).listen(process.argv[1], () => console.log('ok'))`, soket],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  await new Promise((hotovo) => echo.stdout.on('data', hotovo));
  const holy = await meraj(
    () =>
      new Promise((hotovo, zlyhalo) => {
        const s = net.createConnection(soket, () => s.write('{"nastroj":"x"}\n'));
        s.on('data', () => {});
        s.on('end', hotovo);
        s.on('error', zlyhalo);
      }),
  );
  const spickaEcha = spickaMiB(echo.pid);
  echo.kill();

  const most = { p50: volanie.p50 - ping.p50, p95: volanie.p95 - ping.p95, p99: volanie.p99 - ping.p99 };
  const riadok = (meno, v) =>
    console.log(
      `${meno.padEnd(34)} p50 ${v.p50.toFixed(0).padStart(6)} µs   p95 ${v.p95.toFixed(0).padStart(6)} µs   p99 ${v.p99.toFixed(0).padStart(6)} µs`,
    );
  riadok(`tools/call cez most (${N} volaní)`, volanie);
  riadok('ping (len skok do --mcp)', ping);
  riadok('holý Unix soket (echo)', holy);
  riadok('most sám (volanie − ping)', most);
  const pomer = most.p50 / holy.p50;
  console.log(`pomer mostu k holému soketu (p50): ${pomer.toFixed(2)} (limit 2.00)`);
  if (MERANIE) {
    // The table judges the goal (peer's time / ours ≥ 0.5); the run itself has not failed.
    const riadokMerania = (meranie, kto, us, mib) =>
      console.log(['meranie', meranie, kto, (us / 1e6).toFixed(6), mib.toFixed(1), 1, 'calls'].join('\t'));
    riadokMerania(MERANIE, 'Tarvenida', Math.max(most.p50, 1), spickaMcp);
    riadokMerania(MERANIE, 'Unix-socket echo', holy.p50, spickaEcha);
  } else {
    process.exitCode = pomer <= 2 ? 0 : 1;
  }
} finally {
  host.kill('SIGTERM');
  await once(host, 'exit');
  fs.rmSync(home, { recursive: true, force: true });
}
