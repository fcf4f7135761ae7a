// The review page's rules without a page: time texts, handles, picked lines, search, the
// caption at a time and the save button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatLong,
  formatShort,
  clampStart,
  placeStart,
  stepStart,
  clampEnd,
  labelsInward,
  playFrom,
  adoptLength,
  keepPicked,
  splitHits,
  searchPattern,
  countHits,
  countHitsInSlices,
  lineAt,
  markPlaces,
  captionFontPx,
  pictureBox,
  saveButton,
  fixLine,
  matchText,
  pickedText,
} from '../../ui/trim/trim-model.js';

test('time texts', () => {
  const cases = [
    [65.25, '1:05.3', '1:05'],
    [59.96, '1:00.0', '0:59'],
    [59.94, '0:59.9', '0:59'],
    [119.95, '2:00.0', '1:59'],
    [0, '0:00.0', '0:00'],
    [9.04, '0:09.0', '0:09'],
    [-3, '0:00.0', '0:00'],
    [NaN, '0:00.0', '0:00'],
    [3599.99, '60:00.0', '59:59'],
  ];
  for (const [seconds, long, short] of cases) {
    assert.equal(formatLong(seconds), long, `long ${seconds}`);
    assert.equal(formatShort(seconds), short, `short ${seconds}`);
  }
});

test('the handles stay inside the recording and keep at least half a second', () => {
  const cases = [
    ['start past the end stops 0.5 s before it', clampStart(9, 6, 10), 5.5],
    ['start before 0', clampStart(-2, 6, 10), 0],
    ['start with the end at 0.3', clampStart(1, 0.3, 10), 0],
    ['end before the start stops 0.5 s after it', clampEnd(1, 4, 10), 4.5],
    ['end past the recording', clampEnd(12, 4, 10), 10],
    ['end with the start in the last half second', clampEnd(9, 9.8, 10), 10],
  ];
  for (const [name, got, want] of cases) assert.equal(got, want, name);
});

// A recording's key frames fall just after each whole second; a copy can only begin on one.
const STARTS = [0, 1.0098, 2.0098, 3.0104, 4.196, 5.27];

test('the start handle keeps to where the copy will begin', () => {
  const cases = [
    ['between key frames: the one before', 2, 8, 10, 1.0098],
    ['on a key frame', 3.0104, 8, 10, 3.0104],
    ['a hair before one', 3.0103, 8, 10, 2.0098],
    ['past the end: clamped, then the key frame before', 9, 4.6, 10, 3.0104],
    ['before the first key frame: the first', 0.4, 8, 10, 0.5, [0.5, 1.5]],
    ['no key frames known: where it was put', 2, 8, 10, 2, []],
  ];
  for (const [name, t, end, duration, want, starts = STARTS] of cases)
    assert.equal(placeStart(t, end, duration, starts), want, name);
});

test('arrow keys move the start from one place a copy can begin to the next', () => {
  const cases = [
    ['right by 1 s from a key frame a bit after the next second', 2.0098, 1, 8, 3.0104],
    ['right by 0.1 s', 2.0098, 0.1, 8, 3.0104],
    ['right when the next would leave less than half a second', 3.0104, 0.1, 4.5, 3.0104],
    ['left by 0.1 s', 2.0098, -0.1, 8, 1.0098],
    ['left at the first', 0, -1, 8, 0],
  ];
  for (const [name, start, by, end, want] of cases) assert.equal(stepStart(start, by, end, 10, STARTS), want, name);
  assert.equal(stepStart(2, 0.1, 8, 10, []), 2.1, 'no key frames known');
});

test('handle labels turn inward near the ends of the track', () => {
  assert.deepEqual(labelsInward(0.7, 9.3, 10), { start: true, end: true });
  assert.deepEqual(labelsInward(0.8, 9.2, 10), { start: false, end: false });
});

test('play starts from the kept start unless the playhead is inside the kept part', () => {
  const cases = [
    [3, 2, 8, 3],
    [1, 2, 8, 2],
    [7.96, 2, 8, 2],
    [7.9, 2, 8, 7.9],
    [8, 2, 8, 2],
  ];
  for (const [t, start, end, want] of cases) assert.equal(playFrom(t, start, end), want, `${t} in ${start}..${end}`);
});

