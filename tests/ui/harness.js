// Page-test harness: serves ui/ over loopback HTTP and drives Debian's Chromium with
// puppeteer-core. With `stub: true` a page gets the stub bridge in place of ui/bridge.js.
//
//   const h = await openHarness({ stub: true });
//   const page = await h.page('bar/bar.html');
//   ...
//   await h.close();
import http from 'node:http';
import fs from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, '../../ui');
// ui/lib/names.js and the View of a program just started, written from the program's tables at
// build time (ctest says where).
export const namesDir = process.env.VEXLO_PAGE_NAMES_DIR ?? path.resolve(here, '../../build/page-names');
export const programView = () => JSON.parse(readFileSync(path.join(namesDir, 'view.json'), 'utf8'));

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// `onCall(kind, name, request, body)` answers /__ipc/ and /__fw/ posts for tests of the real
// bridge: it returns { kind, body, status }. `args` are added to Chromium's command line (its
// fake camera, for one).
export async function openHarness({ stub = false, onCall = null, extraFiles = {}, args = [] } = {}) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const call = url.pathname.match(/^\/__(ipc|fw)\/(.+)$/);
    if (call && onCall) {
      const a = await onCall(call[1], decodeURIComponent(call[2]), req, body);
      res.writeHead(a.status ?? 200, { 'X-Vexlo-Kind': a.kind, 'Content-Type': 'application/octet-stream' });
      res.end(a.body ?? '');
      return;
    }
    const name = url.pathname.slice(1);
    let file = extraFiles[name] ?? (name === 'lib/names.js' ? path.join(namesDir, 'names.js') : path.join(uiDir, name));
    if (stub && name === 'lib/bridge.js') file = path.join(here, 'stub-bridge.js');
    try {
      const data = await fs.readFile(file);
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
      res.end(data);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = await fs.mkdtemp(path.join(os.tmpdir(), 'vexlo-chromium-'));
  // Muted: the page tests run beside the tests that record the test sound server's output, and a
  // trimmed recording's tone played here must not reach their recordings.
  // A loaded machine starts Chromium slowly: the limit only catches a hang.
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: 180000,
    userDataDir: profile,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--mute-audio',
      ...args,
    ],
  });
  return {
    origin,
    async page(file) {
      const page = await browser.newPage();
      // Waits for a selector or a state fail only on a hang, not on a busy machine.
      page.setDefaultTimeout(60_000);
      page.on('pageerror', (e) => {
        throw e;
      });
      await page.goto(`${origin}/${file}`);
      return page;
    },
    async close() {
      await browser.close();
      server.close();
      await fs.rm(profile, { recursive: true, force: true });
    },
  };
}

// Runs `check` (an assertion) until it holds, as the page reaches the state it checks; its last
// failure is thrown after a minute, which only a hang takes.
export async function settles(check, ms = 60000) {
  for (const end = Date.now() + ms; ; await new Promise((r) => setTimeout(r, 20))) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() >= end) throw e;
    }
  }
}

// Resolves once the page has drawn two more frames: the input it was sent and the answers it
// was given have been handled (their promises settle before a frame's tasks run), and what they
// changed was drawn. For checks that something did NOT happen. A page whose
// requestAnimationFrame a test replaces keeps the browser's own as window.__rawFrame.
export const drawn = (page) =>
  page.evaluate(
    () =>
      new Promise((done) => {
        const frame = window.__rawFrame ?? window.requestAnimationFrame;
        frame(() => frame(() => done()));
      }),
  );
