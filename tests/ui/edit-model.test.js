// Tests of the snip editor's document model (ui/edit-model.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as m from '../../ui/edit/edit-model.js';

const near = (actual, expected, eps = 1e-6, what = '') => {
  assert.ok(Math.abs(actual - expected) <= eps, `${what} ${actual} is not ${expected}`);
};
const nearAll = (actual, expected, eps = 1e-6, what = '') => {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((v, i) => near(v, expected[i], eps, `${what}[${i}]`));
};
const nearBox = (b, [x, y, w, h], what = '') => nearAll([b.x, b.y, b.w, b.h], [x, y, w, h], 1e-6, what);

function docWith(objects = [], extra = {}) {
  const doc = m.newDoc({ source: { w: 800, h: 500 }, crop: { x: 0, y: 0, w: 800, h: 500 }, scale: 1 });
  Object.assign(doc, extra);
  for (const o of objects) m.addObject(doc, o);
  return doc;
}
const step = (x = 0) => ({ type: 'step', at: [x, 0], style: {} });
const rect = (x, y, w, h, style = {}) => ({ type: 'rect', x, y, w, h, rot: 0, style });

test('documents: a new document from a snip', () => {
  const snip = {
    source: { w: 1920, h: 1080 },
    scale: null,
    crop: { x: 10, y: 20, w: 300, h: 200 },
    mask: [
      [10, 20],
      [300, 20],
      [150, 200],
    ],
    doc: null,
    id: 'a',
  };
  const doc = m.newDoc(snip);
  assert.deepEqual(doc, {
    v: 1,
    source: { w: 1920, h: 1080, scale: 1 },
    crop: snip.crop,
    mask: snip.mask,
    objects: [],
    frame: null,
    nextId: 1,
  });
  doc.crop.x = 99;
  doc.mask[0][0] = 99;
  assert.equal(snip.crop.x, 10, 'the crop is a copy');
  assert.equal(snip.mask[0][0], 10, 'the mask is a copy');
  assert.equal(m.newDoc({ ...snip, scale: 1.5, mask: null }).source.scale, 1.5);
  assert.equal(m.newDoc({ ...snip, mask: null }).mask, null);
  assert.deepEqual(m.newDoc(null).crop, { x: 0, y: 0, w: 0, h: 0 }, 'nothing to read gives an empty document');
});

test('documents: steps number and renumber themselves', () => {
  const doc = docWith([step(), step(), step()]);
  assert.deepEqual(
    doc.objects.map((o) => o.n),
    [1, 2, 3],
  );
  m.removeObjects(doc, [doc.objects[1].id]);
  assert.deepEqual(
    doc.objects.map((o) => o.n),
    [1, 2],
  );
  assert.equal(m.nextStep(doc), 3);

  const [copy] = m.copyObjects(doc, [doc.objects[0]], 16);
  assert.equal(copy.n, 3, 'a copied step takes the next free number');
  assert.equal(copy.id, 4, 'and a new id');
  assert.deepEqual(copy.at, [16, 16], 'at the copy offset');
  assert.deepEqual(doc.objects[0].at, [0, 0], 'the original stays');

  // Steps renumber by their number, not by their place in the list.
  const mixed = docWith([{ ...step(), n: 5 }, { ...step(), n: 2 }, rect(0, 0, 10, 10), { ...step(), n: 9 }]);
  m.removeObjects(mixed, new Set([3]));
  assert.deepEqual(
    mixed.objects.map((o) => o.n),
    [2, 1, 3],
  );
  assert.equal(m.nextStep(docWith()), 1);
});

test('documents: ids stay unique, copies are deep', () => {
  // A stored document whose nextId lags behind its ids must not hand out an id twice.
  const doc = docWith();
  doc.objects = [{ id: 7, ...rect(0, 0, 5, 5) }];
  doc.nextId = 3;
  assert.equal(m.addObject(doc, rect(1, 1, 5, 5)).id, 8);
  assert.equal(doc.nextId, 9);
  assert.equal(m.getObject(doc, 8).x, 1);
  assert.equal(m.getObject(doc, 42), null);

  const pen = m.addObject(doc, {
    type: 'pen',
    pts: [
      [0, 0],
      [10, 10],
    ],
    style: { color: '#FFFFFF' },
  });
  const [copy] = m.copyObjects(doc, [pen], 12);
  copy.style.color = '#000000';
  assert.deepEqual(pen.pts, [
    [0, 0],
    [10, 10],
  ]);
  assert.deepEqual(copy.pts, [
    [12, 12],
    [22, 22],
  ]);
  assert.equal(pen.style.color, '#FFFFFF');
});

test('documents: z-order', () => {
  const cases = [
    // name, picked (letters), dir, expected order bottom first
    ['up on the bottom of three', 'a', 'up', 'bac'],
    ['up on the top stays', 'c', 'up', 'abc'],
    ['back on the top', 'c', 'back', 'cab'],
    ['front on several keeps their order', 'ab', 'front', 'cab'],
    ['back on several keeps their order', 'bc', 'back', 'bca'],
    ['down on the top', 'c', 'down', 'acb'],
    ['up moves a block as a block', 'ab', 'up', 'cab'],
    ['down moves a block as a block', 'bc', 'down', 'bca'],
    ['separate picks each move one place', 'ac', 'down', 'acb'],
    ['unknown direction changes nothing', 'a', 'sideways', 'abc'],
  ];
  for (const [name, picked, dir, expected] of cases) {
    const doc = docWith();
    for (const name of 'abc') doc.objects.push({ ...rect(0, 0, 1, 1), id: name });
    m.zorder(doc, [...picked], dir);
    assert.equal(doc.objects.map((o) => o.id).join(''), expected, name);
  }
});

test('geometry: boxes of each family', () => {
  const cases = [
    ['boxed', rect(5, 6, 7, 8), 1, [5, 6, 7, 8]],
    [
      'straight line grown by half its stroke',
      { type: 'line', from: [10, 10], to: [50, 10], bend: 0, style: { size: 'L' } },
      1,
      [6, 6, 48, 8],
    ],
    [
      'curved arrow takes in the curve',
      { type: 'arrow', from: [0, 0], to: [100, 0], bend: 40, style: {} },
      1,
      [-2.5, -2.5, 105, 25],
    ],
    [
      'pen',
      {
        type: 'pen',
        pts: [
          [0, 0],
          [10, 20],
        ],
        style: { size: 'S' },
      },
      2,
      [-3, -3, 16, 26],
    ],
    [
      'marker-wide highlight',
      {
        type: 'highlight',
        pts: [
          [0, 0],
          [100, 0],
        ],
        style: {},
      },
      1,
      [-10, -10, 120, 20],
    ],
    ['step of side 2r', { type: 'step', at: [50, 50], n: 1, style: { size: 'S' } }, 1, [39, 39, 22, 22]],
    ['stamp of side s', { type: 'stamp', at: [50, 50], rot: 1, style: { size: 'L' } }, 0.5, [36, 36, 28, 28]],
    [
      'magnifier source and lens',
      { type: 'magnify', src: { x: 0, y: 0, r: 10 }, lens: { x: 100, y: 0 }, style: { zoom: 3 } },
      1,
      [-10, -30, 140, 60],
    ],
    ['unknown type', { type: 'hologram', x: 5 }, 1, [0, 0, 0, 0]],
    ['broken fields do not poison the box', { type: 'pen', pts: 'lost', style: null }, 1, [0, 0, 0, 0]],
  ];
  for (const [name, o, scale, expected] of cases) nearBox(m.box(o, scale), expected, name);
  // The curve's middle lies half the bend off the chord, at the control point's half-way.
  nearAll(m.controlPoint([0, 0], [100, 0], 40), [50, 40]);
  const curve = m.sampleCurve([0, 0], [100, 0], 40);
  assert.equal(curve.length, 25);
  nearAll(curve[12], [50, 20]);
  assert.deepEqual(m.sampleCurve([0, 0], [100, 0], 0), [
    [0, 0],
    [100, 0],
  ]);
  nearAll(m.center(rect(0, 0, 80, 40), 1), [40, 20]);
});

