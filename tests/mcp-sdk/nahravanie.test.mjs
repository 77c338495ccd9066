// Claude's uploads end to end: the official MCP client starts `tarvenida --mcp`, which carries
// each call over the bridge to a running application (the test host); ftp_nahraj and
// ftp_nahraj_balik write to vsftpd (FTP), pure-ftpd (FTPS), ProFTPD (FTPS, every data connection
// must resume the control connection's TLS session) and OpenSSH (SFTP) on 127.0.0.1,
// and the server's disk is checked afterwards. The application runs with a file limit of
// 500 for folder uploads, so the limit is reached with a small tree.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { NEPOVOLENE, SERVERY, dajServeru, premenna, spustiAppku, ulozPravidlo, zapis } from './aplikacia.mjs';

const LIMIT = 500;

// Every file below `koren` as relative path → content.
function strom(koren) {
  const v = new Map();
  const prejdi = (p, rel) => {
    for (const e of fs.readdirSync(p, { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) prejdi(path.join(p, e.name), r);
      else v.set(r, fs.readFileSync(path.join(p, e.name)));
    }
  };
  if (fs.existsSync(koren)) prejdi(koren, '');
  return v;
}

const docasne = (mapa) => [...mapa.keys()].filter((k) => /\.tarvenida-\d+\.tmp$/.test(k));

// Every entry below `koren` as relative path → what it is, links (dangling too) by their end.
function obraz(koren) {
  const v = new Map();
  const prejdi = (p, rel) => {
    for (const e of fs.readdirSync(p, { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      const c = path.join(p, e.name);
      if (e.isSymbolicLink()) v.set(r, `odkaz → ${fs.readlinkSync(c)}`);
      else if (e.isDirectory()) v.set(r, 'priečinok'), prejdi(c, r);
      else v.set(r, fs.readFileSync(c, 'utf8'));
    }
  };
  if (fs.existsSync(koren)) prejdi(koren, '');
  return v;
}

// Deterministic content of a given size, different per name.
function obsah(meno, velkost) {
  const b = Buffer.alloc(velkost);
  let x = 0;
  for (const c of meno) x = (x * 31 + c.charCodeAt(0)) >>> 0;
  for (let i = 0; i < velkost; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}

// Kills the server processes that hold the application's connections to `port` (found by the
// ports of each connection and the sockets in each process's descriptors).
function zabiRelacie(appPid, port) {
  const sokety = (pid) => {
    const v = new Set();
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m) v.add(m[1]);
      } catch {
        // closed meanwhile
      }
    }
    return v;
  };
  const tcp = fs
    .readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((r) => r.trim().split(/\s+/))
    .filter((c) => c.length > 9)
    .map((c) => ({ miestny: parseInt(c[1].split(':')[1], 16), vzdialeny: parseInt(c[2].split(':')[1], 16), inode: c[9] }));
  const moje = sokety(appPid);
  const serverove = new Set();
  for (const m of tcp) {
    if (m.vzdialeny !== port || !moje.has(m.inode)) continue;
    for (const s of tcp) if (s.miestny === port && s.vzdialeny === m.miestny && s.inode !== '0') serverove.add(s.inode);
  }
  let zabite = 0;
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p) || Number(p) === process.pid || Number(p) === appPid) continue;
    let drzi = false;
    try {
      for (const i of sokety(p)) if (serverove.has(i)) drzi = true;
    } catch {
      continue;
    }
    if (drzi) {
      try {
        process.kill(Number(p), 'SIGKILL');
        zabite++;
      } catch {
        // gone already
      }
    }
  }
  return zabite;
}

