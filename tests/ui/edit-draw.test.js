// The snip drawing (ui/edit-draw.js) in headless Chromium: each kind of mark drawn into the
// finished picture and checked where it lies, the frame, outlines, spotlights, pixelation,
// the screen's view and overlays, and the thumbnail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openHarness } from './harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
let harness, page;
before(async () => {
  harness = await openHarness({
    extraFiles: {
      'draw-page.html': path.join(here, 'fixtures/draw-page.html'),
      'draw-page.js': path.join(here, 'fixtures/draw-page.js'),
    },
  });
  page = await harness.page('draw-page.html');
  await page.waitForFunction(() => window.ready);
});
after(() => harness?.close());

// Draws the document `spec` (see docOf in the fixture; `src` 'grey' or 'ramp', `images` by
// mark index, `pointer` as [w, h, rgba]) into its finished picture and reads back `points`.
async function exportAt(spec, points) {
  return page.evaluate(
    (spec, points) => {
      const solid = ([w, h, colour]) => window.picture(w, h, () => colour);
      const doc = window.docOf(spec);
      const images = new Map(Object.entries(spec.images ?? {}).map(([i, p]) => [doc.objects[i].id, solid(p)]));
      const assets = window.assetsOf(window[spec.src ?? 'grey'](spec.w ?? 200, spec.h ?? 120), {
        images,
        pointer: spec.pointer ? solid(spec.pointer) : null,
      });
      const img = window.draw.renderExport(doc, assets);
      return { w: img.w, h: img.h, px: points.map(([x, y]) => window.at(img, x, y)) };
    },
    spec,
    points,
  );
}

const close = (got, want, tol, what) => {
  assert.ok(
    got.every((v, i) => Math.abs(v - want[i]) <= tol),
    `${what}: ${got} is not ${want}`,
  );
};
const GREY = [128, 128, 128, 255];
const RED = [255, 59, 48, 255],
  YELLOW = [255, 204, 0, 255];
const rect = (x, y, w, h, style = {}, type = 'rect') => ({ type, x, y, w, h, rot: 0, style });