test('geometry: hit tests', () => {
  const outline = rect(0, 0, 60, 60);
  const filled = rect(0, 0, 60, 60, { fill: 'fill' });
  const turned = { ...rect(0, 0, 100, 20, { fill: 'fill' }), rot: Math.PI / 2 };
  const stepL = { type: 'step', at: [100, 100], n: 1, style: { size: 'L' } };
  const ring = { type: 'ellipse', x: 0, y: 0, w: 100, h: 50, rot: 0, style: {} };
  const disc = { ...ring, style: { fill: 'both' } };
  const arrow = { type: 'arrow', from: [0, 0], to: [100, 0], bend: 40, style: {} };
  const pen = {
    type: 'pen',
    pts: [
      [0, 0],
      [100, 0],
      [100, 100],
    ],
    style: {},
  };
  const dot = { type: 'pen', pts: [[50, 50]], style: {} };
  const lens = { type: 'magnify', src: { x: 0, y: 0, r: 10 }, lens: { x: 100, y: 0 }, style: {} };
  const stamp = { type: 'stamp', at: [0, 0], rot: Math.PI / 4, style: {} };
  const cases = [
    // name, object, x, y, tol, scale, hit?
    ['outline rectangle at its edge', outline, 1, 30, 2, 1, true],
    ['outline rectangle not at its centre', outline, 30, 30, 2, 1, false],
    ['outline rectangle just outside the edge', outline, -4.5, 30, 2, 1, true],
    ['outline rectangle beyond the edge', outline, -4.6, 30, 2, 1, false],
    ['filled rectangle at its centre', filled, 30, 30, 0, 1, true],
    ['turned rectangle where its turned box lies', turned, 50, -30, 0, 1, true],
    ['turned rectangle not where the unturned box lies', turned, 90, 10, 0, 1, false],
    ['step L at scale 1.5 reaches 20 pixels', stepL, 120, 100, 0, 1.5, true],
    ['step L at scale 1 does not', stepL, 120, 100, 0, 1, false],
    ['outline ellipse on its ring', ring, 1, 25, 0, 1, true],
    ['outline ellipse not at its centre', ring, 50, 25, 0, 1, false],
    ['outline ellipse not in the box corner', ring, 3, 3, 0, 1, false],
    ['filled ellipse at its centre', disc, 50, 25, 0, 1, true],
    ['curved arrow on its curve', arrow, 50, 21, 0, 1, true],
    ['curved arrow not on its chord', arrow, 50, 2, 0, 1, false],
    ['pen along its second segment', pen, 102, 50, 0, 1, true],
    ['pen not across its bend', pen, 60, 40, 0, 1, false],
    ['a single-point pen is a dot', dot, 51, 51, 0, 1, true],
    ['magnifier source circle', lens, 5, 5, 0, 1, true],
    ['magnifier lens of radius r × zoom', lens, 100, 19, 0, 1, true],
    ['magnifier between its circles', lens, 50, 0, 0, 1, false],
    ['turned stamp in its own frame', stamp, 0, 27, 0, 1, true],
    ['turned stamp not at the unturned corner', stamp, 19, 19, 0, 1, false],
    ['unknown type never hits', { type: 'hologram', x: 0, y: 0, w: 9, h: 9 }, 1, 1, 5, 1, false],
  ];
  for (const [name, o, x, y, tol, scale, expected] of cases) {
    assert.equal(m.hit(o, x, y, tol, scale), expected, name);
  }
});

test('geometry: picking, marquee, moving and 45° steps', () => {
  const doc = docWith([rect(0, 0, 100, 100, { fill: 'fill' }), rect(40, 40, 20, 20, { fill: 'fill' })]);
  assert.equal(m.hitTop(doc, 50, 50, 0).id, 2, 'the top mark wins');
  assert.equal(m.hitTop(doc, 10, 10, 0).id, 1);
  assert.equal(m.hitTop(doc, 300, 300, 0), null);
  doc.source.scale = 2;
  m.addObject(doc, { type: 'step', at: [200, 200], style: {} });
  assert.equal(m.hitTop(doc, 225, 200, 0)?.id, 3, 'the document scale is used');

  assert.deepEqual(
    m.inMarquee(doc, { x: 60, y: 60, w: 10, h: 10 }).map((o) => o.id),
    [1],
    'touching an edge is not overlap',
  );
  assert.deepEqual(
    m.inMarquee(doc, { x: 70, y: 70, w: -20, h: -20 }).map((o) => o.id),
    [1, 2],
    'a rectangle dragged backwards',
  );

  const moves = [
    [{ type: 'callout', x: 0, y: 0, w: 10, h: 10, tail: [5, 30] }, (o) => [o.x, o.y, ...o.tail], [3, 4, 8, 34]],
    [{ type: 'arrow', from: [0, 0], to: [10, 0] }, (o) => [...o.from, ...o.to], [3, 4, 13, 4]],
    [
      {
        type: 'pen',
        pts: [
          [0, 0],
          [1, 1],
        ],
      },
      (o) => o.pts.flat(),
      [3, 4, 4, 5],
    ],
    [{ type: 'stamp', at: [1, 1] }, (o) => o.at, [4, 5]],
    [
      { type: 'magnify', src: { x: 0, y: 0, r: 5 }, lens: { x: 50, y: 0 } },
      (o) => [o.src.x, o.src.y, o.src.r, o.lens.x, o.lens.y],
      [3, 4, 5, 53, 4],
    ],
  ];
  for (const [o, read, expected] of moves) assert.deepEqual(read(m.move(o, 3, 4)), expected, o.type);

  const angles = [
    ['nearly level', [10, 1], [Math.hypot(10, 1), 0]],
    ['nearly upright', [-1, 10], [0, Math.hypot(1, 10)]],
    ['diagonal', [10, 8], [Math.hypot(10, 8) * Math.SQRT1_2, Math.hypot(10, 8) * Math.SQRT1_2]],
    ['backwards', [-10, -1], [-Math.hypot(10, 1), 0]],
  ];
  for (const [name, to, expected] of angles) nearAll(m.constrain45([0, 0], to), expected, 1e-9, name);
  nearAll(m.rotatePoint([10, 0], [0, 0], Math.PI / 2), [0, 10]);
});

test('rotated resize', () => {
  const start = { x: 0, y: 0, w: 80, h: 40 };
  const turned = () => ({ type: 'rect', ...start, rot: Math.PI / 2, style: {} });
  const corner = (o, local) => m.rotatePoint(local, m.center(o), o.rot);

  // 10 pixels along each of the box's own axes, from its "se" handle.
  const o = turned();
  const nwBefore = corner(o, [0, 0]);
  m.resize(o, 'se', m.rotatePoint([90, 50], [40, 20], Math.PI / 2), start);
  near(o.w, 90, 1e-9, 'w');
  near(o.h, 50, 1e-9, 'h');
  nearAll(corner(o, [o.x, o.y]), nwBefore, 1e-9, 'the nw corner stays');

  const kept = turned();
  m.resize(kept, 'se', m.rotatePoint([120, 45], [40, 20], Math.PI / 2), start, true);
  near(kept.w / kept.h, 2, 1e-9, 'keepRatio keeps 2:1');
  near(kept.w, 120, 1e-9);
  nearAll(corner(kept, [kept.x, kept.y]), nwBefore, 1e-9, 'keepRatio holds the opposite corner');

  const cases = [
    // name, handle, pointer, keepRatio, expected box
    ['w handle moves only the left side', 'w', [-20, 999], false, [-20, 0, 100, 40]],
    ['n handle past the bottom stops at the smallest side', 'n', [5, 100], false, [0, 36, 80, 4]],
    ['nw with keepRatio holds the se corner', 'nw', [40, 10], true, [20, 10, 60, 30]],
    ['a side handle ignores keepRatio', 'e', [100, 5], true, [0, 0, 100, 40]],
    ['an unknown handle changes nothing', 'middle', [100, 100], false, [0, 0, 80, 40]],
  ];
  for (const [name, handle, p, keep, expected] of cases) {
    nearBox(m.resize({ type: 'rect', ...start, rot: 0 }, handle, p, start, keep), expected, name);
  }
});

