// The snip editor's tools, style strip and text panel in headless Chromium with the stub
// bridge: gestures with the real mouse and keys, and the documents they leave.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness } from './harness.js';

let harness;
before(async () => {
  harness = await openHarness({ stub: true });
});
after(() => harness?.close());

// A 400 × 300 snip whose source is dark grey with a pure blue square at (300..340, 40..80).
function snip(more = {}) {
  return {
    at: 1,
    copied: false,
    crop: { x: 0, y: 0, w: 400, h: 300 },
    doc: null,
    id: 's1',
    mask: null,
    name: 's1.png',
    path: '/home/u/Pictures/Vexlo/s1.png',
    pointer: null,
    reopened: false,
    scale: 1,
    source: { w: 400, h: 300 },
    ...more,
  };
}

// Opens the editor on `meta`; `text` answers snip_text (with `inCrop`, only the lines with a
// word in the crop asked for, as the real reading does).
async function open({ meta = snip(), text = { lines: [], found: [] } } = {}) {
  const page = await harness.page('about:blank');
  await page.setViewport({ width: 1100, height: 760 });
  await page.evaluateOnNewDocument(
    (meta, text) => {
      const define = Object.defineProperty;
      Object.defineProperty = function (obj, prop, desc) {
        if (obj === window && prop === '__stub') {
          const a = desc.value.answers;
          a.edit_session = { current: meta.id, snips: [meta] };
          a.get_view = { settings: { snipStyles: {} } };
          const meets = (w, c) => w.x < c.x + c.w && w.x + w.w > c.x && w.y < c.y + c.h && w.y + w.h > c.y;
          a.snip_text = text.inCrop
            ? ({ crop }) => ({ lines: text.lines.filter((l) => l.words.some((w) => meets(w, crop))), found: [] })
            : text;
          a.snip_save = { copied: false, path: meta.path };
          a.snip_pixels = ({ part }) => {
            if (part === 'pointer') return new Uint8Array(meta.pointer.w * meta.pointer.h * 4).fill(255).buffer;
            const { w, h } = meta.source,
              bytes = new Uint8Array(w * h * 4);
            for (let y = 0, i = 0; y < h; y++) {
              for (let x = 0; x < w; x++, i += 4) {
                bytes.set(x >= 300 && x < 340 && y >= 40 && y < 80 ? [0, 0, 255, 255] : [40, 40, 40, 255], i);
              }
            }
            return bytes.buffer;
          };
        }
        return define.call(Object, obj, prop, desc);
      };
    },
    meta,
    text,
  );
  await page.goto(`${harness.origin}/edit/edit.html`);
  await page.evaluate(async () => {
    window.__ed = (await import('/edit/edit.js')).ed;
    await (
      await import('/edit/edit.js')
    ).ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  return page;
}

const doc = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__ed.rt().doc)));
const marks = async (page) => (await doc(page)).objects;
const canUndo = (page) => page.evaluate(() => window.__ed.rt().history.canUndo());
const at = (page, [x, y]) => page.evaluate((x, y) => window.__ed.toScreen(x, y), x, y);
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function press(page, combo) {
  const keys = combo.split('+');
  for (const k of keys) await page.keyboard.down(k);
  for (const k of keys.reverse()) await page.keyboard.up(k);
}

// Drags from one source point to another with the real mouse, holding `keys` throughout.
async function drag(page, from, to, keys = []) {
  const a = await at(page, from),
    b = await at(page, to);
  for (const k of keys) await page.keyboard.down(k);
  await page.mouse.move(a[0], a[1]);
  await page.mouse.down();
  await page.mouse.move(b[0], b[1], { steps: 6 });
  await page.mouse.up();
  for (const k of keys) await page.keyboard.up(k);
  await settle(page);
}

const click = (page, p, keys = []) => drag(page, p, p, keys);

async function tool(page, name) {
  await page.evaluate((name) => window.__ed.setTool(name), name);
}