for (const s of SERVERY) {
  describe(`nahrávanie na ${s.protokol} (${s.meno})`, () => {
    const domov = fs.mkdtempSync(path.join(os.tmpdir(), `tarvenida-nahravanie-${s.meno}-`));
    const koren = path.join(s.domov, `nahravanie-e2e-${s.meno}-${process.pid}`);
    const lokal = fs.mkdtempSync(path.join(os.tmpdir(), `nahravanie-zdroj-${s.meno}-`));
    let app;

    before(async () => {
      fs.rmSync(koren, { recursive: true, force: true });
      zapis(path.join(koren, 'config.php'), '<?php $db = 1;');
      fs.mkdirSync(path.join(koren, 'priecinok'));
      zapis(path.join(koren, 'subor.txt'), 'súbor');
      dajServeru(s, koren);
      app = await spustiAppku(domov, { TARVENIDA_TEST_MAX_SUBOROV: String(LIMIT) });
      await ulozPravidlo(app, s, `web-${s.meno}`, s.heslo, { koren, chranene: ['config.php'], tajne: ['*.key'] });
    });
    after(async () => {
      await app?.zastav();
      fs.rmSync(koren, { recursive: true, force: true });
      fs.rmSync(lokal, { recursive: true, force: true });
      fs.rmSync(domov, { recursive: true, force: true });
    });

    test('ftp_nahraj: nový súbor s rodičmi, potom prepísanie', async () => {
      const prvy = obsah('prvy', 300_000);
      const druhy = obsah('druhy', 70_000);
      zapis(path.join(lokal, 'index.html'), prvy);
      let v = await app.nastroj('ftp_nahraj', { lokalna: path.join(lokal, 'index.html'), vzdialena: 'a/b/c/index.html' });
      assert.ok(v.ok, v.text);
      let r = JSON.parse(v.text);
      assert.deepEqual(Object.keys(r), ['atomicky', 'bajtov', 'casy_krokov', 'cesta', 'prepisane', 'sposob']);
      assert.deepEqual({ ...r, casy_krokov: undefined }, {
        atomicky: true, bajtov: 300_000, casy_krokov: undefined, cesta: 'a/b/c/index.html', prepisane: false, sposob: 'premenovanie',
      });
      assert.deepEqual(Object.keys(r.casy_krokov), ['premenovanie_noveho', 'velkost_docasneho', 'zapis_docasneho']);
      assert.equal(r.casy_krokov.zapis_docasneho.pocet, 1);
      let t = strom(koren);
      assert.ok(t.get('a/b/c/index.html').equals(prvy));
      assert.deepEqual(docasne(t), []);

      zapis(path.join(lokal, 'index.html'), druhy);
      v = await app.nastroj('ftp_nahraj', { lokalna: path.join(lokal, 'index.html'), vzdialena: `${koren}/a/b/c/index.html` });
      assert.ok(v.ok, v.text);
      r = JSON.parse(v.text);
      assert.equal(r.prepisane, true);
      assert.equal(r.atomicky, true);
      assert.ok(['posix-rename', 'premenovanie', 'zmazanie+premenovanie'].includes(r.sposob), r.sposob);
      assert.ok(r.casy_krokov.prepis_ciela);
      t = strom(koren);
      assert.ok(t.get('a/b/c/index.html').equals(druhy));
      assert.deepEqual(docasne(t), []);

      // The journal's one-line message.
      const dennik = fs
        .readFileSync(path.join(domov, '.local', 'share', 'tarvenida', 'claude-dennik.jsonl'), 'utf8')
        .trim().split('\n').map((l) => JSON.parse(l));
      const z = dennik.filter((x) => x.nastroj === 'ftp_nahraj' && x.ok).at(-1);
      assert.match(z.sprava, /^z .* · 70000 B, prepísané · kroky: prepis_ciela 1× Ø \d+ ms max \d+ ms, /);
    });

    test('ftp_nahraj odmietne chránený cieľ, priečinok a súbor v ceste', async () => {
      zapis(path.join(lokal, 'x.php'), 'nový obsah');
      const pripady = [
        ['config.php', 'config.php je chránené (vzor „config.php“) — neprepíšem'],
        ['a/server.key', 'a/server.key je tajné (vzor „*.key“) — neprepíšem'],
        ['priecinok', 'priecinok je na serveri priečinok, nie súbor'],
        ['subor.txt/x.php', 'subor.txt je súbor, nie priečinok'],
        ['', 'vzdialená cesta musí byť súbor (nie koreň)'],
        ['../von.php', 'cesta nesmie obsahovať ..: ../von.php'],
      ];
      const pred = strom(koren);
      for (const [vzdialena, chyba] of pripady) {
        const v = await app.nastroj('ftp_nahraj', { lokalna: path.join(lokal, 'x.php'), vzdialena });
        assert.deepEqual(v, { ok: false, text: chyba }, vzdialena);
      }
      assert.deepEqual(strom(koren), pred);
    });

    test('ftp_nahraj_balik: skúšobne nič nezapíše, potom nahrá strom s vynechaním', async () => {
      const zdroj = path.join(lokal, 'www');
      const cakane = new Map();
      for (let i = 0; i < 300; i++) {
        const rel = `d${i % 12}/${i % 5 ? '' : 'hlbsie/'}f${i}.txt`;
        const b = obsah(rel, 1 + ((i * 977) % 9000));
        zapis(path.join(zdroj, rel), b);
        cakane.set(`web/${rel}`, b);
      }
      zapis(path.join(zdroj, 'x', 'build', 'out', 'k.txt'), 'ostáva');
      cakane.set('web/x/build/out/k.txt', Buffer.from('ostáva'));
      zapis(path.join(zdroj, 'prazdny.txt'), '');
      cakane.set('web/prazdny.txt', Buffer.alloc(0));
      for (let i = 0; i < 50; i++) zapis(path.join(zdroj, '.git', 'objects', `o${i}`), 'git');
      zapis(path.join(zdroj, 'd1', '.GIT', 'HEAD'), 'git');
      zapis(path.join(zdroj, 'Thumbs.DB'), 'x');
      zapis(path.join(zdroj, '.idea', 'a.xml'), 'x');
      zapis(path.join(zdroj, 'vendor', 'lib.php'), 'x');
      zapis(path.join(zdroj, 'd2', 'vendor', 'lib.php'), 'x');
      zapis(path.join(zdroj, 'build', 'out', 'o.txt'), 'x');
      zapis(path.join(zdroj, 'config.php'), 'chránené');
      zapis(path.join(zdroj, 'server.key'), 'tajné');
      fs.symlinkSync('/etc', path.join(zdroj, 'odkaz'));
      const argumenty = {
        lokalny_priecinok: zdroj,
        vzdialeny_priecinok: 'web',
        vynechaj: ['vendor', 'build/out'],
      };

      const pred = strom(koren);
      let v = await app.nastroj('ftp_nahraj_balik', { ...argumenty, skusobne: true });
      assert.ok(v.ok, v.text);
      let r = JSON.parse(v.text);
      assert.equal(r.skusobne, true);
      assert.equal(r.nahralo_by_sa, cakane.size);
      assert.deepEqual(r.subory, [...cakane.keys()].sort());
      assert.deepEqual(r.preskocene, [
        { cesta: 'web/odkaz', dovod: 'lokálny symbolický odkaz' },
        { cesta: 'web/config.php', dovod: 'chránené (vzor „config.php“)' },
        { cesta: 'web/server.key', dovod: 'tajné (vzor „*.key“)' },
      ]);
      assert.deepEqual(strom(koren), pred);
      assert.ok(!fs.existsSync(path.join(koren, 'web')));

      v = await app.nastroj('ftp_nahraj_balik', argumenty);
      assert.ok(v.ok, v.text);
      r = JSON.parse(v.text);
      assert.equal(r.nahrane, cakane.size);
      assert.deepEqual(r.chyby, []);
      assert.equal(r.neatomicky, 0);
      assert.deepEqual(r.nove, [...cakane.keys()].sort());
      assert.deepEqual(r.prepisane, []);
      assert.equal(r.bajtov, [...cakane.values()].reduce((a, b) => a + b.length, 0));
      assert.equal(r.casy_krokov.zapis_docasneho.pocet, cakane.size);
      const t = strom(path.join(koren, 'web'));
      assert.deepEqual([...t.keys()].sort(), [...cakane.keys()].map((k) => k.slice(4)).sort());
      for (const [k, b] of cakane) assert.ok(t.get(k.slice(4)).equals(b), k);

      // Again: every file replaces itself.
      v = await app.nastroj('ftp_nahraj_balik', { ...argumenty, vynechaj: ['d*', 'vendor', 'build'] });
      assert.ok(v.ok, v.text);
      r = JSON.parse(v.text);
      assert.deepEqual(r.prepisane, ['web/prazdny.txt']);
      assert.deepEqual(r.nove, []);
    });

    // A refusal that names a path is a refusal whatever words the name holds: the folder
    // upload goes on past it instead of stopping as if the link were lost. A dangling link
    // (which ProFTPD leaves out of its machine listing) is refused the same way and stays.
    test('ftp_nahraj_balik: odkaz na serveri s „keepalive“ a „timeout“ v mene je odmietnutie, nie výpadok', async () => {
      const zdroj = path.join(lokal, 'odkazy');
      for (const m of ['a.txt', 'keepalive-timeout.conf', 'mrtvy.txt', 'z.txt']) zapis(path.join(zdroj, m), m);
      zapis(path.join(koren, 'odkazy', 'ciel.txt'), 'ciel');
      fs.symlinkSync('ciel.txt', path.join(koren, 'odkazy', 'keepalive-timeout.conf'));
      fs.symlinkSync('nikde', path.join(koren, 'odkazy', 'mrtvy.txt'));
      dajServeru(s, path.join(koren, 'odkazy'));
      const v = await app.nastroj('ftp_nahraj_balik', { lokalny_priecinok: zdroj, vzdialeny_priecinok: 'odkazy' });
      assert.ok(v.ok, v.text);
      const r = JSON.parse(v.text);
      assert.equal(r.spojenie_prerusene_zostava, undefined, v.text);
      assert.deepEqual(r.nove, ['odkazy/a.txt', 'odkazy/z.txt']);
      assert.deepEqual(r.chyby, [
        { cesta: 'odkazy/keepalive-timeout.conf', chyba: 'odkazy/keepalive-timeout.conf je na serveri symbolický odkaz — neprepíšem' },
        { cesta: 'odkazy/mrtvy.txt', chyba: 'odkazy/mrtvy.txt je na serveri symbolický odkaz — neprepíšem' },
      ]);
      assert.equal(fs.readFileSync(path.join(koren, 'odkazy', 'ciel.txt'), 'utf8'), 'ciel');
      assert.equal(fs.readlinkSync(path.join(koren, 'odkazy', 'mrtvy.txt')), 'nikde');
    });

    // The dry run judges every target on the server with the upload's own checks, in the listing
    // that sees every entry (ProFTPD leaves a dangling link out of its machine listing): what the
    // upload would refuse is skipped with the upload's words, a target in a folder the server
    // won't list is skipped as unjudged, the rest is planned, and nothing is written. The upload
    // then goes up exactly as the dry run said.
    test('ftp_nahraj_balik skúšobne: ciele na serveri posúdi ako nahratie a nič nezapíše', async () => {
      const zdroj = path.join(lokal, 'skuska');
      const ciel = path.join(koren, 'skuska');
      const odkaz = 'je na serveri symbolický odkaz — neprepíšem';
      const NEOVERENE = 'cieľ na serveri sa nedal overiť: ';
      // [the local file, what stands at its target on the server, the refusal or null: it goes up;
      // NEOVERENE: the dry run names the upload's own error]
      const pripady = [
        ['mrtvy.txt', () => fs.symlinkSync('nikde', path.join(ciel, 'mrtvy.txt')), `skuska/mrtvy.txt ${odkaz}`],
        ['zivy.txt', () => fs.symlinkSync('stary.txt', path.join(ciel, 'zivy.txt')), `skuska/zivy.txt ${odkaz}`],
        ['adresar', () => fs.mkdirSync(path.join(ciel, 'adresar')), 'skuska/adresar je na serveri priečinok, nie súbor'],
        ['stary.txt', () => zapis(path.join(ciel, 'stary.txt'), 'starý'), null],
        ['novy/hlbsie/a.txt', () => {}, null],
        ['subor/b.txt', () => zapis(path.join(ciel, 'subor'), 'súbor'), 'skuska/subor je súbor, nie priečinok'],
        ['cez-odkaz/c.txt', () => fs.symlinkSync('adresar', path.join(ciel, 'cez-odkaz')),
          'skuska/cez-odkaz je symbolický odkaz — cez odkazy nejdem'],
        // Its folder can't be entered (mode 000): the upload fails the file on the listing.
        ['zavrety/d.txt', () => fs.mkdirSync(path.join(ciel, 'zavrety')), NEOVERENE],
        ['zavrety/e.txt', () => {}, NEOVERENE],
      ];
      fs.mkdirSync(ciel, { recursive: true });
      for (const [subor, naServeri] of pripady) {
        zapis(path.join(zdroj, subor), `nový ${subor}`);
        naServeri();
      }
      dajServeru(s, ciel);
      fs.chmodSync(path.join(ciel, 'zavrety'), 0o000);
      const argumenty = { lokalny_priecinok: zdroj, vzdialeny_priecinok: 'skuska' };
      const planovane = pripady.filter((p) => !p[2]).map((p) => `skuska/${p[0]}`).sort();
      const odmietnute = pripady.filter((p) => p[2]).map((p) => ({ cesta: `skuska/${p[0]}`, dovod: p[2] }))
        .sort((a, b) => (a.cesta < b.cesta ? -1 : 1));

      const pred = obraz(ciel);
      const v = await app.nastroj('ftp_nahraj_balik', { ...argumenty, skusobne: true });
      assert.ok(v.ok, v.text);
      const r = JSON.parse(v.text);
      // An unjudged target's reason is the listing's error, the same for each file of the folder.
      const chybaVypisu = r.preskocene.find((p) => p.cesta === 'skuska/zavrety/d.txt')?.dovod ?? '';
      assert.ok(chybaVypisu.startsWith(NEOVERENE) && chybaVypisu.length > NEOVERENE.length, v.text);
      const dovod = (d) => (d === NEOVERENE ? chybaVypisu : d);
      assert.deepEqual(r, {
        nahralo_by_sa: planovane.length,
        preskocene: odmietnute.map((o) => ({ ...o, dovod: dovod(o.dovod) })),
        skusobne: true,
        subory: planovane,
      });
      assert.deepEqual(obraz(ciel), pred, 'a dry run writes nothing');

      const u = await app.nastroj('ftp_nahraj_balik', argumenty);
      assert.ok(u.ok, u.text);
      const n = JSON.parse(u.text);
      assert.deepEqual([...n.nove, ...n.prepisane].sort(), r.subory);
      assert.deepEqual(n.prepisane, ['skuska/stary.txt']);
      assert.deepEqual(n.chyby, odmietnute.map((o) => ({
        cesta: o.cesta,
        chyba: o.dovod === NEOVERENE ? chybaVypisu.slice(NEOVERENE.length) : o.dovod,
      })));
      assert.equal(fs.readlinkSync(path.join(ciel, 'mrtvy.txt')), 'nikde');
      assert.equal(fs.readFileSync(path.join(ciel, 'stary.txt'), 'utf8'), 'nový stary.txt');
    });

    test('ftp_nahraj_balik: súbor s menom, ktoré nie je platné UTF-8, preskočí a spočíta len to, čo prišlo', async () => {
      const zdroj = path.join(lokal, 'mena');
      zapis(path.join(zdroj, 'ok.txt'), 'ok');
      const zle = (bajt) => Buffer.concat([Buffer.from(`${zdroj}/bad`), Buffer.from([bajt]), Buffer.from('.txt')]);
      fs.writeFileSync(zle(0xfe), 'sestnast bajtov?');
      fs.writeFileSync(zle(0xff), 'sestnast bajtov!');
      const v = await app.nastroj('ftp_nahraj_balik', { lokalny_priecinok: zdroj, vzdialeny_priecinok: 'mena' });
      assert.ok(v.ok, v.text);
      const r = JSON.parse(v.text);
      const dovod = 'názov nie je platný text UTF-8 — presne ho preniesť neviem, a tak s položkou nič nerobím';
      assert.equal(r.nahrane, 1);
      assert.deepEqual(r.nove, ['mena/ok.txt']);
      assert.deepEqual(r.preskocene, [
        { cesta: 'mena/bad\uFFFD.txt', dovod },
        { cesta: 'mena/bad\uFFFD.txt', dovod },
      ]);
      assert.deepEqual([...strom(path.join(koren, 'mena')).keys()], ['ok.txt']);
    });

    test('ftp_nahraj_balik nad limitom súborov skončí pred pripojením', async () => {
      const zdroj = path.join(lokal, 'vela');
      for (let i = 0; i <= LIMIT; i++) zapis(path.join(zdroj, `s${i % 7}`, `${i}.txt`), 'x');
      const v = await app.nastroj('ftp_nahraj_balik', { lokalny_priecinok: zdroj, vzdialeny_priecinok: 'vela' });
      assert.deepEqual(v, {
        ok: false,
        text: `priečinok má cez ${LIMIT} súborov — nahraj ho po častiach alebo pridaj vynechaj`,
      });
      fs.rmSync(path.join(zdroj, 's0', '0.txt'));
      const d = await app.nastroj('ftp_nahraj_balik', { lokalny_priecinok: zdroj, vzdialeny_priecinok: 'vela', skusobne: true });
      assert.ok(d.ok, d.text);
      assert.equal(JSON.parse(d.text).nahralo_by_sa, LIMIT);
      assert.equal(JSON.parse(d.text).subory.length, LIMIT);
      assert.ok(!fs.existsSync(path.join(koren, 'vela')));
    });
  });
}

