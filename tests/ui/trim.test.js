// The review page in headless Chromium with the stub bridge, playing a recording the program's
// own encoder wrote: loading, the handles, search, fixing a line, the transcript arriving, and
// saving plain and captioned copies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openHarness, programView, settles, drawn } from './harness.js';
import { steppedClock, until } from './page-clock.js';

const idle = programView();
const CAPTIONS = { captionSize: 'M', captionTop: false, captionOutline: false };
const view = (changes = {}) => ({
  ...idle,
  ...changes,
  settings: { ...idle.settings, ...CAPTIONS, ...(changes.settings ?? {}) },
});
const writer = process.env.VEXLO_WRITE_RECORDING;

const PATH = '/home/me/Videos/Vexlo/Demo <b>talk</b>.mp4';
const LINES = [
  { start: 0.5, end: 1.8, text: 'Hello and welcome' },
  { start: 2.0, end: 3.4, text: '<img src=x onerror="window.__owned=1">' },
  { start: 3.6, end: 5.0, text: 'we say hello again, HELLO' },
  { start: 5.5, end: 7.0, text: 'and that is all' },
];
const INFO = { path: PATH, name: 'Demo <b>talk</b>', seconds: 8, transcript: LINES };

let harness, dir;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-review-'));
  const extraFiles = {};
  if (writer) {
    extraFiles['recording.mp4'] = path.join(dir, 'recording.mp4');
    execFileSync(writer, [extraFiles['recording.mp4'], '8']);
  }
  harness = await openHarness({ stub: true, extraFiles });
});
after(async () => {
  await harness?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// Opens the page at `width` × `height` with `answers` for the stub (trim_info, get_view, ...);
// `setup` runs in the page before its scripts.
// `ready` tells when the page has asked all it asks at load (by default, the recording's address).
async function open({
  answers = {},
  width = 1200,
  height = 720,
  clock,
  setup,
  ready = () => window.__stub?.calls.some((c) => c.name === 'fw:file_url'),
  answered = true,
} = {}) {
  const page = await harness.page('about:blank');
  if (clock) await page.evaluateOnNewDocument(steppedClock, clock);
  if (setup) await page.evaluateOnNewDocument(setup);
  await page.setViewport({ width, height });
  const given = {
    get_view: view(),
    trim_info: INFO,
    'fw:file_url': writer ? '/recording.mp4' : '/missing.mp4',
    ...answers,
  };
  await page.evaluateOnNewDocument((a) => {
    const define = Object.defineProperty;
    Object.defineProperty = function (obj, prop, desc) {
      if (obj === window && prop === '__stub') Object.assign(desc.value.answers, a);
      return define.call(Object, obj, prop, desc);
    };
  }, given);
  await page.goto(`${harness.origin}/trim/trim.html`);
  await until(page, ready);
  // Every question answered, and what the answers brought drawn.
  if (answered) await until(page, () => window.__stub.pending === 0);
  await drawn(page);
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__stub.calls.filter((c) => c.name === n), name);
const emit = (page, event, payload) => page.evaluate((e, p) => window.__stub.emit(e, p), event, payload);
const textOf = (page, selector) => page.$eval(selector, (e) => e.textContent);
const answer = (page, name, fn) =>
  page.evaluate(
    (n, source) => {
      window.__stub.answers[n] = eval(source);
    },
    name,
    fn,
  );
const center = (page, selector) =>
  page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
async function drag(page, selector, toFraction) {
  const [x, y] = await center(page, selector);
  const track = await page.$eval('#track', (t) => {
    const r = t.getBoundingClientRect();
    return [r.x, r.width];
  });
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(track[0] + track[1] * toFraction, y, { steps: 4 });
  await page.mouse.up();
}
const handleTexts = (page) => page.$$eval('[role=slider]', (hs) => hs.map((h) => h.getAttribute('aria-valuetext')));

test(
  'loads the recording: title, times, transcript as text, and playing it',
  { skip: !writer && 'no recording writer' },
  async () => {
    const page = await open();
    assert.deepEqual(
      (await calls(page, 'fw:set_title')).map((c) => c.args.title),
      ['Review · Demo <b>talk</b>'],
    );
    assert.deepEqual(
      (await calls(page, 'fw:file_url')).map((c) => c.args.path),
      [PATH],
    );
    assert.equal(await textOf(page, '.keeping'), 'Keeping 0:08.0');
    assert.deepEqual(await handleTexts(page), ['0:00.0', '0:08.0']);
    const rows = await page.$$eval('.row', (rs) =>
      rs.map((r) => [r.querySelector('.at').textContent, r.querySelector('.text').textContent]),
    );
    assert.deepEqual(
      rows,
      LINES.map((l) => [`0:0${Math.floor(l.start)}`, l.text]),
    );
    assert.equal(await page.$$eval('#transcript img, #transcript b', (e) => e.length), 0, 'spoken words stay text');
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.equal(await page.$eval('#message', (m) => m.hidden), true);

    // The video's own length (8 s from ffprobe's point of view) takes over; playing moves the time,
    // and the button's title says what a press does.
    const playTitle = () => page.$eval('#play', (b) => [b.title, b.getAttribute('aria-label')].join('|'));
    await page.waitForFunction(() => document.querySelector('#video').readyState >= 1);
    assert.equal(await playTitle(), 'Play (Space)|Play (Space)');
    await page.click('#play');
    await page.waitForFunction(() => document.querySelector('.now').textContent >= '0:00.5', { timeout: 60000 });
    assert.equal(await playTitle(), 'Pause (Space)|Pause (Space)');
    await page.click('#play');
    // The player is paused at once; the button follows on its pause event.
    await page.waitForFunction(() => document.querySelector('#video').paused);
    await page.waitForFunction(() => document.querySelector('#play').title === 'Play (Space)');
    assert.equal(await playTitle(), 'Play (Space)|Play (Space)');
    // Played on from where it stopped, the player is asked for no seek: one would flush what it
    // had read ahead, and the picture would wait for the file again.
    await page.evaluate(() => {
      window.__seeks = 0;
      document.querySelector('#video').addEventListener('seeking', () => ++window.__seeks);
    });
    await page.click('#play');
    await page.waitForFunction(() => !document.querySelector('#video').paused);
    await page.click('#play');
    await page.waitForFunction(() => document.querySelector('#video').paused);
    assert.equal(await page.evaluate(() => window.__seeks), 0, 'seeks asked of the player');
    await page.close();
  },
);

test(
  'the handles keep half a second apart and stay on the track',
  { skip: !writer && 'no recording writer' },
  async () => {
    const page = await open({ answers: { trim_info: { ...INFO, seconds: 10 } } });
    await page.waitForFunction(() => document.querySelector('#video').readyState >= 1);
    // The length from the video replaces the shell's 10 s, and the end follows it.
    assert.deepEqual(await handleTexts(page), ['0:00.0', '0:08.0']);
    await drag(page, '[data-handle=end]', 0.5);
    assert.deepEqual(await handleTexts(page), ['0:00.0', '0:04.0']);
    await drag(page, '[data-handle=start]', 0.9);
    assert.deepEqual(await handleTexts(page), ['0:03.5', '0:04.0'], 'the start stops 0.5 s before the end');
    await drag(page, '[data-handle=start]', -0.5);
    await drag(page, '[data-handle=end]', 1.5);
    assert.deepEqual(await handleTexts(page), ['0:00.0', '0:08.0'], 'at the track ends');
    assert.equal(
      await page.$eval('.save', (b) => [b.disabled, b.title].join('|')),
      'true|Move the start or the end first, or turn on captions in the video',
    );

    // Keys: a focused handle moves by a second, or a tenth with Shift; elsewhere the playhead.
    await page.focus('[data-handle=start]');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.down('Shift');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.up('Shift');
    assert.deepEqual(await handleTexts(page), ['0:01.1', '0:08.0']);
    assert.equal(await page.$eval('.times .start', (s) => s.classList.contains('inward')), false);
    assert.equal(await page.$eval('.save', (b) => [b.disabled, b.textContent].join('|')), 'false|Save trimmed copy');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('o');
    assert.deepEqual(await handleTexts(page), ['0:01.1', '0:04.1'], 'the playhead moved, then "End here" by its key');
    await page.close();
  },
);

// A recording's key frames fall just after each whole second, and a trimmed copy can only begin
// on one: the start shows, and sends, the key frame the copy will begin at.
test('the start keeps to where the copy will begin', async () => {
  const copyStarts = [0, 1.0098, 2.0098, 3.0104, 4.196, 5.0098, 6.27, 7.0098];
  const page = await open({
    answers: { trim_info: { ...INFO, copyStarts }, trim_save: { path: '/v/c.mp4', name: 'c' } },
  });
  await drag(page, '[data-handle=start]', 0.25);
  assert.deepEqual(await handleTexts(page), ['0:01.0', '0:08.0'], 'dragged to 0:02.0');
  assert.equal(await textOf(page, '.keeping'), 'Keeping 0:07.0');
  await page.focus('[data-handle=start]');
  await page.keyboard.down('Shift');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.up('Shift');
  assert.deepEqual(await handleTexts(page), ['0:02.0', '0:08.0'], 'a tenth to the right reaches the next one');

  await page.click('.row[data-index="3"] .pick');
  await page.click('.picked button:last-child');
  assert.deepEqual(await handleTexts(page), ['0:05.0', '0:07.3'], 'from the key frame before line 4');
  assert.equal(await textOf(page, '.keeping'), 'Keeping 0:02.3');
  await page.click('.save');
  await settles(async () =>
    assert.deepEqual(
      (await calls(page, 'trim_save')).map((c) => c.args),
      [{ path: PATH, start: 5.0098, end: 7.3 }],
    ),
  );
  await page.close();
});

// A handle clicked takes the arrow keys, until the track is clicked elsewhere: then they move the
// playhead again.
test('arrow keys move the handle last clicked, and the playhead after a click on the track', async () => {
  const page = await open();
  const playhead = () => page.$eval('.now', (n) => n.textContent);
  await page.click('[data-handle=start]');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await handleTexts(page), ['0:01.0', '0:08.0']);
  await settles(async () => assert.equal(await playhead(), '0:01.0', 'the playhead shows the handle’s frame'));
  await page.click('[data-handle=end]');
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await handleTexts(page), ['0:01.0', '0:07.0']);

  const [x, y] = await page.$eval('#track', (t) => {
    const r = t.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.mouse.click(x, y);
  await settles(async () => assert.equal(await playhead(), '0:04.0'));
  await page.keyboard.press('ArrowRight');
  await settles(async () => assert.equal(await playhead(), '0:05.0'));
  assert.deepEqual(await handleTexts(page), ['0:01.0', '0:07.0'], 'the handles stay');
  await page.close();
});

// A message or the saved row appearing moves neither the track nor the tool row under the pointer.
test('messages and the saved row move nothing under the pointer', async () => {
  const page = await open();
  await answer(page, 'trim_save', `() => Promise.reject('Couldn’t trim it: disk full.')`);
  const places = () =>
    page.evaluate(() =>
      ['#track', '[data-handle=start]', '.save'].map((s) => document.querySelector(s).getBoundingClientRect().y),
    );
  await drag(page, '[data-handle=start]', 0.25);
  const before = await places();
  await page.click('.save');
  await page.waitForFunction(() => !document.querySelector('#message').hidden);
  assert.deepEqual(await places(), before, 'after a message');
  await answer(page, 'trim_save', `() => ({ path: '/v/c.mp4', name: 'c' })`);
  await page.click('.save');
  await page.waitForFunction(() => !document.querySelector('#saved').hidden);
  assert.deepEqual(await places(), before, 'after the saved row');
  await page.close();
});

// A recording whose first key frame comes after its first moment can't be copied from 0: the
// start says where the copy will begin from the moment the recording is shown.
test('the start is where the copy will begin from the first look', async () => {
  const page = await open({
    answers: { trim_info: { ...INFO, copyStarts: [0.2, 1.2, 2.2] }, trim_save: { path: '/v/c.mp4', name: 'c' } },
  });
  assert.deepEqual(await handleTexts(page), ['0:00.2', '0:08.0']);
  assert.equal(await textOf(page, '.keeping'), 'Keeping 0:07.8');
  await page.click('.save');
  await settles(async () =>
    assert.deepEqual(
      (await calls(page, 'trim_save')).map((c) => c.args.start),
      [0.2],
    ),
  );
  await page.close();
});

test(
  'the clock and the caption wait for the picture while the player is still seeking',
  { skip: !writer && 'no recording writer' },
  async () => {
    const page = await open();
    const video = '#video';
    // Loaded, at rest at the start.
    await page.waitForFunction(
      (v) => {
        const e = document.querySelector(v);
        return e.readyState >= 2 && e.paused && !e.seeking && !document.querySelector('.now.catching-up');
      },
      { timeout: 60000 },
      video,
    );
    // A player that doesn't finish its seeks: the page never hears "seeked" until it is let go.
    await page.evaluate(() => {
      window.__held = 0;
      window.addEventListener(
        'seeked',
        (e) => {
          if (!e.isTrusted) return;
          e.stopImmediatePropagation();
          window.__held += 1;
        },
        true,
      );
    });
    const clock = () => page.$eval('.now', (n) => [n.textContent, n.classList.contains('catching-up')]);
    const release = () => page.$eval(video, (v) => v.dispatchEvent(new Event('seeked')));

    await drag(page, '[data-handle=end]', 1);
    await page.waitForFunction(() => window.__held > 0, { timeout: 60000 });
    assert.deepEqual(await handleTexts(page), ['0:00.0', '0:08.0']);
    assert.deepEqual(await clock(), ['0:00.0', true], 'the picture still shows the start');
    await release();
    assert.deepEqual(await clock(), ['0:08.0', false]);

    // The caption is the one of the picture shown, too.
    const held = await page.evaluate(() => window.__held);
    await drag(page, '#track', 0.15);
    await page.waitForFunction((n) => window.__held > n, { timeout: 60000 }, held);
    assert.deepEqual(await clock(), ['0:08.0', true]);
    assert.equal(await textOf(page, '#caption'), '');
    await release();
    assert.deepEqual(await clock(), ['0:01.2', false]);
    assert.equal(await textOf(page, '#caption'), 'Hello and welcome');
    await page.close();
  },
);

test(
  'the player is sent just before its end, never to it, and shows the last frame',
  { skip: !writer && 'no recording writer' },
  async () => {
    const page = await open();
    await page.waitForFunction(() => document.querySelector('#video').readyState >= 1, { timeout: 60000 });
    // Every time the page gives the player.
    await page.$eval('#video', (v) => {
      window.__asked = [];
      const own = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
      Object.defineProperty(v, 'currentTime', {
        get: () => own.get.call(v),
        set: (t) => {
          window.__asked.push(t);
          own.set.call(v, t);
        },
      });
    });
    await drag(page, '[data-handle=end]', 1.5);
    await page.focus('[data-handle=end]');
    await page.keyboard.press('ArrowRight');
    await page.evaluate(() => document.activeElement.blur());
    for (let i = 0; i < 10; ++i) await page.keyboard.press('ArrowRight');
    const [asked, end] = await page.evaluate(() => [window.__asked, document.querySelector('#video').duration]);
    assert.ok(
      asked.every((t) => t < end),
      `asked ${asked.join(', ')} of a video ${end} s long`,
    );
    assert.ok(asked.filter((t) => t >= end - 0.01).length >= 3, 'the last frame was asked for');
    assert.deepEqual(await handleTexts(page), ['0:00.0', '0:08.0']);
    await page.close();
  },
);

// Played to the file's end, the playhead stays there, seen by an animation frame or, where the
// page isn't composited and has none (polled from here, then), by the player's own events.
for (const frames of [true, false]) {
  test(
    `played to the file's end, the playhead stays at the end${frames ? '' : ', without animation frames'}`,
    { skip: !writer && 'no recording writer' },
    async () => {
      const page = await open(frames ? {} : { clock: { frames: true } });
      await until(page, () => {
        const v = document.querySelector('#video');
        return v.readyState >= 2 && v.paused && !v.seeking;
      });
      await page.evaluate(() => document.activeElement?.blur());
      for (let i = 0; i < 7; ++i) await page.keyboard.press('ArrowRight');
      await page.click('#play');
      await until(page, () => {
        const v = document.querySelector('#video');
        return v.paused && v.played.length > 0 && v.played.end(v.played.length - 1) > 7.9;
      });
      await settles(async () => assert.equal(await textOf(page, '.now'), '0:08.0'));
      await page.close();
    },
  );
}

test('search counts and marks hits; a row without one is dimmed in its place', async () => {
  const page = await open();
  await page.type('input[type=search]', ' hello ');
  assert.equal(await textOf(page, '.count'), '3 matches');
  const seen = await page.$$eval('.row', (rs) =>
    rs.map((r) => [r.classList.contains('dim'), [...r.querySelectorAll('mark')].map((m) => m.textContent)]),
  );
  assert.deepEqual(seen, [
    [false, ['Hello']],
    [true, []],
    [false, ['hello', 'HELLO']],
    [true, []],
  ]);
  // Dimmed rows stay in the list's flow, one below the other, rather than over the others.
  const tops = await page.$$eval('.row', (rs) => rs.map((r) => r.getBoundingClientRect().top));
  assert.ok(
    tops.every((top, i) => i === 0 || top > tops[i - 1]),
    JSON.stringify(tops),
  );
  await page.$eval('input[type=search]', (i) => {
    i.value = '';
  });
  await page.type('input[type=search]', 'onerror="');
  assert.equal(await textOf(page, '.count'), '1 match');
  assert.equal(await page.$$eval('#transcript img', (e) => e.length), 0);
  await page.close();
});

test('fixing a line saves the whole list once it really changed', async () => {
  const page = await open();
  await page.click('.row[data-index="0"] .fix');
  await page.click('.row.editing input', { clickCount: 3 });
  await page.type('.row.editing input', '  Hello and welcome  ');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page, 'transcript_save'), [], 'only blanks added: nothing sent');

  await page.click('.row[data-index="3"] .fix');
  await page.keyboard.press('Escape');
  await page.click('.row[data-index="3"] .fix');
  await page.click('.row.editing input', { clickCount: 3 });
  await page.type('.row.editing input', ' and that was all ');
  await page.click('.row.editing button:last-child');
  const saved = await calls(page, 'transcript_save');
  assert.equal(saved.length, 1);
  assert.equal(saved[0].args.path, PATH);
  assert.deepEqual(
    saved[0].args.lines,
    LINES.map((l, i) => (i === 3 ? { ...l, text: 'and that was all' } : l)),
  );
  assert.equal(await textOf(page, '.row[data-index="3"] .text'), 'and that was alledited');

  // A refused save shows its sentence and keeps the old text.
  await answer(
    page,
    'transcript_save',
    '() => { throw "Couldn\'t save the transcript. Is its captions file open in another app?"; }',
  );
  await page.click('.row[data-index="1"] .fix');
  await page.type('.row.editing input', '!');
  await page.keyboard.press('Enter');
  await settles(async () =>
    assert.equal(
      await textOf(page, '#message'),
      "Couldn't save the transcript. Is its captions file open in another app?",
    ),
  );
  assert.equal(await textOf(page, '.row[data-index="1"] .text'), LINES[1].text);
  await page.close();
});

