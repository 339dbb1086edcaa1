// The deploy as an agent sees it: the official MCP client drives the built server against a real
// tavik-lokal, on copies of the example projects. With a progress token the release phases arrive
// as progress notifications, rising and each once; without one the answer points to tavik_status.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ProgressNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import { lokalStarten, serverBinary, wurzel } from './helfer.mjs';

const schluessel = 'e2e-deploy-schluessel';
const begruendung = 'Der Benutzer will seine App im Netz sehen';
// Following may take ten minutes; the client must wait longer than that.
const lange = { timeout: 700_000 };
let lokal;
let client;
let diagnose = '';
let arbeit;
// Progress notifications as they arrive, and what a test wants done on each.
let fortschritt = [];
let beiFortschritt = () => {};

before(async () => {
  arbeit = fs.mkdtempSync(path.join(os.tmpdir(), 'tavik-e2e-deploy-'));
  lokal = await lokalStarten(['--schluessel', schluessel, '--takt', '0', '--paket', 'team']);
  const transport = new StdioClientTransport({
    command: serverBinary(),
    env: { ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: schluessel },
    stderr: 'pipe',
  });
  transport.stderr?.on('data', (d) => (diagnose += d));
  client = new Client({ name: 'e2e-deploy', version: '1.0.0' });
  await client.connect(transport);
  // The client's own progress handling runs a notification after the answer that follows it in
  // the same read and then no longer knows its token, so the last phase before the answer would
  // be lost to the test; the notifications are taken here as they arrive instead.
  client.setNotificationHandler(ProgressNotificationSchema, (n) => {
    fortschritt.push(n.params);
    beiFortschritt(n.params);
  });
});

after(async () => {
  await client?.close();
  await lokal?.beenden();
  if (arbeit) fs.rmSync(arbeit, { recursive: true, force: true });
});

const text = (r) => r.content.map((c) => c.text).join('\n');
const pause = (ms) => new Promise((weiter) => setTimeout(weiter, ms));

// A copy of an example project, or an empty folder, under the test's work folder.
function kopie(beispiel, name = beispiel) {
  const ziel = path.join(arbeit, name);
  if (beispiel) fs.cpSync(path.join(wurzel, 'examples', beispiel), ziel, { recursive: true });
  else fs.mkdirSync(ziel, { recursive: true });
  return ziel;
}

async function steuern(methode, pfad, rumpf) {
  const antwort = await fetch(lokal.adresse + pfad, {
    method: methode,
    headers: { 'content-type': 'application/json' },
    body: rumpf === undefined ? undefined : JSON.stringify(rumpf),
  });
  assert.ok(antwort.ok, `${methode} ${pfad}: ${antwort.status}`);
  return antwort.json();
}

// `mitFortschritt` asks for progress notifications (a progress token is sent).
function deploy(args, { mitFortschritt = false, ...optionen } = {}) {
  fortschritt = [];
  if (mitFortschritt) optionen.onprogress = () => {};
  return client.callTool(
    { name: 'tavik_deploy', arguments: { begruendung, ...args } },
    undefined,
    { ...lange, ...optionen },
  );
}

async function releasesVon(slug) {
  const { apps } = await steuern('GET', '/_lokal/zustand');
  return apps.find((a) => a.slug === slug)?.releases ?? [];
}

test('hallo with a progress token: every phase once, rising, then the address', async () => {
  await steuern('POST', '/_lokal/takt', { ms: 3000 });
  const hallo = kopie('hallo');
  const r = await deploy({ pfad: hallo }, { mitFortschritt: true });
  await steuern('POST', '/_lokal/takt', { ms: 0 });
  assert.ok(!r.isError, text(r));
  assert.deepEqual(
    fortschritt.map((p) => [p.progress, p.total, p.message]),
    [
      [1, 6, '1/6 Bündel angenommen, Abbild wird gebaut'],
      [2, 6, '2/6 Abbild gebaut'],
      [3, 6, '3/6 Migration'],
      [4, 6, '4/6 Probelauf'],
      [5, 6, '5/6 umgeschaltet, Prozesse werden bereit — web: startet (Release r1)'],
      [6, 6, '6/6 läuft'],
    ],
  );
  assert.match(text(r), /^tavik\.json wurde ins Projekt geschrieben und hält Kennung und Name/);
  assert.match(text(r), /\nRelease r1 von "hallo" läuft\.\nAdresse: https:\/\/hallo-[0-9a-f]{6}\.\S+\n$/);

  const datei = fs.readFileSync(path.join(hallo, 'tavik.json'), 'utf8');
  const projekt = JSON.parse(datei);
  assert.equal(projekt.app, 'hallo');
  assert.match(projekt.id, /^[0-9a-f-]{36}$/);
  assert.deepEqual(projekt.processes, { web: { health: '/gesund', port: 8080 } });

  // Without a token: no following, a pointer to tavik_status, and the file stays as it is.
  const zweiter = await deploy({ pfad: hallo });
  assert.ok(!zweiter.isError, text(zweiter));
  assert.match(text(zweiter), /^Release r2 von "hallo" ist angenommen und wird gebaut\.\n/);
  assert.match(text(zweiter), /\nFrag mit `tavik_status` nach, wie es weitergeht\.$/);
  assert.equal(fs.readFileSync(path.join(hallo, 'tavik.json'), 'utf8'), datei);
});