// Puts marks in the document as one change, the way a finished drawing would.
const put = (page, objs) =>
  page.evaluate(
    (objs) =>
      window.__ed.change((d) => {
        for (const o of objs) {
          o.id = d.nextId++;
          d.objects.push(o);
        }
      }),
    objs,
  );

const rect = (x, y, w, h, style = { color: '#FFCC00' }) => ({ type: 'rect', x, y, w, h, rot: 0, style });

test('drawing, undo and redo, moving, copying and resizing marks', async () => {
  const page = await open();
  const table = [
    {
      name: 'a rectangle dragged out',
      run: async () => {
        await tool(page, 'rect');
        await drag(page, [60, 50], [160, 110]);
      },
      want: [{ type: 'rect', x: 60, y: 50, w: 100, h: 60 }],
    },
    {
      name: 'undo takes it away',
      run: () => press(page, 'Control+z'),
      want: [],
    },
    {
      name: 'redo brings it back',
      run: () => press(page, 'Control+y'),
      want: [{ type: 'rect', x: 60, y: 50, w: 100, h: 60 }],
    },
    {
      name: 'moved with the select tool',
      run: async () => {
        await tool(page, 'select');
        await drag(page, [80, 50], [111, 73]);
      },
      want: [{ type: 'rect', x: 91, y: 73, w: 100, h: 60 }],
    },
    {
      name: 'Alt-drag moves a copy and leaves the mark',
      run: () => drag(page, [120, 73], [120, 203], ['Alt']),
      want: [
        { type: 'rect', x: 91, y: 73 },
        { type: 'rect', x: 91, y: 203, w: 100, h: 60 },
      ],
    },
    {
      name: 'Shift keeps the shape from a corner handle',
      run: () => drag(page, [191, 263], [241, 273], ['Shift']),
      want: [
        { type: 'rect', x: 91, y: 73 },
        { type: 'rect', x: 91, y: 203, w: 150, h: 90 },
      ],
    },
    {
      name: 'Delete removes the selection',
      run: () => press(page, 'Delete'),
      want: [{ type: 'rect', x: 91, y: 73, w: 100, h: 60 }],
    },
    {
      name: 'a click with the rectangle tool adds nothing',
      run: async () => {
        await tool(page, 'rect');
        await click(page, [300, 200]);
      },
      want: [{ type: 'rect', x: 91, y: 73 }],
      undoSteps: 'same',
    },
    {
      name: 'a click with the pen leaves a dot',
      run: async () => {
        await tool(page, 'pen');
        await click(page, [300, 200]);
      },
      want: [{ type: 'rect' }, { type: 'pen', pts: [[300, 200]] }],
    },
    {
      name: 'a pixelated region',
      run: async () => {
        await tool(page, 'pixelate');
        await drag(page, [20, 200], [80, 240]);
      },
      want: [
        { type: 'rect' },
        { type: 'pen' },
        { type: 'pixelate', x: 20, y: 200, w: 60, h: 40, style: { mode: 'pixelate', strength: 'M' } },
      ],
    },
    {
      name: 'Shift draws an arrow at 45°',
      run: async () => {
        await tool(page, 'arrow');
        await drag(page, [200, 20], [260, 78], ['Shift']);
      },
      want: [{ type: 'rect' }, { type: 'pen' }, { type: 'pixelate' }, { type: 'arrow', from: [200, 20], bend: 0 }],
    },
  ];
  for (const row of table) {
    const undoBefore = await page.evaluate(() => window.__ed.rt().history.canUndo());
    await row.run();
    const got = await marks(page);
    assert.equal(got.length, row.want.length, `${row.name}: ${JSON.stringify(got)}`);
    row.want.forEach((w, i) => {
      for (const [k, v] of Object.entries(w)) {
        if (typeof v === 'number')
          assert.ok(Math.abs(got[i][k] - v) < 0.51, `${row.name}: ${k} ${got[i][k]} is not ${v}`);
        else if (k === 'pts')
          assert.deepEqual(
            got[i][k].map((p) => p.map(Math.round)),
            v,
            row.name,
          );
        else if (k === 'from') assert.deepEqual(got[i][k].map(Math.round), v, row.name);
        else
          assert.deepEqual(
            k === 'style' ? Object.fromEntries(Object.keys(v).map((s) => [s, got[i].style[s]])) : got[i][k],
            v,
            `${row.name}: ${k}`,
          );
      }
    });
    if (row.undoSteps === 'same') assert.equal(await canUndo(page), undoBefore, row.name);
  }
  const arrow = (await marks(page)).at(-1);
  assert.ok(Math.abs(Math.abs(arrow.to[0] - 200) - Math.abs(arrow.to[1] - 20)) < 0.01, 'the arrow is at 45°');
  await page.close();
});

