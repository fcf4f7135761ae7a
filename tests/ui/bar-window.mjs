// The bar's menus in the program's real WebKitGTK window on the test display (scripts/test):
// each menu opens where Chromium draws it, a choice lands in settings.json, a click beside an
// open menu reaches the window below, and a window chosen in the source menu is recorded at its
// own size. Where to click comes from the same page laid out in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openHarness, programView } from './harness.js';
import { geometry, run, sleep, until } from './display.js';

const program = process.env.VEXLO_PROGRAM;

const WINDOW_TITLE = 'Notes window';
const SOURCES = [
  { id: 'screen:1', kind: 'screen', title: 'Screen 1', detail: '1920 × 1080 · Main', icon: null },
  { id: 'window:1', kind: 'window', title: WINDOW_TITLE, detail: 'Xmessage', icon: null },
];
const MENUS = ['source', 'mic', 'camera', 'inlay', 'help', 'recent', 'more'];

// Where Chromium puts the idle bar's buttons, each menu, and the controls this test presses,
// in window pixels: { buttons: {act:arg → [x, y]}, menus: {name → [l, t, w, h]}, row, rounded }.
async function chromiumLayout() {
  const idle = programView();
  const harness = await openHarness({ stub: true });
  try {
    const page = await harness.page('about:blank');
    await page.setViewport({ width: 1000, height: 540 });
    await page.goto(`${harness.origin}/bar/bar.html`);
    await page.waitForFunction(() => window.__stub && document.readyState === 'complete');
    await page.evaluate((sources) => {
      Object.assign(window.__stub.answers, {
        list_sources: sources,
        list_recent: [],
        list_mics: { mics: [], default: null },
      });
    }, SOURCES);
    await page.evaluate((v) => window.__stub.emit('view', v), idle);
    const centre = (selector) =>
      page.$eval(selector, (e) => {
        const r = e.getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
      });
    const layout = { buttons: {}, menus: {} };
    for (const name of MENUS) {
      layout.buttons[name] = await centre(`[data-act=menu][data-arg=${name}]`);
      await page.$eval(`[data-act=menu][data-arg=${name}]`, (b) => b.click());
      await sleep(300);
      layout.menus[name] = await page.$eval('.menu', (m) => {
        const r = m.getBoundingClientRect();
        return [r.x, r.y, r.width, r.height].map(Math.round);
      });
      if (name === 'source') layout.row = await centre('.row.win');
      if (name === 'camera') layout.rounded = await centre('[data-key=shape][data-arg=rounded]');
      await page.evaluate(() => window.__stub.emit('outside-click', null));
    }
    return layout;
  } finally {
    await harness.close();
  }
}

const click = async (x, y) => {
  run('xdotool', 'mousemove', String(x), String(y), 'click', '1');
  await sleep(700);
};
const pixel = (x, y) => [
  ...Buffer.from(execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'rgb:-'])),
];