test('laden with a progress token: live at the first look', async () => {
  const laden = kopie('laden');
  const r = await deploy({ pfad: laden }, { mitFortschritt: true });
  assert.ok(!r.isError, text(r));
  assert.deepEqual(fortschritt.map((p) => p.progress), [6]);
  assert.match(text(r), /Deine App sieht aus wie: api-mit-workern-und-cron\./);
  assert.match(text(r), /\nRelease r1 von "laden" läuft\.\nAdresse: https:\/\/laden-/);
  const projekt = JSON.parse(fs.readFileSync(path.join(laden, 'tavik.json'), 'utf8'));
  assert.equal(projekt.app, 'laden');
  assert.ok(projekt.id);
  assert.equal(projekt.processes.db.volume_size, '1Gi');
});

test('a compose file without tavik.json: the proposal, then its take-over', async () => {
  const ordner = kopie('hallo', 'mit-compose');
  fs.rmSync(path.join(ordner, 'tavik.json'));
  fs.writeFileSync(
    path.join(ordner, 'compose.yml'),
    'services:\n  web:\n    build: .\n    ports: ["8080:8080"]\n    environment:\n      GEHEIM: pst\n',
  );
  const vorschlag = await deploy({ pfad: ordner });
  assert.ok(!vorschlag.isError, text(vorschlag));
  assert.match(text(vorschlag), /^TVK_COMPOSE_IMPORT_PENDING — compose\.yml gefunden, keine tavik\.json\./);
  assert.doesNotMatch(text(vorschlag), /pst/);
  assert.ok(!fs.existsSync(path.join(ordner, 'tavik.json')));

  const r = await deploy({ pfad: ordner, uebernehmen: true, app: 'mit-compose' });
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /^tavik\.json wurde ins Projekt geschrieben — ab jetzt gilt sie/);
  assert.match(text(r), /\nRelease r1 von "mit-compose" ist angenommen und wird gebaut\.\n/);
  assert.equal(JSON.parse(fs.readFileSync(path.join(ordner, 'tavik.json'), 'utf8')).app, 'mit-compose');
});

test('a tavik.json linked out of the folder is neither sent nor changed', async () => {
  // Stands for the user's stored connections, which a link once sent to the platform and then
  // overwrote with the app's name and id.
  const geheim = path.join(arbeit, 'verbindungen.json');
  const inhalt = '{"tavik.example#/p": {"access_token": "geheimer-zugang"}}';
  fs.writeFileSync(geheim, inhalt);
  const ordner = kopie('hallo', 'verlinkt');
  fs.rmSync(path.join(ordner, 'tavik.json'));
  fs.symlinkSync(geheim, path.join(ordner, 'tavik.json'));
  await steuern('DELETE', '/_lokal/anfragen');
  const r = await deploy({ pfad: ordner, app: 'verlinkt' });
  assert.ok(r.isError);
  assert.match(text(r), /tavik\.json ist ein symbolischer Link, keine gewöhnliche Datei — Tavik folgt ihm nicht/);
  assert.equal(fs.readFileSync(geheim, 'utf8'), inhalt);
  assert.deepEqual(await releasesVon('verlinkt'), []);

  // A dangling link and a compose proposal taken over: nothing is written where the link points.
  const leer = kopie('hallo', 'ins-leere');
  fs.rmSync(path.join(leer, 'tavik.json'));
  fs.writeFileSync(path.join(leer, 'compose.yml'), 'services:\n  web:\n    build: .\n');
  const ziel = path.join(arbeit, 'draussen.json');
  fs.symlinkSync(ziel, path.join(leer, 'tavik.json'));
  const u = await deploy({ pfad: leer, app: 'ins-leere', uebernehmen: true });
  assert.ok(u.isError);
  assert.match(text(u), /ist ein symbolischer Link/);
  assert.ok(!fs.existsSync(ziel));
});

