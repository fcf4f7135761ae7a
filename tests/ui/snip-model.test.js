// Tests of the snip overlay's rules (ui/snip-model.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as m from '../../ui/snip/snip-model.js';

test('a drag picks its box only when it is big enough, photo and video alike', () => {
  const cases = [
    ['a click', [50, 50], [50, 50], false, null],
    ['3 × 100', [10, 10], [13, 110], false, null],
    ['4 × 4', [10, 10], [14, 14], false, { x: 10, y: 10, w: 4, h: 4 }],
    ['dragged up and left', [100, 80], [20, 30], false, { x: 20, y: 30, w: 80, h: 50 }],
    ['video 63 × 200', [0, 0], [63, 200], true, null],
    ['video 200 × 63', [0, 0], [200, 63], true, null],
    ['video 64 × 64', [5, 6], [69, 70], true, { x: 5, y: 6, w: 64, h: 64 }],
  ];
  for (const [name, a, b, video, box] of cases) {
    const arg = m.boxPick(2, video, m.boxFrom(a, b));
    assert.deepEqual(arg, box && { index: 2, video, kind: 'rect', ...box }, name);
  }
  assert.deepEqual(
    Object.keys(m.boxPick(0, false, { x: 0, y: 0, w: 9, h: 9 })),
    ['index', 'video', 'kind', 'x', 'y', 'w', 'h'],
    'the index and the video flag come first',
  );
});

test('Shift squares the box on the larger distance, towards the pointer', () => {
  const cases = [
    ['up and to the left', [100, 100], [40, 90], { x: 40, y: 40, w: 60, h: 60 }],
    ['down and to the right, taller', [10, 10], [15, 40], { x: 10, y: 10, w: 30, h: 30 }],
    ['straight down: no distance sideways counts as right', [10, 10], [10, 30], { x: 10, y: 10, w: 20, h: 20 }],
    ['left on one line: no distance down counts as down', [50, 50], [20, 50], { x: 20, y: 50, w: 30, h: 30 }],
  ];
  for (const [name, start, pointer, box] of cases) {
    assert.deepEqual(m.boxFrom(start, m.squareCorner(start, pointer)), box, name);
  }
});

test("the program's path of a drag traces the outline only when it is this outline's", () => {
  // The page saw the press at (10, 10) and, folded, one move to (10, 30) and the release there;
  // the program saw the corners in between (page coordinates, the page's pixels at ratio 2).
  const seen = [
    [20, 20],
    [20, 60],
  ];
  const path = [
    [10, 10],
    [30, 10],
    [30.4, 10],
    [30, 30],
    [10, 30],
  ];
  assert.deepEqual(m.outlineFromPath(path, seen, 2), [
    [20, 20],
    [60, 20],
    [60, 60],
    [20, 60],
  ]);
  const cases = [
    [
      'another drag',
      [
        [100, 100],
        [10, 30],
      ],
    ],
    [
      'ending elsewhere',
      [
        [10, 10],
        [50, 50],
      ],
    ],
    ['a single point', [[10, 10]]],
    ['none', null],
    [
      'not points',
      [
        [10, 10],
        ['x', 30],
      ],
    ],
  ];
  for (const [name, other] of cases) assert.equal(m.outlineFromPath(other, seen, 2), null, name);
});

test('a freeform outline keeps points 2 × ratio apart and is picked from 3 points and 8 × 8', () => {
  const points = [[0, 0]];
  const added = [
    [1, 1],
    [2, 0],
    [3, 0],
    [5, 2],
    [6, 3],
  ].map((p) => m.addOutlinePoint(points, p, 1.5));
  assert.deepEqual(added, [false, false, true, false, true], 'a point 3 px away is added at ratio 1.5, 2.83 is not');
  assert.deepEqual(points, [
    [0, 0],
    [3, 0],
    [6, 3],
  ]);

  const cases = [
    [
      'two points',
      [
        [0, 0],
        [20, 20],
      ],
      false,
    ],
    [
      '7 high',
      [
        [0, 0],
        [20, 0],
        [10, 7],
      ],
      false,
    ],
    [
      '7 wide',
      [
        [0, 0],
        [7, 10],
        [3, 20],
      ],
      false,
    ],
    [
      '8 × 8',
      [
        [0, 0],
        [8, 0],
        [4, 8],
      ],
      true,
    ],
  ];
  for (const [name, outline, picked] of cases) {
    const arg = m.outlinePick(1, outline);
    assert.deepEqual(arg, picked ? { index: 1, video: false, kind: 'free', points: outline } : null, name);
  }
});

test('positions, pixels and widths follow the device pixel ratio', () => {
  assert.deepEqual(m.toPixel(10.3, 20.1, 1.5), [15, 30], 'at 150 %');
  assert.deepEqual(m.toPixel(10.5, 7, 1), [11, 7]);
  assert.deepEqual([1, 1.25, 1.5, 2, 3].map(m.lineWidth), [2, 3, 3, 4, 6]);
  assert.deepEqual([0.5, 1, 1.5, 2].map(m.crosshairWidth), [1, 1, 2, 2]);
});

