// The built server driven by the official MCP client over stdio: connect, ping, list tools,
// cancel a request, close — and the process ends with exit code 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { CallToolResultSchema } from '@modelcontextprotocol/sdk/types.js';
import { abgeschottet, serverBinary } from './helfer.mjs';

test('a client session from connect to close', async (t) => {
  // Without an access key the server opens the stored connections: never the developer's own.
  const umgebung = await abgeschottet();
  t.after(umgebung.aufraeumen);
  const transport = new StdioClientTransport({
    command: serverBinary(),
    args: [],
    env: umgebung.env,
    stderr: 'pipe',
  });
  let diagnose = '';
  transport.stderr?.on('data', (d) => (diagnose += d));
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(transport);

  assert.equal(client.getServerVersion()?.name, 'tavik');
  assert.ok(client.getServerCapabilities()?.tools?.listChanged);

  assert.deepEqual(await client.ping(), {});
  const { tools } = await client.listTools();
  assert.ok(Array.isArray(tools));

  const abbruch = new AbortController();
  const laufend = client.request(
    { method: 'tools/call', params: { name: 'tavik_status', arguments: { app: 'hallo' } } },
    CallToolResultSchema,
    { signal: abbruch.signal },
  );
  abbruch.abort('genug');
  await assert.rejects(laufend);

  // The server goes on after the cancellation.
  assert.deepEqual(await client.ping(), {});

  const prozess = transport._process;
  await client.close();
  await new Promise((fertig) => (prozess.exitCode !== null ? fertig() : prozess.once('exit', fertig)));
  assert.equal(prozess.exitCode, 0, diagnose);
});
