// Signing in end to end: a call without a stored connection starts a device login against
// tavik-lokal; the user confirms in headless Chromium through the URL dialog, or the test decides
// on the consent page the way the page's form does. Then the rights of a read-only connection are
// extended, the connection tool shows and ends a connection, and two servers refresh one expired
// connection at once. Every test greps all output for the tokens it stored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ElicitRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { chromiumStarten } from './chromium.mjs';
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
  lokal = await lokalStarten(['--app', hallo, '--takt', '0']);
});

after(async () => {
  await lokal?.beenden();
});

const text = (r) => r.content.map((c) => c.text).join('\n');
const BEGRUENDUNG = 'weil der Test die Freigabe prüft';

async function steuern(methode, pfad, rumpf) {
  const r = await fetch(lokal.adresse + pfad, {
    method: methode,
    headers: { 'Content-Type': 'application/json' },
    body: rumpf === undefined ? undefined : JSON.stringify(rumpf),
  });
  return r.json();
}

// Decides on the consent page as its form does.
async function entscheiden(felder) {
  const r = await fetch(`${lokal.adresse}/verbinden`, {
    method: 'POST',
    body: new URLSearchParams(felder),
  });
  assert.equal(r.status, 200, await r.text());
}

// The open login or extension that was not there before `vorher` (a set of user codes).
async function neueAnfrage(vorher, art = 'anmeldung') {
  for (let i = 0; i < 200; i++) {
    const { offen } = await steuern('GET', '/_lokal/anmeldungen');
    const neu = offen.find((o) => o.art === art && !vorher.has(o.user_code));
    if (neu) return neu;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('keine neue Anfrage');
}

async function offeneCodes() {
  const { offen } = await steuern('GET', '/_lokal/anmeldungen');
  return new Set(offen.map((o) => o.user_code));
}

// A server in `umgebung`; everything it writes (frames and standard error) lands in `ausgaben`.
async function starten(umgebung, { dialog = false, name = 'e2e', cwd } = {}) {
  const transport = new StdioClientTransport({
    command: serverBinary(),
    env: umgebung.env,
    cwd,
    stderr: 'pipe',
  });
  const ausgaben = [];
  transport.stderr.on('data', (d) => ausgaben.push(String(d)));
  const client = new Client(
    { name, version: '1.0.0' },
    { capabilities: dialog ? { elicitation: { url: {} } } : {} },
  );
  await client.connect(transport);
  const weiter = transport.onmessage;
  transport.onmessage = (m, e) => {
    ausgaben.push(JSON.stringify(m));
    weiter?.(m, e);
  };
  return { client, ausgaben };
}

// Calls a tool with a progress token; the heartbeats' texts land in `meldungen`.
function rufe(client, name, args, meldungen = [], optionen = {}) {
  return client.callTool({ name, arguments: args }, undefined, {
    onprogress: (p) => meldungen.push(p.message),
    timeout: 120000,
    ...optionen,
  });
}

// Logs in through the server like a user who reads the instructions from the heartbeat.
async function anmelden(client, pfad, rechte) {
  const meldungen = [];
  const ruf = rufe(client, 'tavik_config', { pfad }, meldungen);
  let code;
  for (let i = 0; i < 200 && !code; i++) {
    code = meldungen.map((m) => /gib (\S+) ein und danach die Nummer (\d{4})/.exec(m)).find(Boolean);
    if (!code) await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(code, JSON.stringify(meldungen));
  await entscheiden({ code: code[1], nummer: code[2], entscheidung: 'erlauben', ...rechte });
  const r = await ruf;
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /^Verbunden: Konto «lokal» als entwickler@tavik\.localhost, Gerät «e2e/);
  return r;
}

// No token that lies in the connections file appears in anything the servers wrote.
async function keinToken(konfig, ...ausgaben) {
  const datei = JSON.parse(await fs.readFile(path.join(konfig, 'tavik/verbindungen.json'), 'utf8'));
  const tokens = Object.values(datei).flatMap((e) => [e.access_token, e.refresh_token]);
  const log = JSON.stringify(await steuern('GET', '/_lokal/anfragen'));
  for (const t of tokens.filter(Boolean)) {
    for (const a of ausgaben.flat()) assert.ok(!a.includes(t), 'ein Token in der Ausgabe');
    assert.ok(!log.includes(t), 'ein Token im Protokoll von tavik-lokal');
  }
}

async function projekt(umgebung, name) {
  const ordner = path.join(umgebung.heim, name);
  await fs.mkdir(ordner, { recursive: true });
  await fs.writeFile(path.join(ordner, 'tavik.json'), JSON.stringify({ app: 'hallo' }));
  return ordner;
}

test('with the URL dialog the user confirms in Chromium; the keychain keeps the connection for the next server', async (t) => {
  const bund = await schluesselbundStarten();
  t.after(bund.beenden);
  const umgebung = await abgeschottet({
    TAVIK_API: lokal.adresse,
    DBUS_SESSION_BUS_ADDRESS: bund.bus,
  });
  t.after(umgebung.aufraeumen);
  const browser = await chromiumStarten();
  t.after(browser.beenden);

  const { client, ausgaben } = await starten(umgebung, { dialog: true });
  t.after(() => client.close());
  let bestaetigt;
  const dialoge = [];
  client.setRequestHandler(ElicitRequestSchema, (anfrage) => {
    const { message, url, mode } = anfrage.params;
    dialoge.push(message);
    // The person opens the page, types the number the agent shows and connects.
    const nummer = /tippe dort die Nummer (\d{4}) ab/.exec(message)?.[1];
    bestaetigt = (async () => {
      assert.equal(mode, 'url');
      await browser.oeffnen(url);
      await browser.tippen('input[name="nummer"]', nummer);
      await browser.klicken('button[value="erlauben"]');
      await browser.warteAufUeberschrift('Verbunden');
    })();
    return { action: 'accept' };
  });

  const meldungen = [];
  const r = await rufe(client, 'tavik_config', { pfad: hallo }, meldungen);
  await bestaetigt;
  assert.ok(!r.isError, text(r));
  assert.equal(dialoge.length, 1);
  assert.match(
    dialoge[0],
    /^Tavik mit diesem Agenten \(«e2e · [^»]+»\) verbinden: Öffne die Seite und tippe dort die Nummer [1-9]\d{3} ab\.$/,
  );
  assert.equal(meldungen[0], 'Aktion nötig: Bestätige den Dialog von Tavik.');
  assert.match(text(r), /^Verbunden: Konto «lokal» als entwickler@tavik\.localhost, Gerät «e2e · [^»]+»\.\n\nDie Konfiguration von hallo:/);
  // In the keychain: its key list names the project, and no connections file exists.
  const liste = JSON.parse(await fs.readFile(path.join(umgebung.konfig, 'tavik/projekte.json'), 'utf8'));
  assert.deepEqual(liste, [`${lokal.adresse}#${hallo}`]);
  await assert.rejects(fs.access(path.join(umgebung.konfig, 'tavik/verbindungen.json')));
  assert.ok(ausgaben.some((a) => a.includes('notifications/elicitation/complete')));

  // A second server in the same session uses the stored connection without a new login.
  await fetch(`${lokal.adresse}/_lokal/anfragen`, { method: 'DELETE' });
  const zweiter = await starten(umgebung);
  t.after(() => zweiter.client.close());
  const r2 = await rufe(zweiter.client, 'tavik_config', { pfad: hallo });
  assert.ok(!r2.isError, text(r2));
  assert.match(text(r2), /^Die Konfiguration von hallo:/);
  const { anfragen } = await steuern('GET', '/_lokal/anfragen');
  assert.ok(!anfragen.some((a) => a.pfad.startsWith('/v1/oauth/')), JSON.stringify(anfragen));
});

test('the dialog: declined or cancelled ends the login, an unusable answer is overcome, accepted shows the number', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse, TAVIK_WERKZEUGE: 'alle' });
  t.after(umgebung.aufraeumen);
  const { client, ausgaben } = await starten(umgebung, { dialog: true });
  t.after(() => client.close());
  let antwort;
  client.setRequestHandler(ElicitRequestSchema, () => {
    if (antwort === 'fehler') throw new Error('der Client kann das nicht');
    return { action: antwort };
  });

  for (const a of ['decline', 'cancel']) {
    antwort = a;
    const vorher = await offeneCodes();
    const r = await rufe(client, 'tavik_config', { pfad: hallo });
    assert.ok(r.isError);
    assert.equal(
      text(r),
      'Du hast die Anmeldung abgebrochen. Ruf das Werkzeug erneut auf, um es noch einmal zu versuchen.',
    );
    // The login is dropped; lokal's request stays open until it expires.
    const neu = await neueAnfrage(vorher);
    assert.ok(neu);
  }

  for (const a of ['fehler', 'accept']) {
    antwort = a;
    const vorher = await offeneCodes();
    const meldungen = [];
    const ruf = rufe(client, 'tavik_config', { pfad: hallo }, meldungen);
    const offen = await neueAnfrage(vorher);
    // The agent shows the number; the person types it on the page.
    for (let i = 0; i < 100 && meldungen.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
    await entscheiden({
      code: offen.user_code,
      nummer: offen.match_code,
      entscheidung: 'erlauben',
      recht: 'lesen',
    });
    const r = await ruf;
    assert.ok(!r.isError, text(r));
    assert.match(text(r), /^Verbunden: /);
    if (a === 'accept') {
      assert.equal(meldungen[1], `Aktion nötig: Tippe im Browser die Nummer ${offen.match_code} ab.`);
    } else {
      // No browser can be opened here: the line to open the page by hand.
      assert.match(meldungen[1], /^Aktion nötig: Öffne http:\/\/127\.0\.0\.1:\d+\/verbinden, gib /);
    }
    await keinToken(umgebung.konfig, ausgaben);
    const weg = await rufe(client, 'tavik_verbindung', { aktion: 'abmelden', pfad: hallo });
    assert.equal(text(weg), 'Getrennt. Beim nächsten Tavik-Werkzeug fragt Tavik neu nach.');
  }

  // A wrong match number on the page refuses the login.
  antwort = 'accept';
  const vorher = await offeneCodes();
  const ruf = rufe(client, 'tavik_config', { pfad: hallo });
  const offen = await neueAnfrage(vorher);
  const falsch = offen.match_code === '9999' ? '1000' : '9999';
  const seite = await fetch(`${lokal.adresse}/verbinden`, {
    method: 'POST',
    body: new URLSearchParams({ code: offen.user_code, nummer: falsch, entscheidung: 'erlauben', recht: 'lesen' }),
  });
  assert.equal(seite.status, 400);
  const r = await ruf;
  assert.ok(r.isError);
  assert.equal(
    text(r),
    'Die Verbindung wurde nicht bestätigt. Ruf das Werkzeug erneut auf, um es noch einmal zu versuchen.',
  );
});

