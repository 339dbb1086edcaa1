// A short agent session against the local control plane, printed as it happens: the agent's MCP
// client starts tavik-mcp, lists its tools, deploys a copy of the sample app and watches its
// release phases arrive, searches and activates a bundle, and asks for the app's status.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { lokalStarten, serverBinary, wurzel } from './helfer.mjs';

const schluessel = 'demo-schluessel';
// Each release phase lasts 3 s, as long as the deploy's pause between two looks, so every phase
// is seen once.
const lokal = await lokalStarten(['--schluessel', schluessel, '--takt', '3s']);
// The deploy writes the app's identity into tavik.json, so it works on a copy.
const arbeit = fs.mkdtempSync(path.join(os.tmpdir(), 'tavik-demo-'));
const hallo = path.join(arbeit, 'hallo');
fs.cpSync(path.join(wurzel, 'examples/hallo'), hallo, { recursive: true });
console.log(`tavik-lokal läuft auf ${lokal.adresse}\n`);

const transport = new StdioClientTransport({
  command: serverBinary(),
  env: { ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: schluessel },
  stderr: 'ignore',
});
const client = new Client({ name: 'demo-agent', version: '1.0.0' });
const types = await import('@modelcontextprotocol/sdk/types.js');
client.setNotificationHandler(
  types.ToolListChangedNotificationSchema,
  () => console.log('   (der Server meldet: die Werkzeugliste hat sich geändert)\n'),
);

function zeige(titel, text) {
  console.log(`── ${titel}`);
  console.log(text.split('\n').map((z) => `   ${z}`).join('\n'));
  console.log();
}

async function werkzeug(name, args, optionen) {
  const r = await client.callTool({ name, arguments: args }, undefined, optionen);
  const text = r.content.map((c) => c.text).join('\n');
  zeige(`${name} ${JSON.stringify(args)}${r.isError ? '  [Fehler]' : ''}`, text);
}

try {
  await client.connect(transport);
  // Taken as they arrive: the client's own per-call handling loses the last notification when
  // the answer follows in the same read.
  client.setNotificationHandler(types.ProgressNotificationSchema, (n) =>
    console.log(`   Fortschritt: ${n.params.message}`),
  );
  const info = client.getServerVersion();
  zeige('initialize', `Server ${info.name} ${info.version}\n\n${client.getInstructions() ?? ''}`);

  const { tools } = await client.listTools();
  zeige('tools/list', tools.map((t) => t.name).join('\n'));

  console.log(`── tavik_deploy mit Fortschrittsmarke (eine Kopie von examples/hallo in ${hallo})`);
  await werkzeug(
    'tavik_deploy',
    { pfad: hallo, begruendung: 'Der Benutzer will seine erste App im Netz sehen' },
    // A progress token goes with the call; the notifications are printed by the handler below.
    { timeout: 700_000, onprogress: () => {} },
  );
  console.log(`── ${path.join(hallo, 'tavik.json')} danach`);
  console.log(fs.readFileSync(path.join(hallo, 'tavik.json'), 'utf8').replace(/^/gm, '   '));

  await werkzeug('tavik_list_skills', { frage: 'meine App läuft nicht, warum?' });
  await werkzeug('tavik_activate_skill', { name: 'observability' });
  const danach = await client.listTools();
  zeige('tools/list', danach.tools.map((t) => t.name).join('\n'));
  await werkzeug('tavik_status', { app: 'hallo' });
} finally {
  await client.close();
  await lokal.beenden();
  fs.rmSync(arbeit, { recursive: true, force: true });
}