test('snapping', () => {
  const doc = docWith([rect(150, 70, 20, 20)], { crop: { x: 0, y: 0, w: 200, h: 100 } });
  const moving = m.addObject(doc, rect(97, 67, 8, 8));
  const targets = m.snapTargets(doc, [moving.id]);
  assert.deepEqual(targets, { x: [0, 100, 200, 150, 160, 170], y: [0, 50, 100, 70, 80, 90] });

  const cases = [
    ['worked example', { x: 97, y: 67, w: 8, h: 8 }, 4, { dx: -1, dy: -1, guides: { x: 100, y: 70 } }],
    ['nothing in reach', { x: 20, y: 20, w: 8, h: 8 }, 4, { dx: 0, dy: 0, guides: {} }],
    ['a tie goes to the earlier edge', { x: 98, y: 20, w: 54, h: 8 }, 4, { dx: 2, dy: 0, guides: { x: 100 } }],
    ['within tolerance inclusive', { x: 4, y: 20, w: 8, h: 8 }, 4, { dx: -4, dy: 0, guides: { x: 0 } }],
  ];
  for (const [name, b, tol, expected] of cases) assert.deepEqual(m.snapBox(b, targets, tol), expected, name);
});

test('crop limits', () => {
  const source = { x: 0, y: 0, w: 800, h: 500 };
  const cases = [
    // name, rectangle, bounds, expected
    ['cut to the source', { x: -20, y: -30, w: 1000, h: 1000 }, source, [0, 0, 800, 500]],
    ['negative width and too low', { x: 500, y: 100, w: -50, h: 3 }, source, [450, 100, 50, 8]],
    [
      'kept inside a reopened snip',
      { x: 0, y: 0, w: 800, h: 500 },
      { x: 50, y: 60, w: 300, h: 200 },
      [50, 60, 300, 200],
    ],
    ['too narrow at the right edge ends there', { x: 797, y: 0, w: 2, h: 100 }, source, [792, 0, 8, 100]],
    ['half pixels never push the far edge out', { x: 0.5, y: 0.5, w: 799.5, h: 499.5 }, source, [1, 1, 799, 499]],
    ['bounds narrower than 8 are not left', { x: 0, y: 0, w: 50, h: 50 }, { x: 10, y: 10, w: 5, h: 6 }, [10, 10, 5, 6]],
    ['wholly outside lands on the nearest edge', { x: 900, y: 600, w: 20, h: 20 }, source, [792, 492, 8, 8]],
    ['unreadable numbers count as 0', { x: NaN, y: 'a', w: null, h: Infinity }, source, [0, 0, 8, 8]],
    ['no rectangle gives the bounds', null, source, [0, 0, 800, 500]],
  ];
  for (const [name, r, bounds, [x, y, w, h]] of cases) {
    const c = m.clampCrop(r, bounds);
    assert.deepEqual(c, { x, y, w, h }, name);
    assert.ok(
      c.x >= bounds.x && c.y >= bounds.y && c.x + c.w <= bounds.x + bounds.w && c.y + c.h <= bounds.y + bounds.h,
      `${name}: inside the bounds`,
    );
  }
});

test('frame layout', () => {
  const crop = { x: 100, y: 50, w: 300, h: 100 };
  const frame = (pad, fit) => ({ pad, bg: 'sky', radius: 10, shadow: true, fit });
  const cases = [
    // name, frame, scale, expected layout
    ['no frame is the crop', null, 1, [100, 50, 300, 100]],
    ['S free', frame('S', 'free'), 1, [76, 26, 348, 148]],
    ['S 16:9 centred on the crop', frame('S', '16:9'), 1, [76, 2, 348, 196]],
    ['4:5 grows the height', frame('M', '4:5'), 1, [44, -157, 412, 515]],
    ['L free at scale 1.5', frame('L', 'free'), 1.5, [-44, -94, 588, 388]],
    ['none 1:1 grows the short side', frame('none', '1:1'), 1, [100, -50, 300, 300]],
    ['unknown padding counts as M', frame('XXL', 'free'), 1, [44, -6, 412, 212]],
    ['S at scale 1.1: whole pixels', frame('S', 'free'), 1.1, [74, 24, 353, 153]],
  ];
  for (const [name, f, scale, [x, y, w, h]] of cases) {
    const doc = docWith([], { crop, frame: f });
    doc.source.scale = scale;
    const layout = m.frameLayout(doc);
    assert.deepEqual(layout, { x, y, w, h }, name);
    assert.deepEqual(m.exportSize(doc), { w, h }, `${name}: export size`);
    assert.ok([layout.x - crop.x, layout.y - crop.y].every(Number.isInteger), `${name}: the picture is not resampled`);
  }
  assert.deepEqual(m.exportSize(docWith([], { crop: { x: 0, y: 0, w: 0, h: 0 } })), { w: 1, h: 1 });

  const zooms = [
    [[1000, 500, 500, 500], 0.5],
    [[100, 100, 500, 500], 1],
    [[100, 100, 500, 300, 4], 3],
    [[0, 100, 500, 500], 1],
    [[100, 100, -5, 500], 1],
  ];
  for (const [args, expected] of zooms) assert.equal(m.fitZoom(...args), expected, args.join(' '));
});

test('a box is kept inside the picture', () => {
  const area = { x: 10, y: 20, w: 200, h: 100 };
  // name, box, rotation, the box's top-left after
  const cases = [
    ['inside: unmoved', { x: 50, y: 40, w: 60, h: 20 }, 0, [50, 40]],
    ['past the right edge', { x: 180, y: 40, w: 60, h: 20 }, 0, [150, 40]],
    ['past the bottom and left', { x: 0, y: 110, w: 60, h: 20 }, 0, [10, 100]],
    ['above the top', { x: 50, y: -5, w: 60, h: 20 }, 0, [50, 20]],
    ['wider than the picture: from its left', { x: 100, y: 40, w: 260, h: 20 }, 0, [10, 40]],
    // Turned a quarter, a 60 × 20 box covers 20 × 60 about its centre.
    ['turned, by the bottom', { x: 50, y: 90, w: 60, h: 20 }, Math.PI / 2, [50, 80]],
  ];
  for (const [name, box, rot, want] of cases) {
    const o = m.keepInside({ ...box, rot }, area);
    assert.deepEqual([Math.round(o.x * 1e6) / 1e6, Math.round(o.y * 1e6) / 1e6], want, name);
  }
});

test('highlighter', () => {
  const lines = [
    { text: 'far away', words: [{ text: 'far', x: 50, y: 300, w: 40, h: 20 }] },
    {
      text: 'hello world',
      words: [
        { text: 'hello', x: 50, y: 100, w: 35, h: 20 },
        { text: 'world', x: 90, y: 102, w: 40, h: 18 },
        { text: 'elsewhere', x: 400, y: 90, w: 60, h: 40 },
      ],
    },
  ];
  const cases = [
    [
      'snaps to the words it crosses',
      [
        [40, 110],
        [140, 112],
      ],
      {
        pts: [
          [48, 110],
          [132, 110],
        ],
        height: 24,
      },
    ],
    [
      'too steep',
      [
        [40, 110],
        [60, 160],
      ],
      null,
    ],
    [
      'too short',
      [
        [40, 110],
        [47, 110],
      ],
      null,
    ],
    ['a single point', [[40, 110]], null],
    [
      'between lines',
      [
        [40, 200],
        [140, 200],
      ],
      null,
    ],
    [
      'just inside the 2-pixel reach',
      [
        [40, 122],
        [140, 122],
      ],
      {
        pts: [
          [48, 110],
          [132, 110],
        ],
        height: 24,
      },
    ],
  ];
  for (const [name, pts, expected] of cases) assert.deepEqual(m.snapHighlight(pts, lines), expected, name);
  assert.equal(
    m.snapHighlight(
      [
        [0, 0],
        [100, 0],
      ],
      null,
    ),
    null,
  );

  // A snapped highlight is drawn as a bar `height` thick: its box and hit test must cover it.
  const bar = {
    type: 'highlight',
    pts: [
      [48, 110],
      [132, 110],
    ],
    snapped: true,
    height: 24,
    style: {},
  };
  nearBox(m.box(bar, 1), [36, 98, 108, 24]);
  assert.equal(m.hit(bar, 90, 99, 0, 1), true, 'the top of the bar');
  assert.equal(m.hit(bar, 90, 123, 0, 1), false, 'below the bar');
  const loose = {
    type: 'highlight',
    pts: [
      [0, 0],
      [100, 0],
    ],
    style: { size: 'L' },
  };
  assert.equal(m.strokeWidth(loose, 2), 56, 'an unsnapped highlight uses the marker row');
  assert.equal(m.strokeWidth({ ...loose, snapped: true }, 2), 16, 'a snapped one the stroke row');

  assert.deepEqual(m.coverBoxes([{ text: 'a', x: 10, y: 20, w: 30, h: 40 }], 3), [{ x: 7, y: 17, w: 36, h: 46 }]);
  assert.deepEqual(m.coverBoxes([{ x: 10, y: 20, w: 30, h: 40 }]), [{ x: 8, y: 18, w: 34, h: 44 }]);
});