test('no name and no tavik.json: a name is proposed, nothing is created', async () => {
  const ordner = kopie('hallo', 'Mein Shop');
  fs.rmSync(path.join(ordner, 'tavik.json'));
  fs.rmSync(path.join(ordner, 'package.json'));
  const r = await deploy({ pfad: ordner });
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /^TVK_APP_NAME_PENDING — /);
  assert.match(text(r), /\nVorschlag: mein-shop\n/);
  assert.deepEqual(await releasesVon('mein-shop'), []);
});

test('an app of that name the project does not claim: the question, then ersetzen', async () => {
  const ordner = kopie('hallo', 'andere-hallo');
  const frage = await deploy({ pfad: ordner });
  assert.ok(!frage.isError, text(frage));
  assert.match(text(frage), /^TVK_APP_EXISTS — in deinem Konto gibt es schon eine App «hallo»/);
  assert.match(text(frage), /\n {2}hallo · angelegt am \d\d\.\d\d\.\d{4} · zuletzt: läuft/);
  assert.equal(JSON.parse(fs.readFileSync(path.join(ordner, 'tavik.json'), 'utf8')).id, undefined);

  const r = await deploy({ pfad: ordner, ersetzen: true });
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /^tavik\.json wurde ins Projekt geschrieben und hält Kennung/);
  assert.ok(JSON.parse(fs.readFileSync(path.join(ordner, 'tavik.json'), 'utf8')).id);
});

test('a ready-made image: released without bundle request or upload', async () => {
  const ordner = kopie(null, 'abbild');
  fs.writeFileSync(
    path.join(ordner, 'tavik.json'),
    JSON.stringify({ app: 'abbild', processes: { web: { image: 'nginx:1.27', port: 80, path: '/' } } }),
  );
  await steuern('DELETE', '/_lokal/anfragen');
  const r = await deploy({ pfad: ordner }, { mitFortschritt: true });
  assert.ok(!r.isError, text(r));
  assert.deepEqual(fortschritt, []);
  assert.match(text(r), /\nEs wurde NICHTS gebaut und nichts hochgeladen: deine tavik\.json nennt ein fertiges Abbild\.\n/);
  const { anfragen } = await steuern('GET', '/_lokal/anfragen');
  assert.ok(anfragen.length > 0);
  for (const a of anfragen) {
    assert.ok(!a.pfad.endsWith('/bundles'), a.pfad);
    assert.notEqual(a.ziel, 'objektspeicher');
  }
});

test('cancelled while following: the server answers the next ping at once', async () => {
  await steuern('POST', '/_lokal/takt', { ms: 60_000 });
  const hallo = kopie('hallo', 'abbrechen');
  const abbruch = new AbortController();
  beiFortschritt = () => abbruch.abort('genug gesehen');
  const laufend = deploy({ pfad: hallo, app: 'abbrechen' }, { mitFortschritt: true, signal: abbruch.signal });
  await assert.rejects(laufend);
  beiFortschritt = () => {};
  const start = Date.now();
  assert.deepEqual(await client.ping(), {});
  assert.ok(Date.now() - start < 3000, `ping nach ${Date.now() - start} ms`);
  await steuern('POST', '/_lokal/takt', { ms: 0 });
  assert.match(diagnose, /tavik-mcp: tavik_deploy: abgebrochen\n/);
});

test('cancelled while the upload is held up: no answer and no release', async () => {
  const hallo = kopie('hallo', 'haengt');
  await steuern('POST', '/_lokal/stoerung', { art: 'verzoegerung', ms: 1500, ziel: 'objektspeicher', methode: 'PUT' });
  diagnose = '';
  const abbruch = new AbortController();
  const laufend = deploy({ pfad: hallo, app: 'haengt' }, { signal: abbruch.signal });
  const start = Date.now();
  setTimeout(() => abbruch.abort('zu langsam'), 500);
  await assert.rejects(laufend, (e) => {
    assert.match(String(e), /zu langsam/);
    return true;
  });
  // The upload in flight ends first; the call reports its end once it has.
  while (!/tavik-mcp: tavik_deploy: abgebrochen\n/.test(diagnose)) await pause(20);
  assert.ok(Date.now() - start >= 1400, `Ende nach ${Date.now() - start} ms`);
  assert.deepEqual(await releasesVon('haengt'), []);
});