test('every kind of mark shows where it lies in the finished picture', async () => {
  // name, marks, [x, y, expected RGBA] checks, further spec
  const cases = [
    [
      'an outlined rectangle: its edge, its halo, a clear middle',
      [rect(20, 20, 60, 40)],
      [
        [20, 40, YELLOW],
        [16, 40, [58, 58, 58, 255]],
        [50, 40, GREY],
      ],
    ],
    [
      'a filled rectangle',
      [rect(20, 20, 60, 40, { fill: 'fill' })],
      [
        [50, 40, YELLOW],
        [85, 40, GREY],
      ],
    ],
    [
      'a rectangle filled at a quarter and outlined',
      [rect(20, 20, 60, 40, { fill: 'both', color: '#FF3B30' })],
      [
        [50, 40, [160, 111, 108, 255]],
        [20, 40, RED],
      ],
    ],
    [
      'an ellipse leaves its box corners clear',
      [rect(20, 20, 60, 40, {}, 'ellipse')],
      [
        [50, 20, YELLOW],
        [22, 22, GREY],
        [50, 40, GREY],
      ],
    ],
    [
      'a rectangle turned a quarter',
      [{ ...rect(20, 40, 80, 20, { fill: 'fill' }), rot: Math.PI / 2 }],
      [
        [60, 15, YELLOW],
        [25, 50, GREY],
      ],
    ],
    [
      'a redaction is solid',
      [rect(20, 20, 60, 40, {}, 'redact')],
      [
        [50, 40, [17, 17, 19, 255]],
        [81, 40, GREY],
      ],
    ],
    [
      'a line',
      [{ type: 'line', from: [20, 60], to: [180, 60], bend: 0, style: {} }],
      [
        [100, 60, RED],
        [100, 70, GREY],
      ],
    ],
    [
      'a dashed line has gaps and flat ends',
      [{ type: 'line', from: [20, 60], to: [180, 60], bend: 0, style: { dash: true } }],
      [
        [26, 60, RED],
        [36, 60, GREY],
        [17, 60, GREY],
      ],
    ],
    [
      'an arrow: shaft and head',
      [{ type: 'arrow', from: [20, 60], to: [180, 60], bend: 0, style: {} }],
      [
        [100, 60, RED],
        [176, 60, RED],
        [162, 68, RED],
        [100, 68, GREY],
        [12, 60, GREY],
      ],
    ],
    [
      'a pen stroke and a single dot',
      [
        {
          type: 'pen',
          pts: [
            [20, 20],
            [60, 60],
            [100, 20],
          ],
          style: {},
        },
        { type: 'pen', pts: [[150, 100]], style: {} },
      ],
      [
        [90, 30, RED],
        [150, 100, RED],
        [60, 20, GREY],
      ],
    ],
    [
      'a highlighter multiplies at 42 %',
      [
        {
          type: 'highlight',
          pts: [
            [20, 100],
            [180, 100],
          ],
          style: {},
        },
      ],
      [
        [100, 100, [128, 117, 74, 255]],
        [15, 100, [128, 117, 74, 255]],
        [100, 85, GREY],
      ],
    ],
    [
      'a snapped highlight is a bar of its height with flat ends',
      [
        {
          type: 'highlight',
          pts: [
            [20, 60],
            [180, 60],
          ],
          snapped: true,
          height: 30,
          style: {},
        },
      ],
      [
        [100, 73, [128, 117, 74, 255]],
        [15, 60, GREY],
        [100, 78, GREY],
      ],
    ],
    [
      'a text box',
      [{ type: 'text', x: 20, y: 20, w: 1, h: 1, rot: 0, text: 'Hi', style: {} }],
      [
        [23, 35, RED],
        [15, 35, GREY],
      ],
    ],
    // An empty callout is its smallest box, 41.4 × 34.56 at M, whatever the font.
    [
      'a dark callout and its tail',
      [
        {
          type: 'callout',
          x: 20,
          y: 20,
          w: 1,
          h: 1,
          rot: 0,
          text: '',
          tail: [40.7, 110],
          style: { look: 'dark', outline: false },
        },
      ],
      [
        [23, 35, [32, 32, 34, 255]],
        [41, 90, [32, 32, 34, 255]],
        [48, 90, GREY],
      ],
    ],
    [
      'a step',
      [{ type: 'step', at: [100, 60], style: {} }],
      [
        [110, 60, RED],
        [100, 80, GREY],
      ],
    ],
    [
      'a check stamp',
      [{ type: 'stamp', at: [100, 60], rot: 0, style: { kind: 'check' } }],
      [[100, 75, [52, 199, 89, 255]]],
    ],
    ['a cross stamp', [{ type: 'stamp', at: [100, 60], rot: 0, style: { kind: 'cross' } }], [[100, 75, RED]]],
    [
      'a warning stamp',
      [{ type: 'stamp', at: [100, 60], rot: 0, style: { kind: 'warn' } }],
      [[86, 60, [255, 176, 46, 255]]],
    ],
    [
      'a question stamp',
      [{ type: 'stamp', at: [100, 60], rot: 0, style: { kind: 'question' } }],
      [[86, 60, [10, 132, 255, 255]]],
    ],
    [
      'a star stamp',
      [{ type: 'stamp', at: [100, 60], rot: 0, style: { kind: 'star' } }],
      [
        [100, 62, YELLOW],
        [82, 78, GREY],
      ],
    ],
    [
      'an arrow-pointer stamp',
      [{ type: 'stamp', at: [100, 60], rot: 0, style: { kind: 'arrowPointer' } }],
      [[91, 58, [255, 255, 255, 255]]],
    ],
    [
      'a hand stamp',
      [{ type: 'stamp', at: [100, 60], rot: 0, style: { kind: 'hand' } }],
      [[94, 53, [0, 0, 0, 255]]],
      {},
      40,
    ],
    [
      'a picture once loaded',
      [rect(30, 30, 40, 20, {}, 'image')],
      [
        [50, 40, [0, 200, 0, 255]],
        [75, 40, GREY],
      ],
      { images: { 0: [10, 10, [0, 200, 0, 255]] } },
    ],
    [
      'the snip’s pointer',
      [rect(120, 30, 20, 20, {}, 'pointer')],
      [[130, 40, [0, 0, 220, 255]]],
      { pointer: [4, 4, [0, 0, 220, 255]] },
    ],
    ['no pointer picture, nothing drawn', [rect(120, 30, 20, 20, {}, 'pointer')], [[130, 40, GREY]]],
    [
      'a magnifier shows the source twice as large, joined to it',
      [{ type: 'magnify', src: { x: 50, y: 60, r: 10 }, lens: { x: 140, y: 60 }, style: {} }],
      [
        [146, 64, [53, 62, 115, 255]],
        [134, 56, [47, 58, 105, 255]],
        [100, 60, [255, 255, 255, 255]],
      ],
      { src: 'ramp' },
      3,
    ],
    [
      'a magnifier shows only what the picture shows',
      [{ type: 'magnify', src: { x: 190, y: 60, r: 10 }, lens: { x: 100, y: 60 }, style: {} }],
      [
        [90, 60, [185, 60, 245, 255]],
        [114, 60, [255, 255, 255, 255]],
      ],
      { src: 'ramp', crop: { x: 0, y: 0, w: 195, h: 120 } },
      3,
    ],
  ];
  for (const [name, objects, checks, spec = {}, tol = 10] of cases) {
    const got = await exportAt(
      { ...spec, objects },
      checks.map(([x, y]) => [x, y]),
    );
    if (!spec.crop) assert.deepEqual([got.w, got.h], [200, 120], name);
    checks.forEach(([x, y, want], i) => close(got.px[i], want, tol, `${name} at (${x}, ${y})`));
  }
});