test('typing text, and a blank text leaving no trace', async () => {
  const page = await open();
  await tool(page, 'text');
  await click(page, [100, 100]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'typing', 'the typing box has the focus');
  await page.keyboard.type('Hi <b>there</b>');
  // A style chosen while typing goes to the text, and the typing goes on.
  await page.evaluate(() =>
    [...document.querySelectorAll('#strip button')]
      .find((b) => b.textContent === 'XL')
      .dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true })),
  );
  await page.evaluate(() =>
    [...document.querySelectorAll('#strip button')].find((b) => b.textContent === 'XL').click(),
  );
  assert.equal(await page.evaluate(() => document.activeElement.id), 'typing');
  await press(page, 'Escape');
  let got = await marks(page);
  assert.equal(got.length, 1);
  assert.equal(got[0].type, 'text');
  assert.equal(got[0].text, 'Hi <b>there</b>');
  assert.equal(got[0].style.size, 'XL');
  assert.ok(got[0].w > 40 && got[0].h > 10, 'the box fits the text');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'canvas');

  await click(page, [100, 300 - 20]);
  await page.keyboard.type('   ');
  await press(page, 'Escape');
  got = await marks(page);
  assert.equal(got.length, 1, 'the blank text is gone');
  // Its undo step went with it: one undo removes the first text.
  await press(page, 'Control+z');
  assert.equal((await marks(page)).length, 0);
  await page.close();
});

test("a text by the picture's edge stays whole in the picture, while typed and once styled", async () => {
  const page = await open();
  const inside = (o) => o.x >= 0 && o.y >= 0 && o.x + o.w <= 400 && o.y + o.h <= 300;
  // The typing box, on screen, within the picture's place on the canvas.
  const boxInside = () =>
    page.evaluate(() => {
      const b = document.getElementById('typing').getBoundingClientRect();
      const [l, t] = window.__ed.toScreen(0, 0);
      const [r, bottom] = window.__ed.toScreen(400, 300);
      return b.left >= l - 0.5 && b.top >= t - 0.5 && b.right <= r + 0.5 && b.bottom <= bottom + 0.5;
    });
  for (const [name, point] of [
    ['right edge', [385, 150]],
    ['bottom-right corner', [390, 296]],
    ['top edge', [40, 2]],
  ]) {
    await tool(page, 'text');
    await click(page, point);
    await page.keyboard.type('Ok 42');
    // Read as the next frame shows it: the view is fitted as it is painted.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.ok(await boxInside(), `${name}: the typing box is in the picture`);
    await press(page, 'Escape');
    const o = (await marks(page)).at(-1);
    assert.equal(o.text, 'Ok 42', name);
    assert.ok(inside(o), `${name}: ${JSON.stringify([o.x, o.y, o.w, o.h])}`);
  }
  // A larger size chosen for the selected text keeps it inside too.
  await tool(page, 'select');
  await click(page, [380, 150]);
  await page.evaluate(() =>
    [...document.querySelectorAll('#strip button')].find((b) => b.textContent === 'XL').click(),
  );
  const big = (await marks(page))[0];
  assert.equal(big.style.size, 'XL');
  assert.ok(inside(big), `XL: ${JSON.stringify([big.x, big.y, big.w, big.h])}`);
  await page.close();
});

