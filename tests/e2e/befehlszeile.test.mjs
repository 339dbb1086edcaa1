// The program as a person meets it on the command line: --help, --version, unknown arguments,
// odd settings and a terminal as standard input. Whatever happens, standard output holds the
// version, the usage text or JSON-RPC frames and nothing else, and the process ends with a
// defined code instead of waiting.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { abgeschottet, serverBinary } from './helfer.mjs';

const binaer = serverBinary();
// Without an access key the server opens the stored connections: never the developer's own.
const privat = await abgeschottet();
after(privat.aufraeumen);

function starte(argumente, { eingabe = '', umgebung = {} } = {}) {
  const r = spawnSync(binaer, argumente, {
    input: eingabe,
    env: { ...process.env, ...privat.env, TAVIK_API: '', TAVIK_TOKEN: '', ...umgebung },
    timeout: 10_000,
    encoding: 'utf8',
  });
  assert.equal(r.signal, null, `${argumente.join(' ')} endete nicht von selbst`);
  return r;
}

const version = starte(['--version']).stdout;
const ignoriert = (name) =>
  `tavik-mcp: unbekanntes Argument ${name} bleibt unbeachtet; \`tavik-mcp --help\` zeigt die Aufrufe.\n`;
const hilfe = starte(['--help']).stdout;

test('the version wins over every other argument, the usage over unknown ones, which are ignored', () => {
  assert.match(version, /^([0-9a-f]{7,}|unbekannt)\n$/);
  assert.match(hilfe, /^tavik-mcp — /);
  const faelle = [
    { argumente: ['--help', '--version'], code: 0, aus: version, fehler: '' },
    { argumente: ['irgendwas', 'version'], code: 0, aus: version, fehler: '' },
    { argumente: ['-version', '--gibtsnicht'], code: 0, aus: version, fehler: '' },
    { argumente: ['-h'], code: 0, aus: hilfe, fehler: '' },
    { argumente: ['--gibtsnicht', '--help'], code: 0, aus: hilfe, fehler: '' },
    // Other arguments are ignored and the server runs (here to the end of its empty input).
    { argumente: ['--gibtsnicht', 'x'], code: 0, aus: '', fehler: ignoriert('"--gibtsnicht"') },
    { argumente: [''], code: 0, aus: '', fehler: ignoriert('""') },
  ];
  for (const f of faelle) {
    const r = starte(f.argumente);
    assert.deepEqual(
      { code: r.status, aus: r.stdout, fehler: r.stderr },
      { code: f.code, aus: f.aus, fehler: f.fehler },
      f.argumente.join(' '),
    );
  }
});

test('the usage names what a user must know', () => {
  for (const wort of ['TAVIK_API', 'TAVIK_TOKEN', 'TAVIK_WERKZEUGE', '--version',
    '$XDG_CONFIG_HOME/tavik/verbindungen.json', 'projekte.json']) {
    assert.ok(hilfe.includes(wort), wort);
  }
  for (const zeile of hilfe.split('\n')) assert.ok([...zeile].length <= 100, zeile);
});

test('an argument that is not UTF-8 is named in escapes', () => {
  // Node passes arguments as UTF-8, so the raw byte comes from the shell.
  const r = spawnSync('bash', ['-c', `exec "$0" $'\\xff' </dev/null`, binaer], {
    env: { ...process.env, ...privat.env, TAVIK_API: '', TAVIK_TOKEN: '' },
    timeout: 10_000,
  });
  assert.equal(r.status, 0);
  assert.equal(r.stdout.length, 0);
  assert.equal(r.stderr.toString('latin1'), ignoriert('"\\xff"'));
});

test('a server that fails ends with 1 and gives the reason in one line of its own', () => {
  // An input line longer than the reader takes ends the session. The writers before the server
  // may meet a closed pipe; what they say about it is not the server's.
  const zeile = 'head -c 5000000 /dev/zero 2>/dev/null | tr "\\0" x 2>/dev/null';
  const r = spawnSync('bash', ['-c', `${zeile} | "$0"`, binaer], {
    env: { ...process.env, ...privat.env, TAVIK_API: '', TAVIK_TOKEN: '' },
    timeout: 10_000,
    encoding: 'utf8',
  });
  assert.deepEqual(
    { code: r.status, aus: r.stdout, fehler: r.stderr },
    { code: 1, aus: '', fehler: 'tavik-mcp: die Eingabezeile ist länger als 4 MiB\n' },
  );
});

test('TAVIK_TOKEN with a line break: each call says to set the key alone, never showing it', () => {
  const aufruf = `${JSON.stringify({
    jsonrpc: '2.0',
    id: 1,
    method: 'tools/call',
    params: { name: 'tavik_status', arguments: { app: 'a' } },
  })}\n`;
  for (const schluessel of ['k-geheim\n', '\r\nk-geheim', 'k-geheim\r\n']) {
    const r = starte([], {
      eingabe: aufruf,
      umgebung: { TAVIK_API: 'http://127.0.0.1:9', TAVIK_TOKEN: schluessel },
    });
    assert.equal(r.status, 0);
    assert.deepEqual(JSON.parse(r.stdout).result, {
      content: [
        {
          type: 'text',
          text:
            'TAVIK_TOKEN enthält einen Zeilenumbruch -- so lässt sich der Schlüssel nicht senden. ' +
            'Setz TAVIK_TOKEN auf den Schlüssel allein, ohne Zeilenumbruch davor, darin oder ' +
            'danach, und starte deinen Agenten neu.',
        },
      ],
      isError: true,
    });
    assert.doesNotMatch(r.stdout + r.stderr, /k-geheim/);
  }
});

test('TAVIK_WERKZEUGE: an empty value is no value, an odd one is named and ignored', () => {
  const ping = '{"jsonrpc":"2.0","id":1,"method":"ping"}\n';
  const antwort = '{"jsonrpc":"2.0","id":1,"result":{}}\n';
  const leer = starte([], { eingabe: ping, umgebung: { TAVIK_WERKZEUGE: '' } });
  assert.deepEqual([leer.status, leer.stdout, leer.stderr], [0, antwort, '']);
  const komisch = starte([], { eingabe: ping, umgebung: { TAVIK_WERKZEUGE: 'Alle ' } });
  assert.deepEqual([komisch.status, komisch.stdout], [0, antwort]);
  assert.equal(
    komisch.stderr,
    'tavik-mcp: TAVIK_WERKZEUGE="Alle " bleibt unbeachtet: nur "alle" ändert etwas ' +
      '(alle Werkzeuge von Anfang an)\n',
  );
});

test('on a terminal that closes at once: one hint line, then a clean end', () => {
  // `script` gives the server a terminal as standard input and ends it when its own input
  // (empty here) ends. The terminal mixes both output streams, so the hint must be all of it.
  const r = spawnSync('script', ['-qec', `"${binaer}"`, '/dev/null'], {
    input: '',
    env: { ...process.env, ...privat.env, TAVIK_API: '', TAVIK_TOKEN: '' },
    timeout: 10_000,
    encoding: 'utf8',
  });
  assert.equal(r.signal, null, 'der Server wartete weiter');
  assert.equal(r.status, 0);
  assert.equal(
    r.stdout.replaceAll('\r\n', '\n'),
    'tavik-mcp: spricht MCP (JSON-RPC) über Standardein- und -ausgabe und wird von einem ' +
      'Agenten gestartet; `tavik-mcp --help` zeigt, wie man es einträgt. Strg-D beendet.\n',
  );
});
