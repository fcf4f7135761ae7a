// The snip overlay page in headless Chromium with the stub bridge: its start, every mode, the
// keys, photo and video, and the events it shares with the other overlays.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, settles, drawn } from './harness.js';
import { until } from './page-clock.js';

// One page for every case: opening a new one costs seconds on a busy machine, loading the
// overlay again a fraction of that.
let harness, page;
before(async () => {
  harness = await openHarness({ stub: true });
  page = await harness.page('about:blank');
  // Before the page's scripts: the stub answers from the address's `info` (an OverlayInfo, or
  // null) with a picture whose pixel (x, y) is (x, y, x + y, 255) modulo 256, no picture with
  // `frame=0`, or with `frame=late` the picture only once the test calls window.__sendFrame();
  // with `late=1` the OverlayInfo itself only once the test calls window.__sendInfo();
  // requestAnimationFrame is counted (the browser's own, uncounted, is window.__rawFrame).
  await page.evaluateOnNewDocument(() => {
    const query = new URLSearchParams(location.search);
    if (!query.has('info')) return;
    const info = JSON.parse(query.get('info'));
    window.__frames = 0;
    const raf = window.requestAnimationFrame.bind(window);
    window.__rawFrame = raf;
    window.requestAnimationFrame = (fn) => {
      window.__frames += 1;
      return raf(fn);
    };
    const define = Object.defineProperty;
    Object.defineProperty = function (obj, prop, desc) {
      if (obj === window && prop === '__stub') {
        desc.value.answers.snip_overlay =
          query.get('late') === '1'
            ? () =>
                new Promise((done) => {
                  window.__sendInfo = () => done(info);
                })
            : info;
        desc.value.answers.snip_frame = () => {
          if (query.get('frame') === '0' || !info) return new ArrayBuffer(0);
          const bytes = new Uint8Array(info.w * info.h * 4);
          for (let y = 0, i = 0; y < info.h; y++) {
            for (let x = 0; x < info.w; x++, i += 4) {
              bytes[i] = x;
              bytes[i + 1] = y;
              bytes[i + 2] = x + y;
              bytes[i + 3] = 255;
            }
          }
          if (query.get('frame') === 'late')
            return new Promise((done) => {
              window.__sendFrame = () => done(bytes.buffer);
            });
          return bytes.buffer;
        };
      }
      return define.call(Object, obj, prop, desc);
    };
  });
});
after(() => harness?.close());

const WINDOWS = [
  { hwnd: '301', title: 'Notes', maximized: false, x: 100, y: 100, w: 200, h: 150 },
  { hwnd: '302', title: 'Browser', maximized: false, x: -40, y: -30, w: 600, h: 400 },
];

function overlay(changes = {}) {
  return {
    index: 1,
    w: 640,
    h: 400,
    screen: 'Screen 2',
    main: false,
    screens: 2,
    mode: 'rect',
    video: false,
    canRecord: true,
    windows: WINDOWS,
    pointer: null,
    ...changes,
  };
}

// Loads snip.html afresh as the overlay `info` (null: no overlay); `frame` false answers empty
// bytes for its picture, 'late' answers late.
async function open(info, { frame = true, scale = 1, width = 640 / scale, height = 400 / scale } = {}) {
  const viewport = page.viewport();
  if (viewport?.width !== width || viewport?.height !== height || viewport?.deviceScaleFactor !== scale)
    await page.setViewport({ width, height, deviceScaleFactor: scale });
  const query = new URLSearchParams({
    info: JSON.stringify(info),
    frame: frame === 'late' ? 'late' : frame ? '1' : '0',
  });
  await page.goto(`${harness.origin}/snip/snip.html?${query}`);
  await page.waitForFunction(() => window.__stub?.calls.some((c) => c.name === 'snip_overlay'));
  if (info) await until(page, () => document.querySelectorAll('#toolbar button').length > 0);
  // Its questions answered (a late picture still waits) and what they brought drawn.
  await until(page, (waits) => window.__stub.pending === waits, info && frame === 'late' ? 1 : 0);
  await drawn(page);
  return page;
}

// What the page sent besides its two start-up questions and its word that it is ready.
const sent = (page) =>
  page.evaluate(() =>
    window.__stub.calls
      .filter((c) => c.name !== 'snip_overlay' && c.name !== 'snip_frame' && c.name !== 'fw:drawn')
      .map((c) =>
        c.name !== 'command' ? [c.name, c.args] : ['command', c.args.name, ...('arg' in c.args ? [c.args.arg] : [])],
      ),
  );
