// The snip editor's tools in the real program on the test display (scripts/test): a snip of a
// window showing a card number opens the editor; an arrow and a blur drawn with xdotool, and
// the card number covered from the text panel, are in the picture it saves. Addresses and phone
// numbers covered from the panel leave nothing that text recognition can read in the saved snip.
// Where to press comes from the same page laid out in Chromium at the editor window's size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openHarness } from './harness.js';
import { ended, geometry, programEnv, programLog, run, screenPixel, sleep, steady, until } from './display.js';

const program = process.env.VEXLO_PROGRAM;
const CROP = { x: 300, y: 300, w: 640, h: 200 }; // the snipped area, screen pixels
const CARD = { x: 320, y: 330, w: 600, h: 120 }; // the card picture's window
const WHITE = [8, 8]; // a white point of a shown picture, from its corner

// Source pixels → window pixels, and the centres of a few controls, for an editor of `size`
// whose text panel lists `lines` recognised lines and offers to cover `kinds`: each kind's
// Cover button, a point inside it clear of its text and one on the panel beside it.
async function chromiumLayout(size, crop, { lines, kinds }) {
  const harness = await openHarness({ stub: true });
  try {
    const page = await harness.page('about:blank');
    await page.setViewport(size);
    await page.evaluateOnNewDocument(
      (crop, lines, kinds) => {
        const define = Object.defineProperty;
        Object.defineProperty = function (obj, prop, desc) {
          if (obj === window && prop === '__stub') {
            const a = desc.value.answers;
            a.edit_session = {
              current: 's',
              snips: [
                {
                  id: 's',
                  name: 's.png',
                  crop,
                  source: { w: 1920, h: 1080 },
                  scale: 1,
                  copied: false,
                  reopened: false,
                },
              ],
            };
            a.snip_pixels = () => new ArrayBuffer(1920 * 1080 * 4);
            a.snip_text = {
              lines: Array.from({ length: lines }, (_, i) => ({
                text: 'Text',
                words: [{ text: 'Text', x: crop.x + 10, y: crop.y + 10 + 30 * i, w: 40, h: 20 }],
              })),
              found: kinds.map((kind, i) => ({ kind, x: crop.x + 60, y: crop.y + 10 + 30 * i, w: 200, h: 20 })),
            };
          }
          return define.call(Object, obj, prop, desc);
        };
      },
      crop,
      lines,
      kinds,
    );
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
    const buttons = {};
    for (const kind of kinds) {
      const selector = `#panel [data-kind="${kind}"] button`;
      await page.waitForSelector(selector);
      const inside = await page.$eval(selector, (e) => {
        const r = e.getBoundingClientRect();
        return [r.x + 4, r.y + r.height / 2];
      });
      buttons[kind] = { cover: await centre(selector), inside, beside: [inside[0] - 10, inside[1]] };
    }
    return { origin, k: unit[0] - origin[0], buttons };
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

// A picture of `size` drawn with ImageMagick: white, with `texts` as [font, size, x, baseline, text].
// Each names its font, one that scripts/setup installs, so fonts installed beside it change nothing.
function drawPicture(file, size, texts) {
  const args = ['-size', `${size.w}x${size.h}`, 'xc:white', '-fill', 'black'];
  for (const [font, points, x, y, text] of texts)
    args.push('-font', font, '-pointsize', String(points), '-annotate', `+${x}+${y}`, text);
  run('convert', ...args, file);
}

// Shows `picture` in a window at `at` ({x, y}), snips `crop` of the screen with the program's
// shortcut and overlay, and runs `body` once the editor shows the snip. `body` gets helpers
// that place crop pixels and Chromium's layout (for the text panel's `text`) on the screen, the
// shown picture's file and the saved snip's file (null until there is one). The program starts
// with `settings`.
async function inEditor({ picture, at, crop, text, settings }, body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-edit-'));
  const shots = process.env.VEXLO_SCREENSHOT_DIR ?? dir;
  const out = path.join(dir, 'out');
  const config = path.join(dir, 'config', 'app.vexlo.screenrecorder');
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, 'settings.json'), JSON.stringify(settings ?? {}));
  const file = path.join(dir, 'picture.png');
  picture(file);
  const env = programEnv(dir, out);
  const shown = spawn('display', ['-title', 'picture', '-geometry', `+${at.x}+${at.y}`, file], { stdio: 'ignore' });
  const vexlo = spawn(program, ['--tray'], { env, stdio: 'ignore' });
  try {
    await until('the picture', () => geometry('^picture$'), LIMIT);
    await until('the program', () => programLog(dir).includes('ready'), LIMIT);
    // The program holds its shortcuts from before it is ready: one press starts a snip, however
    // slowly its overlay then shows.
    run('xdotool', 'key', 'ctrl+alt+s');
    await until('the snip overlay', () => geometry('^Vexlo snip'), LIMIT);
    const white = WHITE.map((v, i) => v + [at.x, at.y][i]);
    // Its page takes the drag once it has drawn the dimmed picture: the picture's white is dimmed.
    await until("the overlay's dimmed picture", () => screenPixel(...white)?.every((c) => c > 60 && c < 235), LIMIT);
    await dragOn([crop.x, crop.y], [crop.x + crop.w, crop.y + crop.h]);
    await until('the editor with its snip', () => geometry('^Edit snip — '), LIMIT);
    const win = geometry('^Edit snip — ');
    const layout = await chromiumLayout({ width: win.width, height: win.height }, crop, text);
    // A crop pixel (x, y) on the screen.
    const on = ([x, y]) => [
      win.x + layout.origin[0] + (crop.x + x) * layout.k,
      win.y + layout.origin[1] + (crop.y + y) * layout.k,
    ];
    const screen = ([x, y]) => [win.x + x, win.y + y];
    await until(
      "the snip's picture in the editor",
      () => screenPixel(...on([white[0] - crop.x, white[1] - crop.y]))?.every((c) => c > 235),
      LIMIT,
    );
    // (Closing needs a window manager, which the test display has none of; closing saves all
    // the same, see edit.test.js.)
    const snips = path.join(out, 'Snips');
    const saved = () => {
      const name = fs.existsSync(snips) && fs.readdirSync(snips).find((f) => f.endsWith('.png'));
      return name ? path.join(snips, name) : null;
    };
    await body({ on, screen, layout, saved, shots, source: file });
  } catch (e) {
    run('import', '-window', 'root', path.join(shots, 'edit-window-failed.png'));
    throw e;
  } finally {
    shown.kill();
    await ended(vexlo);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const click = (x, y) => run('xdotool', 'mousemove', String(Math.round(x)), String(Math.round(y)), 'click', '1');

async function dragOn(a, b) {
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
}

// Opens the text panel and waits until text recognition is done: `kind`'s Cover button shows.
async function openTextPanel({ screen, layout }, kind) {
  run('xdotool', 'key', 'ctrl+shift+t');
  const { inside, beside } = layout.buttons[kind];
  await until(
    `the Cover button of ${kind}`,
    () => {
      const [a, b] = [screenPixel(...screen(inside)), screenPixel(...screen(beside))];
      return a && b && a.some((c, i) => Math.abs(c - b[i]) >= 8);
    },
    LIMIT,
  );
}

test(
  'an arrow, a blur and a covered card number reach the saved snip',
  { skip: !program && 'run by ctest on the test display', timeout: 600000 },
  async () => {
    const picture = (file) => drawPicture(file, CARD, [['DejaVu-Sans', 40, 24, 78, 'Card 4111 1111 1111 1111']]);
    // New blur marks from the start, so no click on the strip is needed for them.
    const settings = { snipStyles: { pixelate: { mode: 'blur', strength: 'H' } } };
    await inEditor({ picture, at: CARD, crop: CROP, text: { lines: 1, kinds: ['card'] }, settings }, async (editor) => {
      const { on, screen, layout, saved, shots } = editor;
      run('xdotool', 'key', 'a');
      await dragOn(on([40, 150]), on([260, 150]));
      run('xdotool', 'key', 'b');
      await dragOn(on([400, 130]), on([600, 190]));
      await openTextPanel(editor, 'card');
      click(...screen(layout.buttons.card.cover));
      run('import', '-window', 'root', path.join(shots, 'edit-window.png'));

      // Saved one second after the last change (the cover): the file is read until it has it.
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
    });
  },
);

// The engine reads an address or a phone number in pieces where monospaced text leaves room
// around a dot ("maria. lopez@example.com"); every piece must be covered all the same.
test(
  'covered addresses and phone numbers leave no character to read in the saved snip',
  { skip: (!program || !process.env.VEXLO_READ_TEXT) && 'run by ctest on the test display', timeout: 600000 },
  async () => {
    const area = { x: 320, y: 300, w: 700, h: 190 };
    const line = 'Mail maria.lopez@example.com or call +1 555 123 4567';
    const rows = [
      ['DejaVu-Sans-Mono', 13, 30],
      ['DejaVu-Sans-Mono', 22, 70],
      ['DejaVu-Sans', 13, 115],
      ['DejaVu-Sans', 22, 160],
    ];
    const picture = (file) =>
      drawPicture(
        file,
        area,
        rows.map(([font, size, y]) => [font, size, 16, y, line]),
      );
    const crop = { x: 310, y: 290, w: 720, h: 210 };
    const read = (file) => {
      try {
        return run(process.env.VEXLO_READ_TEXT, file);
      } catch {
        return null; // not all written yet
      }
    };
    await inEditor(
      { picture, at: area, crop, text: { lines: rows.length, kinds: ['email', 'phone'] } },
      async (editor) => {
        const { screen, layout, saved, shots, source } = editor;
        // Every three characters in a row of the address or the number, which the engine reads
        // in every row of the picture as drawn.
        const pieces = ['maria', 'lopez', 'example', 'com', '555', '123', '4567'].flatMap((p) =>
          Array.from({ length: p.length - 2 }, (_, i) => p.slice(i, i + 3)),
        );
        const shown = (text) => pieces.filter((p) => text.toLowerCase().includes(p));
        const before = read(source)
          .split('\n')
          .filter((row) => row.includes('Mail'));
        assert.equal(before.length, rows.length, before.join('\n'));
        assert.ok(
          before.every((row) => shown(row).length === pieces.length),
          before.join('\n'),
        );

        await openTextPanel(editor, 'email');
        click(...screen(layout.buttons.email.cover));
        click(...screen(layout.buttons.phone.cover));
        run('import', '-window', 'root', path.join(shots, 'edit-window-covered.png'));

        // The covers make the engine read noise where the text was, but none of the text. The
        // file is read until it has both covers.
        let text = '';
        const done = await until(
          'the saved snip with both covers',
          () => {
            const f = saved();
            const got = f ? read(f) : null;
            if (got === null) return false;
            text = got;
            return !shown(text).length;
          },
          LIMIT,
        ).catch(() => false);
        assert.ok(done, `the saved snip still shows ${shown(text)}:\n${text}`);
      },
    );
  },
);
