// The review window in the real program on the test display (scripts/test): a recording made
// with Ctrl+Alt+R, and "Trim" on the saved pill opens the window on it, titled with its name (so
// the page asked trim_info and got this recording), at least its smallest size. Where to click
// comes from the bar laid out in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openHarness } from './harness.js';
import { geometry, run, sleep, until } from './display.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = process.env.VEXLO_PROGRAM;

const SRT = '1\n00:00:00,300 --> 00:00:01,500\nA line to read\n\n2\n00:00:01,600 --> 00:00:02,400\nAnd another\n';

// The centre of the saved pill's "Trim" in the bar, in window pixels.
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

    return layout;
  } finally {
    await harness.close();
  }
}

const click = async (x, y) => { run('xdotool', 'mousemove', String(x), String(y), 'click', '1'); await sleep(500); };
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
    const bar = await until('the bar window', () => geometry('^Vexlo$'), 15000);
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

    await sleep(800);
    await click(bar.x + layout.trim[0], bar.y + layout.trim[1]);
    const win = await until('the review window', () => geometry(`^Review · ${name.replace(/\.mp4$/, '').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`));
    assert.ok(win.width >= 720 && win.height >= 520, `${win.width} × ${win.height}`);
    run('xdotool', 'mousemove', String(win.x + win.width + 50), String(win.y + 10));
    await sleep(1500);
    run('import', '-window', 'root', path.join(shots, 'review-window.png'));

    // What the page then shows and does (playing, the handles, saving) is checked in Chromium
    // (trim.test.js): under this display without a window manager WebKitGTK's player here shows
    // no picture and its clock never starts while it has a sound track to play.
  } finally {
    vexlo.kill();
    await sleep(300);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