const clearSent = (page) =>
  page.evaluate(() => {
    window.__stub.calls.length = 0;
  });
const picks = async (page) => (await sent(page)).filter((c) => c[1] === 'snipPicked').map((c) => c[2]);
const emit = (page, event, payload) => page.evaluate((e, p) => window.__stub.emit(e, p), event, payload);
const shown = (page, sel) => page.$eval(sel, (e) => !e.hidden && e.getBoundingClientRect().width > 0);
const textOf = (page, sel) => page.$eval(sel, (e) => e.textContent);
// The page has handled the input sent so far and drawn what it changed. (Every case loads the
// one page.)
const settle = () => drawn(page);

// Presses keys in order; "Shift+Tab" holds Shift for that one key.
async function press(page, ...keys) {
  for (const key of keys) {
    const [mod, k] = key.includes('+') ? key.split('+') : [null, key];
    if (mod) await page.keyboard.down(mod);
    await page.keyboard.press(k);
    if (mod) await page.keyboard.up(mod);
  }
}

async function drag(page, from, to, { steps = 4 } = {}) {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(...to, { steps });
  await settle();
  await page.mouse.up();
  await settle();
}

// The drawing layer's alpha at (x, y), in pixels.
const shade = (page, x, y) =>
  page.evaluate((px, py) => document.getElementById('layer').getContext('2d').getImageData(px, py, 1, 1).data[3], x, y);

test('without an overlay the page waits for a snip, and cancels one that ended already', async () => {
  const page = await open(null);
  await settles(async () => assert.deepEqual(await sent(page), []));
  await emit(page, 'snip-start', null);
  await settles(async () => assert.deepEqual(await sent(page), [['command', 'snipCancel']]));
});

test('a snip\'s end lets go of its picture, and "snip-start" starts the next afresh', async () => {
  const page = await open(overlay({ pointer: { x: 20, y: 30 } }));
  await drag(page, [100, 100], [200, 150]);
  await emit(page, 'snip-end', null);
  await settle();
  const sizes = await page.evaluate(() =>
    ['picture', 'layer'].map((id) => [document.getElementById(id).width, document.getElementById(id).height]),
  );
  assert.deepEqual(sizes, [
    [1, 1],
    [1, 1],
  ]);
  assert.equal(await shown(page, '#top'), false);
  // Its window, shown before, is told the page has drawn only once the new picture is in.
  await page.evaluate(() => {
    window.__stub.answers['fw:drawn'] = () => {
      window.__drawnPixel = [...document.getElementById('picture').getContext('2d').getImageData(300, 200, 1, 1).data];
    };
  });
  await emit(page, 'snip-start', { mark: 0xff0007 });
  await until(page, () => window.__drawnPixel !== undefined);
  assert.deepEqual(await page.evaluate(() => window.__drawnPixel), [44, 200, 244, 255]);
  await until(page, () => window.__stub.calls.filter((c) => c.name === 'snip_overlay').length === 2);
  await until(page, (waits) => window.__stub.pending === waits, 0);
  await settle();
  assert.equal(await shade(page, 150, 120), Math.round(0.38 * 255), 'the last box is gone');
  // The program's mark for this showing lies on the top row, one pixel from each layer: the
  // shading's at (0, 0) with nothing over the picture's at (1, 0), and the page's own at (2, 0);
  // the magnifier shows the picture's own pixel there.
  const marks = await page.evaluate(() => {
    const pixel = (id, x, w = 1) => [...document.getElementById(id).getContext('2d').getImageData(x, 0, w, 1).data];
    const box = document.getElementById('mark');
    const r = box.getBoundingClientRect();
    return [
      pixel('layer', 0),
      pixel('picture', 1),
      pixel('layer', 1, 2),
      [getComputedStyle(box).backgroundColor, r.left, r.top, r.width, r.height, box.hidden],
    ];
  });
  assert.deepEqual(marks, [
    [255, 0, 7, 255],
    [255, 0, 7, 255],
    [0, 0, 0, 0, 0, 0, 0, 0],
    ['rgb(255, 0, 7)', 2, 0, 1, 1, false],
  ]);
  await page.mouse.move(2, 1);
  await settle();
  const lens = await page.$eval('#magnifier canvas', (c) => {
    const at = Math.floor((4.5 * c.width) / 11); // the cell up and left of the pointer's: (1, 0)
    return [...c.getContext('2d').getImageData(at, at, 1, 1).data];
  });
  assert.deepEqual(lens, [1, 0, 1, 255], 'the lens shows the screen, not the mark');
  await drag(page, [100, 200], [150, 260]);
  assert.deepEqual(await picks(page), [
    { index: 1, video: false, kind: 'rect', x: 100, y: 100, w: 100, h: 50 },
    { index: 1, video: false, kind: 'rect', x: 100, y: 200, w: 50, h: 60 },
  ]);
});

