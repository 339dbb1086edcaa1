// Operating a seeded app through the official MCP client: runtime control, name, access mode and
// domains, storage and volumes, and the account. Every writing call carries its justification to
// the control plane; a call refused by the tool itself sends nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { lokalStarten, serverBinary, wurzel } from './helfer.mjs';

const schluessel = 'e2e-betrieb';
let lokal;
let client;

before(async () => {
  lokal = await lokalStarten([
    '--schluessel', schluessel,
    '--app', path.join(wurzel, 'examples/laden'),
    '--takt', '1s',
  ]);
  const transport = new StdioClientTransport({
    command: serverBinary(),
    env: { ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: schluessel },
    stderr: 'ignore',
  });
  client = new Client({ name: 'e2e-betrieb', version: '1.0.0' });
  await client.connect(transport);
  for (const name of ['compute', 'network', 'storage', 'konto']) {
    const r = await client.callTool({ name: 'tavik_activate_skill', arguments: { name } });
    assert.ok(!r.isError, text(r));
  }
});

after(async () => {
  await client?.close();
  await lokal?.beenden();
});

const text = (r) => r.content.map((c) => c.text).join('\n');

// Calls a tool that must succeed and returns its text.
async function rufe(name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.ok(!r.isError, `${name}: ${text(r)}`);
  return text(r);
}

// Calls a tool that must fail and returns its text.
async function scheitert(name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.ok(r.isError, `${name} hätte scheitern sollen: ${text(r)}`);
  return text(r);
}

async function steuern(methode, pfad, rumpf) {
  const a = await fetch(lokal.adresse + pfad, {
    method: methode,
    headers: rumpf === undefined ? {} : { 'Content-Type': 'application/json' },
    body: rumpf === undefined ? undefined : JSON.stringify(rumpf),
  });
  return a.json();
}

async function anfragen() {
  return (await steuern('GET', '/_lokal/anfragen')).anfragen.filter((a) => a.ziel === 'steuerebene');
}

// The result of a step and the requests it made, as "METHOD path reason".
async function schritt(f) {
  const vorher = (await anfragen()).length;
  const ergebnis = await f();
  const gesehen = (await anfragen())
    .slice(vorher)
    .map((a) => `${a.methode} ${a.pfad} ${a.begruendung}`.trim());
  return { ergebnis, gesehen };
}

const grund = (wort) => ({ begruendung: `Benutzer will ${wort}` });

test('restart, stop and start a process, pause and run a schedule', async () => {
  let s = await schritt(() => rufe('tavik_restart', { app: 'laden', ...grund('einen Neustart') }));
  assert.match(s.ergebnis, /^Der Neustart von laden ist angefordert\.\n\nDie Prozesse werden rollend/);
  assert.deepEqual(s.gesehen, ['POST /v1/apps/laden/restart Benutzer will einen Neustart']);

  s = await schritt(() =>
    rufe('tavik_process_pause', { app: 'laden', prozess: 'worker', ...grund('worker anhalten') }));
  assert.equal(s.ergebnis, 'worker ist angehalten.\n');
  assert.deepEqual(s.gesehen, ['POST /v1/apps/laden/processes/worker/pause Benutzer will worker anhalten']);
  s = await schritt(() =>
    rufe('tavik_process_pause', { app: 'laden', prozess: 'worker', starten: true, ...grund('worker zurück') }));
  assert.equal(s.ergebnis, 'worker läuft wieder.\n');
  assert.deepEqual(s.gesehen, ['DELETE /v1/apps/laden/processes/worker/pause Benutzer will worker zurück']);

  const pause = await rufe('tavik_cron_pause', { app: 'laden', prozess: 'aufraeumen', ...grund('Ruhe') });
  assert.equal(pause, 'Der Zeitplan aufraeumen ist angehalten.\n');
  const lauf = await rufe('tavik_cron_run', { app: 'laden', prozess: 'aufraeumen', ...grund('Lauf sehen') });
  assert.match(lauf, /^Der Lauf von aufraeumen ist angefordert\.\n\n\nWas er tut, zeigt `tavik_logs` mit `prozess: aufraeumen`\.\n\nEs laeuft derselbe Behaelter/);
  const weiter = await rufe('tavik_cron_pause', { app: 'laden', prozess: 'aufraeumen', fortsetzen: true, ...grund('weiter') });
  assert.equal(weiter, 'Der Zeitplan aufraeumen läuft wieder.\n');

  // Refused by the tool itself: nothing reaches the control plane.
  s = await schritt(() => scheitert('tavik_cron_pause', { app: 'laden', ...grund('Ruhe') }));
  assert.match(s.ergebnis, /^tavik_cron_pause braucht `prozess`/);
  assert.deepEqual(s.gesehen, []);
  s = await schritt(() => scheitert('tavik_restart', { app: 'laden' }));
  assert.match(s.ergebnis, /^Gib in `begruendung`/);
  assert.deepEqual(s.gesehen, []);
  // A refusal of the control plane is its text with the catalog's step.
  const fremd = await scheitert('tavik_process_pause', { app: 'laden', prozess: 'aufraeumen', ...grund('anhalten') });
  assert.match(fremd, /\(TVK_PROCESS_NOT_FOUND, Vorgang L-\d+\)/);
});