test('a transcript that arrives during a fix asks before dropping it', async () => {
  const page = await open();
  const fresh = [{ start: 0.4, end: 2, text: 'A fresh transcript' }];
  await answer(page, 'trim_info', `() => (${JSON.stringify({ ...INFO, transcript: fresh })})`);

  await emit(page, 'transcript', '/home/me/Videos/Vexlo/Other.mp4');
  await drawn(page);
  assert.equal(await page.$$eval('.row', (r) => r.length), 4, 'another recording changes nothing');

  await page.click('.row[data-index="2"] .fix');
  await page.type('.row.editing input', ' (typed)');
  const asked = [];
  const refuse = (dialog) => {
    asked.push(dialog.message());
    dialog.dismiss();
  };
  page.once('dialog', refuse);
  await emit(page, 'transcript', PATH);
  await settles(async () => assert.equal(asked.length, 1));
  assert.equal(
    await page.$eval('.row.editing input', (i) => i.value),
    'we say hello again, HELLO (typed)',
    'the fix is kept',
  );

  await page.keyboard.press('Escape');
  assert.deepEqual(
    await page.$$eval('.row .text', (r) => r.map((t) => t.textContent)),
    ['A fresh transcript'],
    'the new transcript is taken once the fix ends',
  );

  await page.click('.row[data-index="0"] .fix');
  await page.type('.row.editing input', '!');
  page.once('dialog', (dialog) => dialog.accept());
  await emit(page, 'transcript', PATH);
  await settles(async () =>
    assert.equal(await page.$$eval('.row.editing', (r) => r.length), 0, 'dropped when the user agrees'),
  );
  await page.close();
});