test('cropping to 16:9 with the strip, a side handle keeping the shape, Esc and Enter', async () => {
  const page = await open();
  await press(page, 'c');
  const strip = await page.$$eval('#strip button', (bs) => bs.map((b) => b.textContent));
  for (const want of ['Free', 'Original', '1:1', '4:3', '16:9', 'CancelEsc', 'ApplyEnter'])
    assert.ok(strip.includes(want), want);
  assert.equal(
    await page.$eval('#strip .note', (n) => n.textContent),
    'Drag past the edges to take in more of the screen',
  );
  await page.evaluate(() =>
    [...document.querySelectorAll('#strip button')].find((b) => b.textContent === '16:9').click(),
  );
  let draft = await page.evaluate(() => window.__ed.rt().cropDraft);
  assert.deepEqual(draft, { x: 0, y: 38, w: 400, h: 225 });
  // The right-hand side handle, dragged in: the height follows.
  await drag(page, [400, 150], [320, 150]);
  draft = await page.evaluate(() => window.__ed.rt().cropDraft);
  assert.ok(Math.abs(draft.w / draft.h - 16 / 9) < 0.02, JSON.stringify(draft));
  assert.equal(draft.w, 320);
  await press(page, 'Escape');
  assert.deepEqual((await doc(page)).crop, { x: 0, y: 0, w: 400, h: 300 }, 'Esc cancels');
  assert.equal(await page.evaluate(() => window.__ed.tool), 'select');

  await press(page, 'c');
  await drag(page, [400, 150], [320, 150]);
  await page.keyboard.press('Enter');
  const crop = (await doc(page)).crop;
  assert.equal(crop.w, 320);
  assert.ok(Math.abs(crop.w / crop.h - 16 / 9) < 0.02, 'Enter applies');
  assert.equal(await page.evaluate(() => window.__ed.tool), 'select');
  await page.close();
});

test('pasted pictures and marks: too big a picture is scaled down before it enters the document', async () => {
  const page = await open();
  await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 3000;
    c.height = 1500;
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#00FF00';
    ctx.fillRect(0, 0, 3000, 1500);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    const data = new DataTransfer();
    data.items.add(new File([blob], 'big.png', { type: 'image/png' }));
    document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data }));
  });
  await page.waitForFunction(() => window.__ed.rt().doc.objects.length === 1);
  const image = (await marks(page))[0];
  assert.deepEqual([image.type, image.x, image.y, image.w, image.h], ['image', 40, 70, 320, 160]);
  const stored = await page.evaluate(
    (src) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
        img.src = src;
      }),
    image.src,
  );
  assert.deepEqual(stored, [320, 160], 'the picture itself is stored at the mark size');
  assert.equal(await page.evaluate(() => window.__ed.tool), 'select');

  // Copied marks pasted twice into the same snip move 16 further each time.
  await page.evaluate(() => {
    const data = new DataTransfer();
    document.getElementById('canvas').focus();
    document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data }));
    window.__copied = data.getData('text/plain');
    for (let i = 0; i < 2; i++) {
      const paste = new DataTransfer();
      paste.setData('text/plain', 'Vexlo objects');
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: paste }));
    }
  });
  assert.equal(await page.evaluate(() => window.__copied), 'Vexlo objects');
  assert.equal(await page.$eval('#toast', (t) => t.textContent), 'Copied 1 mark');
  assert.deepEqual(
    (await marks(page)).map((o) => [o.x, o.y]),
    [
      [40, 70],
      [56, 86],
      [72, 102],
    ],
  );

  // Other text becomes a text mark with the text tool's style.
  await page.evaluate(() => {
    const paste = new DataTransfer();
    paste.setData('text/plain', 'a note');
    document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: paste }));
  });
  const note = (await marks(page)).at(-1);
  assert.deepEqual([note.type, note.text, note.style.look], ['text', 'a note', 'box']);
  await page.close();
});

