// The review window in the real program on the test display (scripts/test), used as a person
// would: a recording of another program's orange window (moved about as it records) made with
// Ctrl+Alt+R, "Trim" on the saved pill opens the window on it, titled with its name, at least its
// smallest size; the video shows the recorded picture, and Play after a good look moves the
// playhead and the picture with the sound server's speakers idle; the start handle dragged to the
// middle settles where a copy can begin, and "Save trimmed copy" gives a copy as long as it
// says; captions turned on give a captioned copy of the kept part. The track, its handles and
// the save button are found on the screen by their red, the saved row by its green (the track
// stays put when it shows); the captions switch by where Chromium puts it beside the track.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openHarness, programView } from './harness.js';
import {
  drawn,
  ended,
  geometry,
  programEnv,
  idleSpeakers,
  programLog,
  recordedSeconds,
  run,
  sleep,
  takeFile,
  takesPointer,
  until,
} from './display.js';

const program = process.env.VEXLO_PROGRAM;

const SRT = '1\n00:00:00,300 --> 00:00:01,500\nA line to read\n\n2\n00:00:01,600 --> 00:00:02,400\nAnd another\n';
const LINES = [
  { start: 0.3, end: 1.5, text: 'A line to read' },
  { start: 1.6, end: 2.4, text: 'And another' },
];

// The centre of the saved pill's "Transcript" (the Trim of a recording with captions) and the
// box of its check mark in the bar, and the captions switch of the review page
// at `size` against the track's top right corner, in window pixels.
async function chromiumLayout(size) {
  const idle = programView();
  const harness = await openHarness({ stub: true });
  const centre = (page, selector) =>
    page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
    });
  try {
    const bar = await harness.page('about:blank');
    await bar.setViewport({ width: 1000, height: 540 });
    await bar.goto(`${harness.origin}/bar/bar.html`);
    await bar.waitForFunction(() => window.__stub && document.readyState === 'complete');
    await bar.evaluate((v) => window.__stub.emit('view', v), idle);
    await drawn(bar);
    const layout = { source: await centre(bar, '[data-act=menu][data-arg=source]') };
    // The recording has its captions beside it from before it is saved (see the test).
    const saved = { name: 'R', path: '/v/r.mp4', seconds: 3, megabytes: 1, copied: false, transcript: true };
    await bar.evaluate((v) => window.__stub.emit('view', v), { ...idle, saved });
    await bar.waitForSelector('[data-act=trimSaved]');
    await drawn(bar);
    layout.trim = await centre(bar, '[data-act=trimSaved]');
    layout.savedMark = await bar.$eval('.ok-mark', (e) => {
      const r = e.getBoundingClientRect();
      return [r.x, r.y, r.width, r.height].map(Math.round);
    });

    if (size) {
      const review = await harness.page('about:blank');
      await review.setViewport(size);
      await review.evaluateOnNewDocument(
        (a) => {
          const define = Object.defineProperty;
          Object.defineProperty = function (obj, prop, desc) {
            if (obj === window && prop === '__stub') Object.assign(desc.value.answers, a);
            return define.call(Object, obj, prop, desc);
          };
        },
        {
          get_view: idle,
          trim_info: { path: '/v/r.mp4', name: 'R', seconds: 3, transcript: LINES },
          'fw:file_url': '',
        },
      );
      await review.goto(`${harness.origin}/trim/trim.html`);
      await review.waitForSelector('.switch');
      const track = await review.$eval('#track', (t) => {
        const r = t.getBoundingClientRect();
        return [r.right, r.top];
      });
      const sw = await centre(review, '.switch');
      layout.switchFromTrack = [sw[0] - track[0], sw[1] - track[1]];
    }
    return layout;
  } finally {
    await harness.close();
  }
}

