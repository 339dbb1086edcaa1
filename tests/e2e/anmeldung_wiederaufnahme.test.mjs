// A client that starts a new server for every command (an inspector's command-line mode, a CLI
// without its daemon): the first server asks for the code and ends with the instruction, the user
// confirms while no server runs, and the next server finishes that very login.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { abgeschottet, lokalStarten, serverBinary, wurzel } from './helfer.mjs';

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

async function steuern(methode, pfad) {
  const r = await fetch(lokal.adresse + pfad, { method: methode });
  return r.json();
}

// A server for one command; everything it writes (frames and standard error) lands in `ausgaben`.
// The client asks for no dialogs and the calls carry no progress token, so a call that needs a
// login ends at once with the instruction line.
async function starten(umgebung) {
  const transport = new StdioClientTransport({
    command: serverBinary(),
    env: umgebung.env,
    stderr: 'pipe',
  });
  const ausgaben = [];
  transport.stderr.on('data', (d) => ausgaben.push(String(d)));
  const client = new Client({ name: 'e2e', version: '1.0.0' }, { capabilities: {} });
  await client.connect(transport);
  const weiter = transport.onmessage;
  transport.onmessage = (m, e) => {
    ausgaben.push(JSON.stringify(m));
    weiter?.(m, e);
  };
  return { client, ausgaben };
}

const konfigurieren = (client) =>
  client.callTool({ name: 'tavik_config', arguments: { pfad: hallo } });

test('the next server finishes the login that a server which has ended asked for', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  await steuern('DELETE', '/_lokal/anfragen');
  const datei = path.join(umgebung.konfig, 'tavik/verbindungen.json');

  const eins = await starten(umgebung);
  const r1 = await konfigurieren(eins.client);
  assert.ok(r1.isError, text(r1));
  const zeile =
    /^Öffne http:\/\/127\.0\.0\.1:\d+\/verbinden, gib (\S+) ein und danach die Nummer (\d{4})\. Bestätige im Browser, dann ruf das Werkzeug erneut auf\.$/.exec(
      text(r1),
    );
  assert.ok(zeile, text(r1));
  await eins.client.close();

  // The login outlived its server, with its secrets kept beside the connections only.
  const gespeichert = Object.values(JSON.parse(await fs.readFile(datei, 'utf8')));
  assert.equal(gespeichert.length, 1);
  const ausstehend = JSON.parse(gespeichert[0].connection_id);
  assert.equal(ausstehend.user_code, zeile[1]);
  assert.equal(ausstehend.match_code, zeile[2]);
  assert.equal((await fs.stat(datei)).mode & 0o777, 0o600);

  // The user confirms while no server runs.
  const bestaetigt = await fetch(`${lokal.adresse}/verbinden`, {
    method: 'POST',
    body: new URLSearchParams({
      code: zeile[1],
      nummer: zeile[2],
      entscheidung: 'erlauben',
      recht: 'lesen',
    }),
  });
  assert.equal(bestaetigt.status, 200, await bestaetigt.text());

  const zwei = await starten(umgebung);
  t.after(() => zwei.client.close());
  const r2 = await konfigurieren(zwei.client);
  assert.ok(!r2.isError, text(r2));
  assert.match(text(r2), /^Verbunden: Konto «lokal» als entwickler@tavik\.localhost, Gerät «e2e/);
  const r3 = await konfigurieren(zwei.client);
  assert.ok(!r3.isError, text(r3));
  assert.match(text(r3), /^Die Konfiguration von hallo:/);

  const { anfragen } = await steuern('GET', '/_lokal/anfragen');
  const geraet = anfragen.filter((a) => a.pfad === '/v1/oauth/device');
  const eingeloest = anfragen.filter(
    (a) => a.pfad === '/v1/oauth/token' && a.grant.endsWith(':device_code') && a.status === 200,
  );
  assert.equal(geraet.length, 1, JSON.stringify(anfragen));
  assert.equal(eingeloest.length, 1, JSON.stringify(anfragen));

  // One connection is left, and nothing secret reached any output or lokal's log.
  const danach = JSON.parse(await fs.readFile(datei, 'utf8'));
  const schluessel = `${lokal.adresse}#${hallo}`;
  assert.deepEqual(Object.keys(danach), [schluessel]);
  const log = JSON.stringify(anfragen);
  const geheim = [
    ausstehend.device_code,
    ausstehend.verifier,
    danach[schluessel].access_token,
    danach[schluessel].refresh_token,
  ];
  for (const g of geheim) {
    assert.ok(g);
    for (const a of [...eins.ausgaben, ...zwei.ausgaben]) {
      assert.ok(!a.includes(g), 'ein Geheimnis in der Ausgabe');
    }
    assert.ok(!log.includes(g), 'ein Geheimnis im Protokoll von tavik-lokal');
  }
});