test('colours', () => {
  const dark = 'rgba(0, 0, 0, 0.55)',
    light = 'rgba(255, 255, 255, 0.92)';
  const cases = [
    // colour, luminance, halo, ink
    ['#FFCC00', 0.6444, dark, '#111113'],
    ['#0A84FF', 0.2379, light, '#FFFFFF'],
    ['ffffff', 1, dark, '#111113'],
    ['#000000', 0, light, '#FFFFFF'],
    ['#FF3B30', 0.246, light, '#FFFFFF'],
    ['#ffcc00cc', 0.6444, dark, '#111113'],
    ['red', 0, light, '#FFFFFF'],
    [null, 0, light, '#FFFFFF'],
  ];
  for (const [hex, lum, halo, ink] of cases) {
    near(m.luminance(hex), lum, 1e-3, String(hex));
    assert.equal(m.haloFor(hex), halo, String(hex));
    assert.equal(m.inkOn(hex), ink, String(hex));
  }
});

test('history: undo, redo, drop and the cap', () => {
  const h = new m.History();
  assert.equal(h.undo(docWith()), null, 'nothing recorded');
  assert.equal(h.canRedo(), false, 'an empty undo leaves nothing to redo');

  const doc = docWith();
  h.record(doc);
  m.addObject(doc, rect(1, 2, 3, 4));
  h.record(doc);
  m.addObject(doc, rect(5, 6, 7, 8));
  let now = h.undo(doc);
  assert.equal(now.objects.length, 1);
  now = h.undo(now);
  assert.equal(now.objects.length, 0);
  assert.equal(h.canUndo(), false);
  now = h.redo(now);
  now = h.redo(now);
  assert.deepEqual(now, doc, 'redo brings back the latest document');
  assert.equal(h.redo(now), null);

  now = h.undo(now);
  h.record(now);
  assert.equal(h.canRedo(), false, 'a new record after an undo empties the redo stack');
  h.drop();
  assert.equal(h.undo(now).objects.length, 0, 'drop forgets the last record');

  const capped = new m.History();
  for (let i = 0; i < 205; i++) capped.record({ ...docWith(), nextId: i });
  let count = 0,
    oldest = null;
  for (let d = docWith(); (d = capped.undo(d)); count++) oldest = d;
  assert.equal(count, 200);
  assert.equal(oldest.nextId, 5, 'the oldest records go first');
});

test('history: snapshots stay as they were recorded', () => {
  const h = new m.History();
  const doc = docWith([
    {
      type: 'pen',
      pts: [
        [0, 0],
        [1, 1],
      ],
      style: {},
    },
  ]);
  h.record(doc);
  doc.objects[0].pts[0][0] = 50;
  doc.objects[0].style.color = '#FFFFFF';
  const back = h.undo(doc);
  assert.deepEqual(back.objects[0].pts, [
    [0, 0],
    [1, 1],
  ]);
  assert.deepEqual(back.objects[0].style, {});
  back.objects[0].pts.push([9, 9]);
  back.objects.reverse();
  const again = h.redo(back);
  assert.equal(again.objects[0].pts[0][0], 50, 'a changed undone document leaves the redo state alone');
  assert.deepEqual(h.undo(again).objects[0].pts, [
    [0, 0],
    [1, 1],
    [9, 9],
  ]);

  const odd = new m.History();
  odd.record({ a: NaN, b: undefined, c: [undefined, () => 1] });
  assert.deepEqual(odd.undo(null), { a: null, c: [null, null] }, 'snapshots follow JSON rules');
});

test('history: a long history of a large document stays small', () => {
  // A 2 MB picture and a pen stroke of 10,000 points, changed a little 200 times over: as
  // full copies that would be over 400 MB.
  const doc = docWith();
  m.addObject(doc, {
    type: 'image',
    x: 0,
    y: 0,
    w: 10,
    h: 10,
    rot: 0,
    style: {},
    src: 'data:image/png;base64,' + 'A'.repeat(2e6),
  });
  m.addObject(doc, { type: 'pen', style: {}, pts: Array.from({ length: 10000 }, (_, i) => [i, i % 7]) });
  const h = new m.History();
  global.gc?.();
  const before = process.memoryUsage().heapUsed;
  let now = JSON.parse(JSON.stringify(doc)); // a reparsed document shares no strings with it
  for (let i = 0; i < 200; i++) {
    h.record(now);
    if (i % 3 === 0) m.addObject(now, rect(i, i, 5, 5));
    else if (i % 3 === 1) m.move(now.objects.at(-1), 1, 1);
    else now = m.zorder(now, [now.objects.at(-1).id], 'back');
    if (i % 50 === 49) {
      now = h.undo(now);
      now = h.redo(now);
    }
  }
  const grown = process.memoryUsage().heapUsed - before;
  assert.ok(grown < 40e6, `the history grew by ${Math.round(grown / 1e6)} MB`);
  assert.equal(now.objects.filter((o) => o.type === 'rect').length, 67);
  let undone = 0;
  for (; h.canUndo(); undone++) now = h.undo(now);
  assert.equal(undone, 200);
  assert.deepEqual(now, doc, 'the first record comes back whole');
});

// ---- Tools and input: the pure rules behind the editor's tools, style strip and text panel ----

test('tools: keys and group titles', () => {
  for (const [e, want] of [
    [{ key: 'a' }, { action: 'tool', tool: 'arrow' }],
    [{ key: 'K' }, { action: 'tool', tool: 'callout' }],
    [{ key: 'a', shiftKey: true }, null],
    [{ key: 'a', altKey: true }, null],
    [{ key: 'z', ctrlKey: true, altKey: true }, null],
    [{ key: 'z', ctrlKey: true }, { action: 'undo' }],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, { action: 'redo' }],
    [{ key: 'y', ctrlKey: true }, { action: 'redo' }],
    [{ key: '}', ctrlKey: true, shiftKey: true }, { action: 'front' }],
    [{ key: '{', ctrlKey: true }, { action: 'back' }],
    [{ key: '+', ctrlKey: true, shiftKey: true }, { action: 'zoomIn' }],
    [{ key: 'Tab', ctrlKey: true, shiftKey: true }, { action: 'prevSnip' }],
    [{ key: 'ArrowUp', shiftKey: true }, { action: 'nudge' }],
    [{ key: 'q' }, null],
  ])
    assert.deepEqual(m.keyAction(e), want, JSON.stringify(e));

  assert.equal(m.toolTitle('arrow'), 'Arrow (A). Also Line (L)');
  assert.equal(m.toolTitle('redact'), 'Redact (X). Also Pixelate or blur (B)');
  assert.equal(m.toolTitle('step'), 'Step number (N)');
  assert.equal(new Set(m.TOOLS.map((t) => t.key)).size, m.TOOLS.length, 'every tool has its own key');
});

test('colours: hex entry and recent colours', () => {
  for (const [typed, want] of [
    ['ff0000', '#FF0000'],
    [' #0a84ff ', '#0A84FF'],
    ['red', null],
    ['#12345', null],
    ['#1234567', null],
    ['', null],
    [null, null],
  ]) {
    assert.equal(m.normaliseHex(typed), want, String(typed));
  }
  let recent = [];
  for (const c of ['#ff0000', '#FF3B30', '#111111', '#222222', '#FF0000', '#333333', '#444444']) {
    recent = m.addRecent(recent, c);
  }
  // Palette colours stay out, a repeat moves to the front, at most four are kept.
  assert.deepEqual(recent, ['#444444', '#333333', '#FF0000', '#222222']);
});