test('"Keep these" keeps from the first picked line to 0.3 s after the last', async () => {
  const page = await open();
  await page.click('.row[data-index="3"] .pick');
  await page.click('.row[data-index="1"] .pick');
  assert.equal(await textOf(page, '.picked span'), '2 lines picked');
  await page.click('.picked button:last-child');
  assert.deepEqual(await handleTexts(page), ['0:02.0', '0:07.3']);
  assert.equal(await page.$$eval('.picked', (p) => p.length), 0);
  assert.deepEqual(await page.$$eval('.row', (rs) => rs.map((r) => r.classList.contains('outside'))), [
    true,
    false,
    false,
    false,
  ]);
  await page.close();
});

test('saving a trimmed copy and a captioned one, with progress and cancel', async () => {
  const page = await open({ answers: { trim_save: { path: '/v/Demo (trimmed).mp4', name: 'Demo <i>(trimmed)</i>' } } });
  await page.click('.row[data-index="3"] .pick');
  await page.click('.picked button:last-child');
  await page.click('.save');
  await settles(async () =>
    assert.deepEqual(
      (await calls(page, 'trim_save')).map((c) => c.args),
      [{ path: PATH, start: 5.5, end: 7.3 }],
    ),
  );
  assert.equal(await textOf(page, '#saved .name'), 'Saved “Demo <i>(trimmed)</i>”');
  await page.click('#saved button:nth-of-type(2)');
  await settles(async () =>
    assert.deepEqual(
      (await calls(page, 'recent')).map((c) => c.args),
      [{ action: 'copy', path: '/v/Demo (trimmed).mp4' }],
    ),
  );
  assert.equal(await textOf(page, '#saved button:nth-of-type(2)'), 'Copied');

  // With captions on the whole recording may be saved; progress shows until the burn ends.
  await page.evaluate(() => {
    window.__stub.answers.captions_save = () =>
      new Promise((resolve, reject) => {
        window.__burn = { resolve, reject };
      });
  });
  await page.click('.captions-head .switch');
  assert.deepEqual(await page.$$eval('.group button[aria-pressed=true]', (b) => b.map((x) => x.textContent)), [
    'Medium',
    'Bottom',
    'Box',
  ]);
  await page.click('.group[aria-label=Position] button:last-child');
  assert.deepEqual(
    (await calls(page, 'set')).map((c) => c.args),
    [{ key: 'captionTop', value: true }],
  );
  await page.click('.save');
  assert.equal(await textOf(page, '.status'), 'Adding captions 0%');
  await emit(page, 'burn-progress', 0.424);
  assert.equal(await textOf(page, '.status'), 'Adding captions 42%');
  await page.click('#tools .cancel');
  await settles(async () =>
    assert.deepEqual(
      (await calls(page, 'command')).map((c) => c.args),
      [{ name: 'burnCancel' }],
    ),
  );
  await page.evaluate(() => window.__burn.reject('cancelled'));
  await settles(async () => assert.equal(await textOf(page, '.save'), 'Save trimmed copy with captions'));
  await drawn(page);
  assert.equal(await page.$eval('#message', (m) => m.hidden), true, 'a cancel shows nothing');

  await page.click('.save');
  await page.evaluate(() => window.__burn.reject('Only recordings with 48 kHz stereo sound can get captions.'));
  await settles(async () =>
    assert.equal(await textOf(page, '#message'), 'Only recordings with 48 kHz stereo sound can get captions.'),
  );
  assert.deepEqual(
    (await calls(page, 'captions_save')).map((c) => c.args.end),
    [7.3, 7.3],
  );
  await page.close();
});

