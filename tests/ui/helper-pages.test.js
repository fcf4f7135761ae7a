// The helper windows' pages (frame, camera bubble, inlay, drawing layer) in headless Chromium
// with the stub bridge. The bubble opens Chromium's fake camera, or none at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, programView, settles as holds, drawn } from './harness.js';
import { until } from './page-clock.js';

const idle = programView();
const view = (changes) => ({ ...idle, ...changes, settings: { ...idle.settings, ...(changes.settings ?? {}) } });

// Three browsers: one with a fake camera that opens without asking, one with no camera, and one
// whose camera is refused.
let harness, noCamera, refused;
before(async () => {
  [harness, noCamera, refused] = await Promise.all([
    openHarness({ stub: true, args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] }),
    openHarness({ stub: true, args: ['--use-fake-ui-for-media-stream'] }),
    openHarness({ stub: true, args: ['--use-fake-device-for-media-stream', '--deny-permission-prompts'] }),
  ]);
});
after(() => Promise.all([harness, noCamera, refused].map((h) => h?.close())));

// Opens `file` at a window size of `width` × `height`; `first` answers get_view. `setup` runs in
// the page before its scripts.
async function open(
  file,
  {
    h = harness,
    width = 208,
    height = 208,
    first = view({}),
    scale = 1,
    reducedMotion = false,
    setup = null,
    viewless = false,
  } = {},
) {
  const page = await h.page('about:blank');
  await page.setViewport({ width, height, deviceScaleFactor: scale });
  if (reducedMotion) await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  await page.evaluateOnNewDocument((answer) => {
    const define = Object.defineProperty;
    Object.defineProperty = function (obj, prop, desc) {
      if (obj === window && prop === '__stub') desc.value.answers.get_view = answer;
      return define.call(Object, obj, prop, desc);
    };
  }, first);
  if (setup) await page.evaluateOnNewDocument(setup);
  await page.goto(`${h.origin}/${file}`);
  await page.waitForFunction(() => window.__stub && document.readyState === 'complete');
  if (!viewless) await page.waitForFunction(() => window.__stub.calls.some((c) => c.name === 'get_view'));
  // Its questions answered and the view they brought drawn.
  await until(page, () => window.__stub.pending === 0);
  await drawn(page);
  return page;
}

// Waits (at most a minute, which only a hang takes) until the element's computed `property` is
// `want` (a text, or a pattern), as its transitions end later on a slow machine; the test's own
// checks then say what was wrong.
const settles = (page, selector, property, want) =>
  page
    .waitForFunction(
      (sel, prop, text, pattern) => {
        const e = document.querySelector(sel);
        const value = e && getComputedStyle(e)[prop];
        return pattern === null ? value === text : new RegExp(pattern).test(value);
      },
      { timeout: 60000 },
      selector,
      property,
      typeof want === 'string' ? want : null,
      want instanceof RegExp ? want.source : null,
    )
    .catch(() => {});

const calls = (page) => page.evaluate(() => window.__stub.calls.filter((c) => c.name !== 'get_view'));
const emit = (page, event, payload) => page.evaluate((e, p) => window.__stub.emit(e, p), event, payload);

test('the frame colours its outline by the phase and rounds it for a window', async () => {
  const page = await open('frame/frame.html', { width: 400, height: 300 });
  const cases = [
    ['countdown of a window', view({ phase: 'countdown', windowSource: true }), 'rgba(255, 59, 48, 0.45)', '12px'],
    ['recording an area', view({ phase: 'recording', windowSource: false }), 'rgb(255, 59, 48)', '0px'],
    ['paused', view({ phase: 'paused', windowSource: true }), 'rgb(255, 176, 46)', '12px'],
    ['saving, should it still show', view({ phase: 'saving' }), 'rgba(255, 59, 48, 0.45)', '0px'],
    ['an unknown phase is no class', view({ phase: 'x y', windowSource: 'yes' }), 'rgba(255, 59, 48, 0.45)', '0px'],
  ];
  for (const [name, v, colour, radius] of cases) {
    await emit(page, 'view', v);
    await settles(page, '#frame', 'borderTopColor', colour);
    await settles(page, '#frame', 'borderTopLeftRadius', radius);
    const seen = await page.$eval('#frame', (f) => {
      const s = getComputedStyle(f);
      const r = f.getBoundingClientRect();
      return {
        colour: s.borderTopColor,
        radius: s.borderTopLeftRadius,
        width: s.borderTopWidth,
        classes: f.className,
        box: [r.left, r.top, r.width, r.height],
      };
    });
    assert.equal(seen.colour, colour, name);
    assert.equal(seen.radius, radius, name);
    assert.equal(seen.width, '3px', name);
    assert.deepEqual(seen.box, [0, 0, 400, 300], name);
    assert.doesNotMatch(seen.classes, /\s\s|yes|x/, name);
  }
  assert.deepEqual(await calls(page), [], 'the frame sends nothing');
  await page.close();
});