test('crop draft: aspects, reshaping and dragging', () => {
  const bounds = { x: 0, y: 0, w: 800, h: 500 };
  assert.equal(m.aspectRatio('free', bounds), null);
  assert.equal(m.aspectRatio('original', { x: 0, y: 0, w: 300, h: 100 }), 3);
  assert.equal(m.aspectRatio('16:9'), 16 / 9);
  for (const [name, draft, ratio, want] of [
    ['same width, about the centre', { x: 100, y: 100, w: 320, h: 100 }, 16 / 9, { x: 100, y: 60, w: 320, h: 180 }],
    ['too tall: full height', { x: 0, y: 0, w: 800, h: 500 }, 1, { x: 150, y: 0, w: 500, h: 500 }],
    ['slid back inside', { x: 700, y: 400, w: 100, h: 100 }, 1 / 2, { x: 700, y: 300, w: 100, h: 200 }],
    ['no ratio: only clamped', { x: -5, y: 0, w: 20, h: 20 }, null, { x: 0, y: 0, w: 15, h: 20 }],
  ])
    assert.deepEqual(m.reshapeCrop(draft, ratio, bounds), want, name);

  const start = { x: 100, y: 100, w: 320, h: 180 };
  const ratio = 16 / 9;
  for (const [name, drag, p, opts, want] of [
    [
      'a side handle keeps 16:9',
      { mode: 'e', start, from: [420, 190] },
      [580, 190],
      { ratio },
      { x: 100, y: 55, w: 480, h: 270 },
    ],
    [
      'a corner keeps 16:9',
      { mode: 'se', start, from: [420, 280] },
      [740, 290],
      { ratio },
      { x: 100, y: 100, w: 640, h: 360 },
    ],
    ['free side handle', { mode: 'e', start, from: [420, 190] }, [580, 400], {}, { x: 100, y: 100, w: 480, h: 180 }],
    ['never smaller than 8', { mode: 'w', start, from: [100, 190] }, [900, 190], {}, { x: 412, y: 100, w: 8, h: 180 }],
    [
      'moving stays inside',
      { mode: 'move', start, from: [200, 200] },
      [-500, 200],
      {},
      { x: 0, y: 100, w: 320, h: 180 },
    ],
    [
      'a new draft with an aspect',
      { mode: 'new', start, from: [10, 300] },
      [170, 0],
      { ratio },
      { x: 10, y: 210, w: 160, h: 90 },
    ],
    [
      'a new draft is clamped',
      { mode: 'new', start, from: [700, 400] },
      [900, 600],
      {},
      { x: 700, y: 400, w: 100, h: 100 },
    ],
  ])
    assert.deepEqual(m.dragCrop(drag, p, { bounds, ...opts }), want, name);
  // A reopened snip's draft never leaves the area it was saved with.
  const saved = { x: 50, y: 60, w: 300, h: 200 };
  assert.deepEqual(m.dragCrop({ mode: 'nw', start: saved, from: [50, 60] }, [0, 0], { bounds: saved }), saved);
});

test('drawing: angles, bends, boxes and marks too small to keep', () => {
  near(m.dragAngle(0.5, -0.49), 0, 0, 'within 0.02 of level');
  near(m.dragAngle(0.5, -0.45), 0.05, 1e-9);
  near(m.dragAngle(0, 0.3, true), Math.PI / 12, 1e-9, 'Shift: 15° steps');
  near(m.dragAngle(Math.PI, Math.PI), 0, 1e-9, 'a full turn is level');

  assert.equal(m.bendAt([0, 0], [100, 0], [50, 2]), 0, 'near the line: straight');
  assert.equal(m.bendAt([0, 0], [100, 0], [50, 20]), 40);
  // The bend puts the curve's middle under the pointer.
  const curve = m.sampleCurve([0, 0], [100, 0], m.bendAt([0, 0], [100, 0], [50, -30]), 2);
  nearAll(curve[1], [50, -30], 1e-9);

  assert.deepEqual(m.dragBox([100, 100], [60, 130]), { x: 60, y: 100, w: 40, h: 30 });
  assert.deepEqual(m.dragBox([100, 100], [60, 130], true), { x: 60, y: 100, w: 40, h: 40 });

  for (const [o, scale, want] of [
    [{ type: 'rect', x: 0, y: 0, w: 0, h: 0 }, 1, true],
    [{ type: 'rect', x: 0, y: 0, w: 10, h: 5 }, 1.5, true],
    [{ type: 'redact', x: 0, y: 0, w: 10, h: 10 }, 1, false],
    [{ type: 'arrow', from: [0, 0], to: [3, 0] }, 1, true],
    [{ type: 'pen', pts: [[1, 1]] }, 1, false],
    [{ type: 'highlight', pts: [[1, 1]] }, 1, true],
    [{ type: 'magnify', src: { x: 0, y: 0, r: 5 }, lens: { x: 0, y: 0 } }, 1, true],
  ])
    assert.equal(m.tooSmall(o, scale), want, JSON.stringify(o));
});

test('pictures put in are scaled down to the crop, never up', () => {
  const crop = { x: 0, y: 0, w: 1000, h: 500 };
  assert.deepEqual(m.imageSize(200, 100, crop), { w: 200, h: 100 });
  assert.deepEqual(m.imageSize(8000, 2000, crop), { w: 800, h: 200 });
  assert.deepEqual(m.imageSize(1000, 4000, crop), { w: 100, h: 400 });
});

test('recognised text: the crop, picking, covering and reading again', () => {
  const ocr = {
    lines: [
      {
        text: 'Mail me at ann@example.com',
        words: [
          { text: 'Mail', x: 10, y: 10, w: 30, h: 12 },
          { text: 'me', x: 45, y: 10, w: 20, h: 12 },
          { text: 'at', x: 70, y: 10, w: 15, h: 12 },
          { text: 'ann@example.com', x: 90, y: 10, w: 120, h: 12 },
        ],
      },
      {
        text: 'Card 4111 1111 1111 1111',
        words: [
          { text: 'Card', x: 10, y: 40, w: 30, h: 12 },
          { text: '4111', x: 45, y: 40, w: 30, h: 12 },
        ],
      },
      { text: 'outside', words: [{ text: 'outside', x: 400, y: 400, w: 50, h: 12 }] },
    ],
    found: [
      { kind: 'email', x: 90, y: 10, w: 120, h: 12 },
      { kind: 'card', x: 45, y: 40, w: 150, h: 12 },
      { kind: 'email', x: 400, y: 400, w: 50, h: 12 },
    ],
  };
  const crop = { x: 0, y: 0, w: 300, h: 100 };
  assert.deepEqual(
    m.linesInCrop(ocr, crop).map((l) => [l.index, l.words]),
    [
      [0, [0, 1, 2, 3]],
      [1, [0, 1]],
    ],
  );
  assert.equal(m.foundInCrop(ocr, crop, 'email').length, 1, 'an e-mail outside the crop does not count');
  assert.deepEqual(m.foundInCrop(ocr, { x: 0, y: 0, w: 80, h: 100 }, 'email'), []);

  const picked = m.wordsIn(ocr, crop, { x: 50, y: 60, w: -10, h: -55 });
  assert.deepEqual(picked, ['0:1', '1:1']);
  assert.equal(m.pickedText(ocr, crop, [...picked, '0:0', '2:0']), 'Mail me\n4111');

  assert.deepEqual(m.coverMarks(m.foundInCrop(ocr, crop, 'card'), 'card', 1.5), [
    { type: 'redact', x: 42, y: 37, w: 156, h: 18, rot: 0, style: { color: '#111113' }, auto: 'card' },
  ]);

  const read = { x: 0, y: 0, w: 300, h: 100 };
  assert.equal(m.needsReading(read, null), true, 'nothing read yet');
  for (const [name, c, want] of [
    ['smaller inside', { x: 10, y: 10, w: 100, h: 50 }, false],
    ['the same', read, false],
    ['wider', { x: 0, y: 0, w: 320, h: 100 }, true],
    ['moved out', { x: 250, y: 0, w: 100, h: 50 }, true],
  ])
    assert.equal(m.needsReading(c, read), want, name);
});

// ---- Drawing geometry ----