// The window maps once the page says it has drawn: by then it shows what the recording's answer
// said, and before the answer it never calls a transcript missing.
test('opens on what it knows: a transcript that exists is never announced as missing', async () => {
  for (const transcript of [LINES, null]) {
    const page = await open({
      answered: false,
      ready: () => typeof window.__answer === 'function',
      setup: () => {
        const define = Object.defineProperty;
        Object.defineProperty = function (obj, prop, desc) {
          if (obj === window && prop === '__stub')
            desc.value.answers.trim_info = () => new Promise((resolve) => (window.__answer = resolve));
          return define.call(Object, obj, prop, desc);
        };
        new MutationObserver(() => {
          const panel = document.getElementById('transcript');
          if (panel?.textContent.includes('No transcript yet')) window.__saidMissing ??= window.__answered === true;
        }).observe(document, { subtree: true, childList: true, characterData: true });
      },
    });
    await emit(page, 'view', view());
    await drawn(page);
    assert.equal(await textOf(page, '#transcript .empty, #transcript .lines').catch(() => ''), '');
    assert.deepEqual(await calls(page, 'fw:drawn'), [], 'not drawn before the answer');
    await page.evaluate(
      (info) => {
        window.__answered = true;
        window.__answer(info);
      },
      { ...INFO, transcript },
    );
    await until(page, () => window.__stub.calls.some((c) => c.name === 'fw:drawn'));
    const said = await page.evaluate(() => window.__saidMissing);
    if (transcript) {
      assert.equal(said, undefined, 'never said missing');
      assert.ok(await page.$('#transcript .lines'), 'the lines');
    } else {
      assert.equal(said, true, 'said missing only once it was known');
    }
    assert.equal((await calls(page, 'fw:drawn')).length, 1);
    await page.close();
  }
});

