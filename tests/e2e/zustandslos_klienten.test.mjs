// Real clients of the stateless era against the built server and tavik-lokal: the v2 TypeScript
// client pinned to 2026-07-28 (discovery, the lists with and without a subscription, a status
// call, a deploy of a copy of examples/laden with progress, a device login and an extension of
// rights as URL dialogs it fulfils and retries after, confirmed on tavik-lokal's page as its form
// does), and the Inspector's command line in its modern era.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { abgeschottet, lokalStarten, serverBinary, wurzel } from './helfer.mjs';

const ausfuehren = promisify(execFile);
const schluessel = 'e2e-zustandslos-klienten';
let lokal;

before(async () => {
  const hallo = await fs.realpath(path.join(wurzel, 'examples/hallo'));
  lokal = await lokalStarten(['--app', hallo, '--takt', '0', '--paket', 'team', '--schluessel', schluessel]);
});

after(async () => {
  await lokal?.beenden();
});

const text = (r) => r.content.map((c) => c.text).join('\n');
const lange = { timeout: 700_000 };

// Decides on tavik-lokal's page as its form does.
async function entscheiden(felder) {
  const r = await fetch(`${lokal.adresse}/verbinden`, { method: 'POST', body: new URLSearchParams(felder) });
  assert.equal(r.status, 200, await r.text());
}

async function projekt(umgebung, name, beispiel) {
  const ordner = path.join(umgebung.heim, name);
  if (beispiel) await fs.cp(path.join(wurzel, 'examples', beispiel), ordner, { recursive: true });
  else {
    await fs.mkdir(ordner);
    await fs.writeFile(path.join(ordner, 'tavik.json'), JSON.stringify({ app: 'hallo' }));
  }
  return ordner;
}