test('the window under the pointer is the topmost listed one; Tab wraps around', () => {
  const windows = [
    { hwnd: '1', x: 100, y: 100, w: 200, h: 100 },
    { hwnd: '2', x: -50, y: -20, w: 1000, h: 800 },
  ];
  const cases = [
    [[150, 150], 0],
    [[299, 199], 0],
    [[300, 150], 1],
    [[-50, -20], 1],
    [[950, 100], -1],
    [[0, 780], -1],
  ];
  for (const [p, index] of cases) assert.equal(m.windowAt(windows, p), index, `at ${p}`);

  const steps = [
    [-1, 3, false, 0],
    [-1, 3, true, 2],
    [2, 3, false, 0],
    [0, 3, true, 2],
    [1, 3, false, 2],
    [0, 0, false, -1],
  ];
  for (const [from, count, back, to] of steps)
    assert.equal(m.stepWindow(from, count, back), to, `${from} of ${count}${back ? ' back' : ''}`);
});

test('arrow keys start from the centre and stay on the picture', () => {
  const cases = [
    ['first press', null, [1, 0], [101, 50]],
    ['odd size rounds the centre', null, [0, 0], [101, 50]],
    ['left edge', [3, 40], [-10, 0], [0, 40]],
    ['bottom right', [195, 98], [10, 10], [199, 99]],
  ];
  for (const [name, from, [dx, dy], to] of cases) {
    const w = name.startsWith('odd') ? 201 : 200;
    assert.deepEqual(m.nudge(from, dx, dy, w, 100), to, name);
  }
});

test('labels and the magnifier stay on the screen', () => {
  // A 100 × 30 label; a view of 800 × 600 CSS px.
  const size = (box, ratio = 1) => m.sizeLabelPlace(box, ratio, 100, 30, 800, 600);
  assert.deepEqual(size({ x: 300, y: 200, w: 150, h: 80 }), { left: 350, top: 162 }, 'right-aligned, 8 px above');
  assert.deepEqual(size({ x: 600, y: 400, w: 300, h: 100 }, 2), { left: 350, top: 162 }, 'in CSS pixels at 200 %');
  assert.deepEqual(size({ x: 300, y: 41, w: 150, h: 80 }), { left: 350, top: 57 }, 'too near the top: 16 px below it');
  assert.deepEqual(size({ x: 300, y: 42, w: 150, h: 80 }), { left: 350, top: 4 });
  assert.deepEqual(size({ x: 0, y: 200, w: 40, h: 80 }), { left: 4, top: 162 }, '4 px from the left');
  assert.deepEqual(size({ x: 700, y: 200, w: 100, h: 80 }), { left: 696, top: 162 }, 'to the right edge only 4 px off');

  // A window's label lies outside it where there is room, so it covers none of its text.
  const label = (win, ratio = 1) => m.windowLabelPlace(win, ratio, 1600, 1200, 120, 36, 1600 / ratio, 1200 / ratio);
  const windowLabels = [
    ['above its top-left corner', { x: 100, y: 80, w: 300, h: 200 }, 1, { left: 100, top: 36 }],
    ['in CSS pixels at 150 %', { x: 300, y: 150, w: 900, h: 600 }, 1.5, { left: 200, top: 56 }],
    ['no room above: below it', { x: 100, y: 40, w: 300, h: 200 }, 1, { left: 100, top: 248 }],
    ['partly off the screen: below, on it', { x: -300, y: -40, w: 900, h: 600 }, 1, { left: 4, top: 568 }],
    ['maximized: inside, 12 px in', { x: 0, y: 0, w: 1600, h: 1200 }, 1, { left: 12, top: 12 }],
    ['hanging off the far corner', { x: 1590, y: 1195, w: 900, h: 600 }, 1, { left: 1476, top: 1151 }],
  ];
  for (const [name, win, ratio, want] of windowLabels) assert.deepEqual(label(win, ratio), want, name);

  const place = (x, y) => m.magnifierPlace(x, y, 800, 600);
  assert.deepEqual(place(100, 100), { left: 124, top: 124 });
  assert.deepEqual(place(600, 380), { left: 624, top: 404 }, 'the box just fits');
  assert.deepEqual(place(601, 381), { left: 401, top: 161 }, 'flipped left and up');
});

test('the magnifier takes the part of its 11 × 11 cells that lies on the picture', () => {
  assert.deepEqual(m.magnifierCells([50, 50], 200, 100), { sx: 45, sy: 45, sw: 11, sh: 11, cellX: 0, cellY: 0 });
  assert.deepEqual(m.magnifierCells([2, 98], 200, 100), { sx: 0, sy: 93, sw: 8, sh: 7, cellX: 3, cellY: 0 });
  assert.equal(m.magnifierCells([-6, 10], 200, 100), null);
  assert.equal(m.hexColour(255, 59, 0), '#FF3B00');
  assert.equal(m.hexColour(10, 171, 205), '#0AABCD');
});

test('every mode has its hint, and freeform none for video', () => {
  const cases = [
    ['rect', false, 'Drag to snip', null],
    ['rect', true, 'Drag the area to record', null],
    ['window', false, 'Click a window to snip it', 'Shift+click for the window alone'],
    ['window', true, 'Click a window to record it', null],
    ['screen', false, 'Click the screen to snip it', null],
    ['screen', true, 'Click the screen to record it', null],
    ['free', false, 'Draw around what you want to snip', null],
  ];
  for (const [mode, video, text, note] of cases)
    assert.deepEqual(m.hint(mode, video), { text, note }, `${mode} ${video}`);
  assert.equal(m.hint('free', true), null);
  assert.deepEqual(['r', 'W', 's', 'F', 'x', 'Enter'].map(m.modeOfKey), [
    'rect',
    'window',
    'screen',
    'free',
    null,
    null,
  ]);
});
