// The snip editor's tools in the real program on the test display (scripts/test): a snip of a
// window showing a card number opens the editor; an arrow and a blur drawn with xdotool, and
// the card number covered from the text panel, are in the picture it saves.
// Where to press comes from the same page laid out in Chromium at the editor window's size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openHarness } from './harness.js';
import { ended, geometry, programLog, run, screenPixel, sleep, steady, until } from './display.js';

const program = process.env.VEXLO_PROGRAM;
const CROP = { x: 300, y: 300, w: 640, h: 200 }; // the snipped area, screen pixels
const CARD = { x: 320, y: 330, w: 600, h: 120 }; // the card picture's window
const CARD_WHITE = [8, 8]; // a white point of the card, from its corner

// Source pixels → window pixels, and the centres of a few controls, for an editor of `size`.
async function chromiumLayout(size) {
  const harness = await openHarness({ stub: true });
  try {
    const page = await harness.page('about:blank');
    await page.setViewport(size);
    await page.evaluateOnNewDocument((crop) => {
      const define = Object.defineProperty;
      Object.defineProperty = function (obj, prop, desc) {
        if (obj === window && prop === '__stub') {
          const a = desc.value.answers;
          a.edit_session = {
            current: 's',
            snips: [
              { id: 's', name: 's.png', crop, source: { w: 1920, h: 1080 }, scale: 1, copied: false, reopened: false },
            ],
          };
          a.snip_pixels = () => new ArrayBuffer(1920 * 1080 * 4);
          a.snip_text = {
            lines: [{ text: 'Card', words: [{ text: 'Card', x: crop.x + 10, y: crop.y + 10, w: 40, h: 20 }] }],
            found: [{ kind: 'card', x: crop.x + 60, y: crop.y + 10, w: 200, h: 20 }],
          };
        }
        return define.call(Object, obj, prop, desc);
      };
    }, CROP);
    await page.goto(`${harness.origin}/edit/edit.html`);
    await page.evaluate(async () => {
      await (
        await import('/edit/edit.js')
      ).ready;
    });
    const toScreen = async (x, y) =>
      page.evaluate(async (x, y) => (await import('/edit/edit.js')).ed.toScreen(x, y), x, y);
    // Where the snip sits once the editor has fitted it to the window.
    const [origin, unit] = await steady(page, async () => [await toScreen(0, 0), await toScreen(1, 1)]);
    const centre = (selector) =>
      page.$eval(selector, (e) => {
        const r = e.getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2];
      });
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.press('T');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    await page.waitForSelector('#panel [data-kind="card"] button');
    // A point inside the Cover button, clear of its text, and one on the panel beside it: they
    // differ once the real window shows the button.
    const inside = await page.$eval('#panel [data-kind="card"] button', (e) => {
      const r = e.getBoundingClientRect();
      return [r.x + 4, r.y + r.height / 2];
    });
    return {
      origin,
      k: unit[0] - origin[0],
      cover: await centre('#panel [data-kind="card"] button'),
      inside,
      beside: [inside[0] - 10, inside[1]],
    };
  } finally {
    await harness.close();
  }
}

