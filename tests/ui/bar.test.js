// The bar page (ui/bar/bar.html) in headless Chromium with the stub bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openHarness, programView, settles, drawn } from './harness.js';
import { opaqueBox } from './pixels.js';
import { steppedClock, advance, until } from './page-clock.js';

const idle = programView();
const shots = process.env.VEXLO_SCREENSHOT_DIR ?? fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-bar-'));
const view = (changes) => ({ ...idle, ...changes, settings: { ...idle.settings, ...(changes.settings ?? {}) } });

let harness;
before(async () => {
  harness = await openHarness({ stub: true });
});
after(() => harness?.close());

// Opens the bar at its window size. `lateView` holds the get_view answer back until the test
// releases it with window.__answerView(view); `refusedView` is a sentence that get_view is
// refused with. `stepped` stops the page's clock (page-clock.js): `true` stops its timers and
// frames, an object says which parts stop.
async function openBar({ lateView = false, refusedView = null, reducedMotion = false, stepped = false } = {}) {
  const page = await harness.page('about:blank');
  await page.setViewport({ width: 1000, height: 540 });
  if (reducedMotion) await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  await page.evaluateOnNewDocument(
    (late, refusal) => {
      // Counts the frames the page asks for: a page at rest asks for none. The test's own go to
      // the browser's, uncounted.
      window.__frames = 0;
      const raf = window.requestAnimationFrame.bind(window);
      window.__rawFrame = raf;
      window.requestAnimationFrame = (f) => {
        window.__frames += 1;
        return raf(f);
      };
      if (late || refusal) {
        const define = Object.defineProperty;
        Object.defineProperty = function (obj, prop, desc) {
          if (obj === window && prop === '__stub') {
            desc.value.answers.get_view = refusal
              ? () => {
                  throw refusal;
                }
              : () =>
                  new Promise((resolve) => {
                    window.__answerView = resolve;
                  });
          }
          return define.call(Object, obj, prop, desc);
        };
      }
    },
    lateView,
    refusedView,
  );
  if (stepped) await page.evaluateOnNewDocument(steppedClock, stepped === true ? { frames: true } : stepped);
  await page.goto(`${harness.origin}/bar/bar.html`);
  await page.waitForFunction(() => window.__stub && document.readyState === 'complete');
  return page;
}

const emit = (page, event, payload) => page.evaluate((e, p) => window.__stub.emit(e, p), event, payload);
const calls = (page, name) =>
  page.evaluate((n) => window.__stub.calls.filter((c) => c.name === n).map((c) => c.args), name);
const commands = async (page) => (await calls(page, 'command')).map((a) => a.name);
const pillText = (page) => page.$eval('.pill', (p) => p.textContent);
const click = (page, selector) => page.$eval(selector, (b) => b.click());
const refuse = (page, name, sentence) =>
  page.evaluate(
    (n, s) => {
      window.__stub.answers[n] = () => {
        throw s;
      };
    },
    name,
    sentence,
  );

test('every phase shows the pill 18 px above the bottom on a transparent window', async () => {
  const cases = [
    ['idle', view({}), 'Record Screen 1'],
    ['countdown', view({ phase: 'countdown' }), 'Recording starts'],
    ['recording', view({ phase: 'recording', elapsedMs: 65000 }), '01:05'],
    ['paused', view({ phase: 'paused', elapsedMs: 3723000 }), '1:02:03'],
    ['saving', view({ phase: 'saving' }), 'Saving…'],
    [
      'saved',
      view({
        saved: {
          name: 'Recording 1',
          path: '/v/r.mp4',
          seconds: 83.6,
          megabytes: 4.2,
          copied: false,
          transcript: false,
        },
      }),
      'Saved1:23 · 4.2 MBPlayTrimTranscribeCopy',
    ],
    ['error', view({ error: 'Nothing was recorded. A minimized window shows no picture.' }), 'Nothing was recorded.'],
  ];
  const page = await openBar();
  for (const [name, v, shown] of cases) {
    await emit(page, 'view', v);
    const text = await pillText(page); // before the clock moves on
    assert.ok(text.includes(shown), `${name}: ${text}`);
    // The opaque pixels are the pill's, and only the pill's (its shadow is fainter), once the
    // new pill has reached the screen: a busy machine can show the old one for a while.
    await settles(async () => {
      const hit = (await calls(page, 'set_hit')).at(-1).rects;
      assert.equal(hit.length, 1, name);
      const [l, t, w, h] = hit[0];
      assert.equal(h, 44, name);
      assert.equal(t + h, 540 - 18, name);
      assert.ok(Math.abs(l + w / 2 - 500) <= 1, `${name}: centred`);
      const png = await page.screenshot({ omitBackground: true, path: path.join(shots, `bar-${name}.png`) });
      const { box, corners } = await opaqueBox(page, png, 220);
      assert.deepEqual(corners, [0, 0, 0, 0, 0], `${name}: the rest of the window is see-through`);
      assert.ok(
        Math.abs(box[0] - l) <= 1 &&
          Math.abs(box[1] - t) <= 1 &&
          Math.abs(box[2] - w) <= 2 &&
          Math.abs(box[3] - h) <= 1,
        `${name}: pixels ${box} vs reported ${hit[0]}`,
      );
    });
  }
  await page.close();
});