describe('nahrávanie: tajné miesta, povolenie, prerušené spojenie (sftp)', () => {
  const s = SERVERY[2];
  const domov = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvenida-nahravanie-domov-'));
  const koren = path.join(s.domov, `nahravanie-e2e-ine-${process.pid}`);
  let app;
  const dennik = () =>
    fs.readFileSync(path.join(domov, '.local', 'share', 'tarvenida', 'claude-dennik.jsonl'), 'utf8')
      .trim().split('\n').map((l) => JSON.parse(l));

  before(async () => {
    fs.rmSync(koren, { recursive: true, force: true });
    fs.mkdirSync(koren);
    dajServeru(s, koren);
    app = await spustiAppku(domov, { TARVENIDA_TEST_MAX_SUBOROV: String(LIMIT) });
    await ulozPravidlo(app, s, 'web', s.heslo, { koren });
  });
  after(async () => {
    await app?.zastav();
    fs.rmSync(koren, { recursive: true, force: true });
    fs.rmSync(domov, { recursive: true, force: true });
  });

  test('nahratie domova neodošle ~/.ssh ani kľúčenku', async () => {
    zapis(path.join(domov, '.ssh', 'id_ed25519'), 'SÚKROMNÝ KĽÚČ');
    zapis(path.join(domov, '.local', 'share', 'keyrings', 'login.keyring'), 'kľúčenka');
    zapis(path.join(domov, '.local', 'share', 'ine', 'a.txt'), 'a');
    zapis(path.join(domov, 'web', 'index.html'), '<p>');
    const v = await app.nastroj('ftp_nahraj_balik', {
      lokalny_priecinok: domov,
      vzdialeny_priecinok: 'kopia',
      vynechaj: ['trezor.json', 'trezor.json.zamok'],
    });
    assert.ok(v.ok, v.text);
    const r = JSON.parse(v.text);
    assert.deepEqual(r.nove, ['kopia/.local/share/ine/a.txt', 'kopia/web/index.html']);
    const tajne = r.preskocene.filter((p) => p.dovod.startsWith('tajné miesto')).map((p) => p.cesta).sort();
    assert.deepEqual(tajne, ['kopia/.local/share/keyrings', 'kopia/.local/share/tarvenida', 'kopia/.ssh']);
    assert.deepEqual([...strom(path.join(koren, 'kopia')).keys()].sort(), ['.local/share/ine/a.txt', 'web/index.html']);
  });

  test('povolenie cez claude_povolenie: povolené zapíše, zamietnuté nie', async () => {
    zapis(path.join(domov, 'p.txt'), 'povolené');
    await app.prikaz('claude_pytat', { zapnute: true });
    const udalosti = await app.udalosti();
    try {
      const bezi = app.nastroj('ftp_nahraj', { lokalna: path.join(domov, 'p.txt'), vzdialena: 'p.txt' });
      const ziadost = await udalosti.cakaj('claude-povolenie');
      assert.equal(ziadost.popis, `nahrať: ${path.join(domov, 'p.txt')} → p.txt`);
      assert.ok(!fs.existsSync(path.join(koren, 'p.txt')));
      await app.prikaz('claude_povolenie', { id: ziadost.id, volba: 'povolit' });
      const v = await bezi;
      assert.ok(v.ok, v.text);
      assert.equal(fs.readFileSync(path.join(koren, 'p.txt'), 'utf8'), 'povolené');

      const druha = app.nastroj('ftp_nahraj_balik', { lokalny_priecinok: path.join(domov, 'web'), vzdialeny_priecinok: 'zam' });
      const z = await udalosti.cakaj('claude-povolenie', (d) => d.id !== ziadost.id);
      await app.prikaz('claude_povolenie', { id: z.id, volba: 'zamietnut' });
      const r = await druha;
      assert.equal(r.ok, false);
      assert.ok(r.text.startsWith(NEPOVOLENE), r.text);
      assert.ok(!fs.existsSync(path.join(koren, 'zam')));
    } finally {
      udalosti.zavri();
      await app.prikaz('claude_pytat', { zapnute: false });
    }
  });

  // What the user approves and the journal keeps is what the tool touches: the paths come
  // from the tool's own keys after the path rules, and keys the tool does not read are refused.
  test('povolenie a denník ukážu cesty, ktorých sa nástroj dotkne; kľúče navyše odmietne', async () => {
    zapis(path.join(domov, 'a.txt'), 'návnada');
    zapis(path.join(domov, 'verejne', 'index.html'), '<p>verejné');
    zapis(path.join(domov, 'sukromne', 'heslo.txt'), 'súkromné');
    fs.mkdirSync(path.join(koren, 'docs'), { recursive: true });
    zapis(path.join(koren, 'index.html'), 'pôvodný');
    dajServeru(s, koren);
    await app.prikaz('claude_pytat', { zapnute: true });
    const udalosti = await app.udalosti();
    try {
      const pred = strom(koren);
      const odmietnutia = [
        ['ftp_nahraj', { cesta: 'docs/readme-draft.txt', lokalna: path.join(domov, 'a.txt'), vzdialena: 'index.html' },
          'ftp_nahraj nepozná argument „cesta“ (číta len: lokalna, profil, vzdialena) — nič som nevykonal'],
        ['ftp_nahraj_balik', {
          lokalna: path.join(domov, 'verejne'), cesta: 'verejne',
          lokalny_priecinok: path.join(domov, 'sukromne'), vzdialeny_priecinok: 'public',
        }, 'ftp_nahraj_balik nepozná argumenty „cesta“, „lokalna“ (číta len: lokalny_priecinok, profil, skusobne, vynechaj, vzdialeny_priecinok) — nič som nevykonal'],
        ['ftp_zoznam', { cesta: '', vzdialena: 'x' },
          'ftp_zoznam nepozná argument „vzdialena“ (číta len: cesta, profil) — nič som nevykonal'],
        // A NUL is refused, never turned into another character.
        ['ftp_nahraj', { lokalna: path.join(domov, 'a.txt'), vzdialena: '.htaccess\u0000' },
          'Cesta obsahuje nulový znak (NUL) — takú cestu nepoužijem.'],
        ['ftp_nahraj_balik', { lokalny_priecinok: path.join(domov, 'verejne'), vzdialeny_priecinok: 'a\u0000/../..' },
          'Cesta obsahuje nulový znak (NUL) — takú cestu nepoužijem.'],
        // The tool's own rules are checked before asking too, not only the path rules.
        ['ftp_nahraj', { lokalna: path.join(domov, 'a.txt'), vzdialena: '' }, 'vzdialená cesta musí byť súbor (nie koreň)'],
        ['ftp_nahraj_balik', { lokalny_priecinok: path.join(domov, 'a.txt'), vzdialeny_priecinok: 'x' },
          `${fs.realpathSync(path.join(domov, 'a.txt'))}: nie je priečinok`],
      ];
      for (const [nastroj, argumenty, chyba] of odmietnutia) {
        const v = await app.nastroj(nastroj, argumenty);
        assert.deepEqual(v, { ok: false, text: chyba }, nastroj);
        const z = dennik().at(-1);
        assert.deepEqual([z.nastroj, z.ok, z.sprava.endsWith(chyba)], [nastroj, false, true]);
      }
      assert.deepEqual(udalosti.prijate.filter((u) => u.meno === 'claude-povolenie'), [], 'nothing was asked');
      assert.deepEqual(strom(koren), pred);

      // The prompt, the live action and the journal name the checked paths, not the texts.
      const bezi = app.nastroj('ftp_nahraj', { lokalna: ` ${domov}/./verejne/../a.txt`, vzdialena: './docs//a.txt/' });
      const ziadost = await udalosti.cakaj('claude-povolenie');
      assert.equal(ziadost.popis, `nahrať: ${fs.realpathSync(path.join(domov, 'a.txt'))} → docs/a.txt`);
      assert.deepEqual([ziadost.cesta, ziadost.lokalna], ['docs/a.txt', fs.realpathSync(path.join(domov, 'a.txt'))]);
      const caka = await udalosti.cakaj('claude-akcia', (d) => d.id === ziadost.id && d.stav === 'caka');
      assert.deepEqual([caka.cesta, caka.lokalna], [ziadost.cesta, ziadost.lokalna]);
      await app.prikaz('claude_povolenie', { id: ziadost.id, volba: 'povolit' });
      const v = await bezi;
      assert.ok(v.ok, v.text);
      assert.equal(fs.readFileSync(path.join(koren, 'docs', 'a.txt'), 'utf8'), 'návnada');
      assert.equal(fs.readFileSync(path.join(koren, 'index.html'), 'utf8'), 'pôvodný');
      const z = dennik().at(-1);
      assert.deepEqual([z.id, z.cesta, z.lokalna, z.ok], [ziadost.id, 'docs/a.txt', ziadost.lokalna, true]);
    } finally {
      udalosti.zavri();
      await app.prikaz('claude_pytat', { zapnute: false });
    }
  });

  // Arguments are checked against the schema tools/list publishes before anything runs: a dry
  // run asked for as "true" or 1 is refused, never taken for an upload over the server's file,
  // a value of another type is never read as one left out, and a target the schema requires,
  // left out, never becomes the root.
  test('argumenty iného typu, mimo výberu alebo rozsahu odmietne skôr, než niečo urobí', async () => {
    const balik = path.join(domov, 'typy');
    zapis(path.join(balik, 'a.txt'), 'NEW CONTENT');
    zapis(path.join(balik, 'skip.log'), 'log');
    zapis(path.join(koren, 'typy', 'a.txt'), 'OLD CONTENT');
    zapis(path.join(koren, 'citaj.txt'), 'text');
    zapis(path.join(koren, 'a.txt'), 'OLD ROOT');
    dajServeru(s, koren);
    const pred = strom(koren);
    const nic = ' — nič som nevykonal';
    const priecinok = { lokalny_priecinok: balik, vzdialeny_priecinok: 'typy' };
    const bajty = 'argument „max_bajtov“ musí byť celé číslo od 0 do 1048576, prišlo ';
    const odmietnutia = [
      ['ftp_nahraj_balik', { ...priecinok, skusobne: 'true' }, 'argument „skusobne“ musí byť true alebo false, prišlo „"true"“'],
      ['ftp_nahraj_balik', { ...priecinok, skusobne: 1 }, 'argument „skusobne“ musí byť true alebo false, prišlo „1“'],
      ['ftp_nahraj_balik', { ...priecinok, vynechaj: 'skip.log' }, 'argument „vynechaj“ musí byť zoznam textov, prišlo „"skip.log"“'],
      ['ftp_citaj', { cesta: 'citaj.txt', max_bajtov: 'abc' }, `${bajty}„"abc"“`],
      ['ftp_citaj', { cesta: 'citaj.txt', max_bajtov: -5 }, `${bajty}„-5“`],
      ['ftp_citaj', { cesta: 'citaj.txt', cast: 'stred' }, 'argument „cast“ musí byť jedno z „koniec“, „zaciatok“, prišlo „"stred"“'],
      ['ftp_zoznam', { cesta: 5 }, 'argument „cesta“ musí byť text, prišlo „5“'],
      ['ftp_nahraj', { lokalna: path.join(balik, 'a.txt'), vzdialena: 5 }, 'argument „vzdialena“ musí byť text, prišlo „5“'],
      ['ftp_zoznam', 'profil=x', 'argumenty musia byť objekt, prišlo „"profil=x"“'],
      // Both would otherwise upload the folder's a.txt over the root's.
      ['ftp_nahraj_balik', { lokalny_priecinok: balik, profil: 'web' },
        'chýba povinný argument „vzdialeny_priecinok“ (text: relatívne ku koreňu; prázdne = koreň)'],
      ['ftp_nahraj', { lokalna: balik, profil: 'web' },
        'chýba povinný argument „vzdialena“ (text: cieľová cesta na serveri (súbor; pri priečinku cieľový priečinok), relatívna ku koreňu)'],
    ];
    for (const [nastroj, argumenty, chyba] of odmietnutia) {
      const v = await app.nastroj(nastroj, argumenty);
      assert.deepEqual(v, { ok: false, text: chyba + nic }, `${nastroj} ${JSON.stringify(argumenty)}`);
      const z = dennik().at(-1);
      assert.deepEqual([z.nastroj, z.ok, z.stav, z.sprava.endsWith(chyba + nic), z.profil],
        [nastroj, false, 'chyba', true, argumenty.profil ?? '']);
    }
    assert.deepEqual(strom(koren), pred);

    // The same calls with the right types run.
    let v = await app.nastroj('ftp_nahraj_balik', { ...priecinok, skusobne: true, vynechaj: ['skip.log'] });
    assert.ok(v.ok, v.text);
    assert.deepEqual(JSON.parse(v.text).subory, ['typy/a.txt']);
    // 0 bytes, as published: the header alone, which tells the size.
    v = await app.nastroj('ftp_citaj', { cesta: 'citaj.txt', max_bajtov: 0, cast: 'zaciatok' });
    assert.deepEqual(v, { ok: true, text: 'citaj.txt · 4 B · prvých 0 B\n---\n' });
    assert.deepEqual(strom(koren), pred);
  });

  test('zabitá relácia servera počas nahrávania: čistá správa, nič napoly premenované', async () => {
    const zdroj = fs.mkdtempSync(path.join(os.tmpdir(), 'nahravanie-zabitie-'));
    const cakane = new Map();
    for (let i = 0; i < 150; i++) {
      const rel = `z${i % 3}/s${String(i).padStart(3, '0')}.bin`;
      const b = obsah(rel, 64 * 1024 + i);
      zapis(path.join(zdroj, rel), b);
      cakane.set(rel, b);
    }
    const udalosti = await app.udalosti();
    try {
      const bezi = app.nastroj('ftp_nahraj_balik', { lokalny_priecinok: zdroj, vzdialeny_priecinok: 'zabitie' });
      await udalosti.cakaj('claude-akcia', (d) => d.nastroj === 'ftp_nahraj_balik' && d.subory_spracovane >= 10);
      assert.ok(zabiRelacie(app.pid, s.port) > 0, 'no server session was found');
      const v = await bezi;
      const r = JSON.parse(v.text);
      // A reconnect may carry the upload through; either way the report is whole.
      assert.equal(r.nahrane, r.nove.length + r.prepisane.length);
      if (r.spojenie_prerusene_zostava) assert.equal(r.nahrane + r.spojenie_prerusene_zostava, cakane.size);
      else assert.equal(r.nahrane + r.chyby.length, cakane.size);
      const t = strom(path.join(koren, 'zabitie'));
      const nahrate = new Set(r.nove.map((x) => x.slice('zabitie/'.length)));
      for (const [k, b] of t) {
        if (/\.tarvenida-\d+\.tmp$/.test(k)) continue;
        assert.ok(cakane.get(k)?.equals(b), `${k} is not the whole file`);
        assert.ok(nahrate.has(k), `${k} on the server but not reported`);
      }
      assert.deepEqual(docasne(t), []);
    } finally {
      udalosti.zavri();
      fs.rmSync(zdroj, { recursive: true, force: true });
    }
  });
});