// Every character 10 pixels wide at any font, so layouts come out in round numbers.
const tenEach = (line) => line.length * 10;
const text = (style = {}, words = 'Hi', type = 'text') => ({
  type,
  x: 0,
  y: 0,
  w: 0,
  h: 0,
  rot: 0,
  text: words,
  style,
});

test('drawing: text layout', () => {
  const cases = [
    // name, mark, scale, [w, h, padX, padY, ink, look]
    [
      'a box at M',
      text({}, 'Hello'),
      1,
      [50 + 2 * 0.55 * 18, 1.28 * 18 + 2 * 0.32 * 18, 0.55 * 18, 0.32 * 18, '#FFFFFF', 'box'],
    ],
    ['a short line takes 1.2 font sizes', text({}, 'a'), 1, [1.2 * 18 + 2 * 0.55 * 18, 1.28 * 18 + 2 * 0.32 * 18]],
    [
      'two lines, the widest counts',
      text({ look: 'plain' }, 'abcdef\nab'),
      1,
      [60 + 2 * 0.15 * 18, 2 * 1.28 * 18 + 2 * 0.1 * 18, 0.15 * 18, 0.1 * 18, '#FF3B30', 'plain'],
    ],
    [
      'XL at scale 2',
      text({ size: 'XL', look: 'outline' }, 'abcdefghij'),
      2,
      [100 + 2 * 0.15 * 68, 1.28 * 68 + 2 * 0.1 * 68, 0.15 * 68, 0.1 * 68, '#FF3B30', 'outline'],
    ],
    ['a yellow box has dark ink', text({ color: '#FFCC00' }), 1, [null, null, null, null, '#111113', 'box']],
    [
      'a dark look keeps a bright colour',
      text({ look: 'dark', color: '#0A84FF' }),
      1,
      [null, null, 0.55 * 18, 0.32 * 18, '#0A84FF', 'dark'],
    ],
    [
      'a dark look turns near-black ink white',
      text({ look: 'dark', color: '#101010' }),
      1,
      [null, null, null, null, '#FFFFFF'],
    ],
    ['an unknown look is a box', text({ look: 'neon' }), 1, [null, null, null, null, null, 'box']],
    [
      'a callout is never plain',
      text({ look: 'plain' }, 'Hi', 'callout'),
      1,
      [null, null, 0.55 * 18, null, null, 'box'],
    ],
    ['a dark callout', text({ look: 'dark' }, 'Hi', 'callout'), 1, [null, null, null, null, null, 'dark']],
  ];
  for (const [name, o, scale, want] of cases) {
    const L = m.textLayout(o, scale, tenEach);
    const got = [L.w, L.h, L.padX, L.padY, L.ink, L.look];
    want.forEach((v, i) => {
      if (v === null) return;
      if (typeof v === 'number') near(got[i], v, 1e-9, `${name} [${i}]`);
      else assert.equal(got[i], v, `${name} [${i}]`);
    });
  }
  const L = m.textLayout(text({ bold: false, size: 'L' }, 'x\ny\nz'), 1.5, (line, font) => {
    assert.match(font, /^500 36px /);
    return 5;
  });
  assert.deepEqual(L.lines, ['x', 'y', 'z']);
  near(L.lineH, 1.28 * 36);
  assert.match(m.textLayout(text(), 1, tenEach).font, /^700 18px /, 'bold unless said otherwise');
});

test('drawing: pixelate and blur sizes', () => {
  const px = (style) => ({ type: 'pixelate', x: 0, y: 0, w: 10, h: 10, style });
  for (const [style, scale, block, radius] of [
    [{ strength: 'L' }, 1, 10, 6],
    [{}, 1, 16, 12],
    [{ strength: 'H' }, 1.5, 36, 30],
    // Never a block under 10 source pixels, so small text stays unreadable on a low-scale snip.
    [{ strength: 'L' }, 0.5, 10, 3],
    [{ strength: 'M' }, 0.5, 10, 6],
    [{ strength: 'H' }, 0.5, 12, 10],
    [{ strength: 'X' }, 1, 16, 12],
  ]) {
    assert.equal(m.pixelBlock(px(style), scale), block, `block of ${JSON.stringify(style)} at ${scale}`);
    near(m.blurRadius(px(style), scale), radius, 1e-9, `radius of ${JSON.stringify(style)} at ${scale}`);
  }
  assert.deepEqual(m.pixelBox({ x: 10.4, y: 5.6, w: 0.2, h: -20.2 }), { x: 10, y: -15, w: 1, h: 20 });
  assert.deepEqual(m.blockArea({ x: 3, y: 4, w: 25, h: 10 }, 10), { x: 3, y: 4, w: 30, h: 10, cols: 3, rows: 1 });
  assert.deepEqual(m.blurArea({ x: 10, y: 10, w: 5, h: 5 }, 6.2), { x: -3, y: -3, w: 31, h: 31, pad: 13 });
  // Within a 100 × 50 picture: only the blocks that reach into it, on the box's own grid.
  const within = { w: 100, h: 50 };
  assert.deepEqual(m.blockArea({ x: 3, y: 4, w: 25, h: 10 }, 10, within), {
    x: 3,
    y: 4,
    w: 30,
    h: 10,
    cols: 3,
    rows: 1,
  });
  assert.deepEqual(m.blockArea({ x: -95, y: 45, w: 1e6, h: 1e6 }, 10, within), {
    x: -5,
    y: 45,
    w: 110,
    h: 10,
    cols: 11,
    rows: 1,
  });
  assert.deepEqual(m.blockArea({ x: 500, y: -500, w: 30, h: 20 }, 10, within), {
    x: 500,
    y: -490,
    w: 10,
    h: 10,
    cols: 1,
    rows: 1,
  });
  assert.deepEqual(m.blurArea({ x: -1e6, y: 10, w: 2e6, h: 5 }, 6.2, within), {
    x: -13,
    y: -3,
    w: 126,
    h: 31,
    pad: 13,
  });
});

// Straight RGBA from rows of [r, g, b, a] pixels.
const rgba = (rows) => new Uint8ClampedArray(rows.flat(2));
const pixelAt = (data, w, x, y) => Array.from(data.slice((y * w + x) * 4, (y * w + x) * 4 + 4));

test('drawing: block averages and solid edges', () => {
  const red = [255, 0, 0, 255],
    blue = [0, 0, 255, 255],
    clear = [0, 255, 0, 0],
    half = [0, 0, 255, 128];
  // A 3 × 2 picture in blocks of 2: a full block and a cut-off one at the right.
  const data = rgba([
    [red, blue, red],
    [blue, red, clear],
  ]);
  const out = m.blockAverage(data, 3, 2, 2);
  assert.equal(out.length, 2 * 4);
  assert.deepEqual(pixelAt(out, 2, 0, 0), [128, 0, 128, 255], 'the mean colour of a full block');
  assert.deepEqual(pixelAt(out, 2, 1, 0), [255, 0, 0, 128], 'a transparent pixel adds no colour, only less cover');
  assert.deepEqual(Array.from(m.blockAverage(rgba([[clear, clear]]), 2, 1, 2)), [0, 0, 0, 0]);
  const partial = m.blockAverage(rgba([[half, clear]]), 2, 1, 2);
  assert.deepEqual(
    Array.from(m.solidify(partial)),
    [0, 0, 255, 255],
    'an edge sample becomes opaque in its own colour',
  );
  assert.deepEqual(Array.from(m.solidify(rgba([[clear]]))), [0, 255, 0, 0], 'nothing stays nothing');
});

