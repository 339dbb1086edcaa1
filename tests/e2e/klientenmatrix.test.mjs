// One scripted session, run with each real client of matrix/klienten.mjs against the built server
// and its own tavik-lokal: connect and list, switch a bundle on and see the list change, the
// status of an app, a deploy of a copy of examples/laden with progress, one tool of each bundle,
// and a device login that the test confirms on tavik-lokal's page with the code the client
// showed. What a client cannot do is recorded as such (no progress token, every tool listed from
// the start), and the step checks what that client does get instead.
//
// Every server runs behind matrix/mitschnitt.mjs, so what a client really sent and got (the
// protocol version, a progress token, the list notice) is read from the wire, not from what the
// client says about itself. At the end a table says per client what it did;
// TAVIK_KLIENTEN_NEU=1 writes it into KLIENTEN.md.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { abgeschottet, lokalStarten, serverBinary, wurzel } from './helfer.mjs';
import { klienten } from './matrix/klienten.mjs';

const schluessel = 'e2e-matrix';
const begruendung = 'Der Benutzer will seine App im Netz sehen';
const mitschnitt = path.join(wurzel, 'tests/e2e/matrix/mitschnitt.mjs');
const ALLE = 30;
const BASIS = 6;

// One tool of each bundle besides the base, with arguments that work on the seeded app.
const jeBuendel = [
  ['compute', 'tavik_restart', { app: 'hallo', begruendung: 'Der Benutzer will einen Neustart' }],
  ['konto', 'tavik_resources', {}],
  ['lifecycle', 'tavik_releases', { app: 'hallo' }],
  ['network', 'tavik_public_name', { app: 'hallo' }],
  ['observability', 'tavik_logs', { app: 'hallo' }],
  ['storage', 'tavik_volume', { app: 'hallo' }],
];

const SCHRITTE = ['liste', 'bündel', 'status', 'deploy', 'je Bündel', 'anmeldung', 'abgelehnt'];
// Per client: the negotiated version and what each step did.
const tabelle = new Map();