// The colour of one pixel of a PNG, as [r, g, b]; null while the file can't be read.
function pixel(file, x, y) {
  let out;
  try {
    out = execFileSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    });
  } catch {
    return null;
  }
  const m = /\((\d+),(\d+),(\d+)/.exec(out.split('\n')[1] ?? '');
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

const LIMIT = 60000; // only a hang takes this long

test(
  'an arrow, a blur and a covered card number reach the saved snip',
  { skip: !program && 'run by ctest on the test display', timeout: 600000 },
  async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-edit-'));
    const shots = process.env.VEXLO_SCREENSHOT_DIR ?? dir;
    const out = path.join(dir, 'out');
    const config = path.join(dir, 'config', 'app.vexlo.screenrecorder');
    fs.mkdirSync(config, { recursive: true });
    // New blur marks from the start, so no click on the strip is needed for them.
    fs.writeFileSync(
      path.join(config, 'settings.json'),
      JSON.stringify({ snipStyles: { pixelate: { mode: 'blur', strength: 'H' } } }),
    );
    const card = path.join(dir, 'card.png');
    run(
      'convert',
      '-size',
      `${CARD.w}x${CARD.h}`,
      'xc:white',
      '-fill',
      'black',
      '-pointsize',
      '44',
      '-annotate',
      '+24+78',
      'Card 4111 1111 1111 1111',
      card,
    );
    const env = {
      ...process.env,
      LOCALAPPDATA: path.join(dir, 'data'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_RUNTIME_DIR: dir,
      VEXLO_OUTPUT_DIR: out,
    };
    const shown = spawn('display', ['-title', 'card', '-geometry', `+${CARD.x}+${CARD.y}`, card], { stdio: 'ignore' });
    const vexlo = spawn(program, ['--tray'], { env, stdio: 'ignore' });
    const click = (x, y) => run('xdotool', 'mousemove', String(Math.round(x)), String(Math.round(y)), 'click', '1');
    const dragOn = async (a, b) => {
      run('xdotool', 'mousemove', String(Math.round(a[0])), String(Math.round(a[1])), 'mousedown', '1');
      for (let i = 1; i <= 6; i++) {
        run(
          'xdotool',
          'mousemove',
          String(Math.round(a[0] + ((b[0] - a[0]) * i) / 6)),
          String(Math.round(a[1] + ((b[1] - a[1]) * i) / 6)),
        );
        await sleep(40); // a hand's pace
      }
      run('xdotool', 'mouseup', '1');
    };
    try {
      await until('the card', () => geometry('^card$'), LIMIT);
      await until('the program', () => programLog(dir).includes('ready'), LIMIT);
      // The shortcut works once the program has taken it, which "ready" may come before, and the
      // program says nothing when a press comes: pressed every second until an overlay shows. A
      // press while a snip is starting or shown is ignored, so a slow overlay is not pressed away.
      const white = CARD_WHITE.map((v, i) => v + [CARD.x, CARD.y][i]);
      let pressed = 0;
      await until(
        'the snip overlay',
        () => {
          const shown = geometry('^Vexlo snip');
          if (!shown && Date.now() - pressed > 1000) {
            run('xdotool', 'key', 'ctrl+alt+s');
            pressed = Date.now();
          }
          return shown;
        },
        LIMIT,
      );
      // Its page takes the drag once it has drawn the dimmed picture: the card's white is dimmed.
      await until("the overlay's dimmed picture", () => screenPixel(...white)?.every((c) => c > 60 && c < 235), LIMIT);
      await dragOn([CROP.x, CROP.y], [CROP.x + CROP.w, CROP.y + CROP.h]);
      await until('the editor with its snip', () => geometry('^Edit snip — '), LIMIT);
      const win = geometry('^Edit snip — ');
      const layout = await chromiumLayout({ width: win.width, height: win.height });
      // A crop pixel (x, y) on the screen.
      const at = ([x, y]) => [
        win.x + layout.origin[0] + (CROP.x + x) * layout.k,
        win.y + layout.origin[1] + (CROP.y + y) * layout.k,
      ];
      const screen = ([x, y]) => [win.x + x, win.y + y];
      await until(
        "the snip's picture in the editor",
        () => screenPixel(...at([white[0] - CROP.x, white[1] - CROP.y]))?.every((c) => c > 235),
        LIMIT,
      );

      run('xdotool', 'key', 'a');
      await dragOn(at([40, 150]), at([260, 150]));
      run('xdotool', 'key', 'b');
      await dragOn(at([400, 130]), at([600, 190]));
      run('xdotool', 'key', 'ctrl+shift+t');
      // Text recognition is done once the card number's Cover button shows in the panel.
      await until(
        'the Cover button',
        () => {
          const [a, b] = [screenPixel(...screen(layout.inside)), screenPixel(...screen(layout.beside))];
          return a && b && a.some((c, i) => Math.abs(c - b[i]) >= 8);
        },
        LIMIT,
      );
      click(...screen(layout.cover));
      run('import', '-window', 'root', path.join(shots, 'edit-window.png'));

      // Saved one second after the last change (the cover): the file is read until it has it.
      // (Closing needs a window manager, which the test display has none of; closing saves all
      // the same, see edit.test.js.)
      const snips = path.join(out, 'Snips');
      const saved = () => {
        const name = fs.existsSync(snips) && fs.readdirSync(snips).find((f) => f.endsWith('.png'));
        return name ? path.join(snips, name) : null;
      };
      const file = await until(
        'the saved snip with the card number covered',
        () => {
          const f = saved();
          const c = f && pixel(f, CARD.x - CROP.x + 330, CARD.y - CROP.y + 62);
          return c && c.every((v) => v < 40) ? f : null;
        },
        LIMIT,
      );

      // The arrow's red along its middle, black over the card number, and the blur softening the
      // card window's white above its lower edge.
      const red = pixel(file, 150, 150);
      assert.ok(red[0] > 180 && red[1] < 120 && red[2] < 120, `the arrow: ${red}`);
      const covered = pixel(file, CARD.x - CROP.x + 330, CARD.y - CROP.y + 62);
      assert.ok(
        covered.every((c) => c < 40),
        `the card number is covered: ${covered}`,
      );
      const blurred = pixel(file, 500, CARD.y + CARD.h - CROP.y - 4);
      assert.ok(
        blurred.every((c) => c < 245),
        `the blur reaches the white: ${blurred}`,
      );
    } finally {
      shown.kill();
      await ended(vexlo);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },
);