test('the frame fades its colour unless reduced motion is asked for', async () => {
  for (const reducedMotion of [false, true]) {
    const page = await open('frame/frame.html', {
      width: 400,
      height: 300,
      reducedMotion,
      first: view({ phase: 'recording' }),
    });
    const seen = await page.$eval('#frame', (f) => {
      const s = getComputedStyle(f);
      return [s.transitionProperty, s.transitionDuration, s.transitionTimingFunction];
    });
    assert.deepEqual(seen, reducedMotion ? ['none', '0s', 'ease'] : ['border-color', '0.2s', 'ease-out']);
    await page.close();
  }
});

test('the bubble shows its shape, and an unknown shape is a circle', async () => {
  const page = await open('bubble/bubble.html');
  const cases = [
    ['rounded', 'rounded', 'rounded', '24%'],
    ['square', 'square', 'square', '8px'],
    ['circle', 'circle', 'circle', '50%'],
    ['unknown', 'hexagon', 'circle', '50%'],
    ['two words', 'square circle', 'circle', '50%'],
    ['not text', 7, 'circle', '50%'],
  ];
  for (const [name, shape, shown, radius] of cases) {
    await emit(page, 'view', view({ settings: { shape } }));
    // The corners ease into their new radius; wait for it to settle rather than for a fixed time.
    await page
      .waitForFunction(
        (r) => getComputedStyle(document.getElementById('bubble')).borderTopLeftRadius === r,
        { timeout: 60000 },
        radius,
      )
      .catch(() => {});
    const seen = await page.$eval('#bubble', (b) => ({
      classes: [...b.classList],
      radius: getComputedStyle(b).borderTopLeftRadius,
      box: Object.values(b.getBoundingClientRect().toJSON()).slice(0, 4),
    }));
    assert.equal(seen.radius, radius, name);
    assert.deepEqual(seen.classes, ['bubble', shown], name);
    assert.deepEqual(seen.box, [16, 16, 176, 176], `${name}: 16 px inside the window`);
  }
  await page.close();
});

test('the bubble shows the camera mirrored and cropped, and a new shape keeps the stream', async () => {
  const page = await open('bubble/bubble.html', {
    first: view({ settings: { shape: 'rounded' } }),
    setup: () => {
      window.__opened = 0;
      const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      navigator.mediaDevices.getUserMedia = (c) => {
        window.__opened += 1;
        window.__asked = c;
        return real(c);
      };
    },
  });
  await page.waitForFunction(() => document.getElementById('video').classList.contains('on'), { timeout: 60000 });
  await settles(page, '#video', 'opacity', '1');
  const seen = await page.evaluate(() => {
    const v = document.getElementById('video');
    const s = getComputedStyle(v);
    return {
      transform: s.transform,
      fit: s.objectFit,
      opacity: s.opacity,
      clip: s.clipPath,
      playing: !v.paused,
      muted: v.muted,
      note: document.getElementById('note').hidden,
      asked: window.__asked,
      size: [v.videoWidth, v.videoHeight],
    };
  });
  assert.equal(seen.transform, 'matrix(-1, 0, 0, 1, 0, 0)', 'mirrored left to right');
  assert.equal(seen.fit, 'cover');
  assert.equal(seen.opacity, '1');
  assert.match(seen.clip, /inset\(0px round 24%\)/);
  assert.ok(seen.playing && seen.muted);
  assert.ok(seen.note, 'no note over the picture');
  assert.deepEqual(seen.asked, {
    audio: false,
    video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } },
  });
  assert.ok(seen.size[0] > 0 && seen.size[1] > 0);
  // With its picture shown, the bubble asks to be recorded.
  await holds(async () =>
    assert.deepEqual(
      (await calls(page)).map((c) => [c.name, c.args]),
      [['command', { name: 'bubbleLive' }]],
    ),
  );

  const stream = await page.evaluateHandle(() => document.getElementById('video').srcObject);
  await emit(page, 'view', view({ settings: { shape: 'square' } }));
  await settles(page, '#video', 'clipPath', /round 8px/);
  assert.ok(
    await page.evaluate((s) => document.getElementById('video').srcObject === s && window.__opened === 1, stream),
  );
  assert.match(await page.$eval('#video', (v) => getComputedStyle(v).clipPath), /round 8px/);
  await page.close();
});