test('a drag and keys that come before the snip is known are played to it once it is', async () => {
  await page.setViewport({ width: 640, height: 400, deviceScaleFactor: 1 });
  await page.goto(
    `${harness.origin}/snip/snip.html?${new URLSearchParams({ info: JSON.stringify(overlay()), late: '1' })}`,
  );
  await page.waitForFunction(() => window.__sendInfo);
  await page.keyboard.press('KeyW');
  await page.keyboard.press('KeyR');
  await page.mouse.move(100, 100);
  await page.mouse.down();
  await page.mouse.move(300, 250, { steps: 3 });
  await page.mouse.up();
  assert.deepEqual(await picks(page), [], 'nothing picked before the snip is known');
  await page.evaluate(() => window.__sendInfo());
  await until(page, () => window.__stub.calls.some((c) => c.args?.name === 'snipPicked'));
  assert.deepEqual(await picks(page), [{ index: 1, video: false, kind: 'rect', x: 100, y: 100, w: 200, h: 150 }]);
  const modes = (await sent(page)).filter((c) => c[0] === 'set').map((c) => c[1].value);
  assert.deepEqual(modes, ['window', 'rect'], 'the keys counted too, in order');
});

test('the frozen picture is drawn whole and nothing repaints while idle', async () => {
  const page = await open(overlay({ pointer: { x: 20, y: 30 } }));
  const pixels = await page.evaluate(() => {
    const g = document.getElementById('picture').getContext('2d');
    return [
      [0, 0],
      [639, 399],
      [300, 200],
    ].map(([x, y]) => [...g.getImageData(x, y, 1, 1).data]);
  });
  assert.deepEqual(pixels, [
    [0, 0, 0, 255],
    [127, 143, 14, 255],
    [44, 200, 244, 255],
  ]);
  assert.deepEqual(await page.$eval('#picture', (c) => [c.width, c.height]), [640, 400]);
  assert.equal(await shade(page, 5, 5), Math.round(0.38 * 255), 'everything is dimmed');

  assert.ok(await shown(page, '#magnifier'), 'the pointer of the snapshot shows the magnifier');
  assert.equal(await textOf(page, '#magnifier .readout'), 'x 20y 30#141E32C copies');
  const frames = await page.evaluate(() => window.__frames);
  await settle(); // two frames on, where a page that repaints by itself has asked for one
  assert.equal(await page.evaluate(() => window.__frames), frames, 'no repaint without a change');
  assert.deepEqual(await sent(page), []);
});

test('an empty picture shows nothing, offers no colour, and the page still cancels', async () => {
  const page = await open(overlay({ pointer: { x: 20, y: 30 } }), { frame: false });
  assert.equal(await page.$eval('#picture', (c) => c.getContext('2d').getImageData(20, 30, 1, 1).data[3]), 0);
  assert.equal(await textOf(page, '#magnifier .readout'), 'x 20y 30');
  await page.keyboard.press('KeyC');
  await page.click('[data-act="cancel"]');
  await settle();
  assert.deepEqual(await sent(page), [['command', 'snipCancel']]);
});

test('the toolbar comes before a picture that is slow to come, and picks count', async () => {
  const page = await open(overlay(), { frame: 'late' });
  const alpha = () => page.$eval('#picture', (c) => c.getContext('2d').getImageData(300, 200, 1, 1).data[3]);
  assert.equal(await alpha(), 0, 'no picture yet');
  assert.ok(await shown(page, '#toolbar'));
  // The window shows the picture shaded under the page until then: the page adds no shade of its own.
  assert.equal(await shade(page, 5, 395), 0);
  await drag(page, [100, 100], [200, 150]);
  await page.waitForFunction(() => window.__sendFrame);
  await page.evaluate(() => window.__sendFrame());
  await page.waitForFunction(
    () => document.querySelector('#picture').getContext('2d').getImageData(300, 200, 1, 1).data[3] === 255,
  );
  assert.equal(await alpha(), 255, 'the picture once it came');
  assert.deepEqual(await picks(page), [{ index: 1, video: false, kind: 'rect', x: 100, y: 100, w: 100, h: 50 }]);
});