test('drawing: the blur', () => {
  // A single white dot on black spreads evenly and keeps its brightness in total.
  const w = 41,
    h = 41,
    dot = new Uint8ClampedArray(w * h * 4);
  for (let i = 3; i < dot.length; i += 4) dot[i] = 255;
  dot.set([255, 255, 255, 255], (20 * w + 20) * 4);
  const out = m.blurRGBA(dot, w, h, 3);
  const red = (x, y) => out[(y * w + x) * 4];
  assert.ok(red(20, 20) < 255 && red(20, 20) > 0, 'the dot is spread');
  assert.equal(red(17, 20), red(23, 20), 'left and right alike');
  assert.equal(red(20, 17), red(20, 23), 'up and down alike');
  assert.equal(red(17, 20), red(20, 17), 'across and down alike');
  assert.ok(red(19, 20) > red(17, 20) && red(17, 20) > red(12, 20), 'fading with distance');
  let total = 0;
  for (let i = 0; i < out.length; i += 4) total += out[i];
  near(total, 255, 60, 'brightness kept');
  assert.deepEqual(Array.from(out.slice(3, 4)), [255], 'opaque stays opaque');

  // An even colour stays even, and a colour beside transparency keeps its colour, only less cover.
  const flat = rgba([Array(6).fill([40, 80, 120, 255])]);
  assert.deepEqual(Array.from(m.blurRGBA(flat, 6, 1, 4)), Array.from(flat));
  const edge = m.blurRGBA(
    rgba([
      [
        [200, 10, 10, 255],
        [200, 10, 10, 255],
        [0, 0, 0, 0],
        [0, 0, 0, 0],
      ],
    ]),
    4,
    1,
    1,
  );
  assert.deepEqual(pixelAt(edge, 4, 2, 0).slice(0, 3), [200, 10, 10], 'no dark fringe');
  assert.ok(pixelAt(edge, 4, 2, 0)[3] > 0 && pixelAt(edge, 4, 2, 0)[3] < 255);
  assert.deepEqual(Array.from(m.blurRGBA(dot, w, h, 0)), Array.from(dot), 'no radius, no blur');
});

test('drawing: spotlights share one layer', () => {
  const spot = (x, style = {}) => ({ type: 'spotlight', x, y: 0, w: -20, h: 20, rot: 1, style });
  assert.equal(m.spotlightLayer(docWith([rect(0, 0, 5, 5)])), null);
  const doc = docWith(
    [rect(0, 0, 5, 5), spot(50, { dim: 0.7, shape: 'oval' }), rect(0, 0, 5, 5), spot(100, { dim: 0.3 })],
    { source: { w: 800, h: 500, scale: 2 } },
  );
  const layer = m.spotlightLayer(doc);
  assert.equal(layer.first, 1, 'drawn at the place of the first');
  assert.equal(layer.dim, 0.7, 'at the dim of the first');
  assert.deepEqual(layer.holes, [
    { x: 30, y: 0, w: 20, h: 20, oval: true, radius: 16 },
    { x: 80, y: 0, w: 20, h: 20, oval: false, radius: 16 },
  ]);
  assert.equal(m.spotlightLayer(docWith([spot(0)])).dim, 0.5);
});

test('drawing: arrow geometry', () => {
  const arrow = (style, bend = 0) => ({ type: 'arrow', from: [0, 0], to: [100, 0], bend, style });
  // M at scale 1: w 5, head length 21, half-width 11.5.
  const one = m.arrowGeometry(arrow({}), 1);
  assert.equal(one.heads.length, 1);
  assert.deepEqual([one.L, one.half], [21, 11.5]);
  assert.deepEqual(one.heads[0], { tip: [100, 0], base: [79, 0], left: [79, -11.5], right: [79, 11.5] });
  assert.deepEqual(
    one.shaft,
    [
      [0, 0],
      [79, 0],
    ],
    'from the tail to the head’s base',
  );
  assert.equal(one.band, null);

  const two = m.arrowGeometry(arrow({ heads: 2, taper: true, size: 'L' }, 30), 1.5);
  near(two.L, 3 * 12 + 9);
  near(two.half, 1.5 * 12 + 6);
  assert.equal(two.heads.length, 2);
  assert.deepEqual(
    two.heads.map((hd) => hd.tip),
    [
      [100, 0],
      [0, 0],
    ],
  );
  // On a curve the head points along the line from the control point (50, 30) to its tip.
  const [dx, dy] = [two.heads[0].tip[0] - two.heads[0].base[0], two.heads[0].tip[1] - two.heads[0].base[1]];
  near(Math.atan2(dy, dx), Math.atan2(-30, 50), 1e-9, 'head direction');
  assert.deepEqual(two.shaft[0], two.heads[1].base);
  assert.deepEqual(two.shaft[two.shaft.length - 1], two.heads[0].base);
  for (const p of two.shaft.slice(1, -1)) {
    for (const tip of [
      [0, 0],
      [100, 0],
    ])
      assert.ok(Math.hypot(p[0] - tip[0], p[1] - tip[1]) >= 0.7 * two.L);
  }
  // The band is 0.3 × w/2 thick each side at the tail end and w/2 at the head end.
  const n = two.shaft.length,
    band = two.band,
    width = (i) => Math.hypot(band[i][0] - band[2 * n - 1 - i][0], band[i][1] - band[2 * n - 1 - i][1]);
  assert.equal(band.length, 2 * n);
  near(width(0), 0.3 * 12, 1e-9, 'tail width');
  near(width(n - 1), 12, 1e-9, 'head width');
  assert.ok(width(Math.floor(n / 2)) > width(0) && width(Math.floor(n / 2)) < width(n - 1), 'widening on the way');
});