test('a camera that ends while shown takes the bubble out of recordings and says so', async () => {
  const page = await open('bubble/bubble.html');
  await page.waitForFunction(() => document.getElementById('video').classList.contains('on'), { timeout: 60000 });
  await holds(async () =>
    assert.deepEqual(
      (await calls(page)).map((c) => c.args.name),
      ['bubbleLive'],
    ),
  );
  // As the system ends a camera that is unplugged: the track stops and says it ended.
  await page.evaluate(() => {
    const track = document.getElementById('video').srcObject.getVideoTracks()[0];
    track.stop();
    track.dispatchEvent(new Event('ended'));
  });
  await page.waitForFunction(() => !document.getElementById('note').hidden, { timeout: 60000 });
  await settles(page, '#video', 'opacity', '0');
  assert.equal(await page.$eval('#note-text', (n) => n.textContent), 'The camera stopped');
  assert.equal(await page.$eval('#video', (v) => getComputedStyle(v).opacity), '0', 'no frozen picture');
  await holds(async () =>
    assert.deepEqual(
      (await calls(page)).map((c) => [c.args.name, c.args.arg]),
      [
        ['bubbleLive', undefined],
        ['bubbleNoCamera', 'ended'],
      ],
    ),
  );
  await page.close();
});

test('without a camera, or with it refused, the bubble says so', async () => {
  const cases = [
    ['no camera', noCamera, 'No camera found', 'missing'],
    ['refused', refused, 'Camera access was refused', 'refused'],
  ];
  for (const [name, h, words, told] of cases) {
    const page = await open('bubble/bubble.html', { h });
    await page.waitForFunction(() => !document.getElementById('note').hidden, { timeout: 60000 });
    const seen = await page.evaluate(() => ({
      text: document.getElementById('note').textContent.trim(),
      icon: !!document.querySelector('#note svg'),
      video: getComputedStyle(document.getElementById('video')).opacity,
      background: getComputedStyle(document.getElementById('bubble')).backgroundImage,
    }));
    assert.equal(seen.text, words, name);
    assert.ok(seen.icon, name);
    assert.equal(seen.video, '0', name);
    assert.match(seen.background, /linear-gradient\(170deg/, name);
    // The program is told, so the bar says it once; the bubble never asks to be recorded.
    await holds(async () =>
      assert.deepEqual(
        (await calls(page)).map((c) => [c.name, c.args]),
        [['command', { name: 'bubbleNoCamera', arg: told }]],
        name,
      ),
    );
    await page.close();
  }
});

test('a left press drags the bubble and the inlay and reports the drop; other buttons do nothing', async () => {
  const cases = [
    ['bubble/bubble.html', '#bubble', 'bubbleDropped', 208, 208],
    ['inlay/inlay.html', '#inlay', 'inlayDropped', 424, 237],
  ];
  for (const [file, selector, action, width, height] of cases) {
    const page = await open(file, { width, height, viewless: file === 'inlay/inlay.html' });
    // What the bubble says of its camera is not part of the drag.
    const dragCalls = async () =>
      (await calls(page)).filter((c) => !['bubbleLive', 'bubbleNoCamera'].includes(c.args?.name));
    await page.mouse.click(100, 100, { button: 'right' });
    await page.mouse.click(100, 100, { button: 'middle' });
    assert.deepEqual(await dragCalls(), [], `${file}: right and middle`);
    // The inlay's frame takes the press anywhere, over the live copy too.
    await page.mouse.click(selector === '#inlay' ? 3 : 100, 100);
    await holds(async () =>
      assert.deepEqual(
        (await dragCalls()).map((c) => [c.name, c.args.name]),
        [
          ['fw:start_dragging', undefined],
          ['command', action],
        ],
        file,
      ),
    );
    await page.close();
  }
});

test('the inlay is one dark rounded frame over the whole window, and asks for no view', async () => {
  const page = await harness.page('about:blank');
  await page.setViewport({ width: 424, height: 237 });
  await page.goto(`${harness.origin}/inlay/inlay.html`);
  await page.waitForFunction(() => window.__stub && document.readyState === 'complete');
  await drawn(page);
  const seen = await page.evaluate(() => {
    const f = document.getElementById('inlay');
    const s = getComputedStyle(f);
    return {
      corners: [
        [5, 5],
        [418, 5],
        [5, 231],
        [418, 231],
        [0, 118],
        [212, 0],
        [212, 118],
      ].map(([x, y]) => document.elementFromPoint(x, y) === f),
      radius: s.borderTopLeftRadius,
      background: s.backgroundColor,
      title: f.title,
      calls: window.__stub.calls.length,
    };
  });
  assert.deepEqual(seen.corners, Array(7).fill(true));
  assert.equal(seen.radius, '12px');
  assert.equal(seen.background, 'rgb(14, 15, 18)');
  assert.equal(seen.title, 'Drag to move. It snaps to the nearest corner.');
  assert.equal(seen.calls, 0);
  await page.close();
});

// --- The drawing layer ---

// Page time stands still but for window.__skip(ms), which moves performance.now on.
const clock = () => {
  const start = performance.now();
  let offset = 0;
  performance.now = () => start + offset;
  window.__skip = (ms) => {
    offset += ms;
  };
};

// The canvas pixel [r, g, b, a] at CSS point (x, y).
const pixel = (page, x, y) =>
  page.evaluate(
    (px, py) => {
      const c = document.getElementById('canvas');
      const r = c.width / window.innerWidth;
      return [...c.getContext('2d').getImageData(Math.floor(px * r), Math.floor(py * r), 1, 1).data];
    },
    x,
    y,
  );
const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function stroke(page, points) {
  await page.mouse.move(...points[0]);
  await page.mouse.down();
  for (const p of points.slice(1)) await page.mouse.move(...p);
  await page.mouse.up();
  await frame(page);
}

test('a click leaves a round dot 5 px across; a drag a line in the pen colour', async () => {
  const page = await open('draw/draw.html', { width: 600, height: 400, first: view({ settings: { penFade: false } }) });
  await stroke(page, [[100, 100]]);
  assert.deepEqual(await pixel(page, 100, 100), [255, 59, 48, 255], 'the dot');
  assert.equal((await pixel(page, 101, 101))[3] > 0, true, 'round, 5 px across');
  assert.deepEqual(await pixel(page, 104, 100), [0, 0, 0, 0], 'nothing 4 px away');
  await stroke(page, [
    [200, 200],
    [300, 200],
    [400, 210],
  ]);
  assert.equal((await pixel(page, 250, 200))[3], 255, 'the line');
  await page.close();
});

test('strokes stay 2.5 s, fade over 0.6 s, and are gone at 3.1 s; without fading they stay', async () => {
  const page = await open('draw/draw.html', { width: 600, height: 400, setup: clock });
  await stroke(page, [
    [100, 100],
    [200, 100],
  ]);
  const alphaAfter = async (ms) => {
    await page.evaluate((m) => window.__skip(m), ms);
    await frame(page);
    return (await pixel(page, 150, 100))[3];
  };
  assert.equal(await alphaAfter(2000), 255, 'held');
  const fading = await alphaAfter(800); // 2.8 s: half way
  assert.ok(fading > 0 && fading < 255, `fading: ${fading}`);
  assert.equal(await alphaAfter(350), 0, 'gone after 3.1 s');

  await emit(page, 'view', view({ settings: { penFade: false } }));
  await stroke(page, [
    [100, 200],
    [200, 200],
  ]);
  await page.evaluate(() => window.__skip(60000));
  await frame(page);
  assert.equal((await pixel(page, 150, 200))[3], 255, 'kept with fading off');
  // Fading turned on again: a stroke that ended long ago goes at the next paint.
  await emit(page, 'view', view({ settings: { penFade: true } }));
  await frame(page);
  assert.equal((await pixel(page, 150, 200))[3], 0);
  await page.close();
});

test('a stroke being drawn never fades', async () => {
  const page = await open('draw/draw.html', { width: 600, height: 400, setup: clock });
  await page.mouse.move(100, 100);
  await page.mouse.down();
  await page.mouse.move(200, 100);
  await page.evaluate(() => window.__skip(10000));
  await frame(page);
  assert.equal((await pixel(page, 150, 100))[3], 255);
  await page.mouse.up();
  await page.close();
});

test('a new pen colour leaves old strokes as they were', async () => {
  const page = await open('draw/draw.html', { width: 600, height: 400, first: view({ settings: { penFade: false } }) });
  await stroke(page, [
    [100, 100],
    [200, 100],
  ]);
  await emit(page, 'view', view({ settings: { penFade: false, penColor: '#0A84FF' } }));
  await stroke(page, [
    [100, 200],
    [200, 200],
  ]);
  assert.deepEqual(await pixel(page, 150, 100), [255, 59, 48, 255]);
  assert.deepEqual(await pixel(page, 150, 200), [10, 132, 255, 255]);
  await page.close();
});

test('a right click and the event "clear" clear every stroke; Esc only asks to stop', async () => {
  const page = await open('draw/draw.html', { width: 600, height: 400, first: view({ settings: { penFade: false } }) });
  await stroke(page, [
    [100, 100],
    [200, 100],
  ]);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await frame(page);
  assert.equal((await pixel(page, 150, 100))[3], 255, 'Esc leaves the canvas');
  assert.deepEqual(
    (await calls(page)).map((c) => c.args.name),
    ['drawOff', 'drawOff'],
  );

  // One being drawn goes too, and no menu shows.
  await page.mouse.move(100, 200);
  await page.mouse.down();
  await page.mouse.move(200, 200);
  const shown = await page.evaluate(() => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    return document.getElementById('canvas').dispatchEvent(e);
  });
  await frame(page);
  assert.equal(shown, false, 'the menu is suppressed');
  assert.equal((await pixel(page, 150, 100))[3], 0);
  assert.equal((await pixel(page, 150, 200))[3], 0);
  await page.mouse.move(250, 200);
  await page.mouse.up();
  await frame(page);
  assert.equal((await pixel(page, 225, 200))[3], 0, 'the cleared stroke takes no more points');

  await stroke(page, [
    [100, 300],
    [200, 300],
  ]);
  await emit(page, 'clear', null);
  await frame(page);
  assert.equal((await pixel(page, 150, 300))[3], 0);
  await page.close();
});