test('the style strip: the context, hex entry, Blur for a selected redaction and the eyedropper', async () => {
  const page = await open();
  await put(page, [
    { type: 'arrow', from: [20, 20], to: [120, 20], bend: 0, style: { color: '#FF3B30' } },
    rect(20, 60, 80, 50),
    { type: 'redact', x: 150, y: 150, w: 60, h: 30, rot: 0, style: { color: '#111113' } },
  ]);
  await page.evaluate(() => {
    window.__ed.setTool('select');
    window.__ed.rt().sel = [1, 2];
    window.__ed.renderStrip();
  });
  assert.equal(await page.$eval('#strip', (s) => s.textContent.includes('2 marks selected')), true);
  assert.equal(await page.$$eval('#strip .swatch', (s) => s.length), 0, 'no swatches for mixed marks');

  await page.evaluate(() => {
    window.__ed.rt().sel = [2];
    window.__ed.renderStrip();
  });
  const hex = async (typed) => {
    await page.click('#strip input.hex', { clickCount: 3 });
    await page.keyboard.type(typed);
    await page.keyboard.press('Enter');
    await settle(page);
    return page.evaluate(() => [
      window.__ed.rt().doc.objects[1].style.color,
      window.__ed.recentColors.slice(),
      document.querySelector('#strip input.hex').value,
    ]);
  };
  assert.deepEqual(await hex('ff0000'), ['#FF0000', ['#FF0000'], '#FF0000']);
  assert.deepEqual(await hex('red'), ['#FF0000', ['#FF0000'], '#FF0000'], 'a word leaves the colour as it was');
  assert.equal(await page.evaluate(() => window.__ed.styles.rect.color), '#FF0000', 'the tool remembers it');

  await page.evaluate(() => {
    window.__ed.rt().sel = [3];
    window.__ed.renderStrip();
  });
  await page.evaluate(() =>
    [...document.querySelectorAll('#strip button')].find((b) => b.textContent === 'Blur').click(),
  );
  assert.deepEqual(
    await page.evaluate(() => [
      window.__ed.tool,
      window.__ed.styles.pixelate.mode,
      window.__ed.rt().doc.objects[2].style,
      window.__ed.rt().sel,
    ]),
    ['pixelate', 'blur', { color: '#111113' }, []],
  );
  assert.match(await page.$eval('#strip', (s) => s.textContent), /A light blur on text can sometimes be read back/);

  // The eyedropper, from the arrow tool: outside the source nothing, on it the colour.
  await tool(page, 'arrow');
  await press(page, 'i');
  assert.match(await page.$eval('#strip', (s) => s.textContent), /Click the picture to pick a colour for the arrow/);
  await click(page, [-20, 10]);
  assert.equal(await page.evaluate(() => window.__ed.tool), 'eyedropper');
  await click(page, [310.5, 50.5]);
  assert.deepEqual(await page.evaluate(() => [window.__ed.tool, window.__ed.styles.arrow.color]), ['arrow', '#0000FF']);
  assert.equal(await page.$eval('#toast', (t) => t.textContent), 'Picked #0000FF');
  await page.close();
});

test("in a narrow window every tool's style strip shows all its parts, wrapping what doesn't fit", async () => {
  const page = await open();
  await page.setViewport({ width: 900, height: 700 });
  const tools = await page.evaluate(async () => (await import('/edit/model/tools.js')).TOOLS.map((t) => t.tool));
  assert.ok(tools.length > 10);
  for (const name of tools) {
    await tool(page, name);
    await settle(page);
    const outside = await page.evaluate(() => {
      const strip = document.getElementById('strip').getBoundingClientRect();
      return [...document.querySelectorAll('#strip > *')]
        .filter((e) => {
          const r = e.getBoundingClientRect();
          return r.width > 0 && (r.left < strip.left || r.right > strip.right);
        })
        .map((e) => e.textContent);
    });
    assert.deepEqual(outside, [], name);
  }
  await page.close();
});