test('drawing: handles of a selected mark', () => {
  const names = (o, zoom = 1) => m.markHandles(o, 1, zoom).map((hd) => hd.name);
  assert.deepEqual(names(rect(0, 0, 80, 40)), ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w', 'rot']);
  assert.deepEqual(names({ type: 'redact', x: 0, y: 0, w: 8, h: 8 }), ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w']);
  assert.deepEqual(names(text()), ['rot']);
  assert.deepEqual(names({ ...text({}, 'Hi', 'callout'), tail: [5, 90] }), ['tail']);
  assert.deepEqual(names({ type: 'line', from: [0, 0], to: [10, 0] }), ['from', 'to']);
  assert.deepEqual(names({ type: 'stamp', at: [0, 0], style: {} }), ['rot']);
  assert.deepEqual(names(step()), []);
  assert.deepEqual(names({ type: 'pen', pts: [[0, 0]] }), []);

  // The rotate handle stands 26 device pixels above the top centre, turned with the box.
  const at = (o, name, zoom) => m.markHandles(o, 1, zoom).find((hd) => hd.name === name);
  const rot = at(rect(0, 0, 80, 40), 'rot', 2);
  nearAll([rot.x, rot.y], [40, -13]);
  const turned = at({ ...rect(0, 0, 80, 40), rot: Math.PI / 2 }, 'rot', 1);
  nearAll([turned.x, turned.y], [40 + 46, 20], 1e-9, 'turned a quarter clockwise');
  const se = at({ ...rect(0, 0, 80, 40), rot: Math.PI / 2 }, 'se', 1);
  nearAll([se.x, se.y], [20, 60], 1e-9, 'the se corner turned');
  const bend = at({ type: 'arrow', from: [0, 0], to: [100, 0], bend: 20 }, 'bend', 1);
  nearAll([bend.x, bend.y], [50, 10], 1e-9, 'halfway along the curve');
  const lens = at({ type: 'magnify', src: { x: 10, y: 20, r: 15 }, lens: { x: 100, y: 100 }, style: {} }, 'srcR', 1);
  nearAll([lens.x, lens.y], [25, 20]);
});

test('drawing: lens, callout tail and star shapes', () => {
  const lens = (x, zoom) => ({ type: 'magnify', src: { x: 0, y: 0, r: 10 }, lens: { x, y: 0 }, style: { zoom } });
  const apart = m.lensGeometry(lens(100, 3));
  assert.equal(apart.lens.r, 30);
  assert.deepEqual(
    apart.connector,
    [
      [10, 0],
      [70, 0],
    ],
    'edge to edge',
  );
  assert.equal(m.lensGeometry(lens(30, 2)).connector, null, 'touching circles need no connector');

  const [a, tip, b] = m.calloutTail({ tail: [50, 200] }, { x: 0, y: 0, w: 100, h: 40 });
  assert.deepEqual(tip, [50, 200]);
  nearAll(
    [a, b].sort((p, q) => p[0] - q[0]).flat(),
    [50 - 8.8, 20, 50 + 8.8, 20],
    1e-9,
    'square to the tail, 0.22 of the smaller side each way',
  );

  const star = m.starPoints(10);
  assert.equal(star.length, 10);
  nearAll(star[0], [0, -10], 1e-9, 'point up');
  star.forEach(([x, y], i) => near(Math.hypot(x, y), i % 2 ? 4.5 : 10, 1e-9, `star point ${i}`));
});

// ---- Stored documents ----

const SNIP = {
  id: 's',
  name: 's.png',
  source: { w: 800, h: 500 },
  crop: { x: 0, y: 0, w: 800, h: 500 },
  mask: null,
  scale: 1,
};
const stored = (more = {}) => ({
  v: 1,
  source: { w: 800, h: 500, scale: 1 },
  crop: { x: 10, y: 20, w: 300, h: 200 },
  mask: null,
  objects: [],
  frame: null,
  nextId: 1,
  ...more,
});

test('stored documents: what can be drawn is kept, the rest left out and said so', () => {
  const box = { type: 'rect', x: 1, y: 2, w: 3, h: 4, rot: 0, style: {} };
  const cases = [
    ['a sound document', stored({ objects: [{ ...box, id: 4 }], nextId: 5, tipDone: true }), [4], false],
    ['objects of the wrong type', stored({ objects: 'many' }), [], true],
    ['source of the wrong type', stored({ source: 'big', objects: [{ ...box, id: 1 }] }), [1], false],
    ['marks that are none', stored({ objects: [null, 3, [], { id: 1, type: 'blob' }, { ...box, id: 2 }] }), [2], true],
    [
      'far coordinates',
      stored({
        objects: [
          { ...box, id: 1, x: 1e308 },
          { ...box, id: 2, w: 3201 * 4 },
          { id: 3, type: 'line', from: [0, 0], to: [Infinity, 0], style: {} },
          {
            id: 4,
            type: 'pen',
            pts: [
              [0, 0],
              [1, 'a'],
            ],
          },
          { id: 5, type: 'magnify', src: { x: 1, y: 1, r: -4 }, lens: { x: 0, y: 0 } },
          { ...box, id: 6, rot: 'left' },
        ],
      }),
      [],
      true,
    ],
    [
      'fields of the wrong type',
      stored({
        objects: [
          { ...box, id: 1, style: 'red' },
          { ...box, id: 2, type: 'text', text: 7 },
          { ...box, id: 3, type: 'image', src: null },
          { id: 4, type: 'step', at: [1, 1], n: 1.5 },
        ],
      }),
      [],
      true,
    ],
    [
      'ids repeated, missing or lagging',
      stored({ objects: [{ ...box, id: 7 }, { ...box, id: 7 }, { ...box }], nextId: 2 }),
      [7, 8, 9],
      false,
    ],
    ['a crop, a mask and a frame of the wrong type', stored({ crop: { x: 'a' }, mask: [[1, 2]], frame: 3 }), [], true],
  ];
  for (const [name, doc, ids, cut] of cases) {
    const checked = m.checkDoc(doc, SNIP);
    assert.deepEqual(
      checked.doc.objects.map((o) => o.id),
      ids,
      name,
    );
    assert.equal(checked.cut, cut, name);
    assert.ok(checked.doc.nextId > Math.max(0, ...ids), `${name}: next id ${checked.doc.nextId}`);
    assert.deepEqual(checked.doc.source, { w: 800, h: 500, scale: 1 }, name);
  }
  const broken = m.checkDoc(stored({ crop: { x: 'a' }, mask: [[1, 2]], frame: 3 }), {
    ...SNIP,
    mask: [
      [0, 0],
      [9, 0],
      [0, 9],
    ],
  }).doc;
  assert.deepEqual(
    [broken.crop, broken.mask, broken.frame],
    [
      SNIP.crop,
      [
        [0, 0],
        [9, 0],
        [0, 9],
      ],
      null,
    ],
    "the snip's own",
  );

  // Long texts and strokes are shortened, and the step without a number gets the next one.
  const long = m.checkDoc(
    stored({
      objects: [
        { ...box, id: 1, type: 'callout', text: 'x'.repeat(3e6), tail: [5, 5] },
        { id: 2, type: 'pen', pts: Array.from({ length: 30000 }, (_, i) => [i % 800, 1]), style: {} },
        { id: 3, type: 'step', at: [1, 1], n: 2, style: {} },
        { id: 4, type: 'step', at: [5, 1], style: {} },
      ],
    }),
    SNIP,
  );
  assert.equal(long.cut, true);
  assert.deepEqual(
    long.doc.objects.map((o) => o.text?.length ?? o.pts?.length ?? o.n),
    [m.TEXT_MAX, m.POINTS_MAX, 2, 3],
  );
  assert.equal(stored().objects.length, 0, 'the stored document itself is left as it was');
});

// A small seeded generator, so every run feeds the same documents.
function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('stored documents: whatever a document holds, the checked one can be measured and drawn', () => {
  const random = seeded(0x35b);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const odd = () =>
    pick([
      null,
      true,
      'x',
      '',
      -1,
      0,
      0.5,
      7,
      1e308,
      -1e308,
      1e-308,
      [],
      {},
      [1e308, 2],
      [1, 2],
      [[1, 2]],
      { x: 1, y: 2, r: 3 },
      'w'.repeat(20000),
      Array.from({ length: 5 }, () => [random() * 1e4, 'y']),
    ]);
  const sound = stored({
    frame: { pad: 'S', bg: 'sky', radius: 10, shadow: true, fit: '16:9' },
    mask: [
      [0, 0],
      [90, 0],
      [0, 90],
    ],
    objects: [
      { id: 1, type: 'rect', x: 1, y: 2, w: 30, h: 40, rot: 0.5, style: { size: 'L' } },
      { id: 2, type: 'callout', x: 5, y: 5, w: 50, h: 20, rot: 0, text: 'hi\nthere', tail: [90, 90], style: {} },
      { id: 3, type: 'arrow', from: [0, 0], to: [50, 60], bend: 12, style: { heads: 2 } },
      {
        id: 4,
        type: 'highlight',
        pts: [
          [1, 1],
          [60, 2],
        ],
        snapped: true,
        height: 20,
        style: {},
      },
      { id: 5, type: 'step', at: [30, 30], n: 1, style: {} },
      { id: 6, type: 'stamp', at: [60, 30], rot: 0, style: { kind: 'star' } },
      { id: 7, type: 'magnify', src: { x: 40, y: 40, r: 20 }, lens: { x: 100, y: 100 }, style: { zoom: 3 } },
      { id: 8, type: 'pixelate', x: 0, y: 0, w: 80, h: 20, rot: 0, style: { mode: 'blur' } },
    ],
    nextId: 9,
  });
  const reach = m.COORD_REACH * 1000;
  for (let run = 0; run < 3000; run++) {
    const doc = JSON.parse(JSON.stringify(sound));
    for (let n = 1 + Math.floor(random() * 4); n > 0; n--) {
      // A random place in the document gets a value of any kind.
      let at = doc;
      let key = pick(Object.keys(at));
      while (at[key] !== null && typeof at[key] === 'object' && random() < 0.7 && Object.keys(at[key]).length) {
        at = at[key];
        key = pick(Object.keys(at));
      }
      at[key] = odd();
    }
    const shown = JSON.stringify(doc).slice(0, 400);
    const { doc: checked } = m.checkDoc(doc, SNIP);
    const ids = checked.objects.map((o) => o.id);
    assert.equal(new Set(ids).size, ids.length, shown);
    assert.ok(
      ids.every((id) => Number.isInteger(id) && id > 0 && id < checked.nextId),
      shown,
    );
    const size = m.exportSize(checked);
    assert.ok(size.w <= 3 * reach && size.h <= 3 * reach, `${JSON.stringify(size)} of ${shown}`);
    for (const o of checked.objects) {
      const b = m.box(o, 1);
      assert.ok(
        [b.x, b.y, b.w, b.h].every((v) => Number.isFinite(v) && Math.abs(v) <= 3 * reach),
        `${JSON.stringify(b)} of ${JSON.stringify(o)}`,
      );
      assert.equal(typeof m.hit(o, 10, 10, 2, 1), 'boolean', shown);
      if (o.type === 'text' || o.type === 'callout') {
        const layout = m.textLayout(o, 1, (line) => line.length * 8);
        assert.ok(Number.isFinite(layout.w) && Number.isFinite(layout.h) && o.text.length <= m.TEXT_MAX, shown);
      }
    }
  }
});
