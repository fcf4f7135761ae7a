// The review window in the real program on the test display (scripts/test): a recording made
// with Ctrl+Alt+R, "Trim" on the saved pill opens the window, its video plays, and a trim made in
// the page gives a copy of the length ffprobe reads. Where to click comes from the same pages
// laid out in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openHarness } from './harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = process.env.VEXLO_PROGRAM;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
const seconds = (file) => Number(run('ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file));

const SRT = '1\n00:00:00,300 --> 00:00:01,500\nA line to read\n\n2\n00:00:01,600 --> 00:00:02,400\nAnd another\n';
const LINES = [{ start: 0.3, end: 1.5, text: 'A line to read' }, { start: 1.6, end: 2.4, text: 'And another' }];

// Centres of the controls this test presses, in window pixels: the saved pill's "Trim" in the
// bar, and the review page's play button, start handle, save button and clock box.
async function chromiumLayout() {
  const idle = JSON.parse(fs.readFileSync(path.join(here, 'fixtures/bar-view.json'), 'utf8'));
  const harness = await openHarness({ stub: true });
  const centre = (page, selector) => page.$eval(selector, (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; });
  try {
    const bar = await harness.page('about:blank');
    await bar.setViewport({ width: 1000, height: 540 });
    await bar.goto(`${harness.origin}/bar.html`);
    await bar.waitForFunction(() => window.__stub && document.readyState === 'complete');
    const saved = { name: 'R', path: '/v/r.mp4', seconds: 3, megabytes: 1, copied: false, transcript: false };
    await bar.evaluate((v) => window.__stub.emit('view', v), { ...idle, saved });
    await sleep(300);
    const layout = { trim: await centre(bar, '[data-act=trimSaved]') };

    const review = await harness.page('about:blank');
    await review.setViewport({ width: 1200, height: 720 });
    await review.evaluateOnNewDocument((lines) => {
      const define = Object.defineProperty;
      Object.defineProperty = function (obj, prop, desc) {
        if (obj === window && prop === '__stub') desc.value.answers.trim_info = { path: '/v/r.mp4', name: 'R', seconds: 3, transcript: lines };
        return define.call(Object, obj, prop, desc);
      };
    }, LINES);
    await review.goto(`${harness.origin}/trim.html`);
    await review.waitForFunction(() => document.querySelector('.save'));
    for (const [name, selector] of [['play', '#play'], ['start', '[data-handle=start]'], ['end', '[data-handle=end]'], ['save', '.save'],
      ['captions', '.captions-head .switch'], ['stage', '#stage']])
      layout[name] = await centre(review, selector);
    layout.clock = await review.$eval('.clock', (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round); });
    return layout;
  } finally {
    await harness.close();
  }
}

function geometry(name) {
  let id;
  try { id = run('xdotool', 'search', '--onlyvisible', '--name', name).split('\n')[0]; } catch { return null; }
  if (!id) return null;
  const g = Object.fromEntries(run('xdotool', 'getwindowgeometry', '--shell', id).trim().split('\n').map((l) => l.split('=')));
  return { id, x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

async function until(what, probe, ms = 15000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(150)) {
    const got = probe();
    if (got) return got;
  }
  assert.fail(`${what} never came`);
}

const click = async (x, y) => { run('xdotool', 'mousemove', String(x), String(y), 'click', '1'); await sleep(500); };
const crop = ([x, y, w, h]) => execFileSync('import', ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '-depth', '8', 'rgb:-']);
const mp4s = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.mp4')) : []);

test('the review window from the saved pill', { skip: !program && 'run by ctest on the test display', timeout: 150000 }, async () => {
  const layout = await chromiumLayout();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-review-'));
  const shots = process.env.VEXLO_SCREENSHOT_DIR ?? dir;
  const out = path.join(dir, 'out');
  const env = { ...process.env, LOCALAPPDATA: path.join(dir, 'data'), XDG_CONFIG_HOME: path.join(dir, 'config'),
    XDG_RUNTIME_DIR: dir, VEXLO_OUTPUT_DIR: out };
  const vexlo = spawn(program, [], { env, stdio: 'ignore' });
  try {
    const bar = await until('the bar window', () => geometry('^Vexlo$'));
    const log = () => {
      const file = fs.readdirSync(dir, { recursive: true }).find((f) => path.basename(String(f)) === 'log.txt');
      return file ? fs.readFileSync(path.join(dir, String(file)), 'utf8') : '';
    };
    await sleep(1000);
    run('xdotool', 'key', 'ctrl+alt+r');
    await until('the take', () => log().includes('recording: began'), 20000);
    await sleep(3000);
    run('xdotool', 'key', 'ctrl+alt+r');
    const name = await until('the recording', () => mp4s(out).find((f) => fs.statSync(path.join(out, f)).size > 0), 20000);
    const recording = path.join(out, name);
    fs.writeFileSync(recording.replace(/\.mp4$/, '.srt'), SRT);
    const length = seconds(recording);

    await sleep(800);
    await click(bar.x + layout.trim[0], bar.y + layout.trim[1]);
    const win = await until('the review window', () => geometry(`^Review · ${name.replace(/\.mp4$/, '').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`));
    assert.ok(win.width >= 720 && win.height >= 520, `${win.width} × ${win.height}`);
    const at = ([x, y]) => [win.x + x, win.y + y];
    await sleep(1500);
    run('import', '-window', 'root', path.join(shots, 'review-window.png'));

    // The first picture shows once the player has the file: the grey test screen, not black.
    const grey = ([r, g, b]) => r > 60 && Math.abs(r - g) < 12 && Math.abs(g - b) < 12;
    await until('the first picture', () => grey([...crop([win.x + layout.stage[0], win.y + layout.stage[1], 1, 1])]), 60000);

    // Playing moves the clock.
    const clock = [win.x + layout.clock[0], win.y + layout.clock[1], layout.clock[2], layout.clock[3]];
    const still = crop(clock);
    await click(...at(layout.play));
    await until('the clock moving: the video does not play', () => !crop(clock).equals(still), 15000);
    run('import', '-window', 'root', path.join(shots, 'review-playing.png'));
    await click(...at(layout.play));

    // The start handle dragged to 1.5 s: the copy starts on the whole second before it.
    const [hx, hy] = at(layout.start);
    const target = hx + Math.round((layout.end[0] - layout.start[0]) * (1.5 / length));
    run('xdotool', 'mousemove', String(hx), String(hy), 'mousedown', '1');
    for (const x of [hx + 5, Math.round((hx + target) / 2), target]) { run('xdotool', 'mousemove', String(x), String(hy)); await sleep(150); }
    run('xdotool', 'mouseup', '1');
    await sleep(500);
    await click(...at(layout.save));
    const copy = await until('the trimmed copy', () => {
      const f = mp4s(out).find((n) => n.includes('(trimmed)'));
      if (!f) return null;
      try { return seconds(path.join(out, f)) > 0 ? path.join(out, f) : null; } catch { return null; }
    }, 30000);
    await sleep(500);
    run('import', '-window', 'root', path.join(shots, 'review-trimmed.png'));
    assert.ok(Math.abs(seconds(copy) - (length - 1)) <= 0.15, `the copy lasts ${seconds(copy)} s of ${length} s`);
  } finally {
    vexlo.kill();
    await sleep(300);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