test('a snapped highlight is picked over its drawn height', async () => {
  const page = await open();
  await put(page, [
    {
      type: 'highlight',
      pts: [
        [100, 150],
        [250, 150],
      ],
      snapped: true,
      height: 30,
      style: {},
    },
  ]);
  await tool(page, 'select');
  await click(page, [180, 138]);
  assert.deepEqual(await page.evaluate(() => window.__ed.rt().sel), [1]);
  await page.close();
});

const OCR = {
  lines: [
    {
      text: 'Card 4111 1111 1111 1111',
      words: [
        { text: 'Card', x: 20, y: 40, w: 40, h: 14 },
        { text: '4111 1111 1111 1111', x: 66, y: 40, w: 160, h: 14 },
      ],
    },
    {
      text: 'mail ann@example.com',
      words: [
        { text: 'mail', x: 20, y: 80, w: 30, h: 14 },
        { text: 'ann@example.com', x: 56, y: 80, w: 120, h: 14 },
      ],
    },
  ],
  found: [
    { kind: 'card', x: 66, y: 40, w: 160, h: 14 },
    { kind: 'email', x: 56, y: 80, w: 120, h: 14 },
  ],
};

test('the text panel: reading, picking, copying, quick redact and the tip', async () => {
  const page = await open({ meta: snip({ copied: true }), text: OCR });
  await press(page, 'Control+Shift+T');
  await page.waitForFunction(() => document.querySelector('#panel .lines'));
  const seen = await page.$eval('#panel', (p) => ({
    lines: [...p.querySelectorAll('.lines button')].map((b) => b.textContent),
    rows: [...p.querySelectorAll('[data-kind]')].map((r) => r.textContent),
  }));
  assert.deepEqual(seen.lines, ['Card 4111 1111 1111 1111', 'mail ann@example.com']);
  assert.deepEqual(seen.rows, [
    'Emails1 foundCover',
    'Phone numbersNone found',
    'Card numbers1 foundCover',
    'IP addressesNone found',
    'Keys and tokensNone found',
  ]);
  assert.equal(await page.evaluate(() => window.__stub.calls.filter((c) => c.name === 'snip_text').length), 1);

  const before = await doc(page);
  // The save after a cover puts the covered picture on the clipboard in place of the earlier copy.
  await page.evaluate(() => (window.__stub.answers.snip_save = { copied: true, path: null, olderOnClipboard: false }));
  await page.click('#panel [data-kind="card"] button');
  let got = await marks(page);
  assert.deepEqual(
    got.map((o) => [o.type, o.x, o.y, o.w, o.h, o.auto, o.style.color]),
    [['redact', 64, 38, 164, 18, 'card', '#111113']],
  );
  assert.match(await page.$eval('#panel [data-kind="card"]', (r) => r.textContent), /Covered/);
  await page.waitForFunction(() => document.querySelector('#status')?.textContent.startsWith('Saved'));
  assert.equal(await page.$eval('#tip', (t) => t.hidden), true, 'the clipboard holds the covered picture');
  await page.click('#panel [data-kind="card"] button');

  // When the earlier copy couldn't be replaced, the tip warns of it.
  await page.evaluate(() => (window.__stub.answers.snip_save = { copied: false, path: null, olderOnClipboard: true }));
  await page.click('#panel [data-kind="card"] button');
  await page.waitForFunction(() => !document.querySelector('#tip').hidden);
  assert.match(await page.$eval('#tip', (t) => t.textContent), /This snip was copied before you covered this\./);
  await page.click('#tip button');
  assert.equal(await page.$eval('#tip', (t) => t.hidden), true);
  assert.equal((await doc(page)).tipDone, true);

  await page.click('#panel [data-kind="card"] button');
  got = await doc(page);
  assert.deepEqual(got.objects, before.objects, 'Undo of the cover takes the marks away again');

  // A highlighter stroke over a recognised line lies on its words; with Alt it stays freehand.
  await tool(page, 'highlight');
  await drag(page, [30, 46], [200, 49]);
  await drag(page, [30, 86], [150, 88], ['Alt']);
  const [snapped, free] = (await marks(page)).slice(-2);
  assert.deepEqual(
    [snapped.snapped, snapped.height, snapped.pts],
    [
      true,
      18,
      [
        [18, 47],
        [228, 47],
      ],
    ],
  );
  assert.equal(free.snapped, undefined);
  await press(page, 'Control+z');
  await press(page, 'Control+z');

  // Dragging across words picks them; Copy sends the picked words.
  await tool(page, 'select');
  await drag(page, [10, 75], [52, 100]);
  assert.match(await page.$eval('#panel', (p) => p.textContent), /1 word picked/);
  await page.evaluate(() =>
    [...document.querySelectorAll('#panel button')].find((b) => b.textContent === 'Copy').click(),
  );
  const copied = await page.evaluate(() =>
    window.__stub.calls.filter((c) => c.name === 'snip_action').map((c) => c.args),
  );
  assert.deepEqual(copied, [{ id: 's1', action: 'copyText', text: 'mail' }]);
  assert.equal(await page.$eval('#toast', (t) => t.textContent), 'Text copied');
  await page.close();
});