test('the video length replaces an unknown or rough one, and the end follows it', () => {
  assert.deepEqual(adoptLength(9.9, 0, 0), { duration: 9.9, end: 9.9 }, 'no length from the shell');
  assert.deepEqual(adoptLength(9.9, 10, 9.97), { duration: 9.9, end: 9.9 }, 'end at the old end');
  assert.deepEqual(adoptLength(9.9, 10, 5), { duration: 9.9, end: 5 }, 'end moved by the user');
  assert.deepEqual(adoptLength(4, 10, 5), { duration: 4, end: 4 }, 'end beyond the video');
  for (const bad of [Infinity, NaN, 0, -1]) assert.equal(adoptLength(bad, 10, 10), null, String(bad));
});

test('"Keep these" spans the first to the last picked line, whatever the order of picking', () => {
  const lines = [
    [0, 1],
    [1.2, 2],
    [2.5, 3.5],
    [4, 5],
    [6, 7],
    [7.2, 8],
    [8.5, 9.6],
    [10, 11.9],
  ].map(([start, end], i) => ({ start, end, text: `line ${i}` }));
  const keep = (...args) => {
    const range = keepPicked(...args);
    return { start: +range.start.toFixed(9), end: +range.end.toFixed(9) };
  };
  assert.deepEqual(keep(lines, new Set([7, 3]), 20), { start: 4, end: 12.2 });
  assert.deepEqual(keep(lines, new Set([3, 7]), 20), { start: 4, end: 12.2 });
  assert.deepEqual(keep(lines, new Set([7]), 12), { start: 10, end: 12 }, 'clamped to the recording');
  assert.deepEqual(
    keep([{ start: 2, end: 2.05, text: 'a' }], new Set([0]), 10),
    { start: 2, end: 2.5 },
    'at least 0.5 s',
  );
  assert.deepEqual(keep(lines, new Set([3]), 20, STARTS), { start: 3.0104, end: 5.3 }, 'from the key frame before');
  assert.equal(keepPicked(lines, new Set(), 20), null);
});

test('search matches plain text in any letter case and counts every occurrence', () => {
  const lines = [{ text: 'Hello there, hello' }, { text: 'a.b (c)' }, { text: 'nothing' }];
  assert.equal(countHits(lines, 'HELLO'), 2);
  assert.equal(countHits(lines, ' .b ('), 1, 'trimmed, punctuation is plain');
  assert.equal(countHits(lines, '.*'), 0);
  assert.equal(countHits(lines, '   '), 0, 'blank is no search');
  assert.deepEqual(splitHits('Hello there, hello', searchPattern('hello')), [
    { text: 'Hello', hit: true },
    { text: ' there, ', hit: false },
    { text: 'hello', hit: true },
  ]);
  assert.deepEqual(splitHits('<b>x</b>', null), [{ text: '<b>x</b>', hit: false }]);
  assert.deepEqual(
    [matchText(1), matchText(3), pickedText(1), pickedText(2)],
    ['1 match', '3 matches', '1 line picked', '2 lines picked'],
  );
});

test('the caption shown is the last line started, until 0.25 s after its end', () => {
  const lines = [
    { start: 1, end: 2 },
    { start: 2.1, end: 3 },
    { start: 5, end: 6 },
  ];
  const cases = [
    [0.5, -1],
    [1, 0],
    [2.05, 0],
    [2.1, 1],
    [3.2, 1],
    [3.25, -1],
    [5.5, 2],
  ];
  for (const [t, want] of cases) assert.equal(lineAt(lines, t), want, `at ${t}`);
  assert.equal(lineAt(null, 1), -1);
  // Out of order, the last line in the list that has started wins, as in order.
  const shuffled = [
    { start: 5, end: 6 },
    { start: 1, end: 9 },
    { start: 2.1, end: 3 },
  ];
  for (const [t, want] of [
    [0.5, -1],
    [1.5, 1],
    [2.5, 2],
    [5.5, -1],
    [3.2, 2],
    [3.3, -1],
  ]) {
    assert.equal(lineAt(shuffled, t), want, `out of order at ${t}`);
  }
  const many = Array.from({ length: 100001 }, (_, i) => ({ start: i, end: i + 0.5 }));
  assert.deepEqual(
    [lineAt(many, 0), lineAt(many, 77777.2), lineAt(many, 77777.8), lineAt(many, 1e9)],
    [0, 77777, -1, -1],
  );
});

