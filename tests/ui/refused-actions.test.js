// A refused action on the small pages (camera bubble, inlay, drawing layer, snip overlay), in
// headless Chromium with the stub bridge: each shows the program's sentence in its one place
// for text, and the refusal is never left unhandled (a page error fails the test).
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
  ];
  for (const [file, [width, height], action, send, shown] of cases) {
    for (const answer of [sentence, 'cancelled']) {
      const page = await open(file, action, answer, width, height);
      await send(page);
      await page.waitForFunction(
        (a) =>
          window.__stub.calls.some(
            (c) => c.args?.name === a || Object.values(c.args ?? {}).some((v) => `${c.name}:${v}` === a),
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
