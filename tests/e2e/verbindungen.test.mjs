// Stored connections end to end: without TAVIK_TOKEN the server takes the connection stored for
// the call's project folder, and from the home folder the only stored one. The connections are
// laid down as the program stores them, in verbindungen.json of a private configuration folder,
// with tokens that tavik-lokal issued through its own device login.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import {
  abgeschottet,
  lokalStarten,
  schluesselbundStarten,
  serverBinary,
  wurzel,
} from './helfer.mjs';

let lokal;
let hallo;

before(async () => {
  hallo = await fs.realpath(path.join(wurzel, 'examples/hallo'));
  // No access key: tavik-lokal then accepts only tokens it issued itself.
  lokal = await lokalStarten(['--app', hallo, '--takt', '0']);
});

after(async () => {
  await lokal?.beenden();
});

const text = (r) => r.content.map((c) => c.text).join('\n');

// A connection made the way a user makes one: device request with PKCE, consent, token.
async function anmelden() {
  const verifier = crypto.randomBytes(32).toString('base64url');
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  const senden = (pfad, felder) =>
    fetch(lokal.adresse + pfad, { method: 'POST', body: new URLSearchParams(felder) });
  const start = await (
    await senden('/v1/oauth/device', {
      client_id: 'tavik-mcp',
      code_challenge: challenge,
      code_challenge_method: 'S256',
      device_name: 'e2e',
      project: 'hallo',
    })
  ).json();
  const zustimmung = await senden('/verbinden', {
    code: start.user_code,
    nummer: start.match_code,
    entscheidung: 'erlauben',
    recht: 'verwalten',
  });
  assert.equal(zustimmung.status, 200);
  const token = await (
    await senden('/v1/oauth/token', {
      grant_type: 'urn:ietf:params:oauth:grant-type:device_code',
      device_code: start.device_code,
      client_id: 'tavik-mcp',
      code_verifier: verifier,
    })
  ).json();
  assert.ok(token.access_token, JSON.stringify(token));
  return token;
}

// Writes verbindungen.json as the program does: keys prefixed by the control-plane host (it is
// not the default one), entries with their keys in the stored order, owner-only modes.
async function ablegen(konfig, verbindungen) {
  const ordner = path.join(konfig, 'tavik');
  await fs.mkdir(ordner, { recursive: true, mode: 0o700 });
  const datei = {};
  for (const [schluessel, t] of Object.entries(verbindungen)) {
    datei[`${lokal.adresse}#${schluessel}`] = {
      access_token: t.access_token,
      refresh_token: t.refresh_token,
      expiry: new Date(Date.now() + t.expires_in * 1000).toISOString(),
      connection_id: '',
      account: t.tenant,
      email: t.email,
      device: t.device,
      project: path.basename(schluessel),
      api: lokal.adresse,
    };
  }
  await fs.writeFile(path.join(ordner, 'verbindungen.json'), JSON.stringify(datei, null, 2), {
    mode: 0o600,
  });
}