test('rect mode picks a dragged box by the size rules of photo and video', async () => {
  const cases = [
    ['a click', false, [50, 150], [50, 150], null],
    ['3 × 100', false, [50, 150], [53, 250], null],
    ['4 × 4', false, [50, 150], [54, 154], { x: 50, y: 150, w: 4, h: 4 }],
    ['dragged up and left', false, [300, 200], [100, 120], { x: 100, y: 120, w: 200, h: 80 }],
    ['video 63 × 200', true, [10, 100], [73, 300], null],
    ['video 64 × 64', true, [10, 100], [74, 164], { x: 10, y: 100, w: 64, h: 64 }],
  ];
  for (const [name, video, from, to, box] of cases) {
    const page = await open(overlay({ video }));
    await drag(page, from, to);
    assert.deepEqual(await picks(page), box ? [{ index: 1, video, kind: 'rect', ...box }] : [], name);
    if (!box) await settles(async () => assert.ok(await shown(page, '#hint'), `${name}: the hint shows again`));
  }
});

test('while dragging, the box is clear and labelled, and the hint is hidden', async () => {
  const page = await open(overlay());
  await page.mouse.move(200, 150);
  await page.mouse.down();
  await page.mouse.move(320, 230, { steps: 3 });
  await settles(async () => assert.equal(await textOf(page, '#size'), '120 × 80'));
  assert.equal(await shown(page, '#hint'), false);
  assert.equal(await shade(page, 250, 200), 0, 'inside the box');
  assert.equal(await shade(page, 190, 140), Math.round(0.38 * 255), 'outside it');
  const label = await page.$eval('#size', (e) => e.getBoundingClientRect().toJSON());
  assert.equal(Math.round(label.right), 320, 'right-aligned to the box');
  assert.equal(Math.round(label.bottom), 142, 'ending 8 px above it');

  // Space moves the whole box; Shift makes it a square towards the pointer.
  await page.keyboard.down('Space');
  await page.mouse.move(340, 250, { steps: 2 });
  await page.keyboard.up('Space');
  await page.keyboard.down('Shift');
  await page.mouse.move(200, 150, { steps: 2 });
  await page.mouse.up();
  await page.keyboard.up('Shift');
  await settle();
  await settles(async () =>
    assert.deepEqual(
      await picks(page),
      [{ index: 1, video: false, kind: 'rect', x: 200, y: 150, w: 20, h: 20 }],
      'moved to start at (220, 170), then squared up to the pointer',
    ),
  );
  assert.equal(await shade(page, 210, 160), 0, 'the picked box stays on show until the overlay closes');
  assert.equal(await shown(page, '#magnifier'), false);
});

test('picking video labels the box "Record" and dashes its outline', async () => {
  const page = await open(overlay({ video: true }));
  await page.mouse.move(100, 100);
  await page.mouse.down();
  await page.mouse.move(300, 200, { steps: 2 });
  await settles(async () => assert.equal(await textOf(page, '#size'), 'Record 200 × 100'));
  assert.equal(await page.$eval('#size', (e) => getComputedStyle(e).backgroundColor), 'rgb(255, 59, 48)');
  await page.mouse.up();
});

test('a Shift-drag up and to the left is the square from (40, 40) to (100, 100)', async () => {
  const page = await open(overlay());
  await page.keyboard.down('Shift');
  await drag(page, [100, 100], [40, 90]);
  await page.keyboard.up('Shift');
  assert.deepEqual(await picks(page), [{ index: 1, video: false, kind: 'rect', x: 40, y: 40, w: 60, h: 60 }]);
});

test('positions are the picture pixels at the device pixel ratio', async () => {
  const page = await open(overlay(), { scale: 2 });
  await drag(page, [10, 120], [60, 145]);
  assert.deepEqual(await picks(page), [{ index: 1, video: false, kind: 'rect', x: 20, y: 240, w: 100, h: 50 }]);
});

