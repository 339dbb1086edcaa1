// A short agent session against the local control plane, printed as it happens: the agent's MCP
// client starts tavik-mcp, lists its tools, searches and activates a bundle, and asks for the
// status of the sample app.
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { lokalStarten, serverBinary, wurzel } from './helfer.mjs';

const schluessel = 'demo-schluessel';
const lokal = await lokalStarten([
  '--schluessel', schluessel,
  '--app', path.join(wurzel, 'examples/hallo'),
  '--takt', '200ms',
]);
console.log(`tavik-lokal läuft auf ${lokal.adresse}\n`);

const transport = new StdioClientTransport({
  command: serverBinary(),
  env: { ...process.env, TAVIK_API: lokal.adresse, TAVIK_TOKEN: schluessel },
  stderr: 'ignore',
});
const client = new Client({ name: 'demo-agent', version: '1.0.0' });
client.setNotificationHandler(
  (await import('@modelcontextprotocol/sdk/types.js')).ToolListChangedNotificationSchema,
  () => console.log('   (der Server meldet: die Werkzeugliste hat sich geändert)\n'),
);

function zeige(titel, text) {
  console.log(`── ${titel}`);
  console.log(text.split('\n').map((z) => `   ${z}`).join('\n'));
  console.log();
}

async function werkzeug(name, args) {
  const r = await client.callTool({ name, arguments: args });
  const text = r.content.map((c) => c.text).join('\n');
  zeige(`${name} ${JSON.stringify(args)}${r.isError ? '  [Fehler]' : ''}`, text);
}

try {
  await client.connect(transport);
  const info = client.getServerVersion();
  zeige('initialize', `Server ${info.name} ${info.version}\n\n${client.getInstructions() ?? ''}`);

  const { tools } = await client.listTools();
  zeige('tools/list', tools.map((t) => t.name).join('\n'));

  await werkzeug('tavik_list_skills', { frage: 'meine App läuft nicht, warum?' });
  await werkzeug('tavik_activate_skill', { name: 'observability' });
  const danach = await client.listTools();
  zeige('tools/list', danach.tools.map((t) => t.name).join('\n'));
  await werkzeug('tavik_status', { app: 'hallo' });
} finally {
  await client.close();
  await lokal.beenden();
}