async function verbinden(umgebung, cwd) {
  const transport = new StdioClientTransport({
    command: serverBinary(),
    env: umgebung.env,
    cwd,
    stderr: 'ignore',
  });
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

async function anfragen() {
  return (await (await fetch(`${lokal.adresse}/_lokal/anfragen`)).json()).anfragen ?? [];
}

test('a call for a project folder uses the connection stored for it', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  // Without a stored connection a call starts a device login for the project (a server of its
  // own, ended once the login is open; anmeldung.test.mjs follows logins through).
  const erster = await verbinden(umgebung);
  const offen = async () =>
    (await (await fetch(`${lokal.adresse}/_lokal/anmeldungen`)).json()).offen.filter(
      (o) => o.art === 'anmeldung' && o.projekt === 'hallo',
    ).length;
  const vorher = await offen();
  const ohne = erster.client
    .callTool({ name: 'tavik_config', arguments: { pfad: hallo } })
    .catch(() => undefined);
  for (let i = 0; i < 100 && (await offen()) === vorher; i++) {
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(await offen(), vorher + 1);
  await erster.client.close();
  await ohne;

  const { client } = await verbinden(umgebung);
  t.after(() => client.close());
  await ablegen(umgebung.konfig, { [hallo]: await anmelden() });
  await fetch(`${lokal.adresse}/_lokal/anfragen`, { method: 'DELETE' });
  const mit = await client.callTool({ name: 'tavik_config', arguments: { pfad: hallo } });
  assert.ok(!mit.isError, text(mit));
  assert.match(text(mit), /^Die Konfiguration von hallo:/);
  const gesehen = await anfragen();
  assert.ok(gesehen.some((a) => a.status === 200 && a.pfad?.includes('/hallo')), JSON.stringify(gesehen));
});

test('from the home folder the only stored connection serves, two are a question', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  const verbindung = await anmelden();
  await ablegen(umgebung.konfig, { [hallo]: verbindung });
  const { client } = await verbinden(umgebung, umgebung.heim);
  t.after(() => client.close());

  const eine = await client.callTool({ name: 'tavik_config', arguments: { app: 'hallo' } });
  assert.ok(!eine.isError, text(eine));

  const anderes = path.join(umgebung.heim, 'anderes');
  await fs.mkdir(anderes);
  await ablegen(umgebung.konfig, { [hallo]: verbindung, [anderes]: await anmelden() });
  const zwei = await client.callTool({ name: 'tavik_config', arguments: { app: 'hallo' } });
  assert.ok(zwei.isError);
  assert.equal(
    text(zwei),
    'Ich weiss nicht, für welches Projekt das ist — du hast mehrere Verbindungen. Ruf das ' +
      'Werkzeug mit `pfad` deines Projekts auf, oder aktiviere `konto` und nimm `tavik_verbindung`.',
  );

  // Every way out the question names leads on: the bundles need no project, so `konto` comes
  // on, and `tavik_verbindung` lists the connections whose folder `pfad` then names.
  const rufe = (name, args = {}) => client.callTool({ name, arguments: args });
  const status = await rufe('tavik_status', { app: 'hallo' });
  assert.equal(text(status), text(zwei));
  const liste = await rufe('tavik_list_skills', { frage: 'konto wechseln' });
  assert.ok(!liste.isError, text(liste));
  assert.match(text(liste), /^Passende Bündel:\n  konto — /);
  const konto = await rufe('tavik_activate_skill', { name: 'konto' });
  assert.ok(!konto.isError, text(konto));
  assert.match(text(konto), /^Bündel konto ist aktiv: [^\n]*tavik_verbindung\.\n/);
  const unbekannt = await rufe('tavik_activate_skill', { name: 'gibtsnicht' });
  assert.ok(unbekannt.isError);
  assert.match(text(unbekannt), /^Dieses Bündel gibt es nicht\. \(TVK_SKILL_NOT_FOUND\)\n→ /);
  const verbindungen = await rufe('tavik_verbindung', { aktion: 'zeigen' });
  assert.ok(!verbindungen.isError, text(verbindungen));
  assert.match(text(verbindungen), /^Du hast mehrere Verbindungen:\n/);
  for (const ordner of [hallo, anderes]) assert.ok(text(verbindungen).includes(`- ${ordner}: `));
  const mitPfad = await rufe('tavik_config', { pfad: hallo });
  assert.ok(!mitPfad.isError, text(mitPfad));
  assert.match(text(mitPfad), /^Die Konfiguration von hallo:/);
});

// libsecret brings glib, gio and a dozen more libraries, and asking the Secret Service goes over the
// bus: a start pays for that only when it reads a connection that the keychain's key list names.
test('the keychain library is loaded only to read a connection the key list names', async (t) => {
  const bund = await schluesselbundStarten();
  t.after(bund.beenden);
  const liste = async (konfig, projekte) => {
    await fs.mkdir(path.join(konfig, 'tavik'), { recursive: true, mode: 0o700 });
    const schluessel = projekte.map((p) => `${lokal.adresse}#${p}`);
    await fs.writeFile(path.join(konfig, 'tavik/projekte.json'), JSON.stringify(schluessel));
  };
  const faelle = [
    { fall: 'access key', mehr: { TAVIK_TOKEN: 'k' } },
    { fall: 'connections file', vorher: (u) => ablegen(u.konfig, {}) },
    { fall: 'home folder without session bus', ohneBus: true },
    {
      fall: 'keychain, the key list names other projects only',
      mehr: { DBUS_SESSION_BUS_ADDRESS: bund.bus },
      vorher: (u) => liste(u.konfig, [path.join(u.heim, 'anderes')]),
    },
    {
      fall: 'keychain, the key list names this project',
      mehr: { DBUS_SESSION_BUS_ADDRESS: bund.bus },
      vorher: (u) => liste(u.konfig, [hallo]),
      geladen: true,
    },
  ];
  for (const { fall, mehr = {}, vorher, ohneBus, geladen = false } of faelle) {
    const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse, ...mehr });
    t.after(umgebung.aufraeumen);
    if (ohneBus) delete umgebung.env.DBUS_SESSION_BUS_ADDRESS;
    await vorher?.(umgebung);
    const { client, transport } = await verbinden(umgebung, hallo);
    t.after(() => client.close());
    await client.listTools();
    const karte = await fs.readFile(`/proc/${transport.pid}/maps`, 'utf8');
    const bibliotheken = /\/(libsecret|libglib|libgio|libgobject)[^/\n]*$/m;
    if (geladen) {
      assert.match(karte, bibliotheken, fall);
    } else {
      assert.doesNotMatch(karte, bibliotheken, fall);
    }
    if (!ohneBus) continue;
    // Without a bus the connection lands in the file, and the user reads so, as ever. No browser
    // opens here, so the first call answers with the instructions, and the next one connects.
    const rufen = () => client.callTool({ name: 'tavik_config', arguments: { pfad: hallo } });
    const erst = await rufen();
    assert.ok(erst.isError, text(erst));
    const code = /gib (\S+) ein und danach die Nummer (\d{4})\./.exec(text(erst));
    assert.ok(code, text(erst));
    const zustimmung = await fetch(`${lokal.adresse}/verbinden`, {
      method: 'POST',
      body: new URLSearchParams({
        code: code[1],
        nummer: code[2],
        entscheidung: 'erlauben',
        recht: 'lesen',
      }),
    });
    assert.equal(zustimmung.status, 200);
    const r = await rufen();
    assert.ok(!r.isError, text(r));
    const datei = path.join(umgebung.konfig, 'tavik/verbindungen.json');
    assert.match(text(r), /^Verbunden: Konto «lokal» als entwickler@tavik\.localhost, Gerät «e2e/);
    assert.ok(
      text(r).includes(
        `\nKein Schlüsselbund gefunden — die Verbindung liegt in ${datei} (nur für dich lesbar).\n\nDie Konfiguration von hallo:`,
      ),
      text(r),
    );
    const danach = await fs.readFile(`/proc/${transport.pid}/maps`, 'utf8');
    assert.doesNotMatch(danach, bibliotheken, fall);
  }
});