test('the track marks line starts at most once per thousandth', () => {
  const lines = [
    { start: 0 },
    { start: 5 },
    { start: 5.004 },
    { start: 5.006 },
    { start: 20 },
    { start: -3 },
    { start: 'x' },
  ];
  assert.deepEqual(markPlaces(lines, 10), [0, 0.5, 0.501, 1]);
  assert.deepEqual(markPlaces(lines, 0), []);
  assert.equal(
    markPlaces(
      Array.from({ length: 400000 }, (_, i) => ({ start: i })),
      400000,
    ).length,
    1001,
  );
});

test('hits are counted in slices that each keep to their budget', () => {
  const lines = Array.from({ length: 1000 }, (_, i) => ({ text: i % 10 ? 'no' : 'hello Hello' }));
  // A stepped clock: every reading moves it on 1 ms, so a budget of 8 ms lets ~8 readings through.
  let clock = 0;
  const queued = [];
  const results = [];
  const run = (query, stale) =>
    countHitsInSlices(lines, query, (n) => results.push([query, n]), {
      stale,
      budgetMs: 8,
      now: () => clock++,
      later: (fn) => queued.push(fn),
    });
  run('hello');
  assert.deepEqual(results, [], 'not done in the first slice');
  while (queued.length) queued.shift()();
  assert.deepEqual(results, [['hello', countHits(lines, 'hello')]]);
  assert.equal(countHits(lines, 'hello'), 200);

  let replaced = false;
  run('no', () => replaced);
  replaced = true;
  while (queued.length) queued.shift()();
  assert.deepEqual(results.length, 1, 'a count overtaken by a newer query never reports');
  run('   ');
  assert.deepEqual(results.at(-1), ['   ', 0]);
});

test('the caption preview covers the letterboxed picture with the size of the setting', () => {
  assert.deepEqual(pictureBox(1000, 400, 1920, 1080), {
    left: (1000 - (400 * 16) / 9) / 2,
    top: 0,
    width: (400 * 16) / 9,
    height: 400,
  });
  assert.deepEqual(
    pictureBox(800, 800, 0, 0),
    { left: 0, top: 175, width: 800, height: 450 },
    '16 by 9 before the size is known',
  );
  const cases = [
    [1000, 'S', 35],
    [1000, 'M', 45],
    [1000, 'L', 60],
    [1000, 'X', 45],
    [100, 'L', 10],
  ];
  for (const [height, size, px] of cases)
    assert.ok(Math.abs(captionFontPx(height, size) - px) < 1e-9, `${size} at ${height}`);
});

test('the save button', () => {
  const cases = [
    [
      'whole recording, no captions',
      { duration: 10, start: 0, end: 10, captions: false },
      {
        disabled: true,
        label: 'Save trimmed copy',
        title: 'Move the start or the end first, or turn on captions in the video',
      },
    ],
    ['nearly whole counts as whole', { duration: 10, start: 0.04, end: 9.96, captions: false }, { disabled: true }],
    [
      'trimmed',
      { duration: 10, start: 1, end: 10, captions: false },
      { disabled: false, label: 'Save trimmed copy', title: '' },
    ],
    [
      'whole with captions',
      { duration: 10, start: 0, end: 10, captions: true },
      { disabled: false, label: 'Save copy with captions' },
    ],
    [
      'trimmed with captions',
      { duration: 10, start: 0, end: 8, captions: true },
      { disabled: false, label: 'Save trimmed copy with captions' },
    ],
    ['no length yet', { duration: 0, start: 0, end: 0, captions: true }, { disabled: true }],
    ['saving', { duration: 10, start: 1, end: 8, captions: false, saving: true }, { disabled: true, label: 'Saving…' }],
  ];
  for (const [name, input, want] of cases) {
    const got = saveButton(input);
    for (const [key, value] of Object.entries(want)) assert.equal(got[key], value, `${name}: ${key}`);
  }
});

test('a fix changes a line only when its trimmed text is new and not empty', () => {
  const lines = [
    { start: 0, end: 1, text: 'helo' },
    { start: 1, end: 2, text: 'world' },
  ];
  assert.deepEqual(fixLine(lines, 0, '  hello '), [{ start: 0, end: 1, text: 'hello' }, lines[1]]);
  assert.equal(lines[0].text, 'helo', 'the old list is left as it was');
  for (const draft of [' helo  ', '', '   ']) assert.equal(fixLine(lines, 0, draft), null, JSON.stringify(draft));
  assert.equal(fixLine(lines, 5, 'x'), null);
});