test('without a dialog: the page opened through xdg-open, or over SSH or when it fails the line to open it', async (t) => {
  // The desktop's handler for web addresses is the test's own, in private XDG folders; it
  // records the address and writes to both of its streams, which must not reach the protocol.
  const umgebung0 = await abgeschottet();
  t.after(umgebung0.aufraeumen);
  const daten = path.join(umgebung0.heim, 'daten');
  const geoeffnet = path.join(umgebung0.heim, 'geoeffnet');
  const oeffner = path.join(umgebung0.heim, 'oeffner.sh');
  await fs.mkdir(path.join(daten, 'applications'), { recursive: true });
  await fs.writeFile(
    oeffner,
    `#!/bin/sh\nprintf '%s\\n' "$@" >> '${geoeffnet}'\necho '{"jsonrpc":"2.0","id":1,"result":{}}'\necho fehler >&2\n`,
    { mode: 0o755 },
  );
  await fs.writeFile(
    path.join(daten, 'applications/tavik-test.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test\nExec=${oeffner} %u\n`,
  );

  // An xdg-open that ends as the real one does when it finds no browser to start.
  const scheitert = path.join(umgebung0.heim, 'scheitert');
  await fs.mkdir(scheitert);
  await fs.writeFile(path.join(scheitert, 'xdg-open'), '#!/bin/sh\nexit 3\n', { mode: 0o755 });

  for (const weg of ['browser', 'ssh', 'scheitert']) {
    const ohneSeite = weg !== 'browser';
    const umgebung = await abgeschottet({
      TAVIK_API: lokal.adresse,
      DISPLAY: ':99',
      XDG_DATA_HOME: daten,
      XDG_DATA_DIRS: daten,
      ...(weg === 'ssh' ? { SSH_CONNECTION: '10.0.0.1 50000 10.0.0.2 22' } : {}),
      ...(weg === 'scheitert' ? { PATH: `${scheitert}:${process.env.PATH ?? '/usr/bin:/bin'}` } : {}),
    });
    t.after(umgebung.aufraeumen);
    await fs.mkdir(umgebung.konfig, { recursive: true });
    await fs.writeFile(
      path.join(umgebung.konfig, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=tavik-test.desktop\nx-scheme-handler/https=tavik-test.desktop\n',
    );
    await fs.rm(geoeffnet, { force: true });
    const { client, ausgaben } = await starten(umgebung);
    t.after(() => client.close());
    const vorher = await offeneCodes();
    const meldungen = [];
    const ruf = rufe(client, 'tavik_config', { pfad: hallo }, meldungen);
    const offen = await neueAnfrage(vorher);
    for (let i = 0; i < 100 && meldungen.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    const seite = `${lokal.adresse}/verbinden?code=${offen.user_code}`;
    if (ohneSeite) {
      assert.equal(
        meldungen[0],
        `Aktion nötig: Öffne ${lokal.adresse}/verbinden, gib ${offen.user_code} ein und danach die Nummer ${offen.match_code}.`,
      );
    } else {
      assert.equal(
        meldungen[0],
        `Aktion nötig: Ich habe deinen Browser geöffnet, um Tavik mit diesem Agenten zu verbinden. Abgleichnummer: ${offen.match_code}. Falls sich nichts geöffnet hat: ${seite}`,
      );
      for (let i = 0; i < 100; i++) {
        if ((await fs.readFile(geoeffnet, 'utf8').catch(() => '')) !== '') break;
        await new Promise((r) => setTimeout(r, 50));
      }
      assert.equal(await fs.readFile(geoeffnet, 'utf8'), `${seite}\n`);
    }
    await entscheiden({ code: offen.user_code, nummer: offen.match_code, entscheidung: 'erlauben', recht: 'lesen' });
    const r = await ruf;
    assert.ok(!r.isError, text(r));
    assert.match(
      text(r),
      /^Verbunden: [^\n]+\nKein Schlüsselbund gefunden — die Verbindung liegt in .+\/tavik\/verbindungen\.json \(nur für dich lesbar\)\.\n\n/,
    );
    if (ohneSeite) assert.equal(await fs.readFile(geoeffnet, 'utf8').catch(() => ''), '');
    await keinToken(umgebung.konfig, ausgaben);
  }
});

test('with nothing that reaches the user, a login and an extension answer at once; the next call uses what the user confirmed', async (t) => {
  // Over SSH no browser opens, and this client sends no progress token and shows no dialog.
  const umgebung = await abgeschottet({
    TAVIK_API: lokal.adresse,
    SSH_CONNECTION: '10.0.0.1 50000 10.0.0.2 22',
  });
  t.after(umgebung.aufraeumen);
  const { client, ausgaben } = await starten(umgebung);
  t.after(() => client.close());
  const eigen = await projekt(umgebung, 'ohne-anzeige');
  await fetch(`${lokal.adresse}/_lokal/anfragen`, { method: 'DELETE' });
  const rufen = async (args) => {
    const beginn = Date.now();
    const r = await client.callTool({ name: 'tavik_config', arguments: args }, undefined, {
      timeout: 120000,
    });
    return [r, Date.now() - beginn];
  };
  const zeile = (o) =>
    `Öffne ${lokal.adresse}/verbinden, gib ${o.user_code} ein und danach die Nummer ${o.match_code}. Bestätige im Browser, dann ruf das Werkzeug erneut auf.`;

  let vorher = await offeneCodes();
  let [r, dauer] = await rufen({ pfad: eigen });
  assert.ok(dauer < 1000, `${dauer} ms`);
  const offen = await neueAnfrage(vorher);
  assert.ok(r.isError);
  assert.equal(text(r), zeile(offen));
  await entscheiden({ code: offen.user_code, nummer: offen.match_code, entscheidung: 'erlauben', recht: 'lesen' });
  [r] = await rufen({ pfad: eigen });
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /^Verbunden: /);
  const { anfragen } = await steuern('GET', '/_lokal/anfragen');
  assert.equal(anfragen.filter((a) => a.pfad === '/v1/oauth/device').length, 1);

  // The read-only connection is asked for more in the same way.
  const setzen = { pfad: eigen, name: 'A', wert: '1', art: 'env', begruendung: BEGRUENDUNG };
  vorher = await offeneCodes();
  [r, dauer] = await rufen(setzen);
  assert.ok(dauer < 1000, `${dauer} ms`);
  const erweiterung = await neueAnfrage(vorher, 'erweiterung');
  assert.ok(r.isError);
  assert.equal(text(r), zeile(erweiterung));
  await entscheiden({ code: erweiterung.user_code, nummer: erweiterung.match_code, entscheidung: 'dauerhaft' });
  [r] = await rufen(setzen);
  assert.ok(!r.isError, text(r));
  await keinToken(umgebung.konfig, ausgaben);
});

test('a read-only connection asks for more: allowed once, denied, for good, and a second refusal', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  const { client, ausgaben } = await starten(umgebung, { dialog: true });
  t.after(() => client.close());
  let entscheidung;
  let vorEntscheidung = async () => {};
  const dialoge = [];
  // The login itself is decided read only; the extensions as the test says.
  const eigenesProjekt = await projekt(umgebung, 'lesend');
  client.setRequestHandler(ElicitRequestSchema, (anfrage) => {
    const { message, url } = anfrage.params;
    const code = new URL(url).searchParams.get('code');
    const nummer = /Nummer (\d{4})/.exec(message)[1];
    if (message.startsWith('Tavik mit')) {
      setTimeout(() => entscheiden({ code, nummer, entscheidung: 'erlauben', recht: 'lesen' }), 100);
    } else {
      dialoge.push(message);
      setTimeout(async () => {
        await vorEntscheidung();
        await entscheiden({ code, nummer, entscheidung });
      }, 100);
    }
    return { action: 'accept' };
  });
  const setzen = (name) =>
    rufe(client, 'tavik_config', {
      pfad: eigenesProjekt,
      name,
      wert: '1',
      art: 'env',
      begruendung: BEGRUENDUNG,
    });

  entscheidung = 'einmal';
  let r = await setzen('A');
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /^Verbunden: [^\n]+\nKein Schlüsselbund[^\n]+\nEinmal erlaubt: die App «hallo» ausrollen und ändern\.\n\n/);
  assert.match(dialoge[0], /^Tavik fragt für «e2e · [^»]+» nach: die App «hallo» ausrollen und ändern\. Öffne die Seite und tippe die Nummer [1-9]\d{3} ab\.$/);

  entscheidung = 'ablehnen';
  r = await setzen('B');
  assert.ok(r.isError);
  assert.equal(text(r), 'Du hast «die App «hallo» ausrollen und ändern» für diesen Agenten abgelehnt.');

  // The repeated request is refused for another right: the call does not ask twice.
  entscheidung = 'einmal';
  vorEntscheidung = () =>
    steuern('POST', '/_lokal/stoerung', {
      art: 'antwort',
      pfad: '/v1/apps/hallo/config',
      genau: true,
      methode: 'PUT',
      status: 403,
      rumpf: {
        code: 'TVK_CONNECTION_SCOPE',
        message: 'Diese Verbindung darf das nicht.',
        need: { class: 'delete', app: 'hallo', all_apps: false, pattern: '', text: 'die App «hallo» löschen' },
      },
    });
  r = await setzen('C');
  assert.ok(r.isError);
  assert.equal(
    text(r),
    'Die Freigabe reicht dafür noch nicht. Ruf das Werkzeug erneut auf, dann fragt Tavik nach dem nächsten Recht.',
  );
  vorEntscheidung = async () => {};
  // The right allowed once for C is still unused; D takes it without asking.
  r = await setzen('D');
  assert.ok(!r.isError, text(r));
  assert.doesNotMatch(text(r), /erlaubt|erweitert/);

  entscheidung = 'dauerhaft';
  r = await setzen('E');
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /^Freigabe erweitert: die App «hallo» ausrollen und ändern\.\n\n/);
  r = await setzen('F');
  assert.ok(!r.isError, text(r));
  assert.equal(dialoge.length, 4);
  await keinToken(umgebung.konfig, ausgaben);
});

