// A client of the stateless protocol era against the built server and the local control plane,
// line by line: the installed SDK speaks only the handshake era, so the lines are written here.
// Discovery, the whole tool list and a tool call, each request carrying its own `_meta`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { lokalStarten, serverBinary, wurzel } from './helfer.mjs';

const schluessel = 'e2e-zustandslos';
let lokal;
const prozesse = [];

before(async () => {
  lokal = await lokalStarten(['--schluessel', schluessel, '--app', path.join(wurzel, 'examples/hallo')]);
});

after(async () => {
  // A failed assertion leaves its server waiting for input; it must not hold the run open.
  for (const p of prozesse) if (p.exitCode === null) p.kill('SIGTERM');
  await lokal?.beenden();
});

const meta = {
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientCapabilities': {},
  'io.modelcontextprotocol/clientInfo': { name: 'e2e-modern', version: '1.0.0' },
};

// The server as a modern client sees it: `anfrage` writes one request and waits for its answer,
// every line the server writes is kept in `zeilen`.
function starten() {
  const prozess = spawn(serverBinary(), [], {
    env: { ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: schluessel },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  prozesse.push(prozess);
  const zeilen = [];
  const wartend = new Map();
  readline.createInterface({ input: prozess.stdout }).on('line', (zeile) => {
    const nachricht = JSON.parse(zeile);
    zeilen.push(nachricht);
    if (nachricht.id !== undefined && !nachricht.method) wartend.get(nachricht.id)?.(nachricht);
  });
  let naechste = 0;
  return {
    zeilen,
    anfrage: (method, params = {}) =>
      new Promise((fertig) => {
        const id = ++naechste;
        wartend.set(id, fertig);
        prozess.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
      }),
    ende: () =>
      new Promise((fertig) => {
        prozess.once('exit', (code) => fertig(code));
        prozess.stdin.end();
      }),
  };
}

test('discover, the whole tool list and a status call, each with its own _meta', async () => {
  const server = starten();
  const entdeckt = await server.anfrage('server/discover', { _meta: meta });
  assert.equal(entdeckt.result.resultType, 'complete');
  assert.deepEqual(entdeckt.result.supportedVersions, ['2026-07-28', '2025-11-25', '2024-11-05']);
  assert.deepEqual(entdeckt.result.capabilities, { tools: { listChanged: true } });
  assert.equal(entdeckt.result._meta['io.modelcontextprotocol/serverInfo'].name, 'tavik');
  assert.match(entdeckt.result.instructions, /^Tavik rollt Anwendungen aus/);
  assert.equal(typeof entdeckt.result.ttlMs, 'number');

  const liste = await server.anfrage('tools/list', { _meta: meta });
  assert.equal(liste.result.resultType, 'complete');
  assert.equal(liste.result.cacheScope, 'private');
  assert.equal(liste.result.ttlMs, 0);
  const namen = liste.result.tools.map((t) => t.name);
  assert.equal(namen.length, 30);
  assert.deepEqual(namen.slice(0, 2), ['tavik_deploy', 'tavik_status']);
  assert.ok(namen.includes('tavik_logs'));

  const status = await server.anfrage('tools/call', {
    _meta: { ...meta, progressToken: 'p1' },
    name: 'tavik_status',
    arguments: { app: 'hallo' },
  });
  assert.equal(status.result.resultType, 'complete');
  assert.ok(!status.result.isError, status.result.content[0].text);
  assert.match(status.result.content[0].text, /hallo/);

  // Without a subscription every tool is already there, so an activation changes nothing and
  // says so; no notification follows, as nobody subscribed to one.
  const an = await server.anfrage('tools/call', {
    _meta: meta,
    name: 'tavik_activate_skill',
    arguments: { name: 'observability' },
  });
  assert.ok(!an.result.isError, an.result.content[0].text);
  assert.match(an.result.content[0].text, /Es war schon aktiv — es hat sich nichts geändert\./);

  const ohne = await server.anfrage('tools/list');
  assert.equal(ohne.error.code, -32602);
  const alt = await server.anfrage('tools/list', {
    _meta: { ...meta, 'io.modelcontextprotocol/protocolVersion': '2026-07-27' },
  });
  assert.equal(alt.error.code, -32022);
  assert.deepEqual(alt.error.data, {
    requested: '2026-07-27',
    supported: ['2026-07-28', '2025-11-25', '2024-11-05'],
  });

  assert.equal(await server.ende(), 0);
  // Nothing but answers and this call's progress: no requests to the client, no list notice.
  for (const z of server.zeilen) {
    assert.ok(z.id !== undefined || z.method === 'notifications/progress', JSON.stringify(z));
    if (z.method) assert.equal(z.params.progressToken, 'p1');
  }
});