const click = (x, y) => run('xdotool', 'mousemove', String(x), String(y), 'click', '1');
const mp4s = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.mp4')) : []);
const seconds = (file) =>
  Number(run('ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file).trim());
// A copy's name is taken before it is written: its length once the file is whole.
const finished = (what, file, ms) =>
  until(
    what,
    () => {
      try {
        return seconds(file) || null;
      } catch {
        return null;
      }
    },
    ms,
  );

// The screen's pixels in a rectangle: at(x, y) gives [r, g, b] in screen coordinates.
function grab({ x, y, width, height }) {
  const bytes = execFileSync(
    'import',
    ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '-depth', '8', 'rgb:-'],
    { maxBuffer: 64 << 20 },
  );
  return {
    at: (px, py) => [...bytes.subarray(((py - y) * width + (px - x)) * 3, ((py - y) * width + (px - x)) * 3 + 3)],
  };
}
const isRed = ([r, g, b]) => r > 200 && g < 100 && b < 100;
const isOrange = ([r, g, b]) => r > 200 && g > 120 && g < 200 && b < 70;
const isWhite = ([r, g, b]) => r > 200 && g > 200 && b > 200;
const isGreen = ([r, g, b]) => r < 110 && g > 160 && b < 130;

// The runs of pixels in row `y` from `x0` to `x1` that pass `test`, as [first, last] pairs.
function runs(shot, y, x0, x1, test) {
  const found = [];
  for (let x = x0; x < x1; ++x) {
    if (!test(shot.at(x, y))) continue;
    if (found.length && found.at(-1)[1] === x - 1) found.at(-1)[1] = x;
    else found.push([x, x]);
  }
  return found;
}

// The kept range's red outline: the topmost row of the window with a red run wider than 300 px.
function findTrack(win) {
  const shot = grab(win);
  for (let y = win.y + 40; y < win.y + win.height; ++y) {
    const wide = runs(shot, y, win.x, win.x + win.width, isRed).find(([a, b]) => b - a > 300);
    if (wide) return { top: y, left: wide[0], right: wide[1] };
  }
  return null;
}

// The playhead: the white line just above the track, where only it reaches.
function playheadX(win, track) {
  const shot = grab({ x: track.left - 10, y: track.top - 4, width: track.right - track.left + 20, height: 1 });
  const white = runs(shot, track.top - 4, track.left - 10, track.right + 10, isWhite);
  return white.length ? (white[0][0] + white[0][1]) / 2 : null;
}

// The save button: the red block below the track at its right end.
function findSave(win, track) {
  const x = track.right - 20;
  const shot = grab({ x, y: track.top + 40, width: 1, height: win.y + win.height - track.top - 40 });
  for (let y = track.top + 40; y < win.y + win.height; ++y) if (isRed(shot.at(x, y))) return [x, y + 8];
  return null;
}

async function drag([x, y], [toX, toY]) {
  run('xdotool', 'mousemove', String(x), String(y), 'mousedown', '1');
  for (let i = 1; i <= 5; ++i) {
    run(
      'xdotool',
      'mousemove',
      String(Math.round(x + ((toX - x) * i) / 5)),
      String(Math.round(y + ((toY - y) * i) / 5)),
    );
    await sleep(50); // a hand's pace
  }
  run('xdotool', 'mouseup', '1');
}

test(
  'the review window from the saved pill',
  { skip: !program && 'run by ctest on the test display', timeout: 600000 },
  async () => {
    const first = await chromiumLayout(null);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-review-'));
    const shots = process.env.VEXLO_SCREENSHOT_DIR ?? dir;
    const out = path.join(dir, 'out');
    // The program plays its sound to speakers that sit idle until it does.
    const speakers = await idleSpeakers(dir);
    const env = { ...programEnv(dir, out), PULSE_SERVER: speakers.address };
    // Another program's window gives the recording a picture to show.
    const orange = spawn('xlogo', ['-geometry', '600x400+200+100', '-bg', 'orange', '-fg', 'navy'], {
      stdio: 'ignore',
    });
    // The pointer rests off the bar, where a pill changing under it can't take a press for one
    // meant for what was there before.
    run('xdotool', 'mousemove', '0', '0');
    const vexlo = spawn(program, [], { env, stdio: 'ignore' });
    try {
      const bar = await until('the bar window', () => geometry('^Vexlo$'));
      const log = () => programLog(dir);
      await until('the program', () => log().includes('ready'));
      // The shortcut is pressed once the bar is at rest: the record button's red is drawn.
      const [rx, ry] = [bar.x + first.source[0] - 10, bar.y + first.source[1]];
      await until('the pill', () => isRed(grab({ x: rx, y: ry, width: 1, height: 1 }).at(rx, ry)));
      run('xdotool', 'key', 'ctrl+alt+r');
      await until('the take', () => log().includes('recording: began'));
      // Recorded until the take's own file holds pictures past 3 s (the captions run to 2.4 s).
      const recording = await until('the take named in the log', () => takeFile(log()));
      const logo = run('xdotool', 'search', '--name', '^xlogo$').split('\n')[0];
      // It never goes back to where it began, so the take's last picture is never its first.
      let step = 0;
      await until('3 s of pictures in the take', () => {
        run('xdotool', 'windowmove', logo, String(260 + (step++ % 14) * 60), '100');
        return recordedSeconds(recording) >= 3;
      });
      // Its captions are there before it is saved, so that every saved pill shows them: one that
      // changed with them under the pointer would drop the press on it.
      fs.writeFileSync(recording.replace(/\.mp4$/, '.srt'), SRT);
      run('xdotool', 'key', 'ctrl+alt+r');
      await until('the recording', () => fs.existsSync(recording) && fs.statSync(recording).size > 0);
      const name = path.basename(recording);
      orange.kill();

      // "Transcript" on the saved pill opens the review window: pressed once the pill shows (its
      // green check mark is drawn), which on a busy machine comes a while after the file, and
      // takes clicks there.
      await until('the saved take', () => log().includes('recording saved'));
      const title = `^Review · ${name.replace(/\.mp4$/, '').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
      const [ml, mt, mw, mh] = first.savedMark;
      const mark = { x: bar.x + ml - 10, y: bar.y + mt, width: mw + 20, height: mh };
      await until('the saved pill', () => {
        const shot = grab(mark);
        for (let y = mark.y; y < mark.y + mark.height; ++y)
          if (runs(shot, y, mark.x, mark.x + mark.width, isGreen).length) return true;
        return false;
      });
      const [tx, ty] = [bar.x + first.trim[0], bar.y + first.trim[1]];
      await until('the saved pill taking clicks', () => takesPointer(tx, ty));
      click(tx, ty);
      const win = await until('the review window', () => geometry(title));
      assert.ok(win.width >= 720 && win.height >= 520, `${win.width} × ${win.height}`);
      const { switchFromTrack } = await chromiumLayout({ width: win.width, height: win.height });

      // The recorded orange window shows in the video.
      await until('the picture', () => {
        const shot = grab(win);
        for (let y = win.y; y < win.y + win.height / 2; y += 8)
          for (let x = win.x; x < win.x + win.width / 2; x += 8) if (isOrange(shot.at(x, y))) return true;
        return false;
      });
      const track = await until('the track', () => findTrack(win));
      const from = await until('the playhead', () => playheadX(win, track));
      run('import', '-window', 'root', path.join(shots, 'review-window.png'));

      // Space plays, after the window has been looked at a while: the playhead moves along the
      // track and the picture moves with it. With idle speakers Play could hold both for as long
      // as the page had sat loaded (the player kept the clock of a sound output that wasn't
      // playing); the look is longer than the waits' limit, which is there for a hang.
      await click(win.x + 100, win.y + 100);
      const picture = { x: win.x, y: win.y, width: Math.round(win.width / 2), height: Math.round(win.height / 2) };
      const still = grab(picture);
      const moved = () => {
        const now = grab(picture);
        let changed = 0;
        for (let y = picture.y; y < picture.y + picture.height; y += 4)
          for (let x = picture.x; x < picture.x + picture.width; x += 4)
            if (still.at(x, y).some((c, i) => Math.abs(c - now.at(x, y)[i]) > 40)) ++changed;
        return changed > 50;
      };
      // Before anything has played, a step along the track shows the picture there, and a step
      // back the first one again: the player seeks while paused.
      run('xdotool', 'key', 'Right');
      await until('the picture a second in', moved, 15000);
      run('xdotool', 'key', 'Left');
      await until('the first picture again', () => !moved(), 15000);
      await sleep(20000);
      run('xdotool', 'key', 'space');
      await until('the playhead moving', () => (playheadX(win, track) ?? from) > from + 30, 15000);
      await until('the picture moving', moved, 15000);
      run('import', '-window', 'root', path.join(shots, 'review-playing.png'));
      // The video played without the web process warning into the log.
      assert.doesNotMatch(log(), /library: .*WebKitWebProcess/);
      // Played to its end, it stops there: a second later the playhead still stands on the end
      // handle, and the picture is the take's last, not its first.
      const atEnd = () => (playheadX(win, track) ?? 0) >= track.right - 8;
      await until('the playhead at the end', atEnd, 15000);
      await sleep(1000);
      run('import', '-window', 'root', path.join(shots, 'review-ended.png'));
      assert.ok(atEnd(), `the playhead at ${playheadX(win, track)} after the end, the track ending at ${track.right}`);
      assert.ok(moved(), 'the picture after the end is the first one again');

      // The start handle dragged to the middle settles on the key picture at or before it, where a
      // copy can begin (about a second apart): the trimmed copy is as long as the handle's place
      // says, and shorter than the recording.
      const length = seconds(recording);
      const shot = grab(win);
      const handles = runs(shot, track.top - 2, track.left - 10, track.right + 10, isRed);
      assert.ok(handles.length >= 2, `handles: ${JSON.stringify(handles)}`);
      const startHandle = [(handles[0][0] + handles[0][1]) / 2, track.top + 10];
      const middle = track.left + (track.right - track.left) / 2;
      await drag(startHandle, [middle, track.top + 10]);
      // Key pictures come a little over a second apart at most.
      const second = (track.right - track.left) / length;
      // The page has taken the whole drag once it has taken what came after it: the pointer moved
      // onto the save button (red once there is something to trim away) lights it up.
      const save = await until('the save button', () => findSave(win, track));
      const [sx, sy] = [save[0], save[1] - 6]; // its padding above the label
      run('xdotool', 'mousemove', String(sx), String(sy));
      await until('the save button under the pointer', () => {
        const [r, g, b] = grab({ x: sx, y: sy, width: 1, height: 1 }).at(sx, sy);
        return r > 200 && g > 75 && g < 110 && b < 110;
      });
      const [a, b] = runs(grab(win), track.top - 2, track.left - 10, track.right + 10, isRed)[0] ?? [];
      const placed = (a + b) / 2;
      assert.ok(a - 3 <= middle && b + 3 >= middle - 1.3 * second, `the start handle at ${a}–${b}, middle ${middle}`);
      const start = ((placed - track.left) / (track.right - track.left)) * length;
      run('import', '-window', 'root', path.join(shots, 'review-trimmed.png'));
      click(...save);
      const trimmed = await until('the trimmed copy', () => mp4s(out).find((f) => f.includes('(trimmed)')));
      const trimmedSeconds = await finished('the whole trimmed copy', path.join(out, trimmed));
      assert.ok(
        Math.abs(trimmedSeconds - (length - start)) < 0.15 && trimmedSeconds < length - 0.5,
        `a copy of ${trimmedSeconds} s from the handle at ${start} s of ${length} s`,
      );

      // The saved row takes its room from the video: the track stays where the pointer left it.
      await until('the saved row', () => {
        const shot = grab({ x: win.x, y: track.top - 90, width: win.width, height: 80 });
        for (let y = track.top - 90; y < track.top - 10; y += 2)
          if (runs(shot, y, win.x, win.x + win.width, isGreen).length) return true;
        return null;
      });
      const below = findTrack(win);
      assert.deepEqual([below?.top, below?.right], [track.top, track.right], 'the track after the saved row');

      // Captions on, and the same part saved with them drawn in.
      await click(below.right + switchFromTrack[0], below.top + switchFromTrack[1]);
      run('import', '-window', 'root', path.join(shots, 'review-captions-on.png'));
      await click(...(await until('the save button', () => findSave(win, below))));
      const captioned = await until('the captioned copy', () => mp4s(out).find((f) => f.includes('(captioned)')));
      const captionedSeconds = await finished('the whole captioned copy', path.join(out, captioned));
      assert.ok(
        Math.abs(captionedSeconds - trimmedSeconds) < 0.2,
        `a captioned copy of ${captionedSeconds} s, the trimmed one of ${trimmedSeconds} s`,
      );
      run('import', '-window', 'root', path.join(shots, 'review-captioned.png'));
    } finally {
      orange.kill();
      await ended(vexlo);
      await ended(speakers.server);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },
);