test('the countdown sends "begin" once: by itself at 0, or at once with Start now', async () => {
  const [auto, now] = await Promise.all([openBar({ stepped: true }), openBar({ stepped: true })]);
  const countdown = view({ phase: 'countdown' });
  for (const page of [auto, now]) {
    await emit(page, 'view', countdown);
    await page.evaluate(() => {
      window.__drawFrame();
      window.__drawFrame();
    }); // the 3 is on screen
  }
  assert.match(await pillText(auto), /3Recording starts/);
  await advance(auto, 1500);
  await emit(auto, 'view', countdown); // a second countdown view does not restart the count
  await click(now, '[data-act=begin]');
  assert.deepEqual(await commands(now), ['begin']);
  assert.match(await pillText(now), /Starting…/);
  await advance(auto, 1499);
  assert.deepEqual(await commands(auto), [], 'nothing before the 3 s are up');
  await advance(auto, 1);
  assert.deepEqual(await commands(auto), ['begin']);
  assert.match(await pillText(auto), /Starting…Cancel/);
  await Promise.all([advance(auto, 2000), advance(now, 5000)]);
  assert.deepEqual(await commands(auto), ['begin']);
  assert.deepEqual(await commands(now), ['begin'], 'no second begin after Start now');
  await Promise.all([auto.close(), now.close()]);
});

test('the count runs from the first drawn frame of the 3, or from half a second on in a window that draws none', async () => {
  for (const drawnAt of [450, null]) {
    const name = drawnAt === null ? 'never drawn' : `drawn after ${drawnAt} ms`;
    const page = await openBar({ stepped: true });
    const step = (ms) => page.evaluate((m) => window.__advance(m), ms);
    await emit(page, 'view', view({ phase: 'countdown' }));
    const start = drawnAt ?? 500;
    if (drawnAt !== null) {
      await step(drawnAt);
      // The first frame puts the 3 on screen; the next one comes once it was drawn.
      await page.evaluate(() => {
        window.__drawFrame();
        window.__drawFrame();
      });
    }
    await step(start + 999 - (drawnAt ?? 0));
    assert.match(await pillText(page), /3Recording starts/, name);
    await step(1);
    assert.match(await pillText(page), /2Recording starts/, name);
    await step(1999);
    assert.deepEqual(await commands(page), [], name);
    await step(1);
    assert.deepEqual(await commands(page), ['begin'], name);
    await page.close();
  }
});

test('leaving the countdown stops the count', async () => {
  const page = await openBar({ stepped: true });
  await emit(page, 'view', view({ phase: 'countdown' }));
  await page.evaluate(() => window.__advance(1000));
  await emit(page, 'view', view({ phase: 'idle' }));
  await page.evaluate(() => window.__advance(10000)); // well past the count's end
  assert.deepEqual(await commands(page), []);
  await page.close();
});

// Only the newest state reaches the page: the views of a whole take (recording, saving, idle)
// can be missing between two countdowns, or between a countdown and its restart.
test('every countdown the program numbers anew is counted to its begin, whatever views came between', async () => {
  const page = await openBar({ stepped: true });
  const countTo = async (number) => {
    await emit(page, 'view', view({ phase: 'countdown', countdown: number }));
    await page.evaluate(() => {
      window.__drawFrame();
      window.__drawFrame();
    });
    await advance(page, 3000);
  };
  await countTo(1);
  assert.deepEqual(await commands(page), ['begin']);
  await countTo(1); // the same countdown sent again while its begin is under way
  assert.deepEqual(await commands(page), ['begin']);
  await countTo(2);
  assert.deepEqual(await commands(page), ['begin', 'begin'], "the next take, straight after the first one's countdown");
  assert.match(await pillText(page), /Starting…/);
  await page.close();
});

test('hit rectangles are the pill and the open menu, reported again once the menu has opened and filled', async () => {
  const page = await openBar();
  await page.evaluate(() => {
    window.__stub.answers.list_mics = () =>
      new Promise((resolve) => {
        window.__mics = resolve;
      });
  });
  await emit(page, 'view', view({}));
  await click(page, '[data-act=menu][data-arg=mic]');
  await until(page, () => document.getAnimations().length === 0); // past the opening animation
  const measure = () =>
    page.evaluate(() =>
      ['.pill', '.menu'].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];
      }),
    );
  const loading = await measure();
  assert.deepEqual((await calls(page, 'set_hit')).at(-1).rects, loading);
  assert.equal(loading[1][1] + loading[1][3], loading[0][1] - 10, 'the menu opens 10 px above the pill');
  // The list comes: the menu grows upwards and its new rectangle goes out.
  await page.evaluate(() => window.__mics({ mics: [{ id: 'a', name: 'Headset', volume: 0.5 }], default: 'a' }));
  await settles(async () => {
    const filled = await measure();
    assert.ok(filled[1][3] > loading[1][3] + 40, `${filled[1]} vs ${loading[1]}`);
    assert.deepEqual((await calls(page, 'set_hit')).at(-1).rects, filled);
  });

  await emit(page, 'outside-click', null);
  assert.equal(await page.$('.menu'), null);
  assert.equal((await calls(page, 'set_hit')).at(-1).rects.length, 1);
  await page.close();
});

