// A client of the stateless era, line by line, against the built server and tavik-lokal: a
// subscription for the tool list, and the device login and the extension of rights as URL
// dialogs that the call answers with and the client retries after, confirmed on tavik-lokal's
// page as its form does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import readline from 'node:readline';
import { abgeschottet, lokalStarten, serverBinary, wurzel } from './helfer.mjs';

let lokal;
const prozesse = [];

before(async () => {
  const hallo = await fs.realpath(path.join(wurzel, 'examples/hallo'));
  lokal = await lokalStarten(['--app', hallo, '--takt', '0', '--schluessel', 'e2e-dialog']);
});

after(async () => {
  for (const p of prozesse) if (p.exitCode === null) p.kill('SIGTERM');
  await lokal?.beenden();
});

const meta = (faehig = {}) => ({
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientCapabilities': faehig,
  'io.modelcontextprotocol/clientInfo': { name: 'e2e-modern', version: '1.0.0' },
});
const mitDialog = meta({ elicitation: { url: {} } });
const text = (r) => r.result.content.map((c) => c.text).join('\n');

// The server with `env`; `anfrage` writes a request and waits for its answer, `zeilen` keeps
// every line written, `warteAuf` waits for a line that `passt`.
function starten(env) {
  const prozess = spawn(serverBinary(), [], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  prozesse.push(prozess);
  const zeilen = [];
  const wartend = new Map();
  const beobachter = new Set();
  readline.createInterface({ input: prozess.stdout }).on('line', (zeile) => {
    const nachricht = JSON.parse(zeile);
    zeilen.push(nachricht);
    if (nachricht.id !== undefined && !nachricht.method) wartend.get(nachricht.id)?.(nachricht);
    for (const b of beobachter) b(nachricht);
  });
  let naechste = 0;
  const schreiben = (n) => prozess.stdin.write(`${JSON.stringify(n)}\n`);
  return {
    zeilen,
    schreiben,
    anfrage: (method, params) =>
      new Promise((fertig) => {
        const id = ++naechste;
        wartend.set(id, fertig);
        schreiben({ jsonrpc: '2.0', id, method, params });
      }),
    warteAuf: (passt) =>
      new Promise((fertig) => {
        const schon = zeilen.find(passt);
        if (schon) return fertig(schon);
        const b = (n) => {
          if (!passt(n)) return;
          beobachter.delete(b);
          fertig(n);
        };
        beobachter.add(b);
      }),
    ende: () =>
      new Promise((fertig) => {
        prozess.once('exit', fertig);
        prozess.stdin.end();
      }),
  };
}

// Decides on tavik-lokal's page as its form does.
async function entscheiden(felder) {
  const r = await fetch(`${lokal.adresse}/verbinden`, { method: 'POST', body: new URLSearchParams(felder) });
  assert.equal(r.status, 200, await r.text());
}

// The dialog of an interim answer: the page, its user code and match number, and the state.
function dialog(antwort) {
  const r = antwort.result;
  assert.equal(r.resultType, 'input_required', JSON.stringify(antwort));
  assert.deepEqual(Object.keys(r.inputRequests), ['tavik_seite']);
  const { method, params } = r.inputRequests.tavik_seite;
  assert.equal(method, 'elicitation/create');
  assert.equal(params.mode, 'url');
  assert.match(r.requestState, /^[0-9a-f]{32}$/);
  const code = new URL(params.url).searchParams.get('code');
  const nummer = /Nummer (\d{4})/.exec(params.message)[1];
  return { url: params.url, message: params.message, code, nummer, zustand: r.requestState };
}

const antworten = (d, action) => ({
  requestState: d.zustand,
  inputResponses: { tavik_seite: { action } },
});

test('a subscription for the tool list: the short list, and the change on it', async () => {
  const server = starten({ ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: 'e2e-dialog' });
  const entdeckt = await server.anfrage('server/discover', { _meta: meta() });
  assert.deepEqual(entdeckt.result.capabilities, { tools: { listChanged: true } });

  server.schreiben({
    jsonrpc: '2.0',
    id: 'abo',
    method: 'subscriptions/listen',
    params: { _meta: meta(), notifications: { toolsListChanged: true, promptsListChanged: true } },
  });
  const bestaetigt = await server.warteAuf((n) => n.method === 'notifications/subscriptions/acknowledged');
  assert.deepEqual(bestaetigt.params, {
    _meta: { 'io.modelcontextprotocol/subscriptionId': 'abo' },
    notifications: { toolsListChanged: true },
  });
  let liste = await server.anfrage('tools/list', { _meta: meta() });
  assert.equal(liste.result.tools.length, 6);

  const an = await server.anfrage('tools/call', {
    _meta: meta(),
    name: 'tavik_activate_skill',
    arguments: { name: 'observability' },
  });
  assert.ok(!an.result.isError, text(an));
  const geaendert = await server.warteAuf((n) => n.method === 'notifications/tools/list_changed');
  assert.deepEqual(geaendert.params, { _meta: { 'io.modelcontextprotocol/subscriptionId': 'abo' } });
  liste = await server.anfrage('tools/list', { _meta: meta() });
  assert.equal(liste.result.tools.length, 8);
  assert.ok(liste.result.tools.some((w) => w.name === 'tavik_logs'));

  // Cancelled, the subscription ends without an answer, and the client sees every tool.
  server.schreiben({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 'abo' } });
  liste = await server.anfrage('tools/list', { _meta: meta() });
  assert.equal(liste.result.tools.length, 30);
  assert.equal(await server.ende(), 0);
  assert.ok(!server.zeilen.some((z) => z.id === 'abo'));
});

