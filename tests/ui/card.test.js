// The post-snip card in headless Chromium with the stub bridge: what it shows of the snip, what
// its buttons send, and its 6-second life that the pointer holds and a newer snip restarts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, settles, drawn } from './harness.js';
import { steppedClock, advance, until } from './page-clock.js';

let harness;
before(async () => {
  harness = await openHarness({ stub: true });
});
after(() => harness?.close());

// A 2 × 1 picture: opaque red, opaque blue.
const FLAT = [255, 0, 0, 255, 0, 0, 255, 255];

const info = (over = {}) => ({
  at: 1,
  copied: false,
  crop: { x: 5, y: 6, w: 2, h: 1 },
  doc: null,
  id: 'Snip 1',
  mask: null,
  name: 'Snip 1.png',
  path: null,
  pointer: null,
  reopened: false,
  scale: 1,
  source: { w: 20, h: 20 },
  flat: { w: 2, h: 1 },
  folder: '/home/ann/Pictures/Vexlo',
  ...over,
});

// Opens card.html in a window of the card's size; `answers` is the source of a function that
// fills window.__stub.answers before the page's own script runs. `stepped` runs the page's
// clock and its animation frames only as the test moves them on (page-clock.js).
async function open(answers, { stepped = false } = {}) {
  const page = await harness.page('about:blank');
  await page.setViewport({ width: 368, height: 300 });
  if (stepped) await page.evaluateOnNewDocument(steppedClock, { now: true, frames: true });
  await page.evaluateOnNewDocument(`(() => {
    const define = Object.defineProperty;
    Object.defineProperty = function (obj, prop, desc) {
      if (obj === window && prop === '__stub') (${answers})(desc.value.answers);
      return define.call(Object, obj, prop, desc);
    };
  })()`);
  await page.goto(`${harness.origin}/card/card.html`);
  await page.waitForFunction(() => window.__stub && document.readyState === 'complete');
  await answered(page);
  return page;
}

const withSnip = (snip, more = '') => `(a) => {
  a.card_info = ${JSON.stringify(snip)};
  a.snip_pixels = () => new Uint8Array(${JSON.stringify(FLAT)}).buffer;
  ${more}
}`;

// Every call the page made so far has had its answer, and what the page did with it is done.
const answered = (page) => until(page, () => window.__stub.calls.length > 0 && window.__stub.pending === 0);

const calls = (page, name) =>
  page.evaluate((n) => window.__stub.calls.filter((c) => c.name === n).map((c) => c.args), name);
const shown = (page) =>
  page.evaluate(() => ({
    word: document.getElementById('word').textContent,
    place: document.getElementById('place').textContent,
    note: document.getElementById('note').hidden ? null : document.getElementById('note').textContent,
    copy: document.getElementById('copy-text').textContent,
  }));

test('the card shows what became of the snip and draws its picture', async () => {
  const cases = [
    ['neither copied nor saved', info(), { word: 'Snipped', place: '' }],
    [
      'saved',
      info({ path: '/home/ann/Pictures/Vexlo/Snip 1.png' }),
      { word: 'Saved', place: '· Saved to Pictures/Vexlo' },
    ],
    [
      'copied and saved, a folder name that looks like markup',
      info({ copied: true, path: '/x/<b>a&amp;<i>/Vexlo/Snip 1.png', folder: '/x/<b>a&amp;<i>/Vexlo/' }),
      { word: 'Copied', place: '· Saved to <b>a&amp;<i>/Vexlo' },
    ],
  ];
  for (const [name, snip, expected] of cases) {
    const page = await open(withSnip(snip));
    const got = await shown(page);
    assert.deepEqual({ word: got.word, place: got.place }, expected, name);
    assert.equal(await page.$('#place b'), null, `${name}: names are text, never markup`);
    assert.deepEqual(await calls(page, 'snip_pixels'), [{ id: 'Snip 1', part: 'flat' }], name);
    const drawn = await page.$eval('#picture', (c) => ({
      size: [c.width, c.height],
      data: [...c.getContext('2d').getImageData(0, 0, c.width, c.height).data],
    }));
    assert.deepEqual(drawn, { size: [2, 1], data: FLAT }, name);
    // Measured once the card has risen into place: a slow machine can be mid-rise here.
    await page.$eval('#card', (c) => Promise.all(c.getAnimations().map((a) => a.finished)));
    const box = await page.$eval('#card', (c) => {
      const r = c.getBoundingClientRect();
      return {
        right: innerWidth - r.right,
        bottom: innerHeight - r.bottom,
        width: r.width,
        label: c.getAttribute('aria-label'),
        role: c.getAttribute('role'),
      };
    });
    assert.deepEqual(box, { right: 24, bottom: 24, width: 320, label: 'Snip copied and saved', role: 'status' }, name);
    await page.close();
  }
});