test('the text panel follows the crop through apply, undo, redo and revert', async () => {
  const word = (text, x) => ({ text, words: [{ text, x, y: 40, w: 60, h: 14 }] });
  const page = await open({
    meta: snip({ crop: { x: 100, y: 0, w: 300, h: 300 } }),
    text: { inCrop: true, lines: [word('Left', 20), word('Right', 250)] },
  });
  await press(page, 'Control+Shift+T');
  const shows = async (want, name) => {
    await page
      .waitForFunction(
        (want) => {
          const p = document.querySelector('#panel');
          return (
            p &&
            !/Reading/.test(p.textContent) &&
            [...p.querySelectorAll('.lines button, .lines p')].map((b) => b.textContent).join('|') === want
          );
        },
        { timeout: 60000 },
        want,
      )
      .catch(() => {});
    const seen = await page.$$eval('#panel .lines button, #panel .lines p', (bs) =>
      bs.map((b) => b.textContent).join('|'),
    );
    assert.equal(seen, want, name);
  };
  await shows('Right', 'the first reading');
  await press(page, 'c');
  await page.evaluate(() => {
    window.__ed.rt().cropDraft = { x: 0, y: 0, w: 200, h: 300 };
  });
  await page.keyboard.press('Enter');
  await shows('Left', 'a crop past the read area reads again');
  await press(page, 'Control+z');
  await shows('Right', 'undo of the crop');
  await press(page, 'Control+y');
  await shows('Left', 'redo of the crop');
  await page.click('#more');
  await page.evaluate(() =>
    [...document.querySelectorAll('.menu button')].find((b) => b.textContent.startsWith('Revert')).click(),
  );
  await shows('Right', 'revert');
  await page.close();
});

test('recognised text is shown as text, never as markup', async () => {
  const page = await open({
    text: {
      lines: [{ text: '<img src=x onerror=alert(1)>', words: [{ text: '<img', x: 5, y: 5, w: 40, h: 10 }] }],
      found: [],
    },
  });
  await press(page, 'Control+Shift+T');
  await page.waitForFunction(() => document.querySelector('#panel .lines button'));
  assert.equal(await page.$eval('#panel .lines button', (b) => b.textContent), '<img src=x onerror=alert(1)>');
  assert.equal(await page.$$eval('#panel img', (i) => i.length), 0);
  await page.close();
});