test('the login and the extension of rights as dialogs the client retries after', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  const ordner = path.join(umgebung.heim, 'dialog');
  await fs.mkdir(ordner);
  await fs.writeFile(path.join(ordner, 'tavik.json'), JSON.stringify({ app: 'hallo' }));
  const server = starten(umgebung.env);
  const lesen = { name: 'tavik_config', arguments: { pfad: ordner } };

  let d = dialog(await server.anfrage('tools/call', { _meta: mitDialog, ...lesen }));
  assert.match(d.message, /^Tavik mit diesem Agenten .*verbinden: Öffne die Seite/);
  assert.ok(d.url.startsWith(`${lokal.adresse}/verbinden?code=`), d.url);

  // The client retries with the user's consent while the user still confirms.
  const ruf = server.anfrage('tools/call', { _meta: mitDialog, ...lesen, ...antworten(d, 'accept') });
  await entscheiden({ code: d.code, nummer: d.nummer, entscheidung: 'erlauben', recht: 'lesen' });
  let r = await ruf;
  assert.equal(r.result.resultType, 'complete');
  assert.ok(!r.result.isError, text(r));
  assert.match(text(r), /^Verbunden: Konto «lokal» als entwickler@tavik\.localhost, Gerät «/);

  // The read-only connection is asked for more in the same way.
  const setzen = {
    name: 'tavik_config',
    arguments: { pfad: ordner, name: 'A', wert: '1', art: 'env', begruendung: 'weil der Test es prüft' },
  };
  d = dialog(await server.anfrage('tools/call', { _meta: mitDialog, ...setzen }));
  assert.match(d.message, /^Tavik fragt für .* nach: /);
  // The user decides while the retried call waits: after its request was refused once more.
  const abgewiesen = async () =>
    (await (await fetch(`${lokal.adresse}/_lokal/anfragen`)).json()).anfragen.filter(
      (a) => a.methode === 'PUT' && a.status === 403,
    ).length;
  const vorher = await abgewiesen();
  const erweitert = server.anfrage('tools/call', { _meta: mitDialog, ...setzen, ...antworten(d, 'accept') });
  while ((await abgewiesen()) === vorher) await new Promise((w) => setTimeout(w, 20));
  await entscheiden({ code: d.code, nummer: d.nummer, entscheidung: 'dauerhaft' });
  r = await erweitert;
  assert.ok(!r.result.isError, text(r));
  assert.match(text(r), /^Freigabe erweitert: /);

  // A declined login is dropped; the next call starts a new one with a page of its own.
  const zweiter = path.join(umgebung.heim, 'zweiter');
  await fs.mkdir(zweiter);
  await fs.writeFile(path.join(zweiter, 'tavik.json'), JSON.stringify({ app: 'hallo' }));
  const andere = { name: 'tavik_config', arguments: { pfad: zweiter } };
  d = dialog(await server.anfrage('tools/call', { _meta: mitDialog, ...andere }));
  r = await server.anfrage('tools/call', { _meta: mitDialog, ...andere, ...antworten(d, 'decline') });
  assert.ok(r.result.isError);
  assert.equal(text(r), 'Du hast die Anmeldung abgebrochen. Ruf das Werkzeug erneut auf, um es noch einmal zu versuchen.');
  const neu = dialog(await server.anfrage('tools/call', { _meta: mitDialog, ...andere, ...antworten(d, 'accept') }));
  assert.notEqual(neu.code, d.code);

  assert.equal(await server.ende(), 0);
  // The server never sent the client a request of its own.
  assert.ok(server.zeilen.every((z) => z.id === undefined || !z.method), JSON.stringify(server.zeilen));
});
