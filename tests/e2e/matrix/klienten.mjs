// The clients of the matrix, each behind one small driver: how it starts the server and what it
// can do. A driver gets `server` ({ command, args, env, cwd }: what a user would put into the
// client's configuration) and returns a session with
//   liste()                      the tool names the client sees now
//   rufe(name, args, optionen)   { text, fehler } of one call; `optionen.fortschritt(meldung)`
//                                hears progress messages where the client lets one hear them
//   schliessen()
// `art` says whether the client keeps one server for the whole session ('sitzung') or starts a
// new one for each command ('prozess'); `fortschritt` whether it can send a progress token and
// hand the messages on; `folgtListe` whether a later list in the same session shows a change
// (by following the server's notice or by asking again); `befehlszeile` that each command is a
// new Node process, which makes it the slowest kind.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const pakete = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../node_modules');
const text = (r) => (r.content ?? []).map((c) => c.text).join('\n');
const LANGE = 120_000;

// A JavaScript client's bin, run by the Node that runs the tests.
function bin(paket, datei) {
  return path.join(pakete, paket, datei);
}

// Runs a command-line client to its end; rejects with its output when it fails. A client that
// prints a tool's error answer ends with a code of its own, so `erlaubt` may be 'alle'.
function ausfuehren(programm, argumente, { env, cwd, erlaubt = [0] }) {
  return new Promise((fertig, fehler) => {
    const p = spawn(process.execPath, [programm, ...argumente], {
      env,
      cwd,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let aus = '';
    let err = '';
    p.stdout.on('data', (d) => (aus += d));
    p.stderr.on('data', (d) => (err += d));
    const wecker = setTimeout(() => p.kill('SIGKILL'), LANGE);
    p.on('exit', (code) => {
      clearTimeout(wecker);
      if (erlaubt === 'alle' || erlaubt.includes(code)) fertig({ aus, err, code });
      else {
        // The key is tavik-lokal's test key, but a key stays out of any output all the same.
        const befehl = `${path.basename(programm)} ${argumente.join(' ')}`.replace(
          /TAVIK_TOKEN=\S+/g,
          'TAVIK_TOKEN=…',
        );
        fehler(new Error(`${befehl} endete mit ${code}:\n${err}\n${aus}`));
      }
    });
  });
}

// The JSON of a command's answer: the whole output, or its last JSON object when the client
// prints lines before it.
function jsonAus(aus) {
  const start = aus.indexOf('{');
  if (start < 0) throw new Error(`keine JSON-Ausgabe: ${aus}`);
  return JSON.parse(aus.slice(start));
}

// The official TypeScript SDK 1.x, at the version of `paket` (an npm alias of it).
function sdk1(name, paket) {
  return {
    name,
    art: 'sitzung',
    fortschritt: true,
    folgtListe: true,
    async verbinden(server) {
      const { Client } = await import(`${paket}/client/index.js`);
      const { StdioClientTransport } = await import(`${paket}/client/stdio.js`);
      const { ToolListChangedNotificationSchema } = await import(`${paket}/types.js`);
      const transport = new StdioClientTransport({ ...server, stderr: 'ignore' });
      const client = new Client({ name: 'matrix', version: '1.0.0' }, { capabilities: {} });
      let meldungen = 0;
      client.setNotificationHandler(ToolListChangedNotificationSchema, () => {
        meldungen += 1;
      });
      await client.connect(transport);
      return {
        listeMeldungen: () => meldungen,
        liste: async () => (await client.listTools()).tools.map((t) => t.name),
        async rufe(werkzeug, args, { fortschritt } = {}) {
          const optionen = { timeout: LANGE };
          if (fortschritt) optionen.onprogress = (p) => fortschritt(p.message ?? '');
          const r = await client.callTool({ name: werkzeug, arguments: args }, undefined, optionen);
          return { text: text(r), fehler: Boolean(r.isError) };
        },
        schliessen: () => client.close(),
      };
    },
  };
}

// The v2 client; `modus` is its version negotiation: 'legacy' (its default) or 'auto'.
function sdk2(name, modus) {
  return {
    name,
    art: 'sitzung',
    fortschritt: true,
    folgtListe: true,
    async verbinden(server) {
      const { Client } = await import('@modelcontextprotocol/client');
      const { StdioClientTransport } = await import('@modelcontextprotocol/client/stdio');
      const transport = new StdioClientTransport({ ...server, stderr: 'ignore' });
      let meldungen = 0;
      const client = new Client(
        { name: 'matrix', version: '1.0.0' },
        {
          versionNegotiation: { mode: modus },
          listChanged: { tools: { autoRefresh: false, onChanged: () => (meldungen += 1) } },
        },
      );
      await client.connect(transport);
      return {
        listeMeldungen: () => meldungen,
        liste: async () => (await client.listTools()).tools.map((t) => t.name),
        async rufe(werkzeug, args, { fortschritt } = {}) {
          const optionen = { timeout: LANGE };
          if (fortschritt) optionen.onprogress = (p) => fortschritt(p.message ?? '');
          const r = await client.callTool({ name: werkzeug, arguments: args }, optionen);
          return { text: text(r), fehler: Boolean(r.isError) };
        },
        schliessen: () => client.close(),
      };
    },
  };
}

// The AI SDK's MCP client, as an app built on that SDK uses it.
const aiSdk = {
  name: 'AI SDK MCP 2.0.108',
  art: 'sitzung',
  fortschritt: false,
  folgtListe: true,
  async verbinden(server) {
    const { createMCPClient } = await import('@ai-sdk/mcp');
    const { Experimental_StdioMCPTransport } = await import('@ai-sdk/mcp/mcp-stdio');
    const client = await createMCPClient({
      transport: new Experimental_StdioMCPTransport({ ...server, stderr: 'ignore' }),
      clientName: 'matrix',
    });
    return {
      liste: async () => (await client.listTools()).tools.map((t) => t.name),
      async rufe(werkzeug, args) {
        const r = await client.callTool({
          name: werkzeug,
          arguments: args,
          options: { timeout: LANGE },
        });
        return { text: text(r), fehler: Boolean(r.isError) };
      },
      schliessen: () => client.close(),
    };
  },
};

// The Inspector's command line: one server process per command. Without `aera` it speaks its
// default, the handshake era.
function inspektor(name, aera) {
  const programm = bin('@modelcontextprotocol/inspector', 'clients/launcher/build/index.js');
  return {
    name,
    art: 'prozess',
    befehlszeile: true,
    fortschritt: false,
    folgtListe: false,
    async verbinden(server) {
      const basis = ['--cli', ...(aera ? ['--protocol-era', aera] : [])];
      for (const [k, v] of Object.entries(server.env)) basis.push('-e', `${k}=${v}`);
      if (server.cwd) basis.push('--cwd', server.cwd);
      const ziel = ['--', server.command, ...server.args];
      const lauf = (argumente) =>
        ausfuehren(programm, [...basis, ...argumente, ...ziel], {
          env: server.env,
          cwd: server.cwd,
        });
      return {
        liste: async () =>
          jsonAus((await lauf(['--method', 'tools/list'])).aus).tools.map((t) => t.name),
        async rufe(werkzeug, args) {
          const paare = Object.entries(args).map(
            ([k, v]) => `${k}=${typeof v === 'string' ? v : JSON.stringify(v)}`,
          );
          const argumente = ['--method', 'tools/call', '--tool-name', werkzeug];
          if (paare.length > 0) argumente.push('--tool-arg', ...paare);
          const { aus } = await ausfuehren(programm, [...basis, ...argumente, ...ziel], {
            env: server.env,
            cwd: server.cwd,
            erlaubt: 'alle',
          });
          const r = jsonAus(aus);
          return { text: text(r), fehler: Boolean(r.isError) };
        },
        schliessen: async () => {},
      };
    },
  };
}

// mcporter with an ad-hoc stdio server: no daemon, one server process per command.
const mcporter = {
  name: 'mcporter 0.12.3',
  art: 'prozess',
  befehlszeile: true,
  fortschritt: false,
  folgtListe: false,
  async verbinden(server) {
    const programm = bin('mcporter', 'dist/cli.js');
    const basis = ['--stdio', server.command, '--name', 'tavik'];
    for (const a of server.args) basis.push('--stdio-arg', a);
    for (const [k, v] of Object.entries(server.env)) basis.push('--env', `${k}=${v}`);
    if (server.cwd) basis.push('--cwd', server.cwd);
    const optionen = { env: server.env, cwd: server.cwd };
    return {
      async liste() {
        const argumente = ['list', ...basis, '--json', '--schema'];
        const { aus } = await ausfuehren(programm, argumente, optionen);
        const j = jsonAus(aus);
        const eintrag = j.servers?.[0] ?? j;
        return eintrag.tools.map((t) => t.name);
      },
      async rufe(werkzeug, args) {
        const { aus } = await ausfuehren(
          programm,
          ['call', ...basis, werkzeug, '--args', JSON.stringify(args), '--output', 'json'],
          { ...optionen, erlaubt: 'alle' },
        );
        const r = jsonAus(aus);
        return { text: text(r), fehler: Boolean(r.isError) };
      },
      schliessen: async () => {},
    };
  },
};

// mcpc: `connect` starts a bridge that keeps the server for the session; every command after it
// is a new short process that talks to the bridge.
const mcpc = {
  name: 'mcpc 0.2.6',
  art: 'sitzung',
  befehlszeile: true,
  fortschritt: false,
  folgtListe: true,
  async verbinden(server) {
    const programm = bin('@apify/mcpc', 'bin/mcpc');
    const konfig = path.join(server.env.HOME, 'mcp.json');
    fs.writeFileSync(
      konfig,
      JSON.stringify({
        mcpServers: { tavik: { command: server.command, args: server.args, env: server.env } },
      }),
    );
    const optionen = { env: server.env, cwd: server.cwd };
    await ausfuehren(programm, ['connect', `${konfig}:tavik`, '@matrix', '--json'], optionen);
    return {
      async liste() {
        const { aus } = await ausfuehren(programm, ['@matrix', 'tools-list', '--json'], optionen);
        const j = JSON.parse(aus);
        return (Array.isArray(j) ? j : j.tools).map((t) => t.name);
      },
      async rufe(werkzeug, args) {
        const { aus } = await ausfuehren(
          programm,
          ['@matrix', 'tools-call', werkzeug, JSON.stringify(args), '--json'],
          { ...optionen, erlaubt: 'alle' },
        );
        const r = jsonAus(aus);
        return { text: text(r), fehler: Boolean(r.isError) };
      },
      schliessen: () => ausfuehren(programm, ['close', '@matrix'], optionen).catch(() => {}),
    };
  },
};

export const klienten = [
  sdk1('SDK 1.0.4', 'sdk-1-0'),
  sdk1('SDK 1.13.3', 'sdk-1-13'),
  sdk1('SDK 1.24.3', 'sdk-1-24'),
  sdk1('SDK 1.32.2', '@modelcontextprotocol/sdk'),
  sdk2('v2 2.5.0 legacy', 'legacy'),
  sdk2('v2 2.5.0 auto', 'auto'),
  inspektor('Inspector 2.12.0 CLI', undefined),
  inspektor('Inspector 2.12.0 CLI modern', 'modern'),
  mcporter,
  mcpc,
  aiSdk,
];