test('tavik_verbindung shows and ends a connection, and notices one ended in the portal', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse, TAVIK_WERKZEUGE: 'alle' });
  t.after(umgebung.aufraeumen);
  const { client, ausgaben } = await starten(umgebung);
  t.after(() => client.close());
  const eigen = await projekt(umgebung, 'verbindung');

  const keine = await rufe(client, 'tavik_verbindung', { aktion: 'zeigen', pfad: eigen });
  assert.equal(text(keine), 'Für dieses Projekt besteht keine Verbindung.');

  for (const ende of ['abmelden', 'portal']) {
    await anmelden(client, eigen, { recht: 'verwalten', apps: 'hallo' });
    const zeigen = await rufe(client, 'tavik_verbindung', { aktion: 'zeigen', pfad: eigen });
    assert.ok(!zeigen.isError, text(zeigen));
    assert.match(
      text(zeigen),
      /^Konto «lokal» als entwickler@tavik\.localhost, Gerät «e2e · [^»]+», Projekt «verbindung»\.\nRechte: lesen, ausrollen und verwalten\.\nApps: hallo\.\nLäuft ab: \d{4}-\d{2}-\d{2}\. Die Verbindung läuft ab, wenn sie 90 Tage nicht benutzt wurde, spätestens nach einem Jahr\. Du kannst sie jederzeit unter ‹MCP & Schlüssel› widerrufen\.$/,
    );
    await keinToken(umgebung.konfig, ausgaben);
    const { verbindungen } = await steuern('GET', '/_lokal/zustand');
    const meine = verbindungen.filter((v) => v.projekt === 'verbindung');
    assert.equal(meine.length, 1);
    if (ende === 'abmelden') {
      const weg = await rufe(client, 'tavik_verbindung', { aktion: 'abmelden', pfad: eigen });
      assert.equal(text(weg), 'Getrennt. Beim nächsten Tavik-Werkzeug fragt Tavik neu nach.');
      const danach = await rufe(client, 'tavik_verbindung', { aktion: 'zeigen', pfad: eigen });
      assert.equal(text(danach), 'Für dieses Projekt besteht keine Verbindung.');
    } else {
      await steuern('DELETE', `/_lokal/verbindungen/${meine[0].id}`);
      const danach = await rufe(client, 'tavik_verbindung', { aktion: 'zeigen', pfad: eigen });
      assert.equal(
        text(danach),
        'Für dieses Projekt besteht keine Verbindung mehr (widerrufen oder abgelaufen).',
      );
    }
    const zustand = await steuern('GET', '/_lokal/zustand');
    assert.ok(!zustand.verbindungen.some((v) => v.id === meine[0].id));
    const datei = JSON.parse(await fs.readFile(path.join(umgebung.konfig, 'tavik/verbindungen.json'), 'utf8'));
    assert.deepEqual(Object.keys(datei), []);
  }
});