test('a one-off command runs in the web process and is only recorded', async () => {
  const befehl = '  python manage.py check --tag "a b"';
  const s = await schritt(() => rufe('tavik_run', { app: 'laden', befehl, ...grund('Prüfung laufen lassen') }));
  assert.equal(
    s.ergebnis,
    `Der Befehl ist angefordert und läuft gleich in der Umgebung von web:\n\n  ${befehl}\n\n` +
      'Er läuft EINMAL und endet. Was er ausgibt, zeigt `tavik_logs` mit `prozess: web` — gib ihm ein paar Sekunden.\n',
  );
  assert.deepEqual(s.gesehen, ['POST /v1/apps/laden/run Benutzer will Prüfung laufen lassen']);
  const leer = await scheitert('tavik_run', { app: 'laden', befehl: '   ', ...grund('nichts') });
  assert.match(leer, /^es fehlt der `befehl`/);
});

test('the size is read, set and released', async () => {
  assert.equal(
    await rufe('tavik_scale', { app: 'laden' }),
    'Für diese App ist keine Grösse eingestellt — es gilt die aus der tavik.json.\n\nMöglich sind: s, m, l.\n',
  );
  assert.match(await rufe('tavik_scale', { app: 'laden', groesse: 'm', ...grund('mehr Leistung') }),
    /^Die App läuft jetzt auf Grösse m\.\n\nDie Prozesse werden dafür rollend neu gestartet/);
  assert.match(await rufe('tavik_scale', { app: 'laden' }),
    /^Eingestellte Grösse: m\.\nGesetzt von Schlüssel am \d{4}-\d\d-\d\dT[\d:]+Z\.\n\nMöglich sind: s, m, l\.\n$/);
  assert.match(await rufe('tavik_scale', { app: 'laden', freigeben: true, ...grund('zurück zur Datei') }),
    /^Die Übersteuerung ist aufgehoben\.\n\nEs gilt wieder die Grösse aus der tavik\.json/);
  const beides = await schritt(() =>
    scheitert('tavik_scale', { app: 'laden', groesse: 'l', freigeben: true, ...grund('beides') }));
  assert.match(beides.ergebnis, /^scale: `groesse` und `freigeben` zugleich/);
  assert.deepEqual(beides.gesehen, []);
});