test('without a transcript: the job, the model note and Transcribe', async () => {
  const page = await open({
    answers: { trim_info: { ...INFO, transcript: null }, get_view: view({ modelReady: false, modelMb: 142 }) },
  });
  await settles(async () =>
    assert.deepEqual(await page.$$eval('.empty p', (p) => p.map((x) => x.textContent)), [
      'No transcript yet.',
      'The first time, Vexlo downloads its speech model (142 MB). After that it works offline and nothing leaves this computer.',
    ]),
  );
  assert.equal(await page.$$eval('#captions > *', (c) => c.length), 0, 'no captions box without lines');
  const cc = () => page.$eval('#cc', (b) => [b.disabled, b.title, b.getAttribute('aria-pressed')]);
  assert.deepEqual(await cc(), [true, 'No transcript yet. Transcribe this recording to see captions.', 'false']);
  // Without a model the first transcription asks first, as the bar does.
  await page.click('.transcribe');
  await page.waitForSelector('.ask');
  assert.deepEqual(await page.$$eval('.ask h3, .ask p, .ask-switch > span', (e) => e.map((x) => x.textContent)), [
    'Transcribe this recording?',
    'Vexlo turns the speech into text right here on this computer. Nothing is uploaded.',
    'Its speech model downloads once (142 MB), then it works offline.',
    'Transcribe every recordingAfter each save, in the background',
  ]);
  const choices = () =>
    page.$$eval('.ask [role=radiogroup]', (gs) =>
      gs.map((g) => [g.getAttribute('aria-label'), g.querySelector('[aria-checked=true]')?.textContent]),
    );
  assert.deepEqual(await choices(), [
    ['Accuracy', 'Standard'],
    ['Language', 'English'],
  ]);
  await page.click('.ask [title^="Accurate"]');
  await page.click('.ask .switch');
  await settles(async () =>
    assert.deepEqual(
      (await calls(page, 'set')).map((c) => c.args),
      [
        { key: 'transcribeAccurate', value: true },
        { key: 'transcribeAuto', value: true },
      ],
    ),
  );
  await emit(page, 'view', view({ modelReady: false, modelMb: 488, settings: { transcribeAccurate: true } }));
  assert.deepEqual((await choices())[0], ['Accuracy', 'Accurate'], 'the View shows the choice back');
  assert.equal(await textOf(page, '.ask .go'), 'Download and transcribe');
  await page.click('.ask .not-now');
  assert.equal(await page.$('.ask'), null);
  assert.deepEqual(await calls(page, 'recent'), [], '"Not now" sends nothing');
  await page.click('.transcribe');
  await page.waitForSelector('.ask');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.ask'), null, 'Esc is "Not now"');
  await page.click('.transcribe');
  await page.click('.ask .go');
  await settles(async () =>
    assert.deepEqual(
      (await calls(page, 'recent')).map((c) => c.args),
      [{ action: 'transcribe', path: PATH }],
    ),
  );
  assert.equal(await page.$('.ask'), null);
  // With the model there, Transcribe asks nothing.
  await emit(page, 'view', view({ modelReady: true }));
  await page.click('.transcribe');
  await settles(async () => assert.equal((await calls(page, 'recent')).length, 2));
  assert.equal(await page.$('.ask'), null);
  // Another recording's failure is not this one's.
  await emit(page, 'view', view({ transcribing: null, transcribeError: 'Another recording failed.' }));
  assert.equal(await page.$('.empty .error'), null);
  await emit(page, 'view', view({ transcribing: { path: PATH, stage: 'download', progress: 0.256 } }));
  assert.equal(await textOf(page, '.empty p'), 'Downloading speech model 26%');
  await emit(page, 'view', view({ transcribing: null, transcribeError: 'The <speech> model could not be read.' }));
  assert.equal(await textOf(page, '.empty .error'), 'The <speech> model could not be read.');

  await answer(page, 'trim_info', `() => (${JSON.stringify({ ...INFO, transcript: [] })})`);
  await emit(page, 'transcript', PATH);
  await settles(async () => assert.equal(await textOf(page, '.empty p'), 'No speech was found in this recording.'));
  assert.deepEqual(await cc(), [true, 'No speech was found, so there are no captions.', 'false']);
  await answer(page, 'trim_info', `() => (${JSON.stringify(INFO)})`);
  await emit(page, 'transcript', PATH);
  await settles(async () => assert.deepEqual(await cc(), [false, 'Show captions', 'true'], 'lines turn it on'));
  await answer(page, 'trim_info', `() => (${JSON.stringify({ ...INFO, transcript: null })})`);
  await emit(page, 'transcript', PATH);
  await settles(async () => assert.equal((await cc())[0], true));

  // A transcript too large to open says so, with nothing to start that would write over it.
  const tooLong = 'This transcript is too long to open: it has over 20,000 lines.';
  await answer(page, 'trim_info', `() => (${JSON.stringify({ ...INFO, transcript: null, transcriptError: tooLong })})`);
  await emit(page, 'transcript', PATH);
  await settles(async () =>
    assert.deepEqual(await page.$$eval('.empty > *', (e) => e.map((x) => [x.className, x.textContent])), [
      ['error', tooLong],
    ]),
  );
  await page.close();
});

