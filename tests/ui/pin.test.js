// The pin page in headless Chromium with the stub bridge: what it asks for and draws, and what
// the mouse and keys on it send.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, settles, drawn } from './harness.js';
import { steppedClock, advance, until } from './page-clock.js';

let harness;
before(async () => {
  harness = await openHarness({ stub: true });
});
after(() => harness?.close());

// A 4 x 2 picture: red, green, blue, white over half-transparent grey, black, two clear pixels.
const PICTURE = [
  255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 128, 128, 128, 128, 0, 0, 0, 255, 0, 0, 0, 0, 9,
  9, 9, 0,
];

// Opens pin.html at `width` × `height`; `info` answers pin_info and `bytes` (numbers) pin_image.
// `stepped` runs the page's timers only as the test moves its clock on (page-clock.js).
async function open({ width = 300, height = 100, info = { w: 4, h: 2 }, bytes = PICTURE, stepped = false } = {}) {
  const page = await harness.page('about:blank');
  await page.setViewport({ width, height });
  if (stepped) await page.evaluateOnNewDocument(steppedClock, {});
  await page.evaluateOnNewDocument(
    (info, bytes) => {
      const define = Object.defineProperty;
      Object.defineProperty = function (obj, prop, desc) {
        if (obj === window && prop === '__stub') {
          desc.value.answers.pin_info = info;
          desc.value.answers.pin_image = () => new Uint8Array(bytes).buffer;
        }
        return define.call(Object, obj, prop, desc);
      };
    },
    info,
    bytes,
  );
  await page.goto(`${harness.origin}/pin/pin.html`);
  await page.waitForFunction(() => window.__stub && document.readyState === 'complete');
  await until(page, () => window.__stub.calls.length > 0 && window.__stub.pending === 0);
  return page;
}

const calls = (page) => page.evaluate(() => window.__stub.calls.map((c) => [c.name, c.args]));
const actions = async (page) => (await calls(page)).filter(([name]) => name === 'pin_action').map(([, a]) => a);
const forget = (page) =>
  page.evaluate(() => {
    window.__stub.calls.length = 0;
  });

test('the page draws the pin picture fitted into the window', async () => {
  const page = await open({ width: 300, height: 100 });
  assert.deepEqual(
    (await calls(page)).map(([name]) => name),
    ['pin_info', 'pin_image'],
  );
  const seen = await page.$eval('#picture', (c) => ({
    size: [c.width, c.height],
    fit: getComputedStyle(c).objectFit,
    box: [c.clientWidth, c.clientHeight],
    cursor: getComputedStyle(document.body).cursor,
    background: getComputedStyle(document.body).backgroundColor,
    data: [...c.getContext('2d').getImageData(0, 0, c.width, c.height).data],
  }));
  assert.deepEqual(seen.size, [4, 2]);
  assert.equal(seen.fit, 'contain');
  assert.deepEqual(seen.box, [300, 100]);
  assert.equal(seen.cursor, 'move');
  assert.equal(seen.background, 'rgb(12, 12, 14)');
  // Opaque pixels come back exactly; the canvas keeps other colours premultiplied, so only
  // their alpha is compared.
  const pixels = (data) =>
    Array.from({ length: 8 }, (_, i) => data.slice(i * 4, i * 4 + 4)).map((p) => (p[3] === 255 ? p : [p[3]]));
  assert.deepEqual(pixels(seen.data), pixels(PICTURE));
  await page.close();
});

test('a pin has an edge that stands apart from the picture, and a solid tip', async () => {
  // A white picture filling the window, as a snip of a light window would.
  const page = await open({ width: 300, height: 100, info: { w: 3, h: 1 }, bytes: Array(12).fill(255) });
  await page.mouse.move(150, 50);
  await until(page, () => document.getAnimations().length === 0);
  const png = await page.screenshot({ encoding: 'base64' });
  const seen = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const g = new OffscreenCanvas(img.width, img.height).getContext('2d');
    g.drawImage(img, 0, 0);
    const at = (x, y) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)];
    const tip = document.getElementById('tip').getBoundingClientRect();
    return {
      edge: [at(0, 0), at(299, 50), at(150, 99)],
      inside: at(150, 20),
      tip: getComputedStyle(document.getElementById('tip')).backgroundColor,
      underTip: at(tip.left + 3, tip.top + tip.height / 2),
    };
  }, png);
  for (const pixel of seen.edge) assert.ok(Math.max(...pixel) < 128, `a dark edge on white: ${pixel}`);
  assert.deepEqual(seen.inside, [255, 255, 255], 'the picture itself is untouched');
  assert.equal(seen.tip, 'rgb(24, 24, 27)', 'the tip is solid');
  assert.ok(Math.max(...seen.underTip) < 40, `nothing of the picture shows through the tip: ${seen.underTip}`);
  await page.close();
});