test('text: lines in the ink colour, hidden while typed', async () => {
  const inks = await page.evaluate(() => {
    const doc = window.docOf({
      objects: [{ type: 'text', x: 20, y: 20, w: 1, h: 1, rot: 0, text: 'Wide\nWords', style: {} }],
    });
    const L = window.draw.layoutOf(doc.objects[0], 1);
    const count = (opts) => {
      const c = document.createElement('canvas');
      c.width = 200;
      c.height = 120;
      const g = c.getContext('2d');
      window.draw.drawScene(g, doc, window.assetsOf(window.grey(200, 120)), { k: 1, ...opts });
      // Inside the box's rounded corners, so only the lines can be white.
      const { data } = g.getImageData(28, 28, Math.floor(L.w) - 16, Math.floor(L.h) - 16);
      let white = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 1] > 200 && data[i + 2] > 200) white++;
      return white;
    };
    return { shown: count({}), typing: count({ editingTextId: doc.objects[0].id }), lines: L.lines.length };
  });
  assert.equal(inks.lines, 2);
  assert.ok(inks.shown > 40, `white ink on the red box (${inks.shown} pixels)`);
  assert.equal(inks.typing, 0, 'the typing box shows the lines instead');
});

test('the finished picture copies the screenshot pixel for pixel', async () => {
  for (const [name, spec] of [
    ['a crop at odd places', { crop: { x: 13, y: 7, w: 101, h: 55 } }],
    [
      'in a frame',
      { crop: { x: 13, y: 7, w: 101, h: 55 }, frame: { pad: 'S', bg: 'sky', radius: 0, shadow: true, fit: 'free' } },
    ],
    [
      'in a 16:9 frame at scale 1.5',
      {
        crop: { x: 13, y: 7, w: 101, h: 55 },
        scale: 1.5,
        frame: { pad: 'M', bg: 'white', radius: 0, shadow: false, fit: '16:9' },
      },
    ],
  ]) {
    const diff = await page.evaluate((spec) => {
      const doc = window.docOf({ ...spec, src: 'ramp' });
      const img = window.draw.renderExport(doc, window.assetsOf(window.ramp(200, 120)));
      const out = window.model.frameLayout(doc),
        c = doc.crop;
      let wrong = 0;
      for (let y = c.y; y < c.y + c.h; y++) {
        for (let x = c.x; x < c.x + c.w; x++) {
          const [r, g, b, a] = window.at(img, x - out.x, y - out.y);
          if (r !== (x & 255) || g !== (y & 255) || b !== ((x + y) & 255) || a !== 255) wrong++;
        }
      }
      return { wrong, size: [img.w, img.h], expected: window.model.exportSize(doc) };
    }, spec);
    assert.equal(diff.wrong, 0, `${name}: pixels differ from the screenshot`);
    assert.deepEqual(diff.size, [diff.expected.w, diff.expected.h], name);
  }
});