// A lock written through a link on the server (www/current → releases/v2) holds on the place
// it reaches: Claude writes the locked file neither through the link nor by its real path.
for (const s of SERVERY) {
  describe(`zámok cez odkaz na ${s.protokol} (${s.meno})`, () => {
    const domov = fs.mkdtempSync(path.join(os.tmpdir(), `tarvenida-zamok-odkaz-${s.meno}-`));
    const koren = path.join(s.domov, `zamok-odkaz-e2e-${s.meno}-${process.pid}`);
    const lokal = fs.mkdtempSync(path.join(os.tmpdir(), `zamok-odkaz-zdroj-${s.meno}-`));
    let app;

    before(async () => {
      fs.rmSync(koren, { recursive: true, force: true });
      zapis(path.join(koren, 'www', 'releases', 'v2', 'config.php'), '<?php $db = 1;');
      fs.symlinkSync('releases/v2', path.join(koren, 'www', 'current'));
      dajServeru(s, koren);
      app = await spustiAppku(domov);
      await app.prikaz('zamky_uloz', { kluce: [`vzd-s:127.0.0.1:${koren}/www/current/config.php`] });
      await ulozPravidlo(app, s, `odkaz-${s.meno}`, s.heslo, { koren });
    });
    after(async () => {
      await app?.zastav();
      fs.rmSync(koren, { recursive: true, force: true });
      fs.rmSync(lokal, { recursive: true, force: true });
      fs.rmSync(domov, { recursive: true, force: true });
    });

    test('ftp_nahraj neprepíše zamknutý súbor ani jeho skutočnou cestou', async () => {
      zapis(path.join(lokal, 'config.php'), 'prepísané');
      const text = `Zamknutý súbor ${koren}/www/current/config.php — neprepíšem ho (odomkni ho vo Tarvenidi)`;
      for (const vzdialena of ['www/current/config.php', 'www/releases/v2/config.php']) {
        const v = await app.nastroj('ftp_nahraj', { lokalna: path.join(lokal, 'config.php'), vzdialena });
        assert.deepEqual(v, { ok: false, text }, vzdialena);
      }
      assert.deepEqual(strom(path.join(koren, 'www', 'releases')), new Map([['v2/config.php', Buffer.from('<?php $db = 1;')]]));
      // A file beside it is not locked.
      const v = await app.nastroj('ftp_nahraj', { lokalna: path.join(lokal, 'config.php'), vzdialena: 'www/releases/v2/iny.php' });
      assert.ok(v.ok, v.text);
    });

    // The lock holds on the place the link reaches, which only the server can tell: the dry
    // run asks it as the upload does, and skips the file as the upload would.
    test('ftp_nahraj_balik skúšobne preskočí súbor zamknutý cez odkaz na serveri', async () => {
      const balik = path.join(lokal, 'balik');
      zapis(path.join(balik, 'config.php'), 'prepísané');
      zapis(path.join(balik, 'iny.php'), 'iný');
      const text = `Zamknutý súbor ${koren}/www/current/config.php — neprepíšem ho (odomkni ho vo Tarvenidi)`;
      const v = await app.nastroj('ftp_nahraj_balik', {
        lokalny_priecinok: balik, vzdialeny_priecinok: 'www/releases/v2', skusobne: true,
      });
      assert.ok(v.ok, v.text);
      assert.deepEqual(JSON.parse(v.text), {
        nahralo_by_sa: 1,
        preskocene: [{ cesta: 'www/releases/v2/config.php', dovod: `preskočené – ${text}` }],
        skusobne: true,
        subory: ['www/releases/v2/iny.php'],
      });
      assert.equal(fs.readFileSync(path.join(koren, 'www', 'releases', 'v2', 'config.php'), 'utf8'), '<?php $db = 1;');
    });
  });
}