test('the v2 client in its modern era: lists, subscription, dialogs, status and a deploy', async (t) => {
  const umgebung = await abgeschottet({ TAVIK_API: lokal.adresse });
  t.after(umgebung.aufraeumen);
  const transport = new StdioClientTransport({ command: serverBinary(), env: umgebung.env, stderr: 'pipe' });
  let diagnose = '';
  transport.stderr?.on('data', (d) => (diagnose += d));
  const client = new Client(
    { name: 'e2e-v2', version: '1.0.0' },
    {
      capabilities: { elicitation: { url: {} } },
      versionNegotiation: { mode: { pin: '2026-07-28' } },
    },
  );
  // The user at the page: a login is allowed with the rights `recht` names before the client
  // retries; an extension is allowed for good once the retried call asks again, as a user who
  // opens the page and then confirms it (decided earlier, the retry finds the right granted and
  // has nothing to note). Each dialog is noted.
  const dialoge = [];
  let recht = 'lesen';
  const abgewiesen = async () =>
    (await (await fetch(`${lokal.adresse}/_lokal/anfragen`)).json()).anfragen.filter((a) => a.status === 403)
      .length;
  client.setRequestHandler('elicitation/create', async (anfrage) => {
    const { mode, message, url } = anfrage.params;
    assert.equal(mode, 'url');
    dialoge.push(message);
    const code = new URL(url).searchParams.get('code');
    const nummer = /Nummer (\d{4})/.exec(message)[1];
    if (message.startsWith('Tavik mit ')) {
      await entscheiden({ code, nummer, entscheidung: 'erlauben', recht });
    } else {
      const vorher = await abgewiesen();
      (async () => {
        while ((await abgewiesen()) === vorher) await new Promise((w) => setTimeout(w, 20));
        await entscheiden({ code, nummer, entscheidung: 'dauerhaft' });
      })();
    }
    return { action: 'accept' };
  });
  const geaendert = [];
  client.setNotificationHandler('notifications/tools/list_changed', (n) => geaendert.push(n));
  await client.connect(transport);
  t.after(() => client.close());

  assert.equal(client.getProtocolEra(), 'modern');
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: true } });
  assert.match(client.getInstructions(), /^Tavik rollt Anwendungen aus/);

  // Without a subscription every tool; with one the short list, growing with an activation.
  let { tools } = await client.listTools(undefined, { cache: 'no-store' });
  assert.equal(tools.length, 30);
  const abo = await client.listen({ toolsListChanged: true });
  assert.deepEqual(abo.honoredFilter, { toolsListChanged: true });
  ({ tools } = await client.listTools(undefined, { cache: 'no-store' }));
  assert.equal(tools.length, 6);

  // The first call for the project logs in through the dialog, read only.
  const ordner = await projekt(umgebung, 'hallo');
  let r = await client.callTool({ name: 'tavik_status', arguments: { app: 'hallo', pfad: ordner } }, lange);
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /^Verbunden: Konto «lokal» als entwickler@tavik\.localhost, Gerät «/);
  assert.match(text(r), /hallo/);

  r = await client.callTool({ name: 'tavik_activate_skill', arguments: { name: 'observability', pfad: ordner } });
  assert.ok(!r.isError, text(r));
  for (let i = 0; i < 100 && geaendert.length === 0; i++) await new Promise((w) => setTimeout(w, 20));
  assert.equal(geaendert.length, 1);
  ({ tools } = await client.listTools(undefined, { cache: 'no-store' }));
  assert.ok(tools.some((w) => w.name === 'tavik_logs'));
  assert.equal(tools.length, 8);

  // Writing needs more than reading: the consent page is a dialog too.
  r = await client.callTool({
    name: 'tavik_config',
    arguments: { pfad: ordner, name: 'A', wert: '1', art: 'env', begruendung: 'weil der Test es prüft' },
  });
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /^Freigabe erweitert: /);

  // A deploy of a copy of laden, in a project of its own: its own login, then the release's
  // phases as progress.
  recht = 'verwalten';
  const laden = await projekt(umgebung, 'laden', 'laden');
  const fortschritt = [];
  r = await client.callTool(
    {
      name: 'tavik_deploy',
      arguments: { pfad: laden, begruendung: 'Der Benutzer will seine App im Netz sehen' },
    },
    { ...lange, onprogress: (p) => fortschritt.push(p) },
  );
  assert.ok(!r.isError, text(r));
  assert.match(text(r), /\nRelease r1 von "laden" läuft\.\nAdresse: https:\/\/laden-/);
  // The wait for the login's confirmation is shown as it goes (the client's own progress handling
  // drops the release's one phase, which comes right before the answer).
  assert.ok(fortschritt.some((p) => p.message.startsWith('Aktion nötig: ')), JSON.stringify(fortschritt));
  assert.equal(dialoge.filter((d) => d.startsWith('Tavik mit ')).length, 2, JSON.stringify(dialoge));

  await abo.close();
  assert.equal(await abo.closed, 'local');
  ({ tools } = await client.listTools(undefined, { cache: 'no-store' }));
  assert.equal(tools.length, 30);
  // No token of a stored connection in what the server wrote to its standard error.
  const datei = JSON.parse(await fs.readFile(path.join(umgebung.konfig, 'tavik/verbindungen.json'), 'utf8'));
  for (const e of Object.values(datei)) {
    assert.ok(!diagnose.includes(e.access_token));
    assert.ok(!diagnose.includes(e.refresh_token));
  }
});

// Each call of the Inspector's command line is a process of its own, so a login begun in one is
// gone with it (until pending logins outlive their process): it runs with an access key.
test('the Inspector command line in its modern era', async () => {
  const inspector = path.join(wurzel, 'tests/e2e/node_modules/.bin/mcp-inspector');
  const aufrufen = async (...args) => {
    const { stdout } = await ausfuehren(
      inspector,
      // The server gets only the environment passed with -e.
      ['--cli', '--protocol-era', 'modern', '--format', 'json', '-q', '-e', `TAVIK_API=${lokal.adresse}`,
        '-e', `TAVIK_TOKEN=${schluessel}`, ...args, '--', serverBinary()],
      { timeout: 120_000 },
    );
    return JSON.parse(stdout).result;
  };
  // The Inspector opens a subscription for the tool list first, so it has the short list.
  const liste = await aufrufen('--method', 'tools/list');
  assert.deepEqual(
    liste.tools.map((w) => w.name),
    ['tavik_deploy', 'tavik_status', 'tavik_guide', 'tavik_list_skills', 'tavik_activate_skill', 'tavik_config'],
  );
  const status = await aufrufen('--method', 'tools/call', '--tool-name', 'tavik_status', '--tool-arg', 'app=hallo');
  assert.ok(!status.isError, JSON.stringify(status));
  assert.match(text(status), /hallo/);
  const an = await aufrufen('--method', 'tools/call', '--tool-name', 'tavik_activate_skill', '--tool-arg', 'name=observability');
  assert.match(text(an), /^Bündel observability ist aktiv: tavik_fix, tavik_logs\./);
});