test('what lies outside the picture and its frame is transparent', async () => {
  // A 160 × 80 crop in a frame of background "none" with radius 20: a 24-pixel clear margin
  // and clear rounded corners.
  const frame = { pad: 'S', bg: 'none', radius: 20, shadow: false, fit: 'free' };
  const none = await exportAt({ crop: { x: 20, y: 20, w: 160, h: 80 }, frame }, [
    [0, 0],
    [10, 64],
    [24, 24],
    [25, 25],
    [44, 44],
    [25, 64],
    [183, 103],
  ]);
  assert.deepEqual([none.w, none.h], [208, 128]);
  assert.deepEqual(
    none.px.map((p) => p[3]),
    [0, 0, 0, 0, 255, 255, 0],
  );
  const sky = await exportAt({ crop: { x: 20, y: 20, w: 160, h: 80 }, frame: { ...frame, bg: 'sky' } }, [
    [1, 1],
    [24, 24],
  ]);
  close(sky.px[0], [95, 134, 176, 255], 4, 'the sky gradient starts at the top left');
  assert.equal(sky.px[1][3], 255, 'the background fills the rounded corner');
  const unknown = await exportAt({ crop: { x: 20, y: 20, w: 160, h: 80 }, frame: { ...frame, bg: 'neon' } }, [[1, 1]]);
  assert.deepEqual(unknown.px[0], sky.px[0], 'an unknown background draws as sky');

  // A freeform outline: clear outside it, and a pixelation over its edge leaves the cut-away
  // part clear while its edge blocks stay whole, not faded. The picture starts at the crop's
  // corner (20, 20); the blocks of 24 at (60, 30) and (108, 30) in the source lie inside the
  // outline and across its edge x + 2y = 220.
  const mask = [
    [20, 20],
    [180, 20],
    [20, 100],
  ];
  const free = await exportAt(
    {
      src: 'ramp',
      crop: { x: 20, y: 20, w: 160, h: 80 },
      mask,
      objects: [rect(60, 30, 80, 60, { strength: 'H' }, 'pixelate')],
    },
    [
      [130, 70],
      [10, 10],
      [5, 5],
      [42, 12],
      [46, 15],
      [90, 11],
      [105, 25],
      [110, 30],
    ],
  );
  assert.deepEqual(
    free.px.slice(0, 3).map((p) => p[3]),
    [0, 255, 255],
    'clear outside the outline, whole inside',
  );
  assert.deepEqual(free.px[3], free.px[4], 'a block is one colour');
  assert.notDeepEqual(free.px[3], [62, 32, 94, 255], 'the area is pixelated');
  assert.deepEqual(free.px[5], free.px[6], 'an edge block is whole up to the outline, not faded');
  assert.equal(free.px[6][3], 255);
  assert.equal(free.px[7][3], 0, 'the cut-away part stays clear');
});

