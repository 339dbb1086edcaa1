// Looking back, diagnosing, undoing and deleting, as an agent does it against the local control
// plane: the release history with its diff and a rollback, logs filtered by time and text, the
// diagnosis of a failed release, and a deletion previewed, confirmed, taken back and run out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { lokalStarten, serverBinary } from './helfer.mjs';

const schluessel = 'e2e-verlauf';
const grund = 'Der Nutzer hat darum gebeten';
let lokal;
let client;

// A request to the local control plane: the API with the key, /_lokal/ without.
async function lokalRuf(methode, pfad, rumpf) {
  const kopf = { 'Content-Type': 'application/json' };
  if (!pfad.startsWith('/_lokal/')) {
    kopf.Authorization = `Bearer ${schluessel}`;
    kopf['X-Tavik-Reason'] = encodeURIComponent('Aufbau des Tests');
  }
  const antwort = await fetch(lokal.adresse + pfad, {
    method: methode,
    headers: kopf,
    body: rumpf === undefined ? undefined : JSON.stringify(rumpf),
  });
  const text = await antwort.text();
  assert.ok(antwort.status < 300, `${methode} ${pfad}: ${antwort.status} ${text}`);
  return JSON.parse(text);
}

// An image-only release needs no upload; with the clock's step at 0 it is live at once.
const release = (app, image) =>
  lokalRuf('POST', `/v1/apps/${app}/releases`, { project_config: { app, image } });

const text = (r) => r.content.map((c) => c.text).join('\n');

async function rufe(name, args) {
  return client.callTool({ name, arguments: args });
}

async function gut(name, args) {
  const r = await rufe(name, args);
  assert.ok(!r.isError, `${name}: ${text(r)}`);
  return text(r);
}

before(async () => {
  lokal = await lokalStarten(['--schluessel', schluessel, '--takt', '0', '--frist-tage', '7']);
  const transport = new StdioClientTransport({
    command: serverBinary(),
    env: { ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: schluessel, TZ: 'UTC' },
    stderr: 'ignore',
  });
  client = new Client({ name: 'e2e-verlauf', version: '1.0.0' });
  await client.connect(transport);
  for (const name of ['lifecycle', 'observability']) {
    await gut('tavik_activate_skill', { name });
  }
  await lokalRuf('POST', '/v1/apps', { slug: 'verlauf', expect_new: true });
  for (const image of ['nginx:1.25', 'nginx:1.26', 'nginx:1.27']) await release('verlauf', image);
});

after(async () => {
  await client?.close();
  await lokal?.beenden();
});

test('both bundles are whole: every tool answers, none is a placeholder', async () => {
  const { tools } = await client.listTools();
  const namen = tools.map((t) => t.name);
  for (const name of ['tavik_apps', 'tavik_releases', 'tavik_release_diff', 'tavik_rollback',
    'tavik_delete_app', 'tavik_fix', 'tavik_logs']) {
    assert.ok(namen.includes(name), name);
    const r = await rufe(name, { app: 'verlauf', begruendung: grund, seq: 99 });
    assert.doesNotMatch(text(r), /noch nicht verfügbar/, name);
  }
});