test('window mode follows the pointer and picks the topmost window, alone with Shift', async () => {
  const page = await open(overlay({ mode: 'window' }));
  await page.mouse.move(150, 150);
  await settles(async () => assert.equal(await textOf(page, '#window-label'), 'Notes200 × 150'));
  const above = await page.$eval('#window-label', (e) => e.getBoundingClientRect().toJSON());
  assert.deepEqual([above.left, above.bottom], [100, 92], 'the label sits above the window, off its text');
  assert.equal(await shade(page, 150, 150), 0, 'the window is clear');
  assert.equal(await shade(page, 320, 300), Math.round(0.38 * 255), 'the rest dimmed');
  await page.mouse.move(400, 300);
  await settles(async () => assert.equal(await textOf(page, '#window-label'), 'Browser600 × 400'));
  const label = await page.$eval('#window-label', (e) => e.getBoundingClientRect().toJSON());
  assert.deepEqual([label.left, label.top], [12, 12], 'a window hanging off the screen has its label on it');

  await page.mouse.click(630, 390);
  await settle();
  assert.deepEqual(await picks(page), [], 'a press on no window picks nothing');
  await page.keyboard.down('Shift');
  await page.mouse.click(150, 150);
  await page.keyboard.up('Shift');
  await settle();
  await page.mouse.click(400, 300);
  await settle();
  assert.deepEqual(
    await picks(page),
    [{ index: 1, video: false, kind: 'window', hwnd: '301', alone: true }],
    'one pick, and nothing after it',
  );
});

test('Tab steps through the windows, wrapping, and Enter picks the one shown', async () => {
  const cases = [
    ['Tab', ['Tab'], '301', false],
    ['Tab twice', ['Tab', 'Tab'], '302', false],
    ['Tab three times wraps', ['Tab', 'Tab', 'Tab'], '301', false],
    ['Shift+Tab goes to the last', ['Shift+Tab'], '302', false],
    ['Shift+Enter is alone', ['Tab', 'Shift+Enter'], '301', true],
  ];
  for (const [name, keys, hwnd, alone] of cases) {
    const page = await open(overlay({ mode: 'window' }));
    await press(page, ...keys);
    if (!keys.at(-1).endsWith('Enter')) await press(page, 'Enter');
    await settle();
    await settles(async () =>
      assert.deepEqual(await picks(page), [{ index: 1, video: false, kind: 'window', hwnd, alone }], name),
    );
  }
});

test('screen mode names the screen and picks it, or all screens', async () => {
  const page = await open(overlay({ mode: 'screen', main: true }));
  assert.equal(await textOf(page, '#panel'), 'Screen 2640 × 400 · Main');
  assert.equal(await shade(page, 300, 200), Math.round(0.16 * 255));
  assert.ok(await shown(page, '[data-act="all"]'));
  await page.click('[data-act="all"]');
  await settles(async () => assert.deepEqual(await picks(page), [{ index: 1, video: false, kind: 'all' }]));

  const one = await open(overlay({ mode: 'screen', screens: 1, index: 0, screen: 'Screen 1' }));
  assert.equal(await textOf(one, '#panel'), 'Screen 1640 × 400');
  assert.equal(await shown(one, '[data-act="all"]'), false, 'one screen has no "All screens"');
  await one.mouse.click(300, 300);
  await settles(async () => assert.deepEqual(await picks(one), [{ index: 0, video: false, kind: 'screen' }]));

  const keyed = await open(overlay({ mode: 'screen', video: true }));
  await keyed.keyboard.press('Enter');
  await settles(async () => assert.deepEqual(await picks(keyed), [{ index: 1, video: true, kind: 'screen' }]));
});

