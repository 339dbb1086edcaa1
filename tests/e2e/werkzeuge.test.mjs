// The agent's view against the local control plane: six base tools at start, bundles found by
// plain words and switched on with a tool-list-changed notification, and the status of an app.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import { lokalStarten, serverBinary, wurzel } from './helfer.mjs';

const schluessel = 'e2e-schluessel';
let lokal;
let client;
let geaendert = 0;

before(async () => {
  lokal = await lokalStarten([
    '--schluessel', schluessel,
    '--app', path.join(wurzel, 'examples/hallo'),
    '--takt', '100ms',
  ]);
  const transport = new StdioClientTransport({
    command: serverBinary(),
    env: { ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: schluessel },
    stderr: 'ignore',
  });
  client = new Client({ name: 'e2e', version: '1.0.0' });
  client.setNotificationHandler(ToolListChangedNotificationSchema, () => {
    geaendert += 1;
  });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  await lokal?.beenden();
});

const text = (r) => r.content.map((c) => c.text).join('\n');

test('six base tools at start, in catalog order', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ['tavik_deploy', 'tavik_status', 'tavik_guide', 'tavik_list_skills', 'tavik_activate_skill',
      'tavik_config'],
  );
  assert.match(client.getInstructions(), /tavik_list_skills/);
});

test('a bundle is found by plain words and switched on', async () => {
  const liste = await client.callTool({
    name: 'tavik_list_skills',
    arguments: { frage: 'meine App läuft nicht' },
  });
  assert.ok(!liste.isError, text(liste));
  assert.match(text(liste), /^Passende Bündel:\n {2}observability/);

  const vorher = await client.callTool({ name: 'tavik_logs', arguments: { app: 'hallo' } });
  assert.ok(vorher.isError);
  assert.match(text(vorher), /^TVK_SKILL_NOT_ACTIVE: tavik_logs gehört zum Bündel observability/);

  const an = await client.callTool({ name: 'tavik_activate_skill', arguments: { name: 'observability' } });
  assert.ok(!an.isError, text(an));
  assert.match(text(an), /^Bündel observability ist aktiv: tavik_fix, tavik_logs\./);
  await new Promise((fertig) => setTimeout(fertig, 100));
  assert.equal(geaendert, 1);
  const { tools } = await client.listTools();
  assert.ok(tools.some((t) => t.name === 'tavik_logs'));
});

test('a writing call without justification is refused before anything is sent', async () => {
  const r = await client.callTool({ name: 'tavik_config', arguments: { app: 'hallo', name: 'X', wert: '1', art: 'env' } });
  assert.ok(r.isError);
  assert.match(text(r), /^Gib in `begruendung` in einer Zeile an/);
});

test('the status of the sample app', async () => {
  const r = await client.callTool({ name: 'tavik_status', arguments: { app: 'hallo' } });
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /hallo/);
});
