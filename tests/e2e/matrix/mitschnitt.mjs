// Stands between a client and the server and appends every line of both directions to the file
// TAVIK_MITSCHNITT names, one JSON object per line: { r: 'ein' | 'aus', z: the line }. The matrix
// reads what a client really sent and got (protocol version, progress token, list notices) from
// it, the same way for a library in this process and a command-line client that starts its own.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';

const [programm, ...argumente] = process.argv.slice(2);
const datei = process.env.TAVIK_MITSCHNITT;
const server = spawn(programm, argumente, { stdio: ['pipe', 'pipe', 'inherit'] });
const notiere = (r, z) => fs.appendFileSync(datei, `${JSON.stringify({ r, z })}\n`);

readline.createInterface({ input: process.stdin }).on('line', (z) => {
  notiere('ein', z);
  server.stdin.write(`${z}\n`);
}).on('close', () => server.stdin.end());
readline.createInterface({ input: server.stdout }).on('line', (z) => {
  notiere('aus', z);
  process.stdout.write(`${z}\n`);
});
server.stdin.on('error', () => {});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => server.kill(signal));
server.on('exit', (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