test('freeform picks the drawn outline and drops a small one', async () => {
  const page = await open(overlay({ mode: 'free' }));
  await page.mouse.move(100, 100);
  await page.mouse.down();
  for (const [x, y] of [
    [101, 100],
    [200, 100],
    [201, 100],
    [150, 180],
  ])
    await page.mouse.move(x, y);
  await settle();
  assert.equal(await shown(page, '#hint'), false, 'no hint while drawing');
  await settles(async () => assert.equal(await shade(page, 150, 120), 0, 'inside the outline'));
  assert.equal(await shade(page, 150, 90), Math.round(0.38 * 255), 'outside it');
  await page.mouse.up();
  await settle();
  assert.deepEqual(
    await picks(page),
    [
      {
        index: 1,
        video: false,
        kind: 'free',
        points: [
          [100, 100],
          [200, 100],
          [150, 180],
        ],
      },
    ],
    'points closer than 2 px to the last are left out',
  );

  const flat = await open(overlay({ mode: 'free' }));
  await flat.mouse.move(100, 100);
  await flat.mouse.down();
  for (const [x, y] of [
    [200, 100],
    [150, 107],
  ])
    await flat.mouse.move(x, y);
  await flat.mouse.up();
  await settle();
  assert.deepEqual(await picks(flat), [], 'an outline 7 px high is dropped');
  await settles(async () => assert.ok(await shown(flat, '#hint')));
});

test('the keyboard moves a crosshair, and two Enters pick the box between them', async () => {
  const page = await open(overlay());
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  await settle();
  await settles(async () =>
    assert.ok((await shade(page, 323, 10)) >= Math.round(0.9 * 255), 'a crosshair from the centre moved 3 px'),
  );
  assert.equal(await shade(page, 325, 10), Math.round(0.38 * 255), 'one pixel wide');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await settle();
  assert.deepEqual(await picks(page), [], 'a 0 × 0 box is dropped');

  await press(page, 'Enter', 'Shift+ArrowDown', 'Shift+ArrowDown', 'Shift+ArrowLeft', 'ArrowUp', 'Enter');
  await settle();
  await settles(async () =>
    assert.deepEqual(await picks(page), [{ index: 1, video: false, kind: 'rect', x: 313, y: 200, w: 10, h: 19 }]),
  );

  const edge = await open(overlay({ pointer: { x: 2, y: 5 } }));
  await press(
    edge,
    'Shift+ArrowLeft',
    'Enter',
    ...Array(10).fill('Shift+ArrowRight'),
    ...Array(10).fill('Shift+ArrowDown'),
    'Enter',
  );
  await settle();
  assert.deepEqual(
    await picks(edge),
    [{ index: 1, video: false, kind: 'rect', x: 0, y: 5, w: 100, h: 100 }],
    "the pointer starts at the snapshot's and stays on the picture",
  );
});

test('C copies the colour under the pointer; Escape and the right button cancel', async () => {
  const page = await open(overlay({ pointer: { x: 10, y: 171 } }));
  await page.keyboard.press('KeyC');
  await page.keyboard.press('Escape');
  await page.mouse.click(300, 300, { button: 'right' });
  await settle();
  assert.deepEqual(await sent(page), [
    ['snip_action', { id: '', action: 'copyText', text: '#0AABB5' }],
    ['command', 'snipCancel'],
    ['command', 'snipCancel'],
  ]);
});

test('modes change by key and button, and only a photo overlay saves them', async () => {
  const page = await open(overlay());
  const pressed = () => page.$$eval('[data-act="mode"][aria-pressed="true"]', (b) => b.map((e) => e.dataset.arg));
  await page.keyboard.press('KeyW');
  // The toolbar is painted at the next frame.
  await settles(async () => assert.deepEqual(await pressed(), ['window']));
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyS');
  await page.keyboard.up('Control');
  await page.keyboard.press('KeyW');
  await page.click('[data-act="mode"][data-arg="free"]');
  await emit(page, 'snip-mode', 'screen');
  await emit(page, 'snip-mode', 'sideways');
  await settles(async () => assert.deepEqual(await pressed(), ['screen'], 'the event changes the mode too'));
  assert.deepEqual(
    await sent(page),
    [
      ['set', { key: 'snipMode', value: 'window' }],
      ['set', { key: 'snipMode', value: 'free' }],
    ],
    'Ctrl+S, the same mode again and the event send nothing',
  );

  await clearSent(page);
  await page.keyboard.press('KeyF');
  await page.click('[data-act="video"]');
  await settles(async () => assert.deepEqual(await pressed(), ['rect'], 'video leaves freeform for rect'));
  assert.equal(await page.$eval('[data-arg="free"]', (b) => b.disabled), true);
  await page.keyboard.press('KeyF');
  await emit(page, 'snip-mode', 'free');
  await page.keyboard.press('KeyS');
  await settle();
  await settles(async () => assert.deepEqual(await pressed(), ['screen']));
  assert.deepEqual(
    await sent(page),
    [
      ['set', { key: 'snipMode', value: 'free' }],
      ['fw:emit', { event: 'snip-video', payload: true }],
    ],
    'a video overlay keeps its mode to itself',
  );
  assert.equal(await textOf(page, '#hint'), 'Click the screen to record it · Esc to cancel');
});