test(
  'the menus in the real window',
  { skip: !program && 'run by ctest on the test display', timeout: 600000 },
  async () => {
    const layout = await chromiumLayout();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-menus-'));
    const shots = process.env.VEXLO_SCREENSHOT_DIR ?? dir;
    const env = {
      ...process.env,
      LOCALAPPDATA: path.join(dir, 'data'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_RUNTIME_DIR: dir,
      VEXLO_OUTPUT_DIR: path.join(dir, 'out'),
    };
    // A window of another program under the bar window's see-through part, with a button.
    const below = spawn(
      'xmessage',
      ['-print', '-buttons', 'okay', '-geometry', '260x90+40+40', '-title', WINDOW_TITLE, 'A window to record'],
      { stdio: ['ignore', 'pipe', 'ignore'] },
    );
    let pressed = '';
    below.stdout.on('data', (d) => {
      pressed += d;
    });
    const vexlo = spawn(program, [], { env, stdio: 'ignore' });
    try {
      const bar = await until('the bar window', () => geometry('^Vexlo$'));
      const at = ([x, y]) => [bar.x + x, bar.y + y];
      // The pill is drawn once the record button's red is there.
      const [sx, sy] = layout.buttons.source;
      await until('the pill', () => {
        const [r, g, b] = pixel(...at([sx - 10, sy]));
        return r > 200 && g < 100 && b < 100;
      });
      await until('the other window', () => geometry(`^${WINDOW_TITLE}$`));
      run('xdotool', 'search', '--name', `^${WINDOW_TITLE}$`, 'windowmove', String(bar.x + 40), String(bar.y + 40));
      await sleep(300);

      // Each menu opens where Chromium draws it, as a dark box.
      for (const name of MENUS) {
        await click(...at(layout.buttons[name]));
        const [l, t, , h] = layout.menus[name];
        run(
          'import',
          '-window',
          'root',
          '-crop',
          `${bar.width}x${bar.height}+${bar.x}+${bar.y}`,
          path.join(shots, `bar-menu-${name}.png`),
        );
        // Inside its padding, where nothing is drawn over the box, once it has opened.
        let rgb = null;
        const dark = () =>
          (rgb = pixel(bar.x + l + 4, bar.y + t + Math.round(h / 2))).every(
            (c, i) => Math.abs(c - [24, 24, 27][i]) <= 8,
          );
        for (const end = Date.now() + 60000; !dark() && Date.now() < end;) await sleep(100);
        assert.ok(dark(), `${name}: ${rgb}`);
        await click(...at(layout.buttons[name]));
      }

      // A choice in a menu is stored.
      await click(...at(layout.buttons.camera));
      await click(...at(layout.rounded));
      const settings = path.join(dir, 'config', fs.readdirSync(path.join(dir, 'config'))[0], 'settings.json');
      await until('the shape in settings.json', () => {
        try {
          return JSON.parse(fs.readFileSync(settings, 'utf8')).shape === 'rounded';
        } catch {
          return false;
        }
      });

      // With a menu open, a click beside it goes through to the window below.
      const moved = geometry(`^${WINDOW_TITLE}$`);
      await click(moved.x + 25, moved.y + moved.height - 14);
      await until('the press of the window below', () => pressed.includes('okay'));
      await click(...at(layout.buttons.camera));

      // A window chosen in the source menu is recorded at its own size.
      const again = spawn(
        'xmessage',
        ['-buttons', 'okay', '-geometry', '300x120+40+40', '-title', WINDOW_TITLE, 'A window to record'],
        { stdio: 'ignore' },
      );
      try {
        const target = await until('the window to record', () => geometry(`^${WINDOW_TITLE}$`));
        // The window list loads after the menu opens, slowly on a busy machine: the row is
        // clicked again until the take has begun (the menu closes once it has been chosen).
        const began = () => {
          const log = fs.readdirSync(dir, { recursive: true }).find((f) => path.basename(String(f)) === 'log.txt');
          return log && fs.readFileSync(path.join(dir, String(log)), 'utf8').includes('recording: began');
        };
        await click(...at(layout.buttons.source));
        for (let tries = 0; tries < 5 && !began(); tries += 1) {
          await click(...at(layout.row));
          for (const end = Date.now() + 6000; Date.now() < end && !began(); await sleep(200));
        }
        assert.ok(began(), 'the take of the chosen window never began');
        await sleep(1500); // a moment of recording
        run('xdotool', 'key', 'ctrl+alt+r');
        const file = await until('the recording', () => {
          const out = path.join(dir, 'out');
          const done = fs.existsSync(out) ? fs.readdirSync(out).filter((f) => f.endsWith('.mp4')) : [];
          return done.length && fs.statSync(path.join(out, done[0])).size > 0 ? path.join(out, done[0]) : null;
        });
        // Read once the file is whole.
        const size = await until('the whole recording', () => {
          try {
            return (
              run(
                'ffprobe',
                '-v',
                'error',
                '-select_streams',
                'v:0',
                '-show_entries',
                'stream=width,height',
                '-of',
                'csv=p=0',
                file,
              ).trim() || null
            );
          } catch {
            return null;
          }
        });
        assert.equal(size, `${target.width},${target.height}`);
      } finally {
        again.kill();
      }
    } finally {
      vexlo.kill();
      below.kill();
      await sleep(300);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },
);
