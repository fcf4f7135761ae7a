// The snip editor page in headless Chromium with the stub bridge: loading the session, saving
// after changes, the whole-snip actions and closing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './harness.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let harness;
before(async () => { harness = await openHarness({ stub: true }); });
after(() => harness?.close());

// A snip's meta as edit_session gives it: a w × h source of one colour per snip.
function meta(id, { w = 40, h = 30, doc = null, ...more } = {}) {
  return { at: 1, copied: false, crop: { x: 0, y: 0, w, h }, doc, id, mask: null, name: `${id}.png`,
    path: `/home/u/Pictures/Vexlo/${id}.png`, pointer: null, reopened: false, scale: 1, source: { w, h }, ...more };
}

// Opens edit.html with the stub answering from `session` (an edit_session answer) and `answers`
// (more stub answers, as functions' source text where they must run in the page).
async function open({ session, answers = '{}', width = 1000, height = 700 } = {}) {
  const page = await harness.page('about:blank');
  await page.setViewport({ width, height });
  await page.evaluateOnNewDocument((session, answers) => {
    const define = Object.defineProperty;
    Object.defineProperty = function (obj, prop, desc) {
      if (obj === window && prop === '__stub') {
        const a = desc.value.answers;
        window.__session = session;
        a.edit_session = () => window.__session;
        a.get_view = { settings: { snipStyles: {} } };
        // The source of every snip: a solid colour from its id's first letter.
        a.snip_pixels = ({ id, part }) => {
          const s = window.__session.snips.find((x) => x.id === id);
          if (!s || part !== 'source') return new ArrayBuffer(0);
          const bytes = new Uint8Array(s.source.w * s.source.h * 4);
          const colour = { a: [200, 30, 30], b: [30, 200, 30], c: [30, 30, 200] }[id[0]] ?? [90, 90, 90];
          for (let i = 0; i < bytes.length; i += 4) bytes.set([...colour, 255], i);
          return bytes.buffer;
        };
        a.snip_save = () => ({ copied: false, path: '/home/u/Pictures/Vexlo/x.png' });
        Object.assign(a, (0, eval)(`(${answers})`));
      }
      return define.call(Object, obj, prop, desc);
    };
  }, session, answers);
  await page.goto(`${harness.origin}/edit.html`);
  await page.evaluate(async () => { window.__ed = (await import('/edit.js')); await window.__ed.ready; });
  return page;
}

const calls = (page, name) => page.evaluate((name) => window.__stub.calls
  .filter((c) => !name || c.name === name).map((c) => (c.name === 'snip_save'
    ? { name: c.name, headers: c.args.headers, size: c.args.bytes.length } : { name: c.name, args: c.args })), name);
const forget = (page) => page.evaluate(() => { window.__stub.calls.length = 0; });
// One change through the editor's change step: a red rectangle mark.
const addMark = (page) => page.evaluate(() => window.__ed.ed.change((doc) => {
  doc.objects.push({ id: doc.nextId++, type: 'rect', x: 5, y: 5, w: 10, h: 10, rot: 0, style: { fill: 'fill', color: '#FF0000' } });
}));

test('the page loads the session and shows the current snip with its name and size', async () => {
  const page = await open({ session: { current: 'a1', snips: [meta('a1'), meta('b2', { w: 60, h: 20 })] } });
  const seen = await page.evaluate(() => ({
    title: document.title,
    thumbs: [...document.querySelectorAll('.thumb')].map((t) => [t.title, t.getAttribute('aria-selected')]),
    status: document.getElementById('status').textContent,
    empty: document.getElementById('empty').hidden,
  }));
  assert.deepEqual(seen, {
    title: 'Edit snip — a1.png',
    thumbs: [['a1.png', 'true'], ['b2.png', 'false']],
    status: 'Saved · 40 × 30',
    empty: true,
  });
  await page.close();
});
