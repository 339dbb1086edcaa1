// Headless Chromium driven through WebDriver over plain HTTP (Debian's chromium and
// chromium-driver): a person's hands on the consent page. Every session starts in a new empty
// profile, and the flags keep the browser from reaching out to the (closed) network on its own.
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function freierPort() {
  return new Promise((fertig, fehler) => {
    const s = net.createServer();
    s.once('error', fehler);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => fertig(port));
    });
  });
}

async function warteBis(frage, ms = 15000, schritt = 100) {
  const ende = Date.now() + ms;
  for (;;) {
    const antwort = await frage().catch(() => undefined);
    if (antwort) return antwort;
    if (Date.now() > ende) throw new Error('Zeit abgelaufen');
    await new Promise((r) => setTimeout(r, schritt));
  }
}

// Starts chromedriver and one browser session. Returns the session's operations and `beenden`.
export async function chromiumStarten() {
  const profil = await fs.mkdtemp(path.join(os.tmpdir(), 'tavik-chromium-'));
  const port = await freierPort();
  const treiber = spawn('chromedriver', [`--port=${port}`], { stdio: 'ignore' });
  const basis = `http://127.0.0.1:${port}`;
  const rufe = async (methode, pfad, rumpf) => {
    const r = await fetch(basis + pfad, {
      method: methode,
      headers: { 'Content-Type': 'application/json' },
      body: rumpf === undefined ? undefined : JSON.stringify(rumpf),
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`WebDriver ${methode} ${pfad}: ${JSON.stringify(j.value)}`);
    return j.value;
  };
  try {
    await warteBis(() => rufe('GET', '/status').then((s) => s.ready));
    const sitzung = await rufe('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'chrome',
          'goog:chromeOptions': {
            binary: '/usr/bin/chromium',
            args: [
              '--headless',
              '--no-sandbox',
              '--disable-gpu',
              '--disable-quic',
              '--no-first-run',
              '--disable-background-networking',
              '--disable-component-update',
              '--disable-sync',
              '--disable-dev-shm-usage',
              `--user-data-dir=${profil}`,
            ],
          },
        },
      },
    });
    const s = `/session/${sitzung.sessionId}`;
    const element = async (css) =>
      (await warteBis(() => rufe('POST', `${s}/element`, { using: 'css selector', value: css })))[
        ELEMENT
      ];
    return {
      oeffnen: (url) => rufe('POST', `${s}/url`, { url }),
      tippen: async (css, text) => rufe('POST', `${s}/element/${await element(css)}/value`, { text }),
      klicken: async (css) => rufe('POST', `${s}/element/${await element(css)}/click`, {}),
      // The page's first heading, once one is there.
      ueberschrift: async () =>
        rufe('GET', `${s}/element/${await element('h1')}/text`),
      warteAufUeberschrift: (text) =>
        warteBis(async () =>
          (await rufe('GET', `${s}/element/${await element('h1')}/text`)) === text ? true : undefined,
        ),
      beenden: async () => {
        await rufe('DELETE', s).catch(() => {});
        treiber.kill('SIGTERM');
        await fs.rm(profil, { recursive: true, force: true });
      },
    };
  } catch (e) {
    treiber.kill('SIGTERM');
    await fs.rm(profil, { recursive: true, force: true });
    throw e;
  }
}
