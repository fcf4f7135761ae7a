// The real page bridge (ui/bridge.js) in headless Chromium, against a loopback stand-in for
// the program that answers the way the desktop layer does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openHarness } from './harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
let harness;
const seen = [];

before(async () => {
  harness = await openHarness({
    extraFiles: { 'bridge-page.html': path.join(here, 'fixtures/bridge-page.html') },
    onCall: async (kind, name, req, body) => {
      seen.push({ kind, name, type: req.headers['content-type'], headers: req.headers, body });
      if (name === 'json') return { kind: 'json', body: JSON.stringify({ echo: JSON.parse(body) }) };
      if (name === 'nothing') return { kind: 'null', body: 'null' };
      if (name === 'bytes') return { kind: 'bytes', body: Buffer.from([0, 1, 2, 255]) };
      if (name === 'fail') return { kind: 'error', body: 'That snip isn’t there any more.' };
      if (name === 'garbled') return { kind: 'json', body: '{"cut' };
      if (name === 'raw') {
        const headers = Object.fromEntries(
          Object.entries(req.headers)
            .filter(([k]) => k.startsWith('x-vexlo-arg-'))
            .map(([k, v]) => [k.slice(12), decodeURIComponent(v)]),
        );
        return {
          kind: 'json',
          body: JSON.stringify({ headers, size: body.length, sum: body.reduce((a, b) => a + b, 0) }),
        };
      }
      return { kind: 'error', body: `Command ${name} not found.`, status: 200 };
    },
  });
});
after(() => harness?.close());

test('answers of every kind reach the page as the program sent them', async () => {
  const page = await harness.page('bridge-page.html');
  const result = await page.evaluate(async () => {
    const out = {};
    out.json = await vexlo.invoke('json', { a: [1, 'é'] });
    out.nothing = await vexlo.invoke('nothing');
    out.bytes = [...new Uint8Array(await vexlo.invoke('bytes'))];
    try {
      await vexlo.invoke('fail');
    } catch (e) {
      out.error = e;
    }
    try {
      await vexlo.invoke('garbled');
    } catch (e) {
      out.garbled = e;
    }
    out.raw = await vexlo.invokeRaw('raw', new Uint8Array([5, 6, 7]), {
      id: 'snip 1',
      copy: true,
      name: 'Schöne Grüße',
    });
    return out;
  });
  assert.deepEqual(result.json, { echo: { a: [1, 'é'] } });
  assert.equal(result.nothing, null);
  assert.deepEqual(result.bytes, [0, 1, 2, 255]);
  assert.equal(result.error, 'That snip isn’t there any more.');
  assert.equal(result.garbled, 'The program gave no answer.', 'an unreadable answer is a sentence too');
  assert.deepEqual(result.raw, { headers: { id: 'snip 1', copy: 'true', name: 'Schöne Grüße' }, size: 3, sum: 18 });
  assert.equal(seen.find((s) => s.name === 'raw').type, 'application/octet-stream');
  await page.close();
});

test('events reach only their listeners and a bad payload is ignored', async () => {
  const page = await harness.page('bridge-page.html');
  const got = await page.evaluate(() => {
    const got = [];
    const stop = vexlo.on('view', (v) => got.push(v));
    window.__vexloEvent('view', '{"phase":"idle"}');
    window.__vexloEvent('other', '1');
    window.__vexloEvent('view', '{broken');
    stop();
    window.__vexloEvent('view', '{"phase":"recording"}');
    return got;
  });
  assert.deepEqual(got, [{ phase: 'idle' }]);
  await page.close();
});

test("the stub bridge offers exactly the real bridge's interface", async () => {
  const keys = async (stub) => {
    const h = await openHarness({
      stub,
      extraFiles: { 'bridge-page.html': path.join(here, 'fixtures/bridge-page.html') },
    });
    const page = await h.page('bridge-page.html');
    const k = await page.evaluate(() => ({
      top: Object.keys(vexlo).sort(),
      window: Object.keys(vexlo.window).sort(),
      menu: Object.keys(vexlo.menu).sort(),
    }));
    await h.close();
    return k;
  };
  assert.deepEqual(await keys(true), await keys(false));
});
