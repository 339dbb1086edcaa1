// tavik-mcp against tavik-lokal over HTTPS with a certificate made for this run: trusted through
// TAVIK_CA_DATEI the calls go through; without it they fail with the unreachable text, and a CA
// file that is missing is named in the answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { lokalStarten, serverBinary, wurzel } from './helfer.mjs';

const schluessel = 'e2e-schluessel';
let ordner;
let lokal;

before(async () => {
  ordner = await fs.mkdtemp(path.join(os.tmpdir(), 'tavik-e2e-tls-'));
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
    '-keyout', path.join(ordner, 'schluessel.pem'), '-out', path.join(ordner, 'zertifikat.pem'),
  ], { stdio: 'ignore' });
  lokal = await lokalStarten([
    '--schluessel', schluessel,
    '--app', path.join(wurzel, 'examples/hallo'),
    '--tls-zertifikat', path.join(ordner, 'zertifikat.pem'),
    '--tls-schluessel', path.join(ordner, 'schluessel.pem'),
  ]);
});

after(async () => {
  await lokal?.beenden();
  if (ordner) await fs.rm(ordner, { recursive: true, force: true });
});

const text = (r) => r.content.map((c) => c.text).join('\n');

// One session with the given CA setting (undefined: none); returns the status of hallo.
async function status(caDatei) {
  const env = { ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: schluessel };
  delete env.TAVIK_CA_DATEI;
  if (caDatei !== undefined) env.TAVIK_CA_DATEI = caDatei;
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: serverBinary(), env, stderr: 'ignore' }));
  try {
    const erster = await client.callTool({ name: 'tavik_status', arguments: { app: 'hallo' } });
    const zweiter = await client.callTool({ name: 'tavik_status', arguments: { app: 'hallo' } });
    assert.equal(text(zweiter), text(erster));
    return erster;
  } finally {
    await client.close();
  }
}

test('tavik-lokal serves https, and the extra CA file makes tavik-mcp trust it', async () => {
  assert.match(lokal.adresse, /^https:\/\/127\.0\.0\.1:\d+$/);
  const r = await status(path.join(ordner, 'zertifikat.pem'));
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /hallo/);
});

test('without the CA file the certificate is refused with the unreachable text', async () => {
  const r = await status(undefined);
  assert.ok(r.isError);
  assert.match(text(r), /^Tavik ist nicht erreichbar \(https:\/\/127\.0\.0\.1:\d+\): .*TLS fehlgeschlagen/);
});

test('a CA file that is missing is named in the answer', async () => {
  const fehlt = path.join(ordner, 'fehlt.pem');
  const r = await status(fehlt);
  assert.ok(r.isError);
  assert.ok(text(r).includes(`die CA-Datei «${fehlt}» (TAVIK_CA_DATEI) ist nicht lesbar`), text(r));
});
