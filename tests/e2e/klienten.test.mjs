// The client snippets of examples/clients, as a user copies them: each is parsed with a real
// parser, and the command, arguments and environment it names are started with the MCP client
// against tavik-lokal. A snippet that drifts from the program (a renamed variable, an argument it
// refuses, a setting it ignores) fails here, and so does a README that quotes an old snippet.
//
// Only the connection is the test's own: TAVIK_API points at tavik-lokal, and TAVIK_TOKEN holds
// its key, in place of the prompt a snippet names or of the device login, which needs a person at
// a browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parse as tomlLesen } from 'smol-toml';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { lokalStarten, serverBinary, wurzel } from './helfer.mjs';

const ordner = path.join(wurzel, 'examples/clients');
const schluessel = 'e2e-klienten';
const bekannt = new Set(['TAVIK_API', 'TAVIK_TOKEN', 'TAVIK_WERKZEUGE']);
let lokal;
let heim;

before(async () => {
  lokal = await lokalStarten(['--schluessel', schluessel, '--app', path.join(wurzel, 'examples/hallo')]);
  // `tavik-mcp` as the snippets name it: found on the PATH, as after an install.
  heim = fs.mkdtempSync(path.join(os.tmpdir(), 'tavik-klienten-'));
  fs.mkdirSync(path.join(heim, 'bin'));
  fs.symlinkSync(path.resolve(serverBinary()), path.join(heim, 'bin', 'tavik-mcp'));
});

after(async () => {
  await lokal?.beenden();
  if (heim) fs.rmSync(heim, { recursive: true, force: true });
});

// The server entry of a snippet: { command, args, env }.
function eintragAus(datei, text) {
  if (datei.endsWith('.txt')) {
    // An `mcp add`-style command line: options, the server's name, `--`, the command.
    const woerter = text.trim().split(/\s+/);
    const trenner = woerter.indexOf('--');
    assert.ok(trenner > 0, `${datei}: kein "--" vor dem Befehl`);
    assert.deepEqual(woerter.slice(1, 3), ['mcp', 'add'], datei);
    const env = {};
    for (let i = 3; i < trenner; i++) {
      if (woerter[i] === '-e' || woerter[i] === '--env') {
        const [name, ...wert] = woerter[++i].split('=');
        env[name] = wert.join('=');
      }
    }
    assert.equal(woerter[trenner - 1], 'tavik', datei);
    return { command: woerter[trenner + 1], args: woerter.slice(trenner + 2), env };
  }
  let server;
  if (datei.endsWith('.json')) {
    const j = JSON.parse(text);
    server = (j.servers ?? j.mcpServers)?.tavik;
  } else if (datei.endsWith('.toml')) {
    server = tomlLesen(text).mcp_servers?.tavik;
  } else {
    assert.fail(`${datei}: unbekannte Art von Schnipsel`);
  }
  assert.ok(server, `${datei}: kein Eintrag "tavik"`);
  if (server.type !== undefined) assert.equal(server.type, 'stdio', datei);
  return { command: server.command, args: server.args ?? [], env: server.env ?? {} };
}

const text = (r) => r.content.map((c) => c.text).join('\n');
const dateien = fs.readdirSync(ordner).sort();

test('there is a snippet for each kind of client, and the README quotes each as it is', () => {
  assert.ok(dateien.length >= 4, dateien.join(', '));
  assert.ok(dateien.some((d) => d.endsWith('.toml')));
  const readme = fs.readFileSync(path.join(wurzel, 'README.md'), 'utf8');
  for (const d of dateien) {
    const inhalt = fs.readFileSync(path.join(ordner, d), 'utf8');
    assert.ok(readme.includes(`\n${inhalt}\`\`\``), `README.md zitiert ${d} nicht wörtlich`);
  }
});

for (const datei of dateien) {
  test(`${datei} starts a server that answers`, async () => {
    const eintrag = eintragAus(datei, fs.readFileSync(path.join(ordner, datei), 'utf8'));
    assert.equal(eintrag.command, 'tavik-mcp');
    for (const [name, wert] of Object.entries(eintrag.env)) {
      assert.ok(bekannt.has(name), `${datei}: ${name} liest tavik-mcp nicht`);
      // A key written into a file a user may share or commit would leak: only a prompt is fine.
      if (name === 'TAVIK_TOKEN') assert.match(wert, /^\$\{input:[\w-]+\}$/, datei);
    }
    const alle = eintrag.env.TAVIK_WERKZEUGE === 'alle';

    const transport = new StdioClientTransport({
      command: eintrag.command,
      args: eintrag.args,
      env: {
        ...getDefaultEnvironment(),
        PATH: `${path.join(heim, 'bin')}:${process.env.PATH}`,
        HOME: heim,
        XDG_CONFIG_HOME: path.join(heim, 'config'),
        ...eintrag.env,
        TAVIK_API: lokal.adresse,
        TAVIK_TOKEN: schluessel,
      },
      stderr: 'pipe',
    });
    let diagnose = '';
    transport.stderr?.on('data', (d) => {
      diagnose += d;
    });
    const client = new Client({ name: `schnipsel-${datei}`, version: '1.0.0' });
    try {
      await client.connect(transport);
      // The first list is the one a client that reads it once keeps for good.
      const { tools } = await client.listTools();
      assert.equal(tools.length, alle ? 30 : 6, tools.map((t) => t.name).join(', '));

      const status = await client.callTool({ name: 'tavik_status', arguments: { app: 'hallo' } });
      assert.ok(!status.isError, text(status));
      assert.match(text(status), /hallo/);

      // tavik_apps belongs to the bundle lifecycle, which only `alle` makes active from the start.
      const apps = await client.callTool({ name: 'tavik_apps', arguments: {} });
      if (alle) {
        assert.doesNotMatch(text(apps), /^TVK_SKILL_NOT_ACTIVE/);
      } else {
        assert.match(text(apps), /^TVK_SKILL_NOT_ACTIVE: tavik_apps gehört zum Bündel lifecycle/);
      }
      assert.doesNotMatch(diagnose, /TAVIK_WERKZEUGE=.*bleibt unbeachtet/);
    } finally {
      await client.close();
    }
  });
}
