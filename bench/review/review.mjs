// Press to picture in the review window of the real program: for a short and a long recording
// written by the program's own encoder, the review window is opened on it from the bar's Recent
// menu, left a moment as a person would look at it, and Space pressed; the figure is the time
// from the press to the first changed picture on the screen (bench/review/press_watch.cpp). The
// program plays its sound to speakers that sit idle until it does, as on most desktops.
// Run by bench/review/run on a private desktop; prints one line a round and the medians.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openHarness, programView } from '../../tests/ui/harness.js';
import {
  drawn,
  ended,
  geometry,
  idleSpeakers,
  programEnv,
  programLog,
  run,
  sleep,
  takesPointer,
  until,
} from '../../tests/ui/display.js';

const program = process.env.VEXLO_PROGRAM;
const writer = process.env.VEXLO_WRITE_RECORDING;
const watcher = process.env.VEXLO_PRESS_WATCH;
const rounds = Number(process.env.VEXLO_ROUNDS ?? 3);
const longSeconds = Number(process.env.VEXLO_LONG_SECONDS ?? 600);
const lookMs = Number(process.env.VEXLO_LOOK_MS ?? 3000); // how long the window sits shown before the press

// Where Chromium puts the bar's Recent button, each recording's Trim in the Recent menu, and the
// video's picture in the review page at `size`, in window pixels.
async function chromiumLayout(recordings, size) {
  const harness = await openHarness({ stub: true });
  const centre = (page, selector) =>
    page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
    });
  try {
    const layout = {};
    if (!size) {
      const bar = await harness.page('about:blank');
      await bar.setViewport({ width: 1000, height: 540 });
      await bar.goto(`${harness.origin}/bar/bar.html`);
      await bar.waitForFunction(() => window.__stub && document.readyState === 'complete');
      await bar.evaluate((list) => Object.assign(window.__stub.answers, { list_recent: list }), recordings);
      await bar.evaluate((v) => window.__stub.emit('view', v), programView());
      await drawn(bar);
      layout.recent = await centre(bar, '[data-act=menu][data-arg=recent]');
      layout.source = await centre(bar, '[data-act=menu][data-arg=source]');
      await bar.$eval('[data-act=menu][data-arg=recent]', (b) => b.click());
      await bar.waitForSelector('.entry');
      await drawn(bar);
      layout.trim = {};
      for (const r of recordings)
        layout.trim[r.path] = await centre(bar, `[data-act=recentTrim][data-arg="${r.path}"]`);
      layout.menu = await bar.$eval('.menu', (m) => {
        const r = m.getBoundingClientRect();
        return [r.x, r.y, r.width, r.height].map(Math.round);
      });
      return layout;
    }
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
        get_view: programView(),
        trim_info: {
          path: '/v/r.mp4',
          name: 'R',
          seconds: 6,
          transcript: null,
        },
      },
    );
    await review.goto(`${harness.origin}/trim/trim.html`);
    await review.waitForSelector('#track');
    // The picture of a 16:9 video, letterboxed in the stage; a square in its middle.
    return await review.$eval('#stage', (s) => {
      const r = s.getBoundingClientRect();
      const k = Math.min(r.width / 16, r.height / 9);
      const side = Math.round(Math.min(16 * k, 9 * k) / 3);
      return {
        x: Math.round(r.x + r.width / 2 - side / 2),
        y: Math.round(r.y + r.height / 2 - side / 2),
        side,
      };
    });
  } finally {
    await harness.close();
  }
}

const click = (x, y) => run('xdotool', 'mousemove', String(x), String(y), 'click', '1');
const pixel = (x, y) => [
  ...Buffer.from(execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'rgb:-'])),
];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-bench-review-'));
const out = path.join(dir, 'out');
fs.mkdirSync(out, { recursive: true });
const files = [
  { name: 'long', seconds: longSeconds },
  { name: 'short', seconds: 6 },
];
for (const f of files) {
  f.path = path.join(out, `${f.name}.mp4`);
  execFileSync(writer, [f.path, String(f.seconds)]);
}
// Listed newest first, as the program lists them.
const recordings = [...files].reverse().map((f, i) => ({
  path: f.path,
  name: f.name,
  megabytes: 1,
  modified: Date.now() - i * 1000,
  seconds: f.seconds,
  thumb: null,
  transcript: false,
}));
fs.utimesSync(files[0].path, new Date(Date.now() - 60000), new Date(Date.now() - 60000));

const layout = await chromiumLayout(recordings);
const speakers = await idleSpeakers(dir);
const vexlo = spawn(program, [], {
  env: { ...programEnv(dir, out), PULSE_SERVER: speakers.address },
  stdio: 'ignore',
});
const results = { short: [], long: [] };
try {
  const bar = await until('the bar window', () => geometry('^Vexlo$'));
  await until('the program', () => programLog(dir).includes('ready'));
  const at = ([x, y]) => [bar.x + x, bar.y + y];
  const [sx, sy] = at([layout.source[0] - 10, layout.source[1]]);
  await until('the pill', () => {
    const [r, g, b] = pixel(sx, sy);
    return r > 200 && g < 100 && b < 100;
  });
  const menuOpen = () => {
    const [l, t, , h] = layout.menu;
    const rgb = pixel(bar.x + l + 4, bar.y + t + Math.round(h / 2));
    return rgb.every((c, i) => Math.abs(c - [24, 24, 27][i]) <= 8);
  };
  let picture = null;
  for (let round = 0; round < rounds; ++round) {
    for (const f of [...files].reverse()) {
      // Recent, then the recording's Trim (its tools show under the pointer).
      let pressed = 0;
      await until('the Recent menu', () => {
        if (menuOpen()) return true;
        if (Date.now() - pressed > 5000) {
          click(...at(layout.recent));
          pressed = Date.now();
        }
        return false;
      });
      const trim = at(layout.trim[f.path]);
      await until('the Trim button taking clicks', () => takesPointer(...trim));
      run('xdotool', 'mousemove', String(trim[0] - 60), String(trim[1]));
      await sleep(100);
      click(...trim);
      const win = await until(`the review window on ${f.name}`, () => geometry(`^Review · ${f.name}$`));
      if (!picture) {
        const p = await chromiumLayout(recordings, {
          width: win.width,
          height: win.height,
        });
        picture = { x: win.x + p.x, y: win.y + p.y, side: p.side };
      }
      // Shown: the picture has come (anything but the stage's dark) and sits still.
      await until(`the picture of ${f.name}`, () => {
        const [r, g, b] = pixel(picture.x + picture.side / 2, picture.y + picture.side / 2);
        return r + g + b > 60;
      });
      await sleep(lookMs);
      const ms = execFileSync(
        watcher,
        [String(picture.x), String(picture.y), String(picture.side), String(picture.side), 'space', '20000'],
        { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] },
      ).trim();
      console.log(`round ${round + 1}, ${f.name} (${f.seconds} s): press to changed picture ${ms} ms`);
      results[f.name].push(ms === 'none' ? 20000 : Number(ms));
      run('xdotool', 'key', 'space'); // paused again
      await sleep(300);
    }
  }
} finally {
  await ended(vexlo);
  await ended(speakers.server);
  fs.rmSync(dir, { recursive: true, force: true });
}
for (const f of [...files].reverse()) {
  const m = median(results[f.name]);
  console.log(
    `${f.name} recording (${f.seconds} s): press to first changed picture, median ${m} ms (target <= 300 ms): ${
      m <= 300 ? 'ok' : 'above target'
    }`,
  );
}
