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
import {
  drawn,
  ended,
  geometry,
  probeVideo,
  programEnv,
  programLog,
  recordedSeconds,
  run,
  steady,
  takeFile,
  until,
  takesPointer,
} from './display.js';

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
    await drawn(page);
    const centre = (selector) =>
      page.$eval(selector, (e) => {
        const r = e.getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
      });
    const layout = { buttons: {}, menus: {} };
    for (const name of MENUS) {
      layout.buttons[name] = await centre(`[data-act=menu][data-arg=${name}]`);
      await page.$eval(`[data-act=menu][data-arg=${name}]`, (b) => b.click());
      // Measured once it has opened and what it lists has loaded.
      await page.waitForSelector('.menu');
      if (name === 'source') await page.waitForSelector('.row.win');
      layout.menus[name] = await steady(page, () =>
        page.$eval('.menu', (m) => {
          const r = m.getBoundingClientRect();
          return [r.x, r.y, r.width, r.height].map(Math.round);
        }),
      );
      if (name === 'source') layout.row = await centre('.row.win');
      if (name === 'camera') layout.rounded = await centre('[data-key=shape][data-arg=rounded]');
      await page.evaluate(() => window.__stub.emit('outside-click', null));
      await page.waitForSelector('.menu', { hidden: true });
    }
    return layout;
  } finally {
    await harness.close();
  }
}

const click = (x, y) => run('xdotool', 'mousemove', String(x), String(y), 'click', '1');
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
    const env = programEnv(dir);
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
      await until('the other window under the bar', () => {
        const g = geometry(`^${WINDOW_TITLE}$`);
        return g && g.x === bar.x + 40 && g.y === bar.y + 40;
      });

      // The page tells the program where it takes clicks after drawing: a press on the bar is
      // made once the bar takes the pointer there (no other window is there). A press where the
      // pointer rested as the pill changed may be the second press of a double click meant for
      // what was there before, and the page drops it; one made after the pointer left the bar and
      // came back is meant for what it lands on. So each press comes from a corner of the screen
      // the bar doesn't reach.
      const away = bar.x > 20 ? [0, 0] : [1919, 1079];
      const press = async (what, point) => {
        const [x, y] = at(point);
        await until(`the bar taking clicks on ${what}`, () => takesPointer(x, y));
        run('xdotool', 'mousemove', String(away[0]), String(away[1]));
        click(x, y);
      };
      // A menu is open while its box shows, dark inside its padding where nothing is drawn over it,
      // halfway up and near its top: a menu whose list is still loading is shorter.
      let rgb = null;
      const dark = (x, y) => {
        rgb = pixel(bar.x + x, bar.y + y);
        return rgb.every((c, i) => Math.abs(c - [24, 24, 27][i]) <= 8);
      };
      const open = (name) => {
        const [l, t, , h] = layout.menus[name];
        return dark(l + 4, t + Math.round(h / 2));
      };
      const loaded = (name) => {
        const [l, t] = layout.menus[name];
        return open(name) && dark(l + 4, t + 20);
      };
      // A menu's button opens it with one press, however slowly it then shows.
      const openMenu = async (name) => {
        await press(`the ${name} button`, layout.buttons[name]);
        await until(`the ${name} menu`, () => open(name)).catch(() =>
          assert.fail(`the ${name} menu never came: ${rgb}`),
        );
      };

      // Each menu opens where Chromium draws it, as a dark box.
      for (const name of MENUS) {
        await openMenu(name);
        run(
          'import',
          '-window',
          'root',
          '-crop',
          `${bar.width}x${bar.height}+${bar.x}+${bar.y}`,
          path.join(shots, `bar-menu-${name}.png`),
        );
        await press(`the ${name} button`, layout.buttons[name]);
        await until(`the ${name} menu closed`, () => !open(name));
      }

      // A choice in a menu is stored.
      await openMenu('camera');
      await press('the rounded shape', layout.rounded);
      // The settings' folder is made with the first change.
      await until('the shape in settings.json', () => {
        try {
          // The program's folder is the one holding settings.json: the desktop's libraries may
          // keep folders of their own beside it.
          const config = path.join(dir, 'config');
          const settings = fs
            .readdirSync(config)
            .map((name) => path.join(config, name, 'settings.json'))
            .find((file) => fs.existsSync(file));
          return JSON.parse(fs.readFileSync(settings, 'utf8')).shape === 'rounded';
        } catch {
          return false;
        }
      });

      // With a menu open, a click beside it goes through to the window below, and closes the menu.
      const moved = geometry(`^${WINDOW_TITLE}$`);
      click(moved.x + 25, moved.y + moved.height - 14);
      await until('the press of the window below', () => pressed.includes('okay'));
      await until('the camera menu closed by the click beside it', () => !open('camera'));
      // The press ends that window's program; its window goes a little later. Until then the
      // window to record, of the same title, would be read for it.
      await until('the window below closed by its press', () => !geometry(`^${WINDOW_TITLE}$`));

      // A window chosen in the source menu is recorded at its own size.
      const again = spawn(
        'xmessage',
        ['-buttons', 'okay', '-geometry', '300x120+40+40', '-title', WINDOW_TITLE, 'A window to record'],
        { stdio: 'ignore' },
      );
      try {
        const target = await until('the window to record', () => geometry(`^${WINDOW_TITLE}$`));
        // The window list loads after the menu opens, slowly on a busy machine: its row is pressed
        // once the list shows and the bar takes clicks there.
        await openMenu('source');
        await until('the list of the source menu', () => loaded('source'));
        await press('the window to record', layout.row);
        await until('the take of the chosen window', () => programLog(dir).includes('recording: began'));
        // A moment of recording: until the take's file holds a picture.
        const file = await until('the take named in the log', () => takeFile(programLog(dir)));
        await until('a picture in the take', () => recordedSeconds(file) !== null);
        run('xdotool', 'key', 'ctrl+alt+r');
        await until('the saved take', () => programLog(dir).includes('recording saved'));
        // Read once the file is whole.
        const size = await until('the whole recording', () => probeVideo(file, 'stream=width,height')?.trim() || null);
        assert.equal(size, `${target.width},${target.height}`);
      } finally {
        again.kill();
      }
    } finally {
      below.kill();
      await ended(vexlo);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },
);