test('switching photo and video follows the other overlays, unless recording is not possible', async () => {
  const page = await open(overlay({ mode: 'free' }));
  await emit(page, 'snip-video', true);
  await settles(async () =>
    assert.equal(await page.$eval('[data-act="video"]', (b) => b.getAttribute('aria-pressed')), 'true'),
  );
  assert.equal(await page.$eval('[data-arg="rect"]', (b) => b.getAttribute('aria-pressed')), 'true');
  await page.click('[data-act="photo"]');
  await settle();
  assert.deepEqual(await sent(page), [['fw:emit', { event: 'snip-video', payload: false }]]);

  const busy = await open(overlay({ canRecord: false }));
  const video = await busy.$eval('[data-act="video"]', (b) => [b.disabled, b.title, b.textContent]);
  assert.deepEqual(video, [true, 'Already recording', 'Video']);
  await emit(busy, 'snip-video', true);
  await drag(busy, [10, 100], [20, 110]);
  assert.deepEqual(await picks(busy), [{ index: 1, video: false, kind: 'rect', x: 10, y: 100, w: 10, h: 10 }]);
});

test('every text of the toolbar and the hints', async () => {
  const page = await open(overlay());
  const buttons = await page.$$eval('#toolbar button', (bs) => bs.map((b) => [b.textContent, b.title]));
  assert.deepEqual(buttons, [
    ['RectangleR', 'Rectangle (R)'],
    ['WindowW', 'Window (W)'],
    ['ScreenS', 'Screen (S)'],
    ['FreeformF', 'Freeform (F)'],
    ['All screens', ''],
    ['Photo', 'Snip a picture'],
    ['Video', 'Record instead'],
    ['Cancel (Esc)', ''],
  ]);
  // Each hint is painted at the next frame.
  const hints = [
    [null, 'KeyR', 'Drag to snip · Esc to cancel'],
    [null, 'KeyW', 'Click a window to snip it · Shift+click for the window alone · Esc to cancel'],
    [null, 'KeyS', 'Click the screen to snip it · Esc to cancel'],
    [null, 'KeyF', 'Draw around what you want to snip · Esc to cancel'],
    ['video', 'KeyR', 'Drag the area to record · Esc to cancel'],
    [null, 'KeyW', 'Click a window to record it · Esc to cancel'],
  ];
  for (const [button, key, hint] of hints) {
    if (button) await page.click(`[data-act="${button}"]`);
    await page.keyboard.press(key);
    await settles(async () => assert.equal(await textOf(page, '#hint'), hint, key));
  }
});

test('a press on the toolbar starts no drag', async () => {
  const page = await open(overlay());
  const bar = await page.$eval('#toolbar', (e) => e.getBoundingClientRect().toJSON());
  await drag(page, [bar.left + 4, bar.top + 22], [bar.left + 200, bar.top + 200]);
  assert.deepEqual(await picks(page), []);
});

// A busy page is told of several moves in one event: the outline keeps each point passed.
test('a freeform outline keeps the points of moves the page is told of at once', async () => {
  const page = await open(overlay({ mode: 'free' }));
  await page.evaluate(() => {
    const layer = document.getElementById('layer');
    const at = ([x, y], buttons = 1) => ({ clientX: x, clientY: y, pointerId: 1, button: 0, buttons, bubbles: true });
    const passed = [
      [200, 100],
      [200, 200],
      [100, 200],
    ].map((p) => new PointerEvent('pointermove', at(p)));
    layer.dispatchEvent(new PointerEvent('pointerdown', at([100, 100])));
    layer.dispatchEvent(new PointerEvent('pointermove', { ...at([100, 200]), coalescedEvents: passed }));
    layer.dispatchEvent(new PointerEvent('pointerup', at([100, 150], 0)));
  });
  await settles(async () =>
    assert.deepEqual(
      (await picks(page)).map((p) => p.points),
      [
        [
          [100, 100],
          [200, 100],
          [200, 200],
          [100, 200],
          [100, 150],
        ],
      ],
    ),
  );
});