// The messages of one wire record, as { r: 'ein' | 'aus', m }.
function gelesen(datei) {
  if (!fs.existsSync(datei)) return [];
  return fs
    .readFileSync(datei, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((z) => JSON.parse(z))
    .map(({ r, z }) => ({ r, m: JSON.parse(z) }));
}

// The protocol versions the sessions of a record settled on: the answer to `initialize` (after
// the version asked for, when that differs), or the version a modern request carries.
function versionen(datei) {
  const zeilen = gelesen(datei);
  const gefunden = new Set();
  const inits = new Map();
  for (const { r, m } of zeilen) {
    if (r === 'ein' && m.method === 'initialize') inits.set(m.id, m.params.protocolVersion);
    if (r === 'aus' && inits.has(m.id) && m.result) {
      const gefragt = inits.get(m.id);
      const v = m.result.protocolVersion;
      gefunden.add(gefragt === v ? v : `${gefragt} → ${v}`);
    }
    const modern = m.params?._meta?.['io.modelcontextprotocol/protocolVersion'];
    if (r === 'ein' && modern && m.method !== 'server/discover') {
      gefunden.add(`${modern} (zustandslos)`);
    }
  }
  return [...gefunden];
}

// The requests of a record that the server refused, as "method code": what a client asked for
// that this server does not do.
function absagen(datei) {
  const methoden = new Map();
  const gefunden = new Set();
  for (const { r, m } of gelesen(datei)) {
    if (r === 'ein' && m.method && m.id !== undefined) methoden.set(m.id, m.method);
    if (r === 'aus' && m.error && methoden.has(m.id)) {
      gefunden.add(`${methoden.get(m.id)} ${m.error.code}`);
    }
  }
  return [...gefunden];
}

const codeAus = (t) => /gib (\S+) ein und danach die Nummer (\d{4})/.exec(t ?? '');
const warte = (ms) => new Promise((r) => setTimeout(r, ms));

// Confirms a login on tavik-lokal's page, as its form does.
async function bestaetigen(lokal, [, code, nummer]) {
  const r = await fetch(`${lokal.adresse}/verbinden`, {
    method: 'POST',
    body: new URLSearchParams({ code, nummer, entscheidung: 'erlauben', recht: 'lesen' }),
  });
  assert.equal(r.status, 200, await r.text());
}

// Runs one step as a subtest and notes its outcome: what the step returns (how far the client
// went), or FEHLER.
async function schritt(t, zeile, name, fn, optionen = {}) {
  await t.test(name, optionen, async () => {
    try {
      const ergebnis = await fn();
      zeile[name] = ergebnis ?? 'ja';
    } catch (e) {
      zeile[name] = optionen.todo ? 'todo' : 'FEHLER';
      throw e;
    }
  });
}

async function sitzung(t, klient) {
  const zeile = tabelle.get(klient.name);
  const lokal = await lokalStarten([
    '--schluessel', schluessel,
    '--app', path.join(wurzel, 'examples/hallo'),
    '--takt', '1s',
    '--paket', 'team',
  ]);
  // Cleaned up in reverse: the client (which may still run commands in the folder), the folder,
  // then the control plane.
  const aufraeumen = [() => lokal.beenden()];
  t.after(async () => {
    for (const f of aufraeumen.reverse()) await f();
  });
  // A client that keeps no session, or cannot list again, sees every tool only with `alle`.
  const alle = klient.art === 'prozess' || !klient.folgtListe;
  const umgebung = await abgeschottet({
    TAVIK_API: lokal.adresse,
    TAVIK_TOKEN: schluessel,
    ...(alle ? { TAVIK_WERKZEUGE: 'alle' } : {}),
  });
  aufraeumen.push(umgebung.aufraeumen);
  const protokoll = path.join(umgebung.heim, 'mitschnitt.jsonl');
  umgebung.env.TAVIK_MITSCHNITT = protokoll;
  const server = {
    command: process.execPath,
    args: [mitschnitt, path.resolve(serverBinary())],
    env: umgebung.env,
    cwd: umgebung.heim,
  };

  const s = await klient.verbinden(server);
  aufraeumen.push(() => s.schliessen());
  let zustandslos = false;
  // Every tool is listed from the start: with `alle`, or to a stateless client that holds no
  // subscription to the list and so could never learn of an activation.
  let voll = alle;
  let sichtbar;

  await schritt(t, zeile, 'liste', async () => {
    const namen = await s.liste();
    zeile.version = versionen(protokoll).join(', ');
    zustandslos = zeile.version.includes('zustandslos');
    const abonniert = gelesen(protokoll).some(
      ({ r, m }) =>
        r === 'ein' &&
        m.method === 'subscriptions/listen' &&
        m.params?.notifications?.toolsListChanged === true,
    );
    if (zustandslos && !abonniert) voll = true;
    sichtbar = namen.length;
    assert.equal(namen.length, voll ? ALLE : BASIS, namen.join(', '));
    assert.ok(namen.includes('tavik_deploy'));
    return `${namen.length}`;
  });

  await schritt(t, zeile, 'bündel', async () => {
    if (alle) return 'alle (TAVIK_WERKZEUGE)';
    if (voll) return 'alle (zustandslos, ohne Abonnement)';
    const an = await s.rufe('tavik_activate_skill', { name: 'observability' });
    assert.ok(!an.fehler, an.text);
    assert.match(an.text, /^Bündel observability ist aktiv: tavik_fix, tavik_logs\./);
    const namen = await s.liste();
    assert.equal(namen.length, BASIS + 2, namen.join(', '));
    assert.ok(namen.includes('tavik_logs'));
    const notiz = gelesen(protokoll).filter(
      ({ r, m }) => r === 'aus' && m.method === 'notifications/tools/list_changed',
    ).length;
    assert.equal(notiz, 1);
    // Whether the client itself heard the notice, where it lets one ask.
    if (!s.listeMeldungen) return 'ja, neu gelistet';
    for (let i = 0; i < 50 && s.listeMeldungen() === 0; i++) await warte(20);
    assert.equal(s.listeMeldungen(), 1);
    return 'ja, Meldung gehört';
  });

  await schritt(t, zeile, 'status', async () => {
    const r = await s.rufe('tavik_status', { app: 'hallo' });
    assert.ok(!r.fehler, r.text);
    assert.match(r.text, /^hallo: läuft/);
  });

  await schritt(t, zeile, 'deploy', async () => {
    const projekt = path.join(umgebung.heim, 'laden');
    fs.cpSync(path.join(wurzel, 'examples/laden'), projekt, { recursive: true });
    const meldungen = [];
    const r = await s.rufe(
      'tavik_deploy',
      { pfad: projekt, begruendung },
      klient.fortschritt ? { fortschritt: (m) => meldungen.push(m) } : {},
    );
    assert.ok(!r.fehler, r.text);
    const ruf = gelesen(protokoll).find(
      ({ r: richtung, m }) => richtung === 'ein' && m.params?.name === 'tavik_deploy',
    );
    const marke = ruf.m.params._meta?.progressToken;
    if (marke === undefined) {
      assert.match(r.text, /Release r1 von "laden" ist angenommen und wird gebaut\./);
      return 'ohne Fortschritt (keine Marke)';
    }
    const phasen = gelesen(protokoll)
      .filter(({ r: x, m }) => x === 'aus' && m.method === 'notifications/progress')
      .filter(({ m }) => m.params.progressToken === marke)
      .map(({ m }) => m.params.message);
    assert.equal(phasen.at(-1), '6/6 läuft');
    assert.match(r.text, /Release r1 von "laden" läuft\./);
    if (!klient.fortschritt) return 'Marke, Phasen nicht gezeigt';
    assert.ok(meldungen.length > 0, 'der Client gab keine Meldung weiter');
    assert.equal(meldungen[0], phasen[0]);
    // How many reach the client varies with timing (see KLIENTEN.md), so the table says only that
    // they do.
    return 'ja, Phasen als Fortschritt';
  });

  await schritt(t, zeile, 'je Bündel', async () => {
    for (const [buendel, werkzeug, args] of jeBuendel) {
      if (!voll) {
        const an = await s.rufe('tavik_activate_skill', { name: buendel });
        assert.ok(!an.fehler, an.text);
      }
      const r = await s.rufe(werkzeug, args);
      assert.ok(!r.fehler, `${werkzeug}: ${r.text}`);
    }
    return `${jeBuendel.length}`;
  });

  const anmeldeProtokoll = path.join(umgebung.heim, 'anmeldung.jsonl');
  await schritt(
    t,
    zeile,
    'anmeldung',
    () => anmeldung(klient, lokal, anmeldeProtokoll),
  );
  const abgelehnt = new Set([...absagen(protokoll), ...absagen(anmeldeProtokoll)]);
  zeile.abgelehnt = [...abgelehnt].join(', ') || '—';
}

// A device login without a key: the client shows the code, either as progress while the call
// waits or in the call's answer, which asks for the call again after the confirmation.
async function anmeldung(klient, lokal, protokoll) {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse, TAVIK_MITSCHNITT: protokoll });
  try {
    const projekt = path.join(umgebung.heim, 'projekt');
    fs.mkdirSync(projekt);
    fs.writeFileSync(path.join(projekt, 'tavik.json'), JSON.stringify({ app: 'hallo' }));
    const s = await klient.verbinden({
      command: process.execPath,
      args: [mitschnitt, path.resolve(serverBinary())],
      env: umgebung.env,
      cwd: umgebung.heim,
    });
    try {
      const meldungen = [];
      let antwort;
      const hoeren = klient.fortschritt ? { fortschritt: (m) => meldungen.push(m) } : {};
      const ruf = s
        .rufe('tavik_config', { pfad: projekt }, hoeren)
        .then(
          (r) => (antwort = r),
          (e) => (antwort = { fehler: e }),
        );
      let code;
      for (let i = 0; i < 300 && !code && !antwort; i++) {
        code = meldungen.map(codeAus).find(Boolean);
        if (!code) await warte(50);
      }
      if (code) {
        await bestaetigen(lokal, code);
        const r = await ruf;
        if (r.fehler instanceof Error) throw r.fehler;
        assert.ok(!r.fehler, r.text);
        assert.match(r.text, /^Verbunden: Konto «lokal»/);
        return 'ja, Code als Fortschritt';
      }
      await ruf;
      if (antwort.fehler instanceof Error) throw antwort.fehler;
      code = codeAus(antwort.text);
      assert.ok(code, `kein Code zu sehen: ${antwort.text}`);
      assert.match(antwort.text, /Bestätige im Browser, dann ruf das Werkzeug erneut auf\.$/);
      await bestaetigen(lokal, code);
      const r = await s.rufe('tavik_config', { pfad: projekt });
      assert.ok(!r.fehler, r.text);
      assert.match(r.text, /^Verbunden: Konto «lokal»/);
      return 'ja, Code in der Antwort, zweiter Aufruf';
    } finally {
      await s.schliessen();
    }
  } finally {
    await umgebung.aufraeumen();
  }
}

