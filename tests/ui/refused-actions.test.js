// A refused action on the small pages (camera bubble, inlay, drawing layer, snip overlay, pin)
// and the editor's copy of marks, in headless Chromium with the stub bridge: each shows the
// program's sentence in its one place for text, and the refusal is never left unhandled (a page
// error fails the test).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, programView, settles, drawn } from './harness.js';

const sentence = 'Vexlo doesn’t know that action.';

let harness;
before(async () => {
  harness = await openHarness({ stub: true });
});
after(() => harness?.close());

// Opens `file` with `action` refused with `answer`; get_view gets the View of a program just
// started and the snip overlay a black screen with no windows.
async function open(file, action, answer, width, height) {
  const page = await harness.page('about:blank');
  await page.setViewport({ width, height });
  await page.evaluateOnNewDocument(
    (view, refused, refusal) => {
      const define = Object.defineProperty;
      Object.defineProperty = function (obj, prop, desc) {
        if (obj === window && prop === '__stub') {
          const answers = desc.value.answers;
          answers.get_view = view;
          answers.snip_overlay = {
            ...{ index: 0, w: 640, h: 400, screen: 'Screen 1', main: true, screens: 1 },
            ...{ mode: 'rect', video: false, canRecord: true, windows: [] },
          };
          answers.snip_frame = () => new ArrayBuffer(640 * 400 * 4);
          answers.command = (args) => {
            if (args.name === refused) throw refusal;
            return null;
          };
          // The pin and the editor: a 64 × 40 snip with one mark, refused in their own commands.
          answers.pin_info = { w: 64, h: 40 };
          answers.pin_image = () => new ArrayBuffer(64 * 40 * 4);
          answers['fw:menu_popup'] = refused;
          answers.pin_action = answers.snip_action = (args) => {
            if (args.action === refused) throw refusal;
            return null;
          };
          const source = { w: 64, h: 40, scale: 1 };
          const crop = { x: 0, y: 0, w: 64, h: 40 };
          const mark = { id: 1, type: 'rect', x: 8, y: 8, w: 20, h: 20, rot: 0, style: {} };
          const doc = { v: 1, source, crop, mask: null, objects: [mark], frame: null, nextId: 2 };
          const meta = { id: 's', name: 's.png', path: null, source, crop, scale: 1, doc };
          answers.edit_session = { current: 's', snips: [{ ...meta, at: 1, copied: false, reopened: false }] };
          answers.snip_pixels = () => new ArrayBuffer(64 * 40 * 4);
          answers.snip_text = { lines: [], found: [] };
          // A page command of its own refused: "set:snipMode" refuses setting snipMode.
          const [command, arg] = refused.split(':');
          if (arg !== undefined)
            answers[command] = (args) => {
              if (Object.values(args).includes(arg)) throw refusal;
              return null;
            };
        }
        return define.call(Object, obj, prop, desc);
      };
    },
    programView(),
    action,
    answer,
  );
  await page.goto(`${harness.origin}/${file}`);
  await page.waitForFunction(() => window.__stub && document.readyState === 'complete');
  await drawn(page);
  return page;
}

const shownText = (selector) => (page) =>
  page.$eval(selector, (e) => (e.hidden || e.getBoundingClientRect().width === 0 ? null : e.textContent));

// The snip overlay's row: once its toolbar is up, `act` sends `action`; the hint shows the refusal.
const overlayRow = (action, act) => [
  'snip/snip.html',
  [640, 400],
  action,
  async (page) => {
    await page.waitForFunction(() => document.querySelectorAll('#toolbar button').length > 0);
    await act(page);
  },
  shownText('#hint'),
];