test('typed text stays in the typing box when the window loses the focus and gets it back', async () => {
  const page = await open();
  await tool(page, 'text');
  await click(page, [100, 100]);
  await page.keyboard.type('He');
  // The window manager activates another window and then this one again.
  const other = await harness.page('about:blank');
  await other.bringToFront();
  await page.bringToFront();
  await other.close();
  await page.keyboard.type('llo Vexlo');
  assert.equal(await page.evaluate(() => window.__ed.tool), 'text', 'no key chose a tool');
  assert.equal(await page.$eval('#typing', (b) => b.value), 'Hello Vexlo');
  await press(page, 'Escape');
  assert.deepEqual(
    (await marks(page)).map((o) => o.text),
    ['Hello Vexlo'],
  );
  await page.close();
});

test('the toolbar: group buttons, their flyouts and the tool keys', async () => {
  const page = await open();
  const bar = () =>
    page.$$eval('#tools > *', (items) =>
      items.map((b) =>
        b.matches('.sep') ? '|' : `${b.title}${b.getAttribute('aria-pressed') === 'true' ? ' *' : ''}`,
      ),
    );
  assert.deepEqual(await bar(), [
    'Select (V)',
    'Crop (C)',
    '|',
    'Arrow (A). Also Line (L) *',
    'Rectangle (R). Also Ellipse (O)',
    'Pen (P). Also Highlighter (H)',
    'Text (T). Also Callout (K)',
    'Step number (N)',
    '|',
    'Pixelate or blur (B). Also Redact (X)',
    'Spotlight (S). Also Magnify (M)',
    'Stamp (G)',
    'Eyedropper (I)',
  ]);

  // The active tool's group button opens its flyout; choosing from it picks that tool.
  await page.click('#tools [data-tool="arrow"]');
  const items = await page.$$eval('.menu button', (bs) => bs.map((b) => b.textContent));
  assert.deepEqual(items, ['ArrowA✓', 'LineL']);
  assert.equal(
    await page.evaluate(() => document.activeElement.textContent),
    'ArrowA✓',
    'the focus is on its first item',
  );
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__ed.tool), 'line');
  assert.equal(await page.$$eval('.menu', (m) => m.length), 0);

  // A tool's key picks it; the group keeps showing the tool last used from it.
  await page.focus('#canvas');
  await page.keyboard.press('r');
  const now = await bar();
  assert.equal(now[3], 'Line (L). Also Arrow (A)');
  assert.equal(now[4], 'Rectangle (R). Also Ellipse (O) *');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.__ed.tool), 'select', 'Esc with nothing else to undo chooses select');
  await page.close();
});

test('a rotation dragged to within 0.02 radians of level becomes level', async () => {
  const page = await open();
  await put(page, [{ ...rect(100, 100, 100, 60), rot: 0.3 }]);
  await page.evaluate(() => {
    window.__ed.setTool('select');
    window.__ed.rt().sel = [1];
  });
  const zoom = await page.evaluate(() => window.__ed.rt().view.zoom);
  const c = [150, 130],
    a = 0.3,
    d = 30 + 26 / zoom;
  const handle = [c[0] + d * Math.sin(a), c[1] - d * Math.cos(a)];
  const level = [c[0] + 150 * Math.sin(0.01), c[1] - 150 * Math.cos(0.01)];
  await drag(page, handle, level);
  assert.equal((await marks(page))[0].rot, 0);
  await page.close();
});

test('"Show pointer" adds and takes away the mark of the captured pointer', async () => {
  const page = await open({ meta: snip({ pointer: { x: 50, y: 60, w: 12, h: 20 } }) });
  await tool(page, 'stamp');
  const toggle = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#strip [role=switch]')].find((b) => b.textContent === 'Show pointer').click(),
    );
  await toggle();
  assert.deepEqual(
    (await marks(page)).map((o) => [o.type, o.x, o.y, o.w, o.h, o.rot]),
    [['pointer', 50, 60, 12, 20, 0]],
  );
  assert.equal(await page.$eval('#strip [role=switch]', (b) => b.getAttribute('aria-checked')), 'true');
  await toggle();
  assert.deepEqual(await marks(page), []);
  await page.close();
});