const nodeHauptversion = Number(process.versions.node.split('.')[0]);

test('client matrix', { concurrency: 3 }, async (t) => {
  for (const klient of klienten) tabelle.set(klient.name, { version: '' });
  // The command-line clients take longest, so they start first and the rest fill in beside them.
  const reihe = [
    ...klienten.filter((k) => k.befehlszeile),
    ...klienten.filter((k) => !k.befehlszeile),
  ];
  await Promise.all(
    reihe.map((klient) =>
      t.test(klient.name, { skip: nodeHauptversion < 20 && 'braucht Node 20' }, (st) =>
        sitzung(st, klient),
      ),
    ),
  );
});

after(() => {
  const kopf = ['Client', 'Protokoll', ...SCHRITTE];
  const zeilen = [...tabelle].map(([name, z]) => [
    name,
    z.version,
    ...SCHRITTE.map((s) => z[s] ?? '—'),
  ]);
  const md = [kopf, kopf.map(() => '---'), ...zeilen].map((z) => `| ${z.join(' | ')} |`).join('\n');
  console.log(`\n${md}\n`);
  if (process.env.TAVIK_KLIENTEN_NEU === '1') {
    const datei = path.join(wurzel, 'tests/e2e/KLIENTEN.md');
    const alt = fs.existsSync(datei) ? fs.readFileSync(datei, 'utf8') : '';
    const marke = '<!-- Tabelle -->';
    const vorne = alt.includes(marke) ? alt.slice(0, alt.indexOf(marke)) : '';
    fs.writeFileSync(datei, `${vorne}${marke}\n${md}\n`);
  }
});