test('a FIFO in place of the connections file is named, not waited for', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  const datei = path.join(umgebung.konfig, 'tavik/verbindungen.json');
  await fs.mkdir(path.dirname(datei), { recursive: true, mode: 0o700 });
  execFileSync('mkfifo', [datei]);
  const transport = new StdioClientTransport({
    command: serverBinary(),
    env: umgebung.env,
    stderr: 'ignore',
  });
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  t.after(() => client.close());
  await client.connect(transport, { timeout: 10000 });
  const r = await client.callTool({ name: 'tavik_config', arguments: { pfad: hallo } }, undefined, {
    timeout: 10000,
  });
  assert.ok(r.isError);
  assert.ok(text(r).includes(`${datei} lesen: keine gewöhnliche Datei`), text(r));
});

test('a refused token that the store cannot mark expired is reported as a problem of the store', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  await ablegen(umgebung.konfig, { [hallo]: await anmelden() });
  await fs.symlink(path.join(umgebung.heim, 'anderswo'), path.join(umgebung.konfig, 'tavik/.verbindungen.json.lock'));
  const { client } = await verbinden(umgebung);
  t.after(() => client.close());
  await fetch(`${lokal.adresse}/_lokal/ablauf`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ alle: true }),
  });
  const r = await client.callTool({ name: 'tavik_config', arguments: { pfad: hallo } });
  assert.ok(r.isError);
  const datei = path.join(umgebung.konfig, 'tavik/verbindungen.json');
  assert.equal(text(r), `${datei} schreiben: too many levels of symbolic links`);
});

// Three servers of one project, every access token refused by the control plane at once: each
// marks its token expired and refreshes. One refresh wins, the other two are told the refresh
// token was just rotated and must find the winner's entry; a mark written over it would make
// them revoke the connection and ask for a new login. The race is narrow, hence many rounds.
test('three servers meeting a refused token at once keep the connection, round after round', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  await ablegen(umgebung.konfig, { [hallo]: await anmelden() });
  const server = await Promise.all([1, 2, 3].map(() => verbinden(umgebung)));
  t.after(() => Promise.all(server.map((s) => s.client.close())));
  const runden = Number(process.env.TAVIK_E2E_RUNDEN ?? 60);
  for (let runde = 1; runde <= runden; runde++) {
    await fetch(`${lokal.adresse}/_lokal/ablauf`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ alle: true }),
    });
    await fetch(`${lokal.adresse}/_lokal/anfragen`, { method: 'DELETE' });
    const antworten = await Promise.all(
      server.map((s) => s.client.callTool({ name: 'tavik_config', arguments: { pfad: hallo } })),
    );
    const gesehen = await anfragen();
    const zeige = () => `Runde ${runde}: ${JSON.stringify(gesehen)}`;
    for (const a of antworten) assert.ok(!a.isError, `Runde ${runde}: ${text(a)}`);
    const token = gesehen.filter((x) => x.pfad === '/v1/oauth/token');
    assert.equal(token.filter((x) => x.status === 200).length, 1, zeige());
    assert.ok(!gesehen.some((x) => x.pfad === '/v1/oauth/device' || x.pfad === '/v1/oauth/revoke'), zeige());
  }
  const datei = JSON.parse(
    await fs.readFile(path.join(umgebung.konfig, 'tavik/verbindungen.json'), 'utf8'),
  );
  assert.deepEqual(Object.keys(datei), [`${lokal.adresse}#${hallo}`]);
});
