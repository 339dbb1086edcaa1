// Shared pieces of the end-to-end tests and the demo.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const hier = path.dirname(fileURLToPath(import.meta.url));
export const wurzel = path.resolve(hier, '../..');

// The server under test: TAVIK_MCP, or the binary of the default build folder.
export function serverBinary() {
  return process.env.TAVIK_MCP ?? path.join(wurzel, 'build/tavik-mcp');
}

// The local control plane: TAVIK_LOKAL, or the binary of the default build folder.
export function lokalBinary() {
  return process.env.TAVIK_LOKAL ?? path.join(wurzel, 'build/lokal/tavik-lokal');
}

// Starts tavik-lokal with the given flags and waits for the line that names its address.
export async function lokalStarten(flags = []) {
  const prozess = spawn(lokalBinary(), flags, { stdio: ['ignore', 'pipe', 'inherit'] });
  const zeilen = readline.createInterface({ input: prozess.stdout });
  const adresse = await new Promise((fertig, fehler) => {
    prozess.once('exit', (code) => fehler(new Error(`tavik-lokal endete mit ${code}`)));
    zeilen.on('line', (zeile) => {
      const treffer = /hört auf (\S+)/.exec(zeile);
      if (treffer) fertig(treffer[1]);
    });
  });
  return {
    adresse,
    beenden: () =>
      new Promise((fertig) => {
        if (prozess.exitCode !== null) return fertig();
        prozess.once('exit', fertig);
        prozess.kill('SIGTERM');
      }),
  };
}

// An environment that keeps the server away from the developer's own configuration and keychain:
// HOME and XDG_CONFIG_HOME in a new temporary folder, and a D-Bus address that leads nowhere.
// Returns the environment and the folders; `aufraeumen` removes them.
export async function abgeschottet(mehr = {}) {
  const fs = await import('node:fs/promises');
  const os = await import('node:os');
  const ordner = await fs.realpath(await fs.mkdtemp(path.join(os.tmpdir(), 'tavik-e2e-')));
  const heim = path.join(ordner, 'heim');
  const konfig = path.join(ordner, 'konfig');
  await fs.mkdir(heim);
  return {
    heim,
    konfig,
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: heim,
      XDG_CONFIG_HOME: konfig,
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(ordner, 'kein-bus')}`,
      ...mehr,
    },
    aufraeumen: () => fs.rm(ordner, { recursive: true, force: true }),
  };
}

// The private Secret Service of one test (gnome-keyring in a D-Bus session of its own).
export async function schluesselbundStarten() {
  const p = spawn(
    path.join(wurzel, 'src/anmeldung/schluesselbund_test.sh'),
    ['sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'],
    { stdio: ['pipe', 'pipe', 'ignore'] },
  );
  const bus = await new Promise((fertig) =>
    readline.createInterface({ input: p.stdout }).once('line', fertig),
  );
  return {
    bus,
    beenden: () =>
      new Promise((fertig) => {
        p.once('exit', fertig);
        p.stdin.end();
      }),
  };
}