test("a recording that can't be played says so", async () => {
  const page = await open({ answers: { 'fw:file_url': '/missing.mp4', trim_info: { ...INFO, seconds: null } } });
  await page.waitForFunction(() => !document.querySelector('#message').hidden);
  assert.equal(
    await textOf(page, '#message'),
    'This recording can’t be played here. It may have been moved or deleted.',
  );
  assert.equal(await page.$eval('.save', (b) => b.disabled), true, 'no length, no saving');
  await page.close();
});

// A picture given a recording's name: the window says why there's nothing to play, and offers
// nothing that would fail on it.
test("a file that isn't a recording says why in place of the picture", async () => {
  const why = "This file can't be read as a recording: it holds a picture, not a video.";
  const page = await open({
    answers: { trim_info: { ...INFO, seconds: null, transcript: null, copyStarts: [], fileError: why } },
    ready: () => window.__stub?.calls.some((c) => c.name === 'trim_info'),
  });
  assert.equal(await page.$eval('#unreadable', (p) => (p.hidden ? '' : p.textContent)), why);
  assert.deepEqual(await page.$eval('.save', (b) => [b.disabled, b.title]), [true, why]);
  assert.deepEqual(
    await page.$$eval('#play, #tools button', (bs) => bs.map((b) => b.disabled)),
    [true, true, true, true],
    'nothing to play or mark',
  );
  assert.equal(await page.$('.transcribe'), null, 'nothing to transcribe');
  assert.equal(await page.$eval('#tools .hint', (h) => h.textContent), '', 'no word on handles that trim nothing');
  assert.deepEqual(await calls(page, 'fw:file_url'), [], 'nothing given to the player');
  assert.equal(await page.$eval('#message', (m) => m.hidden), true);

  // The window pointed at a recording again shows it.
  await answer(page, 'trim_info', `() => (${JSON.stringify(INFO)})`);
  await emit(page, 'trim-file', null);
  await settles(async () => assert.equal(await page.$eval('#unreadable', (p) => p.hidden), true));
  await page.close();
});