// A release that stays in its first phase for `ms` milliseconds of wall time; the app `slug` is
// created first by a deploy without following.
async function langerBau(slug, ms) {
  const ordner = kopie('hallo', slug);
  const erster = await deploy({ pfad: ordner, app: slug });
  assert.ok(!erster.isError, text(erster));
  await steuern('POST', '/_lokal/fehlschlag', { app: slug, haengen: true, phase: 'building', ms });
  return ordner;
}

test('pings while following are answered at once, a flood of them loses nothing', async () => {
  const ordner = await langerBau('pingen', 4000);
  const anzahl = 5000;
  let gepingt;
  const fertig = new Promise((gesehen) => (gepingt = gesehen));
  beiFortschritt = async (p) => {
    if (p.progress !== 1) return;
    beiFortschritt = () => {};
    const start = performance.now();
    await client.ping();
    const dauer = performance.now() - start;
    const flut = await Promise.all(Array.from({ length: anzahl }, () => client.ping()));
    gepingt({ dauer, flut, ende: performance.now() });
  };
  const r = await deploy({ pfad: ordner, app: 'pingen' }, { mitFortschritt: true });
  const antwortZeit = performance.now();
  const { dauer, flut, ende } = await fertig;
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /\nRelease r2 von "pingen" läuft\.\nAdresse: /);
  assert.ok(dauer < 100, `ping nach ${dauer} ms`);
  assert.equal(flut.length, anzahl);
  assert.ok(flut.every((a) => Object.keys(a).length === 0));
  assert.ok(ende < antwortZeit, 'die Flut wartete auf den Deploy');
  assert.deepEqual(fortschritt.map((p) => p.progress), [1, 6]);
});

test("a phase longer than the client's time-out: its repeats keep the call alive", async () => {
  const ordner = await langerBau('lange', 8000);
  // A client of its own: the progress handler must stay the SDK's, which resets the time-out.
  const transport = new StdioClientTransport({
    command: serverBinary(),
    env: { ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: schluessel, TAVIK_TAKT: '1s' },
    stderr: 'pipe',
  });
  const eigener = new Client({ name: 'e2e-takt', version: '1.0.0' });
  await eigener.connect(transport);
  try {
    const gesehen = [];
    const start = performance.now();
    const r = await eigener.callTool(
      { name: 'tavik_deploy', arguments: { begruendung, pfad: ordner, app: 'lange' } },
      undefined,
      { timeout: 3000, resetTimeoutOnProgress: true, onprogress: (p) => gesehen.push(p) },
    );
    assert.ok(performance.now() - start > 8000);
    assert.ok(!r.isError, text(r));
    assert.match(text(r), /\nRelease r2 von "lange" läuft\.\nAdresse: /);
    const bau = '1/6 Bündel angenommen, Abbild wird gebaut';
    assert.deepEqual(gesehen[0], { progress: 1, total: 6, message: bau });
    // Every second the phase again, rising from 1.1 and staying below the next phase's 2.
    const wieder = gesehen.slice(1).filter((p) => p.progress < 2);
    assert.ok(wieder.length >= 6, JSON.stringify(gesehen));
    assert.deepEqual(wieder.slice(0, 3).map((p) => p.progress), [1.1, 1.2, 1.3]);
    wieder.forEach((p, i) => {
      assert.ok(p.progress > (i === 0 ? 1 : wieder[i - 1].progress), JSON.stringify(wieder));
      assert.equal(p.total, 6);
      assert.match(p.message, new RegExp(`^${bau} — seit \\d+ s$`));
    });
  } finally {
    await eigener.close();
  }
});

// As a real image build lasts: three minutes in one phase, against the SDK's own time-out of 60 s
// and the server's own heartbeat.
test('a three-minute build phase does not time out a client that resets on progress', async () => {
  const ordner = await langerBau('drei-minuten', 180000);
  const transport = new StdioClientTransport({
    command: serverBinary(),
    env: { ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: schluessel },
    stderr: 'pipe',
  });
  const eigener = new Client({ name: 'e2e-drei-minuten', version: '1.0.0' });
  await eigener.connect(transport);
  try {
    const start = performance.now();
    const r = await eigener.callTool(
      { name: 'tavik_deploy', arguments: { begruendung, pfad: ordner, app: 'drei-minuten' } },
      undefined,
      { resetTimeoutOnProgress: true, onprogress: () => {} },
    );
    assert.ok(performance.now() - start > 180000);
    assert.ok(!r.isError, text(r));
    assert.match(text(r), /\nRelease r2 von "drei-minuten" läuft\.\nAdresse: /);
  } finally {
    await eigener.close();
  }
});
