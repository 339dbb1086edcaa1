// The Debian package as a user gets it: its control fields and files, and the program unpacked
// from it, run with nothing else from this repository. TAVIK_PAKET names a package built before
// (CI builds it once for this test and lintian); without it the test builds one with
// scripts/paket.sh, which takes minutes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { wurzel } from './helfer.mjs';

let paket;
let wurzelAus;  // the package unpacked
let programm;

before(() => {
  paket = process.env.TAVIK_PAKET;
  if (!paket) {
    // Set up already: a fresh `npm ci` would pull node_modules away under this very test.
    const aus = execFileSync('bash', [path.join(wurzel, 'scripts/paket.sh')], {
      env: { ...process.env, TAVIK_EINGERICHTET: '1' },
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    paket = aus.trim();
  }
  wurzelAus = fs.mkdtempSync(path.join(os.tmpdir(), 'tavik-paket-'));
  execFileSync('dpkg-deb', ['-x', paket, wurzelAus]);
  programm = path.join(wurzelAus, 'usr/bin/tavik-mcp');
}, { timeout: 1_800_000 });

after(() => {
  if (wurzelAus) fs.rmSync(wurzelAus, { recursive: true, force: true });
});

const feld = (name) => execFileSync('dpkg-deb', ['-f', paket, name], { encoding: 'utf8' }).trim();

test('control fields: name, version from the git revision, dependencies from the libraries', () => {
  const version = feld('Version');
  const revision = execFileSync('git', ['-C', wurzel, 'rev-parse', '--short', 'HEAD'], {
    encoding: 'utf8',
  }).trim();
  assert.equal(version, `0~git${version.slice(5, 19)}.${revision}`);
  assert.match(version.slice(5, 19), /^\d{14}$/);
  assert.equal(path.basename(paket), `tavik-mcp_${version}_amd64.deb`);
  assert.equal(feld('Package'), 'tavik-mcp');
  assert.equal(feld('Architecture'), 'amd64');
  assert.match(feld('Maintainer'), /^.+ <[^@\s]+@[^@\s]+>$/);
  assert.match(feld('Description'), /^MCP server to deploy and run web apps on the Tavik platform\n /);

  const abhaengig = feld('Depends').split(/,\s*/).map((d) => d.split(/[\s(]/)[0]);
  // Found by shlibdeps in the binary, and the two libraries it opens only when first needed. The
  // C++ runtime and fmt are linked in, so that the start does not load them.
  for (const p of ['libc6', 'libcurl4', 'libarchive13']) {
    assert.ok(abhaengig.includes(p), `${p} fehlt in ${feld('Depends')}`);
  }
  assert.deepEqual(abhaengig.filter((p) => p.endsWith('-dev')), []);
  assert.deepEqual(abhaengig.filter((p) => ['libstdc++6', 'libfmt9', 'libcctz2'].includes(p)), []);
  // apt resolves them (a simulation: nothing is installed).
  const apt = execFileSync('apt-get', ['-s', '-q', 'install', path.resolve(paket)], {
    encoding: 'utf8',
  });
  assert.match(apt, /^Inst tavik-mcp /m);
});

test('files: the program, its manual page and its notes, and nothing of the tests', () => {
  const liste = execFileSync('dpkg-deb', ['-c', paket], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .map((z) => z.split(/\s+/));
  const dateien = liste.filter((z) => !z[0].startsWith('d')).map((z) => z.at(-1)).sort();
  assert.deepEqual(dateien, [
    './usr/bin/tavik-mcp',
    './usr/share/doc/tavik-mcp/changelog.gz',
    './usr/share/doc/tavik-mcp/copyright',
    './usr/share/lintian/overrides/tavik-mcp',
    './usr/share/man/man1/tavik-mcp.1.gz',
  ]);
  for (const z of liste) assert.equal(z[1], 'root/root', z.at(-1));
  // Every library the program needs resolves on this machine: no file of the build is referenced.
  const ldd = execFileSync('ldd', [programm], { encoding: 'utf8' });
  assert.doesNotMatch(ldd, /not found/);
  assert.doesNotMatch(ldd, new RegExp(wurzel));
});

test('the unpacked program prints its version and usage and serves a session', async () => {
  const umgebung = { ...process.env, TAVIK_API: '', TAVIK_TOKEN: '' };
  const v = spawnSync(programm, ['--version'], { env: umgebung, encoding: 'utf8', timeout: 10_000 });
  assert.equal(v.status, 0);
  assert.equal(v.stdout, `${feld('Version').split('.').at(-1)}\n`);
  const h = spawnSync(programm, ['--help'], { env: umgebung, encoding: 'utf8', timeout: 10_000 });
  assert.equal(h.status, 0);
  assert.match(h.stdout, /^tavik-mcp — /);

  const heim = path.join(wurzelAus, 'heim');
  fs.mkdirSync(heim);
  const client = new Client({ name: 'paket', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: programm,
    env: { ...getDefaultEnvironment(), HOME: heim, XDG_CONFIG_HOME: path.join(heim, 'config') },
    stderr: 'ignore',
  }));
  try {
    assert.equal(client.getServerVersion()?.name, 'tavik');
    const { tools } = await client.listTools();
    assert.equal(tools.length, 6);
    // The guide's runbooks are embedded in the program, so it answers without any file around.
    const r = await client.callTool({ name: 'tavik_guide', arguments: {} });
    assert.ok(!r.isError, r.content[0].text);
  } finally {
    await client.close();
  }
});