test('history, diff and a rollback the status then shows', async () => {
  assert.match(
    await gut('tavik_releases', { app: 'verlauf' }),
    /^3 — active \(aktiv\) · \S+Z · Schlüssel\n2 — superseded \(zurück möglich\) · .*\n1 — superseded \(zurück möglich\) · .*\n\n`tavik_rollback` ohne Nummer/,
  );
  assert.equal(await gut('tavik_release_diff', { app: 'verlauf' }),
    '2 → 3\n\nimage: nginx:1.26 → nginx:1.27\n');
  assert.equal(await gut('tavik_release_diff', { app: 'verlauf', seq: 2 }),
    '1 → 2\n\nimage: nginx:1.25 → nginx:1.26\n');
  assert.match(await gut('tavik_release_diff', { app: 'verlauf', seq: 1 }), /^Vor r1 gibt es kein Release/);

  const ohne = await rufe('tavik_rollback', { app: 'verlauf' });
  assert.ok(ohne.isError);
  assert.match(text(ohne), /^Gib in `begruendung`/);
  assert.equal(await gut('tavik_rollback', { app: 'verlauf', begruendung: grund }),
    'verlauf wird auf den vorherigen Stand zurückgestellt. Frag mit `tavik_status` nach.');
  assert.match(await gut('tavik_releases', { app: 'verlauf' }), /\n2 — active \(aktiv\)/);
  assert.match(await gut('tavik_status', { app: 'verlauf' }), /^verlauf: .* \(Release active\)/);

  const fehlt = await rufe('tavik_rollback', { app: 'verlauf', seq: 99, begruendung: grund });
  assert.ok(fehlt.isError);
  assert.match(text(fehlt), /Release r99 gibt es für «verlauf» nicht\. \(TVK_RELEASE_NOT_FOUND, Vorgang L-\d+\)\n→ /);
  const schon = await rufe('tavik_rollback', { app: 'verlauf', seq: 2, begruendung: grund });
  assert.match(text(schon), /\(TVK_RELEASE_INVALID_ROLLBACK_TARGET, Vorgang/);
  await gut('tavik_rollback', { app: 'verlauf', seq: 3, begruendung: grund });
});

test('logs since a time and by search text, oldest first', async () => {
  const zeilen = { app: 'verlauf', anzahl: 2, process: 'worker', replica: 'worker-7', text: 'Auftrag 17 FERTIG' };
  await lokalRuf('POST', '/_lokal/log', { ...zeilen, abstand: '2h' });
  await lokalRuf('POST', '/_lokal/log', { ...zeilen, abstand: '1m' });
  await lokalRuf('POST', '/_lokal/log', { app: 'verlauf', process: 'worker', text: 'etwas anderes' });
  const log = await gut('tavik_logs', { app: 'verlauf', prozess: 'worker', suche: 'fertig', seit: '30m' });
  assert.match(log, /^(\d\d:\d\d:\d\d worker\/worker-7 \| Auftrag 17 FERTIG\n){3}$/);
  assert.equal(await gut('tavik_logs', { app: 'verlauf', prozess: 'worker', suche: 'fertig', praefix: false }),
    'Auftrag 17 FERTIG\n'.repeat(4));

  await lokalRuf('POST', '/_lokal/log', { app: 'verlauf', process: 'bunt', text: '\u001b[31mrot\u0000!' });
  // The agent reads the app's words with the escape and the NUL written out, not acted upon.
  assert.equal(await gut('tavik_logs', { app: 'verlauf', prozess: 'bunt', praefix: false }), '\\x1b[31mrot\\x00!\n');

  const anfragen = await lokalRuf('GET', '/_lokal/anfragen');
  assert.equal(anfragen.anfragen.at(-1).pfad, '/v1/apps/verlauf/logs');
  const feind = await rufe('tavik_logs', { app: '../x', prozess: '&q=' });
  assert.ok(feind.isError);
  assert.match(text(feind), /\(TVK_APP_NOT_FOUND, Vorgang/);
  const gesehen = (await lokalRuf('GET', '/_lokal/anfragen')).anfragen.at(-1);
  assert.equal(gesehen.pfad, '/v1/apps/..%2Fx/logs');

  // An answer with far more lines than asked for shows the newest asked for and counts the rest;
  // one cut off mid-JSON is unreadable.
  const pfad = '/v1/apps/verlauf/logs';
  await lokalRuf('POST', '/_lokal/stoerung', { art: 'gross', bytes: 5000000, laenge: 200, pfad });
  const gross = await gut('tavik_logs', { app: 'verlauf' });
  assert.equal(gross.split('\n').length, 42);
  assert.match(gross, /^\d\d:\d\d:\d\d web\/web-0 \| Zeile 000040 x+\n/);
  assert.match(gross, /\n\n… \d{5} weitere Zeilen\. Grenz sie ein/);
  await lokalRuf('POST', '/_lokal/stoerung', { art: 'gross', bytes: 5000000, kaputt: true, pfad });
  const kaputt = await rufe('tavik_logs', { app: 'verlauf' });
  assert.ok(kaputt.isError);
  assert.equal(text(kaputt), 'die Antwort von Tavik ist nicht lesbar: unexpected end of JSON input');

  const zukunft = await gut('tavik_logs', { app: 'verlauf', seit: '2199-01-01T02:00:00+02:00' });
  assert.match(zukunft, /^Keine Protokollzeilen für diese App\. r3 ist aktiv/);
  const unsinn = await rufe('tavik_logs', { app: 'verlauf', seit: '1h-30m' });
  assert.ok(unsinn.isError);
  assert.match(text(unsinn), /"1h-30m" ist keins von beidem$/);
});

test('the diagnosis and the empty log of a failed release', async () => {
  await lokalRuf('POST', '/_lokal/fehlschlag', {
    app: 'verlauf', phase: 'migrating', error_code: 'TVK_MIGRATION_FAILED', error: 'Die Migration endete mit Exit 1.',
  });
  await release('verlauf', 'nginx:1.28');
  const diagnose = await gut('tavik_fix', { app: 'verlauf' });
  assert.match(diagnose, /^Release r4 ist gescheitert: Die Migration endete mit Exit 1\.\n\n(.+\n\n)?\(TVK_MIGRATION_FAILED\)\n$/s);
  assert.equal(await gut('tavik_logs', { app: 'verlauf', prozess: 'nirgends' }),
    'Keine Laufzeitzeilen für den Prozess nirgends. r4 ist das jüngste Release und gescheitert (TVK_MIGRATION_FAILED):\n\nDie Migration endete mit Exit 1.');
  assert.match(await gut('tavik_releases', { app: 'verlauf' }), /^4 — failed · TVK_MIGRATION_FAILED · /);
});

test('delete: preview, confirm, take back, and the end of the grace period', async () => {
  const vorschau = await gut('tavik_delete_app', { app: 'verlauf' });
  assert.match(vorschau, /^verlauf läuft\. Beim Löschen ginge verloren:\n {2}4 Releases\n {2}1 Adresse\n {2}\d+ Protokollzeilen\n\nZum Löschen: `bestaetigung: "verlauf"`\. Die App ist dann sofort vom Netz und nach 7 Tagen endgültig weg/);

  const falsch = await rufe('tavik_delete_app', { app: 'verlauf', bestaetigung: 'anders', begruendung: grund });
  assert.ok(falsch.isError);
  assert.match(text(falsch), /\(TVK_APP_DELETE_CONFIRM_REQUIRED, Vorgang/);

  assert.equal(await gut('tavik_delete_app', { app: 'verlauf', bestaetigung: 'verlauf', begruendung: grund }),
    'verlauf ist gelöscht: sofort vom Netz, kein Verkehr, keine Zeitpläne.\n\nEndgültig in 7 Tagen — bis dahin holt `widerrufen: true` die App samt Daten zurück.\n');
  assert.match(await gut('tavik_delete_app', { app: 'verlauf' }), /^verlauf ist zum Löschen vorgemerkt und vom Netz\.\nEndgültig in 7 Tagen\./);
  assert.equal(await gut('tavik_delete_app', { app: 'verlauf', widerrufen: true, begruendung: grund }),
    'verlauf ist zurück: die Löschung ist zurückgenommen, und sie läuft wieder mit ihren Daten.\n');
  const nicht = await rufe('tavik_delete_app', { app: 'verlauf', widerrufen: true, begruendung: grund });
  assert.match(text(nicht), /\(TVK_APP_NOT_DUE_FOR_DELETION, Vorgang/);

  await gut('tavik_delete_app', { app: 'verlauf', bestaetigung: 'verlauf', begruendung: grund });
  await lokalRuf('POST', '/_lokal/uhr', { vor: '8d' });
  assert.equal(await gut('tavik_delete_app', { app: 'verlauf' }),
    'verlauf ist endgültig gelöscht — die Frist ist abgelaufen.\n');
  const spaet = await rufe('tavik_delete_app', { app: 'verlauf', widerrufen: true, begruendung: grund });
  assert.match(text(spaet), /\(TVK_APP_DELETION_FINAL, Vorgang/);
});