test('the buttons act on the loaded snip, and nothing is sent before one is loaded', async () => {
  const empty = await open('(a) => { a.card_info = null; }');
  for (const selector of ['#thumb', '.primary', '#pin', '.close', '#copy-text']) await empty.click(selector);
  await drawn(empty);
  assert.deepEqual(await calls(empty, 'snip_action'), []);
  assert.deepEqual(await calls(empty, 'snip_text'), []);
  await empty.close();

  const page = await open(withSnip(info()));
  for (const selector of ['#thumb', '.primary', '#pin', '.close']) await page.click(selector);
  await settles(async () =>
    assert.deepEqual(
      (await calls(page, 'snip_action')).map((a) => [a.id, a.action]),
      [
        ['Snip 1', 'edit'],
        ['Snip 1', 'edit'],
        ['Snip 1', 'pin'],
        ['Snip 1', 'close'],
      ],
    ),
  );
  assert.equal(await page.$eval('#thumb', (b) => b.title), 'Open the snip in the editor');
  assert.equal(await page.$eval('.close', (b) => b.getAttribute('aria-label')), 'Close');
  await page.close();
});

test('Copy text copies the lines of the snip, or says why it could not', async () => {
  const cases = [
    [
      'two lines',
      'a.snip_text = { lines: [{ text: "Invoice 42", words: [] }, { text: "Total: 9 €", words: [] }], found: [] };',
      { copy: 'Copied', note: null },
      ['Invoice 42\nTotal: 9 €'],
    ],
    [
      'no text',
      'a.snip_text = { lines: [], found: [] };',
      { copy: 'Copy text', note: 'There’s no text in this snip.' },
      [],
    ],
    [
      'the reading fails',
      'a.snip_text = () => { throw "That snip isn\'t open any more."; };',
      { copy: 'Copy text', note: "That snip isn't open any more." },
      [],
    ],
    [
      'the copy fails',
      'a.snip_text = { lines: [{ text: "x" }], found: [] }; a.snip_action = (x) => { if (x.action === "copyText") throw "Couldn\'t copy it. Try again."; return null; };',
      { copy: 'Copy text', note: "Couldn't copy it. Try again." },
      ['x'],
    ],
  ];
  for (const [name, more, expected, copied] of cases) {
    const page = await open(withSnip(info(), more));
    await page.click('#copy-text');
    await answered(page);
    const got = await shown(page);
    assert.deepEqual({ copy: got.copy, note: got.note }, expected, name);
    assert.deepEqual(await calls(page, 'snip_text'), [{ id: 'Snip 1', crop: { x: 5, y: 6, w: 2, h: 1 } }], name);
    assert.deepEqual(
      (await calls(page, 'snip_action')).filter((a) => a.action === 'copyText').map((a) => a.text),
      copied,
      name,
    );
    await page.close();
  }
});

test('the card closes 6 s after it is first on the screen, held while the pointer rests on it, restarted by a newer snip', async () => {
  const page = await open(withSnip(info()), { stepped: true });
  const closes = async () => (await calls(page, 'snip_action')).filter((a) => a.action === 'close').map((a) => a.id);
  assert.deepEqual((await calls(page, 'fw:drawn')).length, 1, 'the window is told the snip is drawn');
  assert.ok(await page.evaluate(() => document.getElementById('picture').width === 2), 'the picture is drawn by then');
  // A window that isn't shown yet draws no frame: its card doesn't run down, however long that takes.
  await advance(page, 20000);
  assert.deepEqual(await closes(), []);
  await page.evaluate(() => window.__drawFrame());
  await advance(page, 4000);
  await page.evaluate(() => {
    window.__stub.answers.card_info = { ...window.__stub.answers.card_info, id: 'Snip 2', path: '/p/q/Snip 2.png' };
  });
  await page.evaluate(() => window.__stub.emit('card-update', null));
  await answered(page);
  await page.evaluate(() => window.__drawFrame());
  assert.equal((await shown(page)).word, 'Saved', 'the newer snip shows');
  await advance(page, 1000);
  await page.mouse.move(200, 150); // on the card
  await advance(page, 6000);
  assert.deepEqual(await closes(), [], 'held by the pointer past its 6 s');
  await page.mouse.move(5, 5); // off the card, onto its empty margin
  await advance(page, 4999);
  assert.deepEqual(await closes(), [], 'the 5 s it had left run only once the pointer is off');
  await advance(page, 1);
  assert.deepEqual(await closes(), ['Snip 2']);
  await page.close();
});