test('a claimed name goes public, off the net with a reason, and back to link', async () => {
  assert.match(await rufe('tavik_public_name', { app: 'laden' }), /^Für "laden" ist kein öffentlicher Name reserviert\./);
  const name = await rufe('tavik_public_name', { app: 'laden', name: 'laden-e2e', ...grund('einen Namen') });
  assert.match(name, /^"laden-e2e" ist für "laden" reserviert\.\nDie Adresse steht schon — sie antwortet mit «noch nicht online», weil die App im Modus link \(Vorgabe\) läuft\./);

  const oeffentlich = await schritt(() =>
    rufe('tavik_access_mode', { app: 'laden', modus: ' PUBLIC ', ...grund('veröffentlichen') }));
  assert.match(oeffentlich.ergebnis, /^"laden" ist jetzt ÖFFENTLICH erreichbar\.\nAdresse: https:\/\/laden-e2e\./);
  assert.deepEqual(oeffentlich.gesehen, [
    'DELETE /v1/apps/laden/offline Benutzer will veröffentlichen',
    'POST /v1/apps/laden/access-mode Benutzer will veröffentlichen',
  ]);
  assert.match(await rufe('tavik_public_name', { app: 'laden' }), /^"laden-e2e" gehört "laden", und die App antwortet darunter: https:/);

  const ohneGrund = await schritt(() => scheitert('tavik_access_mode', { app: 'laden', modus: 'offline', ...grund('abschalten') }));
  assert.match(ohneGrund.ergebnis, /^warum\? Bei `modus: offline` ist `grund` Pflicht/);
  assert.deepEqual(ohneGrund.gesehen, []);
  const unbekannt = await scheitert('tavik_access_mode', { app: 'laden', modus: 'Öffentlich', ...grund('x y z') });
  assert.equal(unbekannt, 'Modus "Öffentlich" kennt Tavik nicht. Es gibt drei: `offline`, `link` und `public`');

  const weg = await rufe('tavik_access_mode', { app: 'laden', modus: 'offline', grund: 'Wartung der Datenbank', ...grund('abschalten') });
  assert.match(weg, /^"laden" ist vom Netz\..*\nGrund: Wartung der Datenbank\nZurueck mit/s);
  const zustand = await steuern('GET', '/_lokal/zustand');
  assert.equal(zustand.apps.find((a) => a.slug === 'laden').offline, true);

  const link = await rufe('tavik_access_mode', { app: 'laden', modus: 'link', ...grund('wieder erreichbar') });
  assert.match(link, /^"laden" ist jetzt nur noch über den LINK erreichbar: .*\nAdresse: https?:\/\//s);
  const danach = await steuern('GET', '/_lokal/zustand');
  assert.equal(danach.apps.find((a) => a.slug === 'laden').offline, false);
});

test('an own domain turns active as the clock moves', async () => {
  const neu = await rufe('tavik_domain_add', { app: 'laden', domain: 'www.laden.example', ...grund('eigene Adresse') });
  assert.match(neu, /^www\.laden\.example ist für "laden" eingetragen — DNS zeigt noch nicht auf Tavik\.\n\n/);
  assert.match(neu, /\n {2}www\.laden\.example {18}CNAME {2}\S+\n {2}_tavik-challenge\.www\.laden\.example TXT {4}tavik-verify=/);
  assert.match(await rufe('tavik_domain_status', { app: 'laden' }), /^www\.laden\.example — DNS zeigt noch nicht auf Tavik\n/);

  await steuern('POST', '/_lokal/uhr', { vor: '10s' });
  // Active, but the app is only reachable by its link now.
  const aktiv = await rufe('tavik_domain_status', { app: 'laden' });
  assert.match(aktiv, /^www\.laden\.example — eingerichtet, aber die App ist nicht öffentlich\nDNS und Zertifikat stimmen\./);

  const ungueltig = await scheitert('tavik_domain_add', { app: 'laden', domain: 'nicht gültig', ...grund('eigene Adresse') });
  assert.match(ungueltig, /\(TVK_DOMAIN_INVALID, Vorgang L-\d+\)/);
  const weg = await rufe('tavik_domain_remove', { app: 'laden', domain: 'www.laden.example', ...grund('Adresse weg') });
  assert.match(weg, /^www\.laden\.example zeigt nicht mehr auf "laden"\./);
  assert.match(await rufe('tavik_domain_status', { app: 'laden' }), /^Für "laden" ist keine eigene Domain eingetragen\./);
});

test('object storage twice, volumes listed and grown', async () => {
  const erst = await rufe('tavik_storage_provision', { app: 'laden', ...grund('Uploads speichern') });
  assert.match(erst, /^Der Objektspeicher von laden ist eingerichtet\.\n\nBucket: \S+\nDein Bereich darin: apps\/laden-\w+\/\n\nIn der Umgebung stehen:\n {2}TAVIK_S3_ENDPOINT\n/);
  const zweit = await rufe('tavik_storage_provision', { app: 'laden', ...grund('Schlüssel erneuern') });
  assert.match(zweit, /\n\nDer alte Schlüssel gilt nicht mehr; .*\n\nSchreib deine Dateien unter apps\/laden-/s);

  const liste = await rufe('tavik_volume', { app: 'laden' });
  assert.match(liste, /^Volumes von laden:\n {2}db: \/var\/lib\/postgresql\/data, 1Gi.*, nicht gesichert\n\nVolumes werden nur grösser/);
  const ohneProzess = await schritt(() => scheitert('tavik_volume', { app: 'laden', groesse: '2Gi', ...grund('mehr Platz') }));
  assert.match(ohneProzess.ergebnis, /^tavik_volume: zum Vergrössern braucht es `prozess`/);
  assert.deepEqual(ohneProzess.gesehen, []);
  const gewachsen = await schritt(() => rufe('tavik_volume', { app: 'laden', prozess: 'db', groesse: '2Gi', ...grund('mehr Platz') }));
  assert.equal(gewachsen.ergebnis, 'Das Volume von db wird von 1Gi auf 2Gi vergrössert.\n');
  assert.deepEqual(gewachsen.gesehen, ['PUT /v1/apps/laden/volumes/db Benutzer will mehr Platz']);
  const kleiner = await scheitert('tavik_volume', { app: 'laden', prozess: 'db', groesse: '1Gi', ...grund('weniger Platz') });
  assert.match(kleiner, /\(TVK_VOLUME_SHRINK_NOT_POSSIBLE, Vorgang L-\d+\)/);

  // tavik-lokal never backs a volume up; a scripted answer of exactly this path does.
  await steuern('POST', '/_lokal/stoerung', {
    pfad: '/v1/apps/laden/volumes', genau: true, methode: 'GET', status: 200,
    rumpf: { volumes: [{ process: 'db', path: '/d', requested: '2Gi', backed_up: true, max_gib: 10 }] },
  });
  assert.equal(
    (await rufe('tavik_volume', { app: 'laden' })).split('\n')[1],
    '  db: /d, 2Gi, das Paket erlaubt bis 10Gi',
  );
});

test('resources, plan, switch and feedback', async () => {
  const res = await rufe('tavik_resources', {});
  assert.match(res, /^Paket klein\n {2}Apps {13}1 von 5\n {2}Eigene Domains {3}0 von 2\n {2}Speicher {9}2 von 10 GiB\n/);
  assert.match(res, /\nWer belegt was:\n {2}laden {20}2 GiB\n/);

  // What only a connection limited to some apps gets, scripted for the usage path alone.
  await steuern('POST', '/_lokal/stoerung', {
    pfad: '/v1/usage', genau: true, status: 200,
    rumpf: { package: 'klein', resources: [], visible_apps: ['laden'] },
  });
  assert.equal(
    await rufe('tavik_resources', {}),
    'Paket klein\n\nDiese Verbindung sieht nur die App laden; die Zahlen des Pakets gelten für das ganze Konto.\n',
  );

  const plan = await rufe('tavik_plan', { paket: '   ' });
  assert.match(plan, /^Dein Paket: klein \(CHF 12\.– im Monat\)\n {2}Apps 1 · eigene Domains 0 · Speicher 2 GiB belegt\n\n/);
  assert.match(plan, /\n→ klein {6}12\.– {4}5 Apps {2}· {2}2 Domains {2}· {2}10 GiB\n/);

  const wechsel = await schritt(() => rufe('tavik_plan', { paket: ' team ', ...grund('mehr Apps') }));
  assert.equal(wechsel.ergebnis, 'Paket gewechselt: klein → team. Das kostet ab jetzt CHF 39.– im Monat.\n\n`tavik_resources` zeigt, was du damit hast.');
  assert.deepEqual(wechsel.gesehen, ['POST /v1/tenant/plan Benutzer will mehr Apps']);
  // An answer that names no package states no price either.
  await steuern('POST', '/_lokal/stoerung', { pfad: '/v1/tenant/plan', genau: true, methode: 'POST', status: 200, rumpf: '' });
  assert.equal(await rufe('tavik_plan', { paket: 'gross', ...grund('noch mehr') }),
    'Der Wechsel auf gross ist angenommen. `tavik_plan` zeigt Preis und Belegung.');
  const zuKlein = await scheitert('tavik_plan', { paket: 'start', ...grund('sparen') });
  assert.match(zuKlein, /\(TVK_PACKAGE_TOO_SMALL, Vorgang L-\d+\)/);

  const dank = await rufe('tavik_feedback', { text: 'Der Plan war klar.', thema: 'konto', app: 'laden' });
  assert.match(dank, /^Danke — der Fall liegt beim Betrieb\.\nMitgegangen sind: dein Mandant, die App "laden", dein Text/);
  assert.match(dank, /\nKennung: fb-000001$/);
  const zustand = await steuern('GET', '/_lokal/zustand');
  assert.deepEqual(
    { ...zustand.rueckmeldungen[0], version: typeof zustand.rueckmeldungen[0].version },
    { id: 'fb-000001', text: 'Der Plan war klar.', topic: 'konto', app: 'laden', version: 'string' },
  );
  assert.notEqual(zustand.rueckmeldungen[0].version, '');
});

test('an HTML gateway error and an empty answer', async () => {
  await steuern('POST', '/_lokal/stoerung', { art: 'html502', pfad: '/v1/apps/laden/restart', genau: true });
  assert.equal(await scheitert('tavik_restart', { app: 'laden', ...grund('Neustart') }), 'Tavik antwortete mit 502');
  await steuern('POST', '/_lokal/stoerung', { pfad: '/v1/apps/laden/restart', genau: true, status: 200, rumpf: '' });
  assert.match(await rufe('tavik_restart', { app: 'laden', ...grund('Neustart') }), /Die Prozesse werden rollend neu gestartet/);
});

test('every writing request carried its justification', async () => {
  const schreibend = (await anfragen()).filter((a) => a.methode !== 'GET' && a.pfad !== '/v1/feedback');
  assert.ok(schreibend.length > 20, `${schreibend.length} schreibende Anfragen`);
  for (const a of schreibend) assert.match(a.begruendung, /^Benutzer will /, `${a.methode} ${a.pfad}`);
});