test('a refused action shows its sentence where the page shows text; "cancelled" shows nothing', async () => {
  const cases = [
    // page, its size, the action, how the user sends it, where its sentence shows
    [
      'bubble/bubble.html',
      [208, 208],
      'bubbleDropped',
      // Once the page has found no camera, which it says in the same note.
      async (page) => {
        await page.waitForFunction(() => !document.getElementById('note').hidden);
        await page.mouse.click(100, 100);
      },
      (page) => page.$eval('#note-text', (e) => e.textContent),
    ],
    [
      'inlay/inlay.html',
      [424, 237],
      'inlayDropped',
      (page) => page.mouse.click(3, 100),
      (page) => page.$eval('#inlay', (e) => e.title),
    ],
    ['draw/draw.html', [600, 400], 'drawOff', (page) => page.keyboard.press('Escape'), shownText('#note')],
    overlayRow('snipCancel', (page) => page.keyboard.press('Escape')),
    overlayRow('set:snipMode', (page) => page.keyboard.press('KeyW')),
    overlayRow('snip_action:copyText', async (page) => {
      await page.mouse.move(100, 100);
      await page.keyboard.press('KeyC');
    }),
    // Copy from the pin's menu.
    [
      'pin/pin.html',
      [300, 100],
      'copy',
      (page) => page.mouse.click(150, 50, { button: 'right' }),
      (page) => page.$eval('#tip', (e) => (e.classList.contains('shown') ? e.textContent : null)),
    ],
    // The editor's Ctrl+C with a mark selected, when no copy event comes: the program copies.
    [
      'edit/edit.html',
      [1100, 760],
      'copyText',
      async (page) => {
        await page.evaluate(async () => {
          await (
            await import('/edit/edit.js')
          ).ready;
          // As where the copy event never reaches the page.
          window.addEventListener('copy', (e) => e.stopImmediatePropagation(), true);
        });
        await page.keyboard.down('Control');
        await page.keyboard.press('a');
        await page.keyboard.press('c');
        await page.keyboard.up('Control');
      },
      (page) => page.$eval('#toast', (e) => (e.hidden ? null : e.textContent)),
    ],
  ];
  for (const [file, [width, height], action, send, shown] of cases) {
    for (const answer of [sentence, 'cancelled']) {
      const page = await open(file, action, answer, width, height);
      await send(page);
      await page.waitForFunction(
        (a) =>
          window.__stub.calls.some(
            (c) =>
              (c.args?.name ?? c.args?.action) === a || Object.values(c.args ?? {}).some((v) => `${c.name}:${v}` === a),
          ),
        {},
        action,
      );
      await drawn(page);
      if (answer === sentence) await settles(async () => assert.equal(await shown(page), sentence, file));
      else assert.notEqual(await shown(page), 'cancelled', `${file}: a cancel shows nothing`);
      await page.close();
    }
  }
});

// The bar's Recent menu: a recording's Transcribe that the program refuses (the recording went
// away meanwhile) shows its sentence in the pill, as a refused action's; "cancelled" shows nothing.
test('a refused Transcribe in the Recent menu shows its sentence in the pill', async () => {
  const refusal = 'That recording isn’t there any more.';
  const recording = { path: '/v/a.mp4', name: 'A', megabytes: 1, modified: 0, seconds: 5, thumb: null };
  for (const answer of [refusal, 'cancelled']) {
    const page = await harness.page('about:blank');
    await page.setViewport({ width: 1000, height: 540 });
    await page.evaluateOnNewDocument(
      (view, item, refused) => {
        const define = Object.defineProperty;
        Object.defineProperty = function (obj, prop, desc) {
          if (obj === window && prop === '__stub') {
            const answers = desc.value.answers;
            answers.get_view = { ...view, modelReady: true };
            answers.list_recent = [{ ...item, transcript: false }];
            answers.recent = (args) => {
              if (args.action === 'transcribe') throw refused;
              return null;
            };
          }
          return define.call(Object, obj, prop, desc);
        };
      },
      programView(),
      recording,
      answer,
    );
    await page.goto(`${harness.origin}/bar/bar.html`);
    await page.waitForFunction(() => window.__stub && document.querySelector('.pill'));
    await page.click('[data-act=menu][data-arg=recent]');
    await page.waitForSelector('[data-act=recentTranscribe]');
    await page.click('[data-act=recentTranscribe]');
    await page.waitForFunction(() => window.__stub.calls.some((c) => c.args?.action === 'transcribe'));
    await drawn(page);
    const shown = () => page.evaluate(() => document.querySelector('.pill .err-text')?.textContent ?? null);
    if (answer === refusal) await settles(async () => assert.equal(await shown(), refusal));
    else assert.equal(await shown(), null, 'a cancel shows nothing');
    await page.close();
  }
});