test('texts from the program show as text, never as markup', async () => {
  const page = await openBar();
  const markup = '<img src=x onerror="window.__owned=1"><b>Report</b> — "quotes" & <script>';
  await emit(page, 'view', view({ recordLabel: '<b>x</b>', inlay: markup }));
  assert.equal(await page.$eval('[data-act=start]', (b) => b.textContent), 'Record <b>x</b>');
  assert.equal(await page.$eval('[data-act=inlayOff]', (b) => b.title), `Hide the inlay of ${markup}`);
  await emit(page, 'view', view({ error: markup }));
  assert.equal(await page.$eval('.err-text', (e) => e.textContent), markup);
  assert.equal(await page.$eval('.pill', (p) => p.querySelector('[title*="Report"]')), null, 'no tooltip repeats it');
  assert.equal(await page.$$eval('#dock img, #dock b, #dock script', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await page.close();
});

test('the window is told once that the pill is drawn, after its hit rectangles, and not before there is a pill', async () => {
  const page = await openBar({ lateView: true });
  await page.waitForFunction(() => window.__answerView);
  const names = () =>
    page.evaluate(() => window.__stub.calls.map((c) => c.name).filter((n) => n === 'set_hit' || n === 'fw:drawn'));
  assert.ok(!(await names()).includes('fw:drawn'), 'no view yet, no pill');
  await page.evaluate((v) => window.__answerView(v), view({}));
  await until(page, () => window.__stub.calls.some((c) => c.name === 'fw:drawn'));
  await emit(page, 'view', view({ phase: 'recording', elapsedMs: 1000 }));
  await until(page, () => document.querySelector('.time'));
  const got = await names();
  assert.equal(got.filter((n) => n === 'fw:drawn').length, 1);
  assert.equal(got[got.indexOf('fw:drawn') - 1], 'set_hit', 'the rectangles went out first');
  await page.close();
});

test('a late get_view answer never replaces a newer view', async () => {
  // The take's clock stands still: only the views can change the time shown.
  const page = await openBar({ lateView: true, stepped: { now: true } });
  await page.waitForFunction(() => window.__answerView);
  await emit(page, 'view', view({ phase: 'recording', elapsedMs: 1000 }));
  await page.evaluate((v) => window.__answerView(v), view({}));
  await until(page, () => window.__stub.pending === 0); // the answer is in the page's hands
  await drawn(page);
  assert.match(await pillText(page), /00:0[12]/);
  await page.close();
});

test('the clock moves the time text in place, and only while recording', async () => {
  const page = await openBar({ stepped: { now: true } });
  await emit(page, 'view', view({ phase: 'recording', elapsedMs: 59400 }));
  await page.evaluate(() => {
    window.__time = document.querySelector('.time');
  });
  // The hit rectangles of the new pill go out from a resize observer, in the next frame.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const hits = (await calls(page, 'set_hit')).length;
  assert.equal(await page.evaluate(() => window.__time.textContent), '00:59');
  await advance(page, 900);
  assert.deepEqual(await page.evaluate(() => [window.__time.isConnected, window.__time.textContent]), [true, '01:00']);
  assert.equal((await calls(page, 'set_hit')).length, hits, 'the pill was not rebuilt');
  await emit(page, 'view', view({ phase: 'paused', elapsedMs: 59400 }));
  await advance(page, 900);
  assert.equal(await page.$eval('.time', (t) => t.textContent), '00:59');
  await page.close();
});

// What the page changes in its document over `ms` of its stepped clock: the mutations, the
// frames it asked for and the animations running at the end.
async function changesOver(page, ms) {
  return page.evaluate(async (span) => {
    const seen = [];
    const note = (list) => {
      for (const m of list) seen.push(m.type === 'attributes' ? `class ${m.target.className}` : 'text');
    };
    const watch = new MutationObserver(note);
    watch.observe(document.getElementById('dock'), {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
    const frames = window.__frames;
    // In steps finer than the clock's, so that each change is read as it was made.
    for (let t = 0; t < span; t += 50) {
      window.__advance(Math.min(50, span - t));
      note(watch.takeRecords());
    }
    watch.disconnect();
    return { seen, frames: window.__frames - frames, animations: document.getAnimations().length };
  }, ms);
}

// Waits until a view's own frames (the resize observer's hit rectangles) are done: two frames
// drawn in which the page asked for none, with nothing animating (a page that never rests fails
// after a minute).
async function settled(page) {
  await until(page, async () => {
    const frames = window.__frames;
    await new Promise((done) => window.__rawFrame(() => window.__rawFrame(done)));
    return window.__frames === frames && document.getAnimations().length === 0;
  });
}

// During a take the pill dims 3 s after a view and stays so: it is watched from then on, as most
// of a take is.
const dimmed = async (page) => {
  await advance(page, 3000);
  await until(
    page,
    () => document.getElementById('dock').classList.contains('faded') && document.getAnimations().length === 0,
  );
};

test('at rest the page changes nothing; recording, only the time and the dot, once a second', async () => {
  const page = await openBar({ stepped: { now: true } });
  for (const [name, v] of [
    ['idle', view({})],
    ['paused', view({ phase: 'paused', elapsedMs: 5000 })],
  ]) {
    await emit(page, 'view', v);
    if (name === 'paused') await dimmed(page);
    await settled(page);
    assert.deepEqual(await changesOver(page, 1500), { seen: [], frames: 0, animations: 0 }, name);
  }
  await emit(page, 'view', view({ phase: 'recording', elapsedMs: 5000 }));
  await dimmed(page);
  await settled(page);
  const { seen, frames, animations } = await changesOver(page, 3000);
  assert.deepEqual([frames, animations], [0, 0], 'nothing runs in every frame');
  // Each second the time moves and the dot pulses: 3 seconds, 2 changes each.
  assert.equal(seen.length, 6, seen.join(', '));
  assert.ok(seen.includes('class rec-dot dim') && seen.includes('class rec-dot'), `the dot pulses: ${seen.join(', ')}`);
  await page.close();
});

test('the same view published again leaves the 12 s of the saved recording running', async () => {
  const saved = { name: 'R', path: '/v/r.mp4', seconds: 5, megabytes: 1, copied: false, transcript: false };
  const page = await openBar({ stepped: { now: true } });
  await emit(page, 'view', view({ saved }));
  // Every 2 s, as a program that publishes the same state now and then.
  for (let i = 0; i < 5; i++) {
    await advance(page, 2000);
    await emit(page, 'view', view({ saved }));
  }
  await advance(page, 1999);
  assert.deepEqual(await commands(page), []);
  await advance(page, 1);
  assert.deepEqual(await commands(page), ['dismiss']);
  await page.close();
});

test('a double click on Record starts the countdown and presses nothing that moved under the pointer', async () => {
  // On the page's own clock the double click comes at once, however long the machine takes.
  const page = await openBar({ stepped: { now: true } });
  // The program answers "start" with the countdown, as soon as it can.
  await page.evaluate(
    (v) => {
      window.__stub.answers.command = ({ name }) => {
        if (name === 'start') setTimeout(() => window.__stub.emit('view', v), 10);
      };
    },
    view({ phase: 'countdown' }),
  );
  await emit(page, 'view', view({}));
  const [x, y] = await page.$eval('[data-act=start]', (b) => {
    const r = b.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.mouse.move(x - 20, y);
  await page.mouse.move(x, y);
  await page.mouse.click(x, y, { delay: 30 });
  await until(page, () => window.__stub.calls.some((c) => c.name === 'command'));
  await advance(page, 10);
  await until(page, () => /Recording starts/.test(document.querySelector('.pill').textContent));
  await page.mouse.click(x, y, { delay: 30, count: 2 });
  await drawn(page);
  const sent = () =>
    page.evaluate(() =>
      window.__stub.calls
        .map((c) => (c.name === 'command' ? c.args.name : c.name))
        .filter((n) => n !== 'set_hit' && n !== 'get_view' && n !== 'fw:drawn'),
    );
  assert.deepEqual(await sent(), ['start']);
  assert.match(await pillText(page), /Recording starts/);
  const right = await page.$eval('.pill', (p) => p.getBoundingClientRect().right);
  assert.ok(right > x, 'the pill keeps its width under the resting pointer');
  // Once the pointer has gone the pill takes its own size, and its controls take presses again.
  await page.mouse.move(x, 20);
  await settles(async () =>
    assert.ok((await page.$eval('.pill', (p) => p.getBoundingClientRect().right)) < right, 'the pill shrinks'),
  );
  const cancel = await page.$eval('[data-act=cancel]', (b) => {
    const r = b.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.mouse.click(...cancel);
  assert.deepEqual(await sent(), ['start', 'cancel']);
  await page.close();
});

test('a choice in a menu just opened counts at once', async () => {
  // On the page's own clock every press below comes within a double click's time of the opening.
  const page = await openBar({ stepped: { now: true } });
  await emit(page, 'view', view({}));
  const centre = (selector) =>
    page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];
    });
  const sets = () => page.evaluate(() => window.__stub.calls.filter((c) => c.name === 'set').map((c) => c.args));
  const camera = await centre('[data-act=menu][data-arg=camera]');
  await page.mouse.move(camera[0] - 5, camera[1]);
  await page.mouse.move(...camera);
  await page.mouse.click(...camera);
  await page.waitForSelector('.menu [data-key=shape][data-arg=rounded]');
  await drawn(page);
  // A press after moving to a choice is meant for it (one where the pointer rested is not: see
  // the double click on Record).
  const rounded = await centre('[data-key=shape][data-arg=rounded]');
  await page.mouse.move(...rounded);
  await page.mouse.click(...rounded);
  assert.deepEqual(await sets(), [{ key: 'shape', value: 'rounded' }]);
  await page.close();
});

test("a press on the countdown's Cancel or Start now that spans the next number still counts", async () => {
  for (const act of ['cancel', 'begin']) {
    const page = await openBar({ stepped: true });
    await emit(page, 'view', view({ phase: 'countdown' }));
    await page.evaluate(() => {
      window.__drawFrame();
      window.__drawFrame();
    }); // the 3 is on screen and counting
    const [x, y] = await page.$eval(`[data-act=${act}]`, (b) => {
      const r = b.getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];
    });
    await page.mouse.move(x, y);
    await page.mouse.down();
    await advance(page, 1000); // the 2 comes while the button is held
    assert.match(await pillText(page), /2Recording starts/);
    await page.mouse.up();
    assert.deepEqual(await commands(page), [act], act);
    await page.close();
  }
});

test('the saved recording is dismissed 12 s after the last view, but not while a menu is open or it is transcribed', async () => {
  const saved = { name: 'R', path: '/v/r.mp4', seconds: 5, megabytes: 1, copied: false, transcript: false };
  const stepped = { now: true };
  const [plain, withMenu, transcribing] = await Promise.all([
    openBar({ stepped }),
    openBar({ stepped }),
    openBar({ stepped }),
  ]);
  // Without a speech model, "Transcribe" asks first, in a menu.
  await emit(plain, 'view', view({ saved }));
  await emit(withMenu, 'view', view({ saved }));
  await click(withMenu, '[data-act=transcribe]');
  assert.ok(await withMenu.$('.menu'));
  await emit(
    transcribing,
    'view',
    view({ saved, transcribing: { path: '/v/r.mp4', stage: 'transcribe', progress: 0.4 } }),
  );
  assert.match(await pillText(transcribing), /40%/);
  // 12 s to the millisecond after the last view, on each page's own clock.
  const dismissedAt12s = async (page, name) => {
    await advance(page, 11999);
    assert.deepEqual(await commands(page), [], name);
    await advance(page, 1);
    assert.deepEqual(await commands(page), ['dismiss'], name);
  };
  await dismissedAt12s(plain, 'plain');
  await Promise.all([advance(withMenu, 18000), advance(transcribing, 18000)]);
  assert.deepEqual(await commands(withMenu), []);
  assert.deepEqual(await commands(transcribing), []);
  await emit(withMenu, 'outside-click', null); // the menu closes: the 12 s start again
  await emit(transcribing, 'view', view({ saved })); // its transcription ended
  await dismissedAt12s(withMenu, 'the menu closed');
  await dismissedAt12s(transcribing, 'transcribed');
  await Promise.all([plain.close(), withMenu.close(), transcribing.close()]);
});

test('the saved recording waits for a pointer brought onto it to leave, not for one left there by Stop', async () => {
  const saved = { name: 'R', path: '/v/r.mp4', seconds: 5, megabytes: 1, copied: false, transcript: false };
  const page = await openBar({ stepped: true });
  await emit(page, 'view', view({ saved }));
  const play = await page.$eval('[data-act=openSaved]', (b) => {
    const r = b.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.mouse.move(...play);
  await page.evaluate(() => window.__advance(30000));
  assert.deepEqual(await commands(page), [], 'kept while the pointer rests on it');
  await page.mouse.move(5, 530);
  assert.deepEqual(await commands(page), ['dismiss'], 'gone once the pointer left');
  await page.close();

  // The pointer that clicked Stop and rests there since doesn't keep it.
  const stopped = await openBar({ stepped: true });
  await emit(stopped, 'view', view({ phase: 'recording' }));
  const stop = await stopped.$eval('[data-act=stop]', (b) => {
    const r = b.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await stopped.mouse.move(...stop);
  await emit(stopped, 'view', view({ saved }));
  await stopped.evaluate(() => window.__advance(12000));
  assert.deepEqual(await commands(stopped), ['dismiss'], 'gone after 12 s under a resting pointer');
  await stopped.close();
});

test('a failed transcription says why on the pill, beside "Try again", only for its own recording', async () => {
  const saved = (path) => ({ name: 'R', path, seconds: 5, megabytes: 1, copied: false, transcript: false });
  const reason = 'Couldn’t download the speech model: no network connection.';
  const page = await openBar();
  const shown = () =>
    page.$eval('.pill', (p) => [
      p.querySelector('[data-act^=transcribe]').textContent,
      [...p.querySelectorAll('.note .err-text')].map((e) => e.textContent),
      [...p.querySelectorAll('.note .err-text')].every((e) => e.scrollWidth <= e.clientWidth),
    ]);
  await emit(
    page,
    'view',
    view({ saved: saved('/v/a.mp4'), transcribing: { path: '/v/a.mp4', stage: 'download', progress: 0 } }),
  );
  await emit(page, 'view', view({ saved: saved('/v/a.mp4'), transcribeError: reason }));
  assert.deepEqual(await shown(), ['Try again', [reason], true]);
  await page.screenshot({ omitBackground: true, path: path.join(shots, 'bar-transcribe-failed.png') });
  const take = 'Recording stopped: No space left on device.';
  await emit(page, 'view', view({ saved: saved('/v/a.mp4'), transcribeError: reason, error: take }));
  assert.deepEqual(await shown(), ['Try again', [take, reason], true], 'both sentences, each whole');
  await emit(page, 'view', view({ saved: saved('/v/b.mp4'), transcribeError: reason }));
  assert.deepEqual(await shown(), ['Transcribe', [], true], 'a later recording starts clean');
  await page.close();
});

test('with no tray on screen, hiding the bar first says how to bring it back', async () => {
  const page = await openBar();
  await emit(page, 'view', view({ trayShown: false }));
  assert.match(await page.$eval('.pill [data-arg=hide]', (b) => b.title), /Ctrl\+Alt\+H shows Vexlo again/);
  await click(page, '.pill [data-arg=hide]');
  assert.match(await pillText(page), /Press Ctrl\+Alt\+H to show Vexlo again\./);
  await emit(page, 'view', view({ trayShown: false })); // a view that changes nothing keeps the note
  await click(page, '[data-act=no]');
  assert.deepEqual(await commands(page), [], 'Cancel keeps the bar');
  await click(page, '.pill [data-arg=hide]');
  await click(page, '[data-act=yes]');
  assert.deepEqual(await commands(page), ['hide']);
  // With a tray the bar hides at once.
  await emit(page, 'view', view({ trayShown: true }));
  await click(page, '.pill [data-act=hide]');
  assert.deepEqual(await commands(page), ['hide', 'hide']);
  await page.close();
});

test("the pill takes its own width again once a snip's countdown ends under the pointer", async () => {
  const page = await openBar();
  await emit(page, 'view', view({}));
  const width = () => page.$eval('.stack', (s) => Math.round(s.getBoundingClientRect().width));
  const idle = await width();
  const pill = await page.$eval('.pill', (p) => {
    const r = p.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.mouse.move(...pill);
  await emit(page, 'view', view({ snipCountdown: 3 }));
  await emit(page, 'view', view({ snipCountdown: 2 }));
  await emit(page, 'view', view({}));
  assert.equal(await page.$eval('.stack', (s) => s.style.minWidth), '');
  assert.equal(await width(), idle);
  await page.close();
});

test('start over and discard ask first; "ask" acts only during a recording', async () => {
  const page = await openBar();
  await emit(page, 'view', view({}));
  await emit(page, 'ask', 'restart');
  assert.match(await pillText(page), /Record Screen 1/, 'ignored while idle');
  await emit(page, 'view', view({ phase: 'recording' }));
  await click(page, '[data-act=ask][data-arg=discard]');
  assert.match(await pillText(page), /Discard this take\?KeepDiscard/);
  await click(page, '[data-act=no]');
  await emit(page, 'ask', 'restart');
  assert.match(await pillText(page), /Start over\? This take is deleted\./);
  await click(page, '[data-act=yes]');
  assert.deepEqual(await commands(page), ['restart']);
  await page.close();
});

test('buttons send their actions and settings; an unknown action is never sent', async () => {
  const page = await openBar();
  await emit(page, 'view', view({ settings: { snipDelay: 10, mic: true } }));
  await click(page, '[data-act=start]');
  await click(page, '[data-act=toggle][data-arg=mic]');
  await click(page, '[data-act=job][data-arg=snip]');
  await emit(page, 'view', view({ settings: { barMode: 'snip', snipDelay: 10 } }));
  await click(page, '[data-act=snipDelay]');
  await page.evaluate(() => {
    const b = document.createElement('button');
    b.dataset.act = 'uninstall';
    b.id = 'odd';
    document.querySelector('.pill').append(b);
  });
  await click(page, '#odd');
  assert.deepEqual(await calls(page, 'command'), [{ name: 'start' }]);
  assert.deepEqual(await calls(page, 'set'), [
    { key: 'mic', value: false },
    { key: 'barMode', value: 'snip' },
    { key: 'snipDelay', value: 0 },
  ]);
  await page.close();
});

test('a press on an empty spot of the pill drags the window and then sends "barMoved"', async () => {
  const page = await openBar();
  await emit(page, 'view', view({}));
  const grip = await page.$eval('.grip', (g) => {
    const r = g.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.mouse.move(...grip);
  await page.mouse.down();
  await page.mouse.up();
  const button = await page.$eval('[data-act=start]', (g) => {
    const r = g.getBoundingClientRect();
    return [r.x + 5, r.y + 5];
  });
  await page.mouse.move(...button);
  await page.mouse.down();
  await page.mouse.up();
  await settles(async () =>
    assert.deepEqual(
      await page.evaluate(() =>
        window.__stub.calls
          .map((c) => (c.name === 'command' ? c.args.name : c.name))
          .filter((n) => n !== 'set_hit' && n !== 'get_view' && n !== 'fw:drawn'),
      ),
      ['fw:start_dragging', 'barMoved', 'start'],
    ),
  );
  await page.close();
});

test('pure formats of the pill', async () => {
  const page = await openBar();
  const got = await page.evaluate(async () => {
    const b = await import('/bar/bar.js');
    return {
      elapsed: [59000, 3723000, 600000, -5, NaN].map(b.formatElapsed),
      length: [83.6, 5, 3600].map(b.formatLength),
      // The same cases as the program's log (tests/app/bar_test.cpp): one rounding, to tenths.
      size: [4.25, 4.6, 9.94, 9.96, 37.4, 250, 0.04, -1, NaN, Infinity].map(b.formatSize),
      clip: [30, 60, 120, 300].map(b.formatClipLength),
      label: ['Screen 1', 'A'.repeat(18), 'B'.repeat(19)].map(b.recordLabel),
      delay: [0, 3, 5, 10, 7].map(b.nextDelay),
    };
  });
  assert.deepEqual(got, {
    elapsed: ['00:59', '1:02:03', '10:00', '00:00', '00:00'],
    length: ['1:23', '0:05', '60:00'],
    size: ['4.3 MB', '4.6 MB', '9.9 MB', '10 MB', '37 MB', '250 MB', '0.0 MB', '0.0 MB', '0.0 MB', '0.0 MB'],
    clip: ['30 s', '1 min', '2 min', '5 min'],
    label: ['Screen 1', 'A'.repeat(18), 'B'.repeat(17) + '…'],
    delay: [3, 5, 10, 0, 0],
  });
  await page.close();
});

test('the Clips job says how the ring is: off, starting, on, refused or stopped', async () => {
  const page = await openBar();
  const refused = 'Clips need a graphics-card video encoder, and none works on this computer.';
  const cases = [
    ['off', {}, 'Clips: keep the last few minutes, ready to save', 'Off', null, false],
    [
      'starting',
      { settings: { clips: true } },
      'Clips: keep the last few minutes, ready to save',
      'Starting…',
      null,
      true,
    ],
    [
      'on',
      { settings: { clips: true }, clipsOn: true },
      'Clips on · Ctrl+Alt+C saves the last 2 min',
      'On',
      'dot red',
      true,
    ],
    // A ring that never started shows the reason alone, not as a stop; its switch is not lit.
    ['refused', { settings: { clips: true }, clipsError: refused }, refused, 'Stopped', 'dot amber', false],
    [
      'failed twice',
      { settings: { clips: true }, clipsError: 'Clips stopped: the disk is full' },
      'Clips stopped: the disk is full',
      'Stopped',
      'dot amber',
      false,
    ],
  ];
  // Why clips don't run is written under the controls, on the screen, not only in a tooltip,
  // in the Clips job and in the others alike.
  const shownNote = () =>
    page.evaluate(() => {
      const note = document.querySelector('.pill .note');
      return note && note.getBoundingClientRect().height > 0 ? note.textContent : null;
    });
  for (const [name, changes, title, state, dot, lit] of cases) {
    await emit(page, 'view', view({ ...changes, settings: { barMode: 'clips', ...changes.settings } }));
    const got = await page.evaluate(() => {
      const job = document.querySelector('[data-act=job][data-arg=clips]');
      return {
        title: job.title,
        state: document.querySelector('[role=switch]').textContent,
        dot: job.querySelector('.dot')?.className ?? null,
        lit: document.querySelector('[role=switch]').getAttribute('aria-checked') === 'true',
        green: getComputedStyle(document.querySelector('[role=switch] .knob')).backgroundColor === 'rgb(52, 199, 89)',
      };
    });
    assert.deepEqual(got, { title, state, dot, lit, green: lit }, name);
    assert.equal(await shownNote(), changes.clipsError ?? null, name);
    await emit(page, 'view', view({ ...changes, settings: { barMode: 'record', ...changes.settings } }));
    assert.equal(await shownNote(), changes.clipsError ?? null, `${name}, recording job`);
  }
  await page.close();
});

test('with reduced motion nothing pulses, spins or fades', async () => {
  const page = await openBar({ reducedMotion: true });
  await emit(page, 'view', view({ phase: 'recording' }));
  const styles = await page.evaluate(() => [
    getComputedStyle(document.querySelector('.rec-dot')).animationName,
    getComputedStyle(document.getElementById('dock')).transitionDuration,
  ]);
  assert.deepEqual(styles, ['none', '0s']);
  await page.close();
});

test('a refused command shows its sentence in the pill until OK, which sends nothing', async () => {
  const sentence = 'That recording isn’t there any more: “Recording 3.mp4” was moved.';
  const saved = { name: 'R', path: '/v/r.mp4', seconds: 5, megabytes: 1, copied: false, transcript: true };
  const pressGrip = async (page) => {
    const [x, y] = await page.$eval('.grip', (g) => {
      const r = g.getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];
    });
    await page.mouse.click(x, y);
  };
  const cases = [
    // what, its view, the call refused, the user's press, the pill after OK
    ['an action', view({}), 'command', (page) => click(page, '[data-act=start]'), /Record Screen 1/],
    ['a setting', view({}), 'set', (page) => click(page, '[data-act=toggle][data-arg=camera]'), /Record Screen 1/],
    ['a drag', view({}), 'fw:start_dragging', pressGrip, /Record Screen 1/],
    [
      'copying the transcript',
      view({ saved }),
      'command',
      (page) => click(page, '[data-act=copySavedText]'),
      /Copy text/,
    ],
    [
      'during a recording',
      view({ phase: 'recording' }),
      'command',
      (page) => click(page, '[data-act=pause]'),
      /00:0\d/,
    ],
  ];
  for (const [name, v, refused, press, after] of cases) {
    const page = await openBar();
    await emit(page, 'view', v);
    await refuse(page, refused, sentence);
    await press(page);
    await until(page, () => document.querySelector('.err-text'));
    assert.equal(await page.$eval('.err-text', (e) => e.textContent), sentence, name);
    assert.deepEqual(
      (await calls(page, 'set_hit')).at(-1).rects,
      await page.$eval('.pill', (p) => {
        const r = p.getBoundingClientRect();
        return [[r.left, r.top, r.width, r.height]];
      }),
      `${name}: the pill with its OK takes the clicks`,
    );
    if (name === 'an action')
      await page.screenshot({ omitBackground: true, path: path.join(shots, 'bar-refused.png') });
    const before = await commands(page);
    await click(page, '[data-act=seen]');
    assert.match(await pillText(page), after, name);
    assert.deepEqual(await commands(page), before, `${name}: OK sends nothing`);
    await page.close();
  }
});

test('a refused get_view shows its sentence before any view', async () => {
  const page = await openBar({ refusedView: 'Command get_view not found.' });
  await page.waitForSelector('.err-text');
  assert.equal(await pillText(page), 'VEXLOCommand get_view not found.OK');
  await click(page, '[data-act=seen]');
  assert.equal(await page.$('.pill'), null);
  assert.deepEqual((await calls(page, 'set_hit')).at(-1).rects, [], 'an empty window lets every click through');
  await emit(page, 'view', view({}));
  assert.match(await pillText(page), /Record Screen 1/);
  await page.close();
});

test('a warning during a recording shows in the pill until OK, which sends dismiss', async () => {
  const sentence = 'The microphone stopped, so the rest of this recording has no voice: the sound device went away.';
  for (const phase of ['recording', 'paused']) {
    const page = await openBar();
    await emit(page, 'view', view({ phase, error: sentence }));
    assert.equal(await page.$eval('.err-text', (e) => e.textContent), sentence, phase);
    await click(page, '[data-act=dismiss]');
    assert.deepEqual(await commands(page), ['dismiss'], phase);
    await emit(page, 'view', view({ phase, error: null }));
    assert.equal(await page.$('.err-text'), null, `${phase}: the live controls are back`);
    assert.notEqual(await page.$('[data-act=stop]'), null, phase);
    await page.close();
  }
});

test('a take cut short keeps the saved pill and its actions, with the whole sentence under them', async () => {
  const saved = { name: 'R', path: '/v/r.mp4', seconds: 73, megabytes: 41, copied: false, transcript: false };
  const sentence =
    "Recording stopped: couldn't write the video: No space left on device. Free some space on the disk to record again.";
  const box = (page, selector) =>
    page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
    });
  const whole = (page) =>
    page.$eval('.err-text', (e) => e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight);

  const plain = await openBar();
  await emit(plain, 'view', view({ saved }));
  const plainPill = await box(plain, '.pill');
  await plain.close();

  const page = await openBar({ stepped: { now: true } });
  await emit(page, 'view', view({ saved, error: sentence }));
  for (const act of ['openSaved', 'trimSaved', 'transcribe', 'copySaved', 'showSaved', 'dismiss']) {
    assert.ok(await page.$(`[data-act=${act}]`), act);
  }
  assert.equal(await page.$eval('.err-text', (e) => e.textContent), sentence);
  assert.ok(await whole(page), 'nothing of the sentence is cut');
  const [pill, text, play] = [
    await box(page, '.pill'),
    await box(page, '.err-text'),
    await box(page, '[data-act=openSaved]'),
  ];
  assert.ok(
    Math.abs(pill.width - plainPill.width) <= 5,
    `the sentence adds no width beyond a gap (${pill.width} vs ${plainPill.width})`,
  );
  assert.ok(
    text.top >= play.bottom && text.bottom <= pill.bottom && text.left >= pill.left && text.right <= pill.right,
    'the sentence sits inside the pill, under the actions',
  );
  assert.deepEqual(
    (await calls(page, 'set_hit')).at(-1).rects,
    [[pill.left, pill.top, pill.width, pill.height]],
    'the taller pill takes the clicks',
  );
  await page.screenshot({ omitBackground: true, path: path.join(shots, 'bar-saved-error.png') });
  await advance(page, 18000);
  assert.deepEqual(await commands(page), [], 'a sentence stays until the pill is closed');
  await click(page, '[data-act=dismiss]');
  assert.deepEqual(await commands(page), ['dismiss']);
  await page.close();

  // Alone, the sentence wraps in the pill instead of being cut.
  const alone = await openBar();
  await emit(alone, 'view', view({ error: sentence }));
  assert.ok(await whole(alone), 'nothing of the sentence is cut');
  const [lone, loneText] = [await box(alone, '.pill'), await box(alone, '.err-text')];
  assert.ok(
    loneText.height > 20 && loneText.bottom <= lone.bottom && loneText.top >= lone.top,
    'on two lines, inside the pill',
  );
  await alone.screenshot({ omitBackground: true, path: path.join(shots, 'bar-error-long.png') });
  await alone.close();
});

test('while a program starts for the recording or its folder the button says so, and a refusal shows', async () => {
  const saved = { name: 'R', path: '/v/r.mp4', seconds: 5, megabytes: 1, copied: false, transcript: true };
  const page = await openBar();
  // Each opening action waits until the test answers it, with null or a refusal.
  await page.evaluate(() => {
    window.__stub.answers.command = ({ name }) =>
      ['openSaved', 'showSaved', 'openFolder'].includes(name)
        ? new Promise((resolve, reject) => {
            window.__answer = (refusal) => (refusal ? reject(refusal) : resolve(null));
          })
        : null;
  });
  const shown = (selector) => page.$eval(selector, (b) => [b.textContent, b.title]);
  await emit(page, 'view', view({ saved }));
  await click(page, '[data-act=openSaved]');
  assert.deepEqual(await shown('[data-act=openSaved]'), ['Opening…', '']);
  await click(page, '[data-act=openSaved]');
  await click(page, '[data-act=showSaved]');
  assert.deepEqual(await commands(page), ['openSaved'], 'one start at a time');
  await page.evaluate(() => window.__answer());
  await until(page, () => document.querySelector('[data-act=openSaved]')?.textContent === 'Play');

  await click(page, '[data-act=showSaved]');
  assert.deepEqual(await shown('[data-act=showSaved]'), ['', 'Opening the folder…']);
  await page.evaluate(() => window.__answer('No program is set to open folders.'));
  await until(page, () => document.querySelector('.err-text'));
  assert.equal(await pillText(page), 'VEXLONo program is set to open folders.OK');
  await click(page, '[data-act=seen]');
  assert.deepEqual(await shown('[data-act=showSaved]'), ['', 'Show in folder']);

  await emit(page, 'view', view({}));
  await click(page, '[data-act=menu][data-arg=more]');
  await click(page, '.menu [data-act=openFolder]');
  assert.equal(await page.$eval('.menu [data-act=openFolder]', (b) => b.textContent), 'Opening…');
  await page.evaluate(() => window.__answer());
  await until(
    page,
    () => document.querySelector('.menu [data-act=openFolder]')?.textContent === 'Open recordings folder',
  );
  assert.deepEqual(await commands(page), ['openSaved', 'showSaved', 'openFolder']);
  await page.close();
});