test('spotlights dim the picture once and leave their union clear, in any order', async () => {
  const a = { ...rect(30, 30, 60, 40, {}, 'spotlight') },
    b = { ...rect(70, 40, 60, 40, { shape: 'oval' }, 'spotlight') };
  const points = [
    [80, 50],
    [35, 35],
    [100, 60],
    [150, 100],
    [10, 10],
    [128, 78],
  ];
  const one = await exportAt({ objects: [a, rect(0, 0, 1, 1, { fill: 'fill' }), b] }, points);
  const other = await exportAt({ objects: [b, a] }, points);
  const dim = [64, 64, 64, 255];
  [GREY, GREY, GREY, dim, dim].forEach((want, i) => close(one.px[i], want, 2, `point ${points[i]}`));
  assert.deepEqual(one.px.slice(0, 5), other.px.slice(0, 5));
  close(other.px[5], dim, 2, 'the oval keeps its box corners dim');
  const darker = await exportAt({ objects: [{ ...a, style: { dim: 0.7 } }, b] }, [[150, 100]]);
  close(darker.px[0], [38, 38, 38, 255], 2, 'at the first spotlight’s dim');
});

test('pixelation keeps blocks of at least 10 source pixels; the blur smooths', async () => {
  const blocks = await page.evaluate(() => {
    const doc = window.docOf({
      scale: 0.5,
      objects: [{ type: 'pixelate', x: 13, y: 17, w: 50, h: 30, rot: 0, style: { strength: 'L' } }],
    });
    const img = window.draw.renderExport(doc, window.assetsOf(window.ramp(200, 120)));
    const key = (x, y) => window.at(img, x, y).join();
    const uniform = [];
    for (let by = 0; by < 3; by++) {
      for (let bx = 0; bx < 5; bx++) {
        const seen = new Set();
        for (let y = 0; y < 10; y++) for (let x = 0; x < 10; x++) seen.add(key(13 + bx * 10 + x, 17 + by * 10 + y));
        uniform.push(seen.size);
      }
    }
    return { uniform, across: key(22, 17) !== key(23, 17), down: key(13, 26) !== key(13, 27), outside: key(12, 17) };
  });
  assert.deepEqual(blocks.uniform, Array(15).fill(1), 'every 10 × 10 block is one colour');
  assert.ok(blocks.across && blocks.down, 'blocks change every 10 pixels');
  assert.equal(blocks.outside, '12,17,29,255', 'the box ends at its edge');

  const blur = await page.evaluate(() => {
    const stripes = window.picture(200, 120, (x) => (x % 4 < 2 ? [0, 0, 0, 255] : [255, 255, 255, 255]));
    const doc = window.docOf({
      crop: { x: 40, y: 0, w: 160, h: 120 },
      objects: [{ type: 'pixelate', x: 20, y: 30, w: 80, h: 40, rot: 0, style: { mode: 'blur' } }],
    });
    const img = window.draw.renderExport(doc, window.assetsOf(stripes));
    const inside = [];
    for (let x = 2; x < 60; x++) inside.push(window.at(img, x, 50));
    return { inside, outside: [window.at(img, 64, 20), window.at(img, 66, 20)] };
  });
  assert.ok(
    blur.inside.every(([r, g, b, a]) => a === 255 && Math.abs(r - 128) < 25 && r === g && g === b),
    `blurred to grey and opaque up to the picture's edge: ${blur.inside.map((p) => p[0])}`,
  );
  assert.deepEqual(
    blur.outside.map((p) => p[0]),
    [0, 255],
    'the stripes outside the box stay',
  );
});