// A long transcript: only the rows in view are in the page, and scrolling or playing reaches
// any line, its end included.
test('a transcript of 400,000 lines keeps the page small and every line in reach', async () => {
  const page = await open();
  await answer(
    page,
    'trim_info',
    `() => ({ ...${JSON.stringify(INFO)}, transcript: Array.from({ length: 400000 },
    (_, i) => ({ start: i * 8 / 400000, end: (i + 1) * 8 / 400000, text: 'Line ' + i + ' says'.repeat(i % 9 * 4) })) })`,
  );
  await emit(page, 'trim-file', null);
  await page.waitForFunction(
    () => document.querySelector('.row[data-index="0"] .text')?.textContent.startsWith('Line 0'),
    { timeout: 60000 },
  );
  const elements = () => page.evaluate(() => document.getElementsByTagName('*').length);
  const shownRows = () =>
    page.$$eval('#transcript .row', (rows) => {
      const list = document.querySelector('#transcript .lines').getBoundingClientRect();
      return rows
        .filter((r) => {
          const b = r.getBoundingClientRect();
          return b.bottom > list.top && b.top < list.bottom;
        })
        .map((r) => [Number(r.dataset.index), r.querySelector('.text').textContent.split(' ')[1]]);
    });
  const scrollTo = async (where) => {
    await page.$eval(
      '#transcript .lines',
      (l, w) => {
        l.scrollTop = w === 'end' ? l.scrollHeight : l.scrollHeight * w;
      },
      where,
    );
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  };
  const consecutive = (rows) =>
    rows.every(([i, said], k) => said === String(i) && (k === 0 || i === rows[k - 1][0] + 1));

  assert.ok((await elements()) < 2500, `${await elements()} elements`);
  // The list shows its first lines once it has been laid out.
  let rows = await settles(async () => {
    const shown = await shownRows();
    assert.equal(shown[0]?.[0], 0, JSON.stringify(shown));
    return shown;
  });
  assert.ok(consecutive(rows), JSON.stringify(rows));

  await scrollTo(0.5);
  rows = await shownRows();
  assert.ok(consecutive(rows) && rows.length > 3, JSON.stringify(rows));
  assert.ok(Math.abs(rows[0][0] - 200000) < 20000, `the middle shows line ${rows[0][0]}`);

  // The end: once the rows drawn there have been measured, the list ends with the last line.
  await scrollTo('end');
  await scrollTo('end');
  rows = await shownRows();
  assert.ok(consecutive(rows), JSON.stringify(rows));
  assert.equal(rows.at(-1)[0], 399999);
  assert.ok((await elements()) < 2500, `${await elements()} elements after scrolling`);

  // Picking a line far down keeps the list where it was, and "Keep these" takes that line.
  await page.click(`.row[data-index="${rows.at(-2)[0]}"] .pick`);
  assert.equal((await shownRows()).at(-1)[0], 399999);
  await page.click('.picked button:last-child');
  assert.deepEqual(await handleTexts(page), [`0:0${((rows.at(-2)[0] * 8) / 400000).toFixed(1)}`, '0:08.0']);

  // So does a fix there, which sends the whole list.
  await page.click('.row[data-index="399998"] .fix');
  await page.type('.row.editing input', ' (fixed)');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('.row[data-index="399998"] .edited'));
  assert.equal((await shownRows()).at(-1)[0], 399999);
  assert.deepEqual(
    await page.evaluate(() => {
      const sent = window.__stub.calls.filter((c) => c.name === 'transcript_save').map((c) => c.args.lines);
      return [sent.length, sent[0].length, sent[0][399998].text.endsWith(' (fixed)')];
    }),
    [1, 400000, true],
  );
  await page.close();
});