test('every stroke draws when the system gives no coalesced samples', async () => {
  const page = await open('draw/draw.html', {
    width: 600,
    height: 400,
    first: view({ settings: { penFade: false } }),
    setup: () => {
      PointerEvent.prototype.getCoalescedEvents = () => [];
    },
  });
  await stroke(page, [
    [100, 100],
    [200, 100],
    [300, 100],
    [300, 300],
  ]);
  assert.equal((await pixel(page, 180, 100))[3], 255);
  assert.equal((await pixel(page, 300, 250))[3], 255);
  await page.close();
});

test("at 150 % the canvas has the screen's full resolution and strokes are 7.5 device pixels wide", async () => {
  const page = await open('draw/draw.html', {
    width: 600,
    height: 400,
    scale: 1.5,
    first: view({ settings: { penFade: false } }),
  });
  assert.deepEqual(await page.$eval('#canvas', (c) => [c.width, c.height]), [900, 600]);
  await stroke(page, [
    [100, 100],
    [300, 100],
  ]);
  const column = await page.evaluate(() => {
    const d = document.getElementById('canvas').getContext('2d').getImageData(300, 140, 1, 20).data;
    return [...Array(20).keys()].filter((i) => d[i * 4 + 3] > 128).length;
  });
  assert.ok(column >= 7 && column <= 8, `${column} device pixels`);
  await page.close();
});

test("the bar's pen button says why drawing is off limits", async () => {
  const alone = 'Drawing doesn’t show when a window is recorded on its own';
  const compositor = 'Drawing doesn’t show without a compositing window manager';
  const cases = [
    ['a window on its own', { windowSource: true }, alone],
    [
      'a window with the camera: no compositing manager',
      { windowSource: true, settings: { camera: true } },
      compositor,
    ],
    ['a window with the inlay: the same', { windowSource: true, inlay: 'Terminal' }, compositor],
    ['a screen: the same', { windowSource: false }, compositor],
  ];
  for (const [name, changes, words] of cases) {
    const page = await open('bar/bar.html', {
      width: 1000,
      height: 540,
      first: view({ phase: 'recording', canDraw: false, ...changes }),
    });
    await page.waitForSelector('button[aria-label^="Drawing doesn"]');
    const title = await page.$eval('button[aria-label^="Drawing doesn"]', (b) => [
      b.title || b.getAttribute('aria-label'),
      b.disabled,
    ]);
    assert.deepEqual(title, [words, true], name);
    await page.close();
  }
});