test('a pin that has gone closes its page', async () => {
  const cases = [
    ['no pin', { info: null }, ['pin_info']],
    ['no picture bytes', { bytes: [] }, ['pin_info', 'pin_image']],
  ];
  for (const [name, options, asked] of cases) {
    const page = await open(options);
    const names = (await calls(page)).map(([n]) => n);
    assert.deepEqual(names, [...asked, 'pin_action'], name);
    assert.deepEqual(await actions(page), [{ action: 'close' }], name);
    await page.close();
  }
});

test('the wheel resizes, double click and Esc close, a single press drags', async () => {
  const page = await open();
  await forget(page);
  await page.mouse.move(150, 50);
  await page.mouse.wheel({ deltaY: -120 });
  await page.mouse.wheel({ deltaY: 120 });
  await page.mouse.wheel({ deltaX: 50 });
  await drawn(page);
  await settles(async () =>
    assert.deepEqual(await actions(page), [
      { action: 'resize', by: 0.1 },
      { action: 'resize', by: -0.1 },
      { action: 'resize', by: -0.1 },
    ]),
  );
  assert.equal(await page.evaluate(() => scrollX + scrollY), 0, 'the page scrolls nothing itself');

  await forget(page);
  await page.mouse.click(150, 50, { clickCount: 1 });
  await page.mouse.click(150, 50, { clickCount: 2 });
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  await page.mouse.click(150, 50, { button: 'middle' });
  await drawn(page);
  await settles(async () =>
    assert.deepEqual(
      (await calls(page)).map(([n, a]) => (n === 'pin_action' ? a.action : n)),
      ['fw:start_dragging', 'close', 'close'],
      'only the first press of the double click drags; other keys and buttons do nothing',
    ),
  );
  await page.close();
});

test('the context menu offers Copy, Edit and Close and sends the choice', async () => {
  const page = await open();
  for (const [chosen, sent] of [
    ['copy', 'copy'],
    ['edit', 'edit'],
    ['close', 'close'],
    [null, null],
    ['other', null],
  ]) {
    await page.evaluate((c) => {
      window.__stub.answers['fw:menu_popup'] = c;
    }, chosen);
    await forget(page);
    await page.mouse.click(150, 50, { button: 'right' });
    // The menu answered, the choice (if any) sent and answered too.
    await until(page, () => window.__stub.calls.some((c) => c.name === 'fw:menu_popup') && window.__stub.pending === 0);
    await drawn(page);
    const seen = await calls(page);
    assert.deepEqual(
      seen[0],
      [
        'fw:menu_popup',
        {
          items: [
            { id: 'copy', text: 'Copy' },
            { id: 'edit', text: 'Edit' },
            { id: 'close', text: 'Close' },
          ],
        },
      ],
      String(chosen),
    );
    assert.deepEqual(await actions(page), sent ? [{ action: sent }] : [], String(chosen));
  }
  await page.close();
});

test('the tip shows on entering a window of at least 200 x 60 and leaves 2 s after', async () => {
  const tip = (page) =>
    page.$eval('#tip', (t) => {
      const s = getComputedStyle(t);
      const r = t.getBoundingClientRect();
      return {
        text: t.textContent,
        shown: t.classList.contains('shown'),
        opacity: Number(s.opacity),
        transition: [s.transitionProperty, s.transitionDuration].join(' '),
        bottomGap: innerHeight - r.bottom,
        centre: r.left + r.width / 2,
      };
    });
  const cases = [
    ['large enough', 200, 60, true],
    ['too narrow', 199, 100, false],
    ['too flat', 300, 59, false],
  ];
  for (const [name, width, height, shows] of cases) {
    const page = await open({ width, height, stepped: true });
    await page.mouse.move(width / 2, height / 2);
    await until(page, () => document.getAnimations().length === 0); // its fade in is over
    const seen = await tip(page);
    assert.equal(seen.text, 'Scroll to resize · Double-click to close', name);
    assert.equal(seen.shown, shows, name);
    assert.equal(seen.opacity, shows ? 1 : 0, name);
    if (shows) {
      assert.equal(seen.transition, 'opacity 0.2s', name);
      assert.equal(seen.bottomGap, 8, name);
      assert.equal(seen.centre, width / 2, name);
      await advance(page, 1999);
      assert.equal((await tip(page)).shown, true, `${name}: still there`);
      await advance(page, 1);
      assert.equal((await tip(page)).shown, false, `${name}: gone 2 s after the entry`);
      await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
      assert.equal((await tip(page)).transition, 'none 0s', 'no fade with reduced motion');
    }
    await page.close();
  }
});