test(
  'playing a long transcript brings the line under the playhead into view',
  { skip: !writer && 'no recording writer' },
  async () => {
    const page = await open();
    await answer(
      page,
      'trim_info',
      `() => ({ ...${JSON.stringify(INFO)}, transcript: Array.from({ length: 400000 },
    (_, i) => ({ start: i * 8 / 400000, end: (i + 1) * 8 / 400000, text: 'Line ' + i })) })`,
    );
    await emit(page, 'trim-file', null);
    // Loaded, at rest at the start.
    await page.waitForFunction(
      () => {
        const v = document.querySelector('#video');
        return (
          v.readyState >= 2 &&
          v.paused &&
          !v.seeking &&
          document.querySelector('.row[data-index="0"] .text')?.textContent === 'Line 0'
        );
      },
      { timeout: 60000 },
    );
    // The playhead goes 3 s in by its key, and playing starts there: the line under the playhead,
    // one 150,000 lines down, comes into view as soon as the player's time moves at all, however
    // fast the machine plays.
    await page.evaluate(() => document.activeElement?.blur());
    for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowRight');
    await settles(async () => assert.equal(await textOf(page, '.now'), '0:03.0'));
    await page.click('#play');
    await page.waitForFunction(
      () => {
        const row = document.querySelector('.row.current');
        if (!row) return false;
        const list = document.querySelector('#transcript .lines').getBoundingClientRect();
        const b = row.getBoundingClientRect();
        return Number(row.dataset.index) >= 150000 && b.top >= list.top - 1 && b.bottom <= list.bottom + 1;
      },
      { timeout: 60000 },
    );
    await page.click('#play');
    await page.close();
  },
);
