// Claude's read and cleaning tools end to end: the official MCP client starts `tarvenida
// --mcp`, which carries each call over the bridge to a running application (the test host)
// whose rules were stored through its commands; the tools work on vsftpd (FTP), pure-ftpd
// (FTPS), ProFTPD (FTPS, data connections tied to the control connection's TLS session) and
// OpenSSH (SFTP) on 127.0.0.1, and the server's disk is checked afterwards.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { NEPOVOLENE, SERVERY, dajServeru, spustiAppku, ulozPravidlo, zapis } from './aplikacia.mjs';

for (const s of SERVERY) {
  describe(`nástroje na ${s.protokol} (${s.meno})`, () => {
    const domov = fs.mkdtempSync(path.join(os.tmpdir(), `tarvenida-nastroje-${s.meno}-`));
    const koren = path.join(s.domov, `nastroje-e2e-${s.meno}-${process.pid}`);
    const vonku = path.join(os.tmpdir(), `nastroje-e2e-vonku-${s.meno}-${process.pid}`);
    const profil = `web-${s.meno}`;
    let app;
    const sto = Array.from({ length: 100 }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');

    before(async () => {
      fs.rmSync(koren, { recursive: true, force: true });
      fs.rmSync(vonku, { recursive: true, force: true });
      zapis(path.join(vonku, 'nedotknutelny.txt'), 'mimo koreňa');
      zapis(path.join(koren, 'app', 'index.php'), '<?php echo 1;');
      zapis(path.join(koren, 'app', 'config.php'), '<?php $db = 1;');
      zapis(path.join(koren, 'app', 'server.key'), 'tajné');
      zapis(path.join(koren, 'sto.txt'), sto);
      const bin = Buffer.alloc(3000, 0x78);
      bin[10] = 0;
      zapis(path.join(koren, 'obrazok.bin'), bin);
      fs.symlinkSync(vonku, path.join(koren, 'ven'));
      const cache = path.join(koren, 'temp', 'cache');
      zapis(path.join(cache, '1.tmp'), '1');
      zapis(path.join(cache, 'a', 'b', '2.tmp'), '2');
      zapis(path.join(cache, 'zamknute', '3.tmp'), '3');
      fs.symlinkSync(vonku, path.join(cache, 'odkaz-von'));
      dajServeru(s, koren, vonku);

      app = await spustiAppku(domov);
      await app.prikaz('zamky_uloz', { kluce: [`vzd:127.0.0.1:${cache}/zamknute`] });
      await ulozPravidlo(app, s, profil, s.heslo, {
        koren: `${koren}/`,
        chranene: ['config.php'],
        tajne: ['*.key'],
        cistitelne: ['temp/cache'],
        cistenie: true,
      });
    });

    after(async () => {
      await app?.zastav();
      fs.rmSync(koren, { recursive: true, force: true });
      fs.rmSync(vonku, { recursive: true, force: true });
      fs.rmSync(domov, { recursive: true, force: true });
    });

    test('ftp_pripojenia ukáže pravidlo', async () => {
      const v = await app.nastroj('ftp_pripojenia');
      assert.ok(v.ok, v.text);
      const [p] = JSON.parse(v.text);
      assert.equal(p.profil, profil);
      assert.equal(p.koren, koren);
      assert.equal(p.protokol, s.protokol);
      assert.equal(p.rezim, 'čítať a zapisovať');
      assert.deepEqual(p.priecinky_na_cistenie, ['temp/cache']);
      assert.deepEqual(p.zamknute_vo_tarvenidi, ['temp/cache/zamknute/ (priečinok)']);
    });

    test('zoznam a čítanie pod koreňom', async () => {
      let v = await app.nastroj('ftp_zoznam', { cesta: 'app' });
      assert.ok(v.ok, v.text);
      const riadky = v.text.split('\n');
      assert.equal(riadky[0], `${koren}/app (3 položiek)`);
      assert.match(riadky[1], /^f {2}config\.php {2}14 B {2}\d{4}-\d\d-\d\d \d\d:\d\d {2}\[chránené\]$/);
      assert.match(riadky[2], /^f {2}index\.php {2}13 B {2}\S+ \S+$/);
      assert.match(riadky[3], /^f {2}server\.key .*\[tajné\]$/);
      assert.equal(riadky[4], '');

      v = await app.nastroj('ftp_zoznam', { cesta: koren });
      assert.ok(v.ok, v.text);
      assert.match(v.text, /\nd {2}temp\/\n/);
      assert.match(v.text, /\nf {2}ven .*\[odkaz\]\n/);

      v = await app.nastroj('ftp_citaj', { cesta: 'sto.txt', max_bajtov: 30 });
      assert.deepEqual(v, { ok: true, text: `sto.txt · 100 B · posledných 30 B (od bajtu 70)\n---\n${sto.slice(70)}` });
      v = await app.nastroj('ftp_citaj', { cesta: `${koren}/sto.txt`, max_bajtov: 30, cast: 'zaciatok' });
      assert.deepEqual(v, { ok: true, text: `sto.txt · 100 B · prvých 30 B\n---\n${sto.slice(0, 30)}` });
      v = await app.nastroj('ftp_citaj', { cesta: 'app/index.php' });
      assert.deepEqual(v, { ok: true, text: 'app/index.php · 13 B\n---\n<?php echo 1;' });
    });

    test('odmietnutia', async () => {
      const pripady = [
        ['ftp_zoznam', { cesta: '..' }, 'cesta nesmie obsahovať ..: ..'],
        ['ftp_zoznam', { cesta: 'app/../../' }, 'cesta nesmie obsahovať ..: app/../../'],
        ['ftp_zoznam', { cesta: '/etc' }, `/etc je mimo povoleného koreňa ${koren}`],
        ['ftp_citaj', { cesta: '/etc/passwd' }, `/etc/passwd je mimo povoleného koreňa ${koren}`],
        ['ftp_zoznam', { cesta: 'ven' }, 'ven je symbolický odkaz — cez odkazy nejdem (mohol by viesť mimo koreňa)'],
        [
          'ftp_citaj',
          { cesta: 'ven/nedotknutelny.txt' },
          'ven je symbolický odkaz — cez odkazy nejdem (mohol by viesť mimo koreňa)',
        ],
        ['ftp_zoznam', { cesta: 'app\nfalošný riadok' }, 'cesta obsahuje nepovolený znak (riadiaci znak alebo \\): app\\nfalošný riadok'],
        ['ftp_citaj', { cesta: 'app/server.key' }, 'app/server.key je tajné (vzor „*.key“) — nečítam'],
        ['ftp_zoznam', { cesta: 'app/server.key' }, 'app/server.key je tajné (vzor „*.key“)'],
        ['ftp_citaj', { cesta: 'obrazok.bin' }, 'obrazok.bin vyzerá ako binárny súbor (3000 B) — ftp_citaj je na text'],
        ['ftp_citaj', { cesta: 'app' }, 'app je priečinok — použi ftp_zoznam'],
        ['ftp_zoznam', { cesta: 'nie/je' }, 'nie/je neexistuje'],
        ['ftp_zoznam', { profil: 'iný' }, 'pripojenie „iný“ nemá prístup pre Claude Code (alebo je vypnutý)'],
        ['ftp_vycisti_cache', { cesta: 'temp' }, 'temp nie je v zozname priečinkov na čistenie (temp/cache)'],
        ['ftp_vycisti_cache', { cesta: '' }, 'koreň nie je v zozname priečinkov na čistenie (temp/cache)'],
      ];
      for (const [nastroj, argumenty, chyba] of pripady) {
        const v = await app.nastroj(nastroj, argumenty);
        assert.deepEqual(v, { ok: false, text: chyba }, `${nastroj} ${JSON.stringify(argumenty)}`);
      }
      assert.equal(fs.readFileSync(path.join(vonku, 'nedotknutelny.txt'), 'utf8'), 'mimo koreňa');
    });

    test('čistenie cache ušetrí odkaz von a zamknutý priečinok', async () => {
      const cache = path.join(koren, 'temp', 'cache');
      const v = await app.nastroj('ftp_vycisti_cache', { cesta: 'temp/cache/' });
      assert.ok(v.ok, v.text);
      const r = JSON.parse(v.text);
      assert.deepEqual(Object.keys(r), ['chyby', 'preskocene', 'priecinok', 'zmazane_priecinky', 'zmazane_subory']);
      assert.deepEqual(r.chyby, []);
      assert.equal(r.priecinok, 'temp/cache');
      assert.equal(r.zmazane_subory, 2);
      assert.equal(r.zmazane_priecinky, 2);
      assert.deepEqual(r.preskocene.sort(), [
        'temp/cache/odkaz-von (odkaz)',
        'temp/cache/zamknute (zamknuté vo Tarvenidi)',
      ]);
      assert.ok(fs.statSync(cache).isDirectory());
      assert.deepEqual(fs.readdirSync(cache).sort(), ['odkaz-von', 'zamknute']);
      assert.ok(fs.lstatSync(path.join(cache, 'odkaz-von')).isSymbolicLink());
      assert.equal(fs.readFileSync(path.join(cache, 'zamknute', '3.tmp'), 'utf8'), '3');
      assert.deepEqual(fs.readdirSync(vonku), ['nedotknutelny.txt']);
      assert.equal(fs.readFileSync(path.join(vonku, 'nedotknutelny.txt'), 'utf8'), 'mimo koreňa');

      // The journal holds the action with its locked path.
      const dennik = fs
        .readFileSync(path.join(domov, '.local', 'share', 'tarvenida', 'claude-dennik.jsonl'), 'utf8')
        .trim()
        .split('\n')
        .map((l) => JSON.parse(l));
      const z = dennik.filter((x) => x.nastroj === 'ftp_vycisti_cache' && x.ok).at(-1);
      assert.equal(z.stav, 'ok');
      assert.equal(z.sprava, 'zmazané súbory 2, priečinky 2, preskočené 2 · preskočené — zamknuté: temp/cache/zamknute');
      assert.deepEqual(z.zamknute, ['temp/cache/zamknute']);
    });
  });
}

describe('priebeh a chyby spojenia', () => {
  const s = SERVERY[2];
  const domov = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvenida-nastroje-priebeh-'));
  const koren = path.join(s.domov, `nastroje-e2e-priebeh-${process.pid}`);
  let app;

  before(async () => {
    fs.rmSync(koren, { recursive: true, force: true });
    zapis(path.join(koren, 'cache', 'a.tmp'), 'a');
    dajServeru(s, koren);
    app = await spustiAppku(domov);
    await ulozPravidlo(app, s, 'dobry', s.heslo, { koren, cistitelne: ['cache'], cistenie: true });
  });
  after(async () => {
    await app?.zastav();
    fs.rmSync(koren, { recursive: true, force: true });
    fs.rmSync(domov, { recursive: true, force: true });
  });

  test('ftp_priebeh odpovedá, kým nástroj čaká na povolenie', async () => {
    await app.prikaz('claude_pytat', { zapnute: true });
    const udalosti = await app.udalosti();
    try {
      const bezi = app.nastroj('ftp_vycisti_cache', { cesta: 'cache' });
      const ziadost = await udalosti.cakaj('claude-povolenie');
      assert.equal(ziadost.popis, 'vymazať obsah cache: cache');
      const p = JSON.parse((await app.nastroj('ftp_priebeh')).text);
      assert.equal(p.bezi, true);
      assert.equal(p.stav, 'čaká na povolenie používateľa vo Tarvenidi');
      assert.equal(p.nastroj, 'ftp_vycisti_cache');
      assert.equal(p.cesta, 'cache');
      await app.prikaz('claude_povolenie', { id: ziadost.id, volba: 'povolit' });
      const v = await bezi;
      assert.ok(v.ok, v.text);
      assert.equal(JSON.parse(v.text).zmazane_subory, 1);
      assert.ok(!fs.existsSync(path.join(koren, 'cache', 'a.tmp')));
      const koniec = JSON.parse((await app.nastroj('ftp_priebeh')).text);
      assert.equal(koniec.bezi, false);
      assert.equal(koniec.stav, 'hotovo');
      assert.equal(koniec.vysledok, 'zmazané súbory 1, priečinky 0, preskočené 0');
      const stavy = udalosti.prijate.filter((u) => u.meno === 'claude-akcia').map((u) => u.data.stav);
      assert.deepEqual(stavy, ['bezi', 'caka', 'bezi', 'ok']);

      // Refused: nothing changes.
      zapis(path.join(koren, 'cache', 'b.tmp'), 'b');
      dajServeru(s, koren);
      const druha = app.nastroj('ftp_vycisti_cache', { cesta: 'cache' });
      const z = await udalosti.cakaj('claude-povolenie', (d) => d.id !== ziadost.id);
      await app.prikaz('claude_povolenie', { id: z.id, volba: 'zamietnut' });
      const r = await druha;
      assert.equal(r.ok, false);
      assert.ok(r.text.startsWith(NEPOVOLENE), r.text);
      assert.ok(fs.existsSync(path.join(koren, 'cache', 'b.tmp')));
    } finally {
      udalosti.zavri();
      await app.prikaz('claude_pytat', { zapnute: false });
    }
  });

  test('dlhé argumenty nevytlačia z denníka staršie záznamy', async () => {
    const subor = path.join(domov, '.local', 'share', 'tarvenida', 'claude-dennik.jsonl');
    const zaznamy = () => fs.readFileSync(subor, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    for (let i = 0; i < 40; i++) assert.ok((await app.nastroj('ftp_pripojenia')).ok);
    const skor = zaznamy();
    const dlha = 'a'.repeat(1_000_000);
    for (let i = 0; i < 8; i++) {
      const v = await app.nastroj('ftp_citaj', { cesta: dlha });
      assert.equal(v.ok, false);
      assert.equal(v.text, `${dlha} neexistuje`);
    }
    assert.ok(fs.statSync(subor).size < 2_000_000, `${fs.statSync(subor).size} B`);
    const po = zaznamy();
    assert.deepEqual(po.slice(0, skor.length), skor);
    assert.equal(po.length, skor.length + 8);
    const z = po.at(-1);
    assert.equal(z.cesta, `${'a'.repeat(999)}…`);
    assert.equal([...z.sprava].length, 2000);
  });

  test('zlé heslo profilu dá chybu spojenia, nie zaseknutie', async () => {
    const ine = { ...s, pouzivatel: `${s.pouzivatel}` };
    await ulozPravidlo(app, ine, 'zly', 'toto-nie-je-heslo', { koren: '/' });
    // The same login as "dobry" would reuse its open connection: a wrong password is tested
    // on a fresh application.
    await app.zastav();
    app = await spustiAppku(domov);
    const zaciatok = Date.now();
    const v = await app.nastroj('ftp_zoznam', { profil: 'zly', cesta: '' });
    assert.equal(v.ok, false);
    assert.match(v.text, /^(Nepodarilo sa pripojiť: |prihlásenie: )/);
    assert.ok(Date.now() - zaciatok < 60000);
  });
});

// Folder names a server could take for patterns (pure-ftpd splits a listing argument at
// blanks and expands *, ? and […]): each tool reaches exactly the folder it names.
for (const s of SERVERY) {
  describe(`mená doslovne na ${s.protokol} (${s.meno})`, () => {
    const domov = fs.mkdtempSync(path.join(os.tmpdir(), `tarvenida-mena-${s.meno}-`));
    const koren = path.join(s.domov, `nastroje-e2e-mena-${s.meno}-${process.pid}`);
    let app;

    before(async () => {
      fs.rmSync(koren, { recursive: true, force: true });
      zapis(path.join(koren, 'link_out', 'outside.txt'), 'von');
      zapis(path.join(koren, 'link_ou[t]', 'in.txt'), 'dnu');
      zapis(path.join(koren, 'a *', 'v.txt'), 'v');
      zapis(path.join(koren, 'a', 'ina.txt'), 'i');
      zapis(path.join(koren, 'b ..', 'b.txt'), 'b');
      zapis(path.join(koren, 'c[a]che', 'x.tmp'), 'x');
      zapis(path.join(koren, 'cache', 'nechaj.txt'), 'n');
      zapis(path.join(domov, 'nahraj', 'outside.txt'), 'nový');
      dajServeru(s, koren);
      app = await spustiAppku(domov);
      await ulozPravidlo(app, s, 'mena', s.heslo, { koren, cistitelne: ['c[a]che'], cistenie: true });
    });

    after(async () => {
      await app?.zastav();
      fs.rmSync(koren, { recursive: true, force: true });
      fs.rmSync(domov, { recursive: true, force: true });
    });

    test('ftp_zoznam vypíše presne ten priečinok', async () => {
      for (const [cesta, subor] of [
        ['link_ou[t]', 'in.txt'],
        ['a *', 'v.txt'],
        ['b ..', 'b.txt'],
        ['a', 'ina.txt'],
      ]) {
        const v = await app.nastroj('ftp_zoznam', { cesta });
        assert.ok(v.ok, v.text);
        const riadky = v.text.split('\n');
        assert.equal(riadky[0], `${koren}/${cesta} (1 položiek)`, v.text);
        assert.ok(riadky[1].startsWith(`f  ${subor}  `), v.text);
      }
    });

    test('ftp_nahraj do link_ou[t]/ hlási prepísanie, len keď cieľ existoval', async () => {
      const lokalna = path.join(domov, 'nahraj', 'outside.txt');
      let v = await app.nastroj('ftp_nahraj', { lokalna, vzdialena: 'link_ou[t]/outside.txt' });
      assert.ok(v.ok, v.text);
      assert.equal(JSON.parse(v.text).prepisane, false);
      v = await app.nastroj('ftp_nahraj', { lokalna, vzdialena: 'link_ou[t]/outside.txt' });
      assert.ok(v.ok, v.text);
      assert.equal(JSON.parse(v.text).prepisane, true);
      assert.equal(fs.readFileSync(path.join(koren, 'link_ou[t]', 'outside.txt'), 'utf8'), 'nový');
      assert.equal(fs.readFileSync(path.join(koren, 'link_out', 'outside.txt'), 'utf8'), 'von');
    });

    test('ftp_vycisti_cache vyčistí len priečinok s tým menom', async () => {
      const v = await app.nastroj('ftp_vycisti_cache', { cesta: 'c[a]che' });
      assert.ok(v.ok, v.text);
      const r = JSON.parse(v.text);
      assert.equal(r.zmazane_subory, 1, v.text);
      assert.deepEqual(fs.readdirSync(path.join(koren, 'c[a]che')), []);
      assert.equal(fs.readFileSync(path.join(koren, 'cache', 'nechaj.txt'), 'utf8'), 'n');
    });
  });
}