test('a two-headed tapered arrow widens towards its end', async () => {
  const arrow = {
    type: 'arrow',
    from: [20, 60],
    to: [180, 60],
    bend: 0,
    style: { heads: 2, taper: true, outline: false },
  };
  const column = (x) => Array.from({ length: 30 }, (_, i) => [x, 45 + i]);
  const got = await exportAt({ objects: [arrow] }, [...column(60), ...column(140), [24, 61], [176, 61], [100, 60]]);
  const thickness = (from) => got.px.slice(from, from + 30).filter((p) => p[0] > 200 && p[1] < 120).length;
  const [near, far] = [thickness(0), thickness(30)];
  assert.ok(near >= 1 && far > near, `thin near the tail (${near}), thick near the end (${far})`);
  assert.ok(far <= 6, `no wider than the stroke at the end (${far})`);
  close(got.px[60], RED, 20, 'a head at the start');
  close(got.px[61], RED, 20, 'a head at the end');
});

// Draws the scene for the screen into a 320 × 200 canvas at `zoom` from (x, y), then the
// overlays with `state`, and reads back `points`.
async function screenAt(spec, view, state, points) {
  return page.evaluate(
    (spec, view, state, points) => {
      const c = document.getElementById('view');
      const g = c.getContext('2d');
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, c.width, c.height);
      const doc = window.docOf(spec);
      g.setTransform(view.zoom, 0, 0, view.zoom, view.x, view.y);
      const src =
        spec.src === 'dots'
          ? window.picture(200, 120, (x, y) => ((x + y) % 2 ? [255, 255, 255, 255] : [0, 0, 0, 255]))
          : window[spec.src ?? 'grey'](200, 120);
      window.draw.drawScene(g, doc, window.assetsOf(src), { k: view.zoom, screen: true, ...(spec.opts ?? {}) });
      if (state) window.draw.drawOverlays(g, doc, view, state);
      return points.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data));
    },
    spec,
    view,
    state,
    points,
  );
}