test('two servers refreshing one expired connection at once: one refresh, both served, nothing lost', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  const eigen = await projekt(umgebung, 'sturm');
  const erster = await starten(umgebung);
  t.after(() => erster.client.close());
  await anmelden(erster.client, eigen, { recht: 'lesen' });
  const zweiter = await starten(umgebung);
  t.after(() => zweiter.client.close());

  // The stored access token has run out.
  const datei = path.join(umgebung.konfig, 'tavik/verbindungen.json');
  const inhalt = JSON.parse(await fs.readFile(datei, 'utf8'));
  for (const e of Object.values(inhalt)) e.expiry = '2001-01-01T00:00:00Z';
  await fs.writeFile(datei, JSON.stringify(inhalt, null, 2), { mode: 0o600 });
  await fetch(`${lokal.adresse}/_lokal/anfragen`, { method: 'DELETE' });

  const beginn = Date.now();
  const [a, b] = await Promise.all(
    [erster, zweiter].map((s) => rufe(s.client, 'tavik_config', { pfad: eigen })),
  );
  const dauer = Date.now() - beginn;
  assert.ok(!a.isError, text(a));
  assert.ok(!b.isError, text(b));
  assert.ok(dauer < 5000, `${dauer} ms`);
  const { anfragen } = await steuern('GET', '/_lokal/anfragen');
  const tokenAnfragen = anfragen.filter((x) => x.pfad === '/v1/oauth/token');
  assert.equal(tokenAnfragen.filter((x) => x.grant === 'refresh_token' && x.status === 200).length, 1);
  assert.ok(tokenAnfragen.every((x) => x.grant === 'refresh_token'), JSON.stringify(tokenAnfragen));
  assert.ok(!anfragen.some((x) => x.pfad === '/v1/oauth/device' || x.pfad === '/v1/oauth/revoke'));
  const danach = JSON.parse(await fs.readFile(datei, 'utf8'));
  assert.equal(Object.keys(danach).length, 1);
  assert.ok(new Date(Object.values(danach)[0].expiry) > new Date());
  await keinToken(umgebung.konfig, erster.ausgaben, zweiter.ausgaben);
});

