// Helpers for tests that drive the real program on the test display with xdotool.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const run = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });

// The shown window whose title matches `name` (a pattern): { x, y, width, height }, or null
// while there is none.
export function geometry(name) {
  let id;
  try {
    id = run('xdotool', 'search', '--onlyvisible', '--name', name).split('\n')[0];
  } catch {
    return null;
  }
  if (!id) return null;
  const g = Object.fromEntries(
    run('xdotool', 'getwindowgeometry', '--shell', id)
      .trim()
      .split('\n')
      .map((l) => l.split('=')),
  );
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

// Whether a window takes the pointer at (x, y), screen pixels, rather than the bare screen: a
// window that lets clicks through part of itself (the bar) takes them only where it has said so,
// which a page says after drawing. The pointer is moved there to ask. (xdotool names the window
// only when a window manager has marked it, and 0 for other windows, so it is told apart from
// the screen's own root window.)
export function takesPointer(x, y) {
  const root = Number(/Window id: (0x[0-9a-f]+)/.exec(run('xwininfo', '-root'))?.[1]);
  const out = run('xdotool', 'mousemove', String(Math.round(x)), String(Math.round(y)), 'getmouselocation', '--shell');
  return Number(/^WINDOW=(\d+)$/m.exec(out)?.[1]) !== root;
}

// The colour of the screen at (x, y), as [r, g, b].
export function screenPixel(x, y) {
  const out = run(
    'import',
    '-window',
    'root',
    '-crop',
    `1x1+${Math.round(x)}+${Math.round(y)}`,
    '-depth',
    '8',
    'txt:-',
  );
  const m = /\((\d+),(\d+),(\d+)/.exec(out.split('\n')[1] ?? '');
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

// Polls `probe` every 100 ms until it gives something, which is returned; fails after `ms`, by
// default a minute, which only a hang takes.
export async function until(what, probe, ms = 60000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const got = probe();
    if (got) return got;
  }
  assert.fail(`${what} never came`);
}

// The environment the program runs in for a test: its data, settings, runtime files and
// recordings all in `dir` (recordings in `out`).
export const programEnv = (dir, out = path.join(dir, 'out')) => ({
  ...process.env,
  LOCALAPPDATA: path.join(dir, 'data'),
  XDG_CONFIG_HOME: path.join(dir, 'config'),
  XDG_RUNTIME_DIR: dir,
  VEXLO_OUTPUT_DIR: out,
});

// The program's log.txt under `dir`, the test's own folders; '' until it is written.
export function programLog(dir) {
  const file = fs.readdirSync(dir, { recursive: true }).find((f) => path.basename(String(f)) === 'log.txt');
  return file ? fs.readFileSync(path.join(dir, String(file)), 'utf8') : '';
}

// The file of the newest take named in `log` ("recording: /…/name.mp4"), or null.
export const takeFile = (log) => [...log.matchAll(/recording: (\/.*\.mp4)$/gm)].at(-1)?.[1] ?? null;

// What ffprobe reads of a file's video stream (`entries`, e.g. 'stream=width,height'), one value
// per line; null while the file can't be read.
export function probeVideo(file, entries) {
  try {
    return run('ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries', entries, '-of', 'csv=p=0', file);
  } catch {
    return null;
  }
}

// How far the pictures that a take's file holds so far reach, in seconds; null while it holds
// none. The file is written in fragments, each flushed once the take's clock passes the next
// whole second, so it can be read while the take goes on: it is what the take has recorded.
export function recordedSeconds(file) {
  const out = probeVideo(file, 'packet=pts_time');
  if (out === null) return null;
  const times = out
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map(Number)
    .filter(Number.isFinite);
  return times.length ? Math.max(...times) : null;
}

// Once a page in Chromium has drawn what it was given: its animations that end have ended, and
// a frame has been drawn since.
export async function drawn(page) {
  await page.evaluate(async () => {
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}

// What `measure` gives once the page has stopped changing it between two drawn frames (a list
// that loads after a menu opens makes the menu grow).
export async function steady(page, measure) {
  let last = null;
  for (const end = Date.now() + 60000; Date.now() < end;) {
    await drawn(page);
    const now = await measure();
    if (last !== null && JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  assert.fail('the page never settled');
}

// Ends a program the test started and waits until it has gone, so its files can be removed; a
// program that doesn't end within a minute is killed.
export async function ended(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill();
  let timer;
  const late = new Promise((r) => {
    timer = setTimeout(() => r(true), 60000);
  });
  if (await Promise.race([gone.then(() => false), late])) {
    child.kill('SIGKILL');
    await gone;
  }
  clearTimeout(timer);
}

// A sound server of the test's own (under `dir`) with speakers that nothing plays to, as on a
// desktop whose sound sits idle; the test desktop's speakers are kept playing. Its address is
// for the program's PULSE_SERVER; `server` is the process, for ended().
export async function idleSpeakers(dir) {
  const home = path.join(dir, 'pulse');
  fs.mkdirSync(home, { recursive: true, mode: 0o700 });
  const address = `unix:${path.join(home, 'native')}`;
  const server = spawn(
    'pulseaudio',
    [
      '-n',
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--disallow-exit',
      '--use-pid-file=no',
      '-L',
      `module-native-protocol-unix socket=${path.join(home, 'native')} auth-anonymous=1`,
      '-L',
      'module-null-sink sink_name=speakers',
    ],
    { env: { ...process.env, XDG_RUNTIME_DIR: home }, stdio: 'ignore' },
  );
  await until('the sound server', () => {
    try {
      return run('pactl', '-s', address, 'info').includes('speakers');
    } catch {
      return false;
    }
  });
  return { address, server };
}
