// Helpers for tests that drive the real program on the test display with xdotool.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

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