test('a project folder whose name is not UTF-8 keeps its connection for later calls and servers', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  // "café" in Latin-1. A tool argument is JSON and so UTF-8: a link with a plain name leads there,
  // and the server resolves it to the folder's real path.
  const ordner = Buffer.concat([Buffer.from(path.join(umgebung.heim, 'caf')), Buffer.from([0xe9])]);
  await fs.mkdir(ordner);
  await fs.writeFile(Buffer.concat([ordner, Buffer.from('/tavik.json')]), JSON.stringify({ app: 'hallo' }));
  const link = path.join(umgebung.heim, 'cafe');
  await fs.symlink(ordner, link);

  const erster = await starten(umgebung);
  t.after(() => erster.client.close());
  await anmelden(erster.client, link, { recht: 'lesen' });
  await steuern('DELETE', '/_lokal/anfragen');
  const wieder = await rufe(erster.client, 'tavik_config', { pfad: link });
  assert.ok(!wieder.isError, text(wieder));
  const zweiter = await starten(umgebung);
  t.after(() => zweiter.client.close());
  const spaeter = await rufe(zweiter.client, 'tavik_config', { pfad: link });
  assert.ok(!spaeter.isError, text(spaeter));
  const { anfragen } = await steuern('GET', '/_lokal/anfragen');
  assert.ok(!anfragen.some((x) => x.pfad?.startsWith('/v1/oauth/')), JSON.stringify(anfragen));

  const datei = JSON.parse(await fs.readFile(path.join(umgebung.konfig, 'tavik/verbindungen.json'), 'utf8'));
  assert.deepEqual(Object.keys(datei), [`${lokal.adresse}#${umgebung.heim}/caf\udce9`]);
  await keinToken(umgebung.konfig, erster.ausgaben, zweiter.ausgaben);
});