test('the screen view: checkerboard, square pixels, grid, selection, guides and the crop screen', async () => {
  const frame = { pad: 'S', bg: 'none', radius: 0, shadow: false, fit: 'free' };
  const checker = await screenAt({ frame }, { zoom: 1, x: 50, y: 30 }, null, [
    [50 + 2 - 24, 30 + 2 - 24],
    [50 + 10 - 24, 30 + 2 - 24],
    [150, 90],
    [10, 10],
  ]);
  assert.deepEqual(
    checker.slice(0, 2),
    [
      [58, 58, 64, 255],
      [46, 46, 51, 255],
    ],
    'checker squares behind a clear frame',
  );
  assert.deepEqual(checker[2], GREY, 'the picture over it');
  assert.equal(checker[3][3], 0, 'nothing outside the picture');

  // From zoom 2 a source pixel is a crisp square; below, it is smoothed.
  const crisp = await screenAt({ src: 'dots' }, { zoom: 2, x: 0, y: 0 }, null, [
    [1, 0],
    [2, 0],
    [1, 1],
    [3, 1],
  ]);
  assert.deepEqual(
    crisp.map((p) => p[0]),
    [0, 255, 0, 255],
  );
  const smooth = await screenAt({ src: 'dots' }, { zoom: 1.5, x: 0, y: 0 }, null, [[1, 1]]);
  assert.ok(smooth[0][0] > 20 && smooth[0][0] < 235, `smoothed below zoom 2 (${smooth[0]})`);

  // From zoom 8 a pixel grid covers the crop.
  const gridAt = (zoom) =>
    screenAt({ src: 'ramp' }, { zoom, x: 0, y: 0 }, {}, [
      [16, 3],
      [20, 3],
    ]);
  const [line, cell] = await gridAt(8);
  assert.ok(line[0] > cell[0] + 10, `a grid line at zoom 8 (${line} against ${cell})`);
  const [noLine] = await gridAt(4);
  assert.deepEqual(noLine, [4, 0, 4, 255], 'no grid below zoom 8');

  // One selected rectangle: its box outlined in the selection colour, handles as white discs,
  // the rotate handle 26 pixels above; a guide across the canvas.
  const objects = [
    rect(20, 40, 60, 40, { fill: 'fill' }),
    { type: 'arrow', from: [100, 20], to: [180, 100], bend: 0, style: {} },
  ];
  const sel = await screenAt({ objects }, { zoom: 1, x: 0, y: 0 }, { sel: [1], guides: { y: 100 } }, [
    [35, 39],
    [20, 40],
    [50, 40 - 26],
    [250, 100],
    [5, 100],
  ]);
  close(sel[0], [10, 132, 255, 255], 40, 'the box outline');
  assert.deepEqual(sel[1], [255, 255, 255, 255], 'a corner handle');
  assert.deepEqual(sel[2], [255, 255, 255, 255], 'the rotate handle');
  close(sel[3], [255, 79, 176, 255], 2, 'the guide');
  const arrow = await screenAt({ objects }, { zoom: 1, x: 0, y: 0 }, { sel: [2] }, [
    [100, 20],
    [180, 20],
    [140, 20],
  ]);
  assert.deepEqual(arrow[0], [255, 255, 255, 255], 'a selected arrow shows its end handles');
  close(arrow[1], GREY, 2, 'and no box');

  // Recognised words inside the crop, the picked one stronger, while the text panel is open.
  const words = {
    lines: [
      {
        words: [
          { x: 10, y: 10, w: 30, h: 10 },
          { x: 50, y: 10, w: 30, h: 10 },
        ],
      },
      {
        words: [
          { x: 150, y: 10, w: 30, h: 10 },
          { x: 90, y: 30, w: 30, h: 10 },
        ],
      },
    ],
  };
  const crop100 = { crop: { x: 0, y: 0, w: 100, h: 120 } };
  const shown = await screenAt(crop100, { zoom: 1, x: 0, y: 0 }, { showWords: true, words, picked: ['0:1'] }, [
    [25, 15],
    [65, 15],
    [165, 15],
    [95, 35],
    [110, 35],
  ]);
  close(shown[0], [116, 128, 141, 255], 2, 'a word');
  close(shown[1], [90, 129, 169, 255], 2, 'a picked word');
  assert.equal(shown[2][3], 0, 'no word outside the crop');
  close(shown[3], [116, 128, 141, 255], 2, "a word across the crop's edge");
  assert.equal(shown[4][3], 0, 'stops at the edge');
  const hidden = await screenAt(crop100, { zoom: 1, x: 0, y: 0 }, { showWords: false, words }, [[25, 15]]);
  assert.deepEqual(hidden[0], GREY, 'words only while the panel is open');

  // Cropping: the whole source, a veil outside the draft, the draft's white outline.
  const crop = await screenAt(
    { crop: { x: 50, y: 30, w: 100, h: 60 }, opts: { cropping: true } },
    { zoom: 1, x: 0, y: 0 },
    { cropDraft: { x: 60, y: 40, w: 80, h: 40 }, firstCrop: { x: 50, y: 30, w: 100, h: 60 } },
    [
      [10, 110],
      [100, 60],
      [100, 40],
    ],
  );
  close(crop[0], [58, 58, 58, 255], 2, 'veiled outside the draft');
  assert.deepEqual(crop[1], GREY, 'clear inside');
  assert.ok(crop[2][0] > 240, 'the draft outlined in white');

  // The labels lie outside what they name, where the canvas has room: the size above the
  // draft, "Snipped area" below the first crop (above, it would meet the size), none on the
  // picture they describe. The first crop is at (110, 70) to (210, 130) on the canvas.
  const plate = (p) => Math.max(...p.slice(0, 3)) < 40;
  const area = { x: 50, y: 30, w: 100, h: 60 };
  const labelled = await screenAt(
    { crop: area, opts: { cropping: true } },
    { zoom: 1, x: 60, y: 40 },
    { cropDraft: area, firstCrop: area },
    [
      [207, 53],
      [113, 147],
      [116, 81],
      [205, 81],
    ],
  );
  assert.ok(plate(labelled[0]), `the size above the draft: ${labelled[0]}`);
  assert.ok(plate(labelled[1]), `"Snipped area" below the first crop: ${labelled[1]}`);
  assert.deepEqual(labelled.slice(2), [GREY, GREY], 'the picture inside shows whole');
});