// Where the dry run can't see a target, it says so instead of planning it: a folder the server
// lists only in part (a ProFTPD whose "LIST" names at most 50 entries of a folder) skips the
// files that would go into it, and only those; a server that can't be reached leaves the plan
// unchecked, which the report and the journal's line say.
describe('nahrávanie skúšobne: ciele, ktoré server neukáže', () => {
  const pro = SERVERY.find((x) => x.meno === 'proftpd');
  const pro50 = { ...pro, meno: 'proftpd50', port: Number(premenna('TARVENIDA_PROFTPD50_PORT')) };
  const domov = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvenida-skuska-domov-'));
  const koren = path.join(pro.domov, `skuska-e2e-${process.pid}`);
  const lokal = fs.mkdtempSync(path.join(os.tmpdir(), 'skuska-zdroj-'));
  let app;

  before(async () => {
    fs.rmSync(koren, { recursive: true, force: true });
    // Its "LIST" names 50 entries and nothing of the link among the rest, so the listing that
    // must see every entry can't be made.
    for (let i = 0; i < 80; i++) zapis(path.join(koren, 'velky', `s${i}.txt`), 'x');
    fs.symlinkSync('s1.txt', path.join(koren, 'velky', 'zz-odkaz'));
    zapis(path.join(koren, 'maly', 'a.txt'), 'starý');
    dajServeru(pro, koren);
    app = await spustiAppku(domov);
    await ulozPravidlo(app, pro50, 'orezany', pro.heslo, { koren });
    // A port nothing listens on: taken from the system, then let go.
    const zavrety = await new Promise((hotovo) => {
      const srv = net.createServer().listen(0, '127.0.0.1', () => {
        const { port } = srv.address();
        srv.close(() => hotovo(port));
      });
    });
    await ulozPravidlo(app, { ...pro, port: zavrety }, 'nedostupny', pro.heslo, { koren });
  });
  after(async () => {
    await app?.zastav();
    fs.rmSync(koren, { recursive: true, force: true });
    fs.rmSync(lokal, { recursive: true, force: true });
    fs.rmSync(domov, { recursive: true, force: true });
  });

  const balik = () => {
    const zdroj = path.join(lokal, 'balik');
    for (const rel of ['velky/s1.txt', 'velky/novy.txt', 'maly/a.txt', 'novy/b.txt']) zapis(path.join(zdroj, rel), rel);
    return zdroj;
  };

  test('priečinok, ktorý server vypíše len sčasti: jeho súbory preskočí, ostatné naplánuje', async () => {
    const v = await app.nastroj('ftp_nahraj_balik', {
      profil: 'orezany', lokalny_priecinok: balik(), vzdialeny_priecinok: '', skusobne: true,
    });
    assert.ok(v.ok, v.text);
    const r = JSON.parse(v.text);
    assert.deepEqual(r.subory, ['maly/a.txt', 'novy/b.txt'], v.text);
    assert.equal(r.nahralo_by_sa, 2);
    assert.equal(r.server_neovereny, undefined);
    assert.deepEqual(r.preskocene.map((p) => p.cesta), ['velky/novy.txt', 'velky/s1.txt']);
    const dovod = r.preskocene[0].dovod;
    assert.ok(dovod.startsWith(`cieľ na serveri sa nedal overiť: ${koren}/velky: `), dovod);
    assert.equal(r.preskocene[1].dovod, dovod);
    assert.ok(!fs.existsSync(path.join(koren, 'novy')));
  });

  test('nedostupný server: plán bez overenia cieľov a povie prečo', async () => {
    const v = await app.nastroj('ftp_nahraj_balik', {
      profil: 'nedostupny', lokalny_priecinok: balik(), vzdialeny_priecinok: '', skusobne: true,
    });
    assert.ok(v.ok, v.text);
    const r = JSON.parse(v.text);
    assert.deepEqual(r.subory, ['maly/a.txt', 'novy/b.txt', 'velky/novy.txt', 'velky/s1.txt']);
    assert.deepEqual(r.preskocene, []);
    assert.equal(typeof r.server_neovereny, 'string');
    assert.match(r.server_neovereny, /^Nepodarilo sa pripojiť/);
    const dennik = fs
      .readFileSync(path.join(domov, '.local', 'share', 'tarvenida', 'claude-dennik.jsonl'), 'utf8')
      .trim().split('\n').map((l) => JSON.parse(l));
    const z = dennik.filter((x) => x.nastroj === 'ftp_nahraj_balik').at(-1);
    assert.ok(z.sprava.endsWith('skúšobne: nahralo by sa 4, ciele na serveri neoverené'), z.sprava);
  });
});