test('the thumbnail fits the picture, and a failed drawing keeps the old one', async () => {
  const got = await page.evaluate(() => {
    const canvas = document.getElementById('thumb');
    const doc = window.docOf({ crop: { x: 0, y: 0, w: 200, h: 50 } });
    const drew = window.draw.drawThumb(canvas, doc, window.assetsOf(window.grey(200, 120)));
    const g = canvas.getContext('2d');
    const read = () => [Array.from(g.getImageData(32, 20, 1, 1).data), Array.from(g.getImageData(32, 2, 1, 1).data)];
    const first = read();
    const failed = window.draw.drawThumb(canvas, doc, window.assetsOf({ not: 'a picture' }));
    return { drew, failed, size: [canvas.width, canvas.height], first, after: read() };
  });
  assert.deepEqual(got.size, [64, 40]);
  assert.equal(got.drew, true);
  assert.deepEqual(got.first, [GREY, [0, 0, 0, 0]], 'a wide picture fitted across, centred up and down');
  assert.equal(got.failed, false);
  assert.deepEqual(got.after, got.first);
});

test('image marks draw once their picture has loaded, and copies share it', async () => {
  const got = await page.evaluate(async () => {
    const src = window.picture(4, 4, () => [0, 200, 0, 255]).toDataURL();
    const doc = window.docOf({
      objects: [
        { type: 'image', x: 10, y: 10, w: 20, h: 20, rot: 0, src, style: {} },
        { type: 'image', x: 50, y: 10, w: 20, h: 20, rot: 0, src, style: {} },
      ],
    });
    const assets = window.assetsOf(window.grey(200, 120));
    const seen = [];
    await new Promise((loaded) => {
      window.draw.syncImages(doc, assets.images, loaded);
      seen.push(assets.images.size);
    });
    window.draw.syncImages(doc, assets.images);
    seen.push(assets.images.size, assets.images.get(1) === assets.images.get(2));
    const img = window.draw.renderExport(doc, assets);
    seen.push(window.at(img, 20, 20), window.at(img, 60, 20));
    doc.objects.pop();
    window.draw.syncImages(doc, assets.images);
    seen.push([...assets.images.keys()]);
    return seen;
  });
  assert.deepEqual(got, [0, 2, true, [0, 200, 0, 255], [0, 200, 0, 255], [1]]);
});

test('marks with missing or broken fields draw nothing wrong and stop nothing', async () => {
  const got = await page.evaluate(() => {
    const doc = window.docOf();
    doc.objects = [
      null,
      7,
      { type: 'rect' },
      { type: 'arrow', style: { heads: 2, taper: true } },
      { type: 'line', from: 'x' },
      { type: 'pen', pts: 'x' },
      { type: 'highlight', pts: [[1, 'a']] },
      { type: 'text', text: 5, style: null },
      { type: 'callout', tail: 'x' },
      { type: 'step', at: null },
      { type: 'stamp', style: { kind: 'nope' } },
      { type: 'magnify' },
      { type: 'pixelate', id: 1 },
      { type: 'spotlight', style: { dim: 'x' } },
      { type: 'image' },
      { type: 'unknown' },
      { type: 'redact', x: 10, y: 10, w: 5, h: 5 },
    ];
    const img = window.draw.renderExport(doc, window.assetsOf(window.grey(200, 120)));
    return { size: [img.w, img.h], redact: window.at(img, 12, 12) };
  });
  assert.deepEqual(got, { size: [200, 120], redact: [17, 17, 19, 255] }, 'the marks after them still drawn');
});
