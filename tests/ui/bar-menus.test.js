// The bar's menus (ui/bar-menus.js, ui/bar-recent.js) in headless Chromium with the stub bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openHarness, programView, settles, drawn } from './harness.js';
import { steppedClock, advance } from './page-clock.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const read = (name) => JSON.parse(fs.readFileSync(path.join(here, 'fixtures', name), 'utf8'));
const [idle, menus] = [programView(), read('bar-menus-view.json')];
const full = { ...idle, ...menus, settings: { ...idle.settings, ...menus.settings } };
const view = (changes = {}) => ({ ...full, ...changes, settings: { ...full.settings, ...(changes.settings ?? {}) } });

const icon = Buffer.alloc(4096, 200).toString('base64');
const SCREEN_1 = { id: 'screen:1', kind: 'screen', title: 'Screen 1', detail: '1920 × 1080 · Main', icon: null };
const SCREEN_2 = { id: 'screen:2', kind: 'screen', title: 'Screen 2', detail: '1280 × 1024', icon: null };
const TERMINAL = { id: 'window:5', kind: 'window', title: 'Terminal', detail: 'xterm', icon };
const SOURCES = [SCREEN_1, SCREEN_2, TERMINAL];
const MICS = {
  mics: [
    { id: 'm1', name: 'Built-in microphone', volume: 0.8 },
    { id: 'm2', name: 'USB headset', volume: 0.1 },
  ],
  default: 'm1',
};
const RECORDINGS = [
  {
    path: '/v/a.mp4',
    name: 'Recording A',
    megabytes: 4.2,
    modified: Date.now(),
    seconds: 83,
    thumb: [1, 1, 'AAAA/w=='],
    transcript: false,
  },
  {
    path: '/v/b.mp4',
    name: 'Recording B',
    megabytes: 37,
    modified: Date.now() - 86400000,
    seconds: null,
    thumb: null,
    transcript: true,
  },
];
const saved = { name: 'R', path: '/v/r.mp4', seconds: 5, megabytes: 1, copied: false, transcript: false };

let harness;
before(async () => {
  harness = await openHarness({ stub: true });
});
after(() => harness?.close());

// Opens the bar with these answers of the stub; the lists named in `hold` never answer.
// `stepped` runs the page's clock only as the test moves it on (page-clock.js).
async function openBar(answers = {}, hold = [], { stepped = false } = {}) {
  const page = await harness.page('about:blank');
  await page.setViewport({ width: 1000, height: 540 });
  if (stepped) await page.evaluateOnNewDocument(steppedClock, { now: true });
  await page.goto(`${harness.origin}/bar/bar.html`);
  await page.waitForFunction(() => window.__stub && document.readyState === 'complete');
  await page.evaluate(
    (a, h) => {
      Object.assign(window.__stub.answers, a);
      for (const name of h) window.__stub.answers[name] = () => new Promise(() => {});
    },
    answers,
    hold,
  );
  return page;
}

const emit = (page, event, payload) => page.evaluate((e, p) => window.__stub.emit(e, p), event, payload);
const calls = (page, name) =>
  page.evaluate((n) => window.__stub.calls.filter((c) => c.name === n).map((c) => c.args), name);
const commands = async (page) =>
  (await calls(page, 'command')).map((a) => (a.arg === undefined ? a.name : [a.name, a.arg]));
const click = (page, selector) => page.$eval(selector, (b) => b.click());
const menuText = (page) => page.$eval('.menu', (m) => m.textContent);
// The page has handled what it was sent and given, and drawn it.
const settle = (page) => drawn(page);

// The button that opens each menu, with the view that shows it.
const OPENERS = {
  source: [{}, '[data-act=menu][data-arg=source]'],
  mic: [{}, '[data-act=menu][data-arg=mic]'],
  camera: [{}, '[data-act=menu][data-arg=camera]'],
  pen: [{ phase: 'recording' }, '[data-act=menu][data-arg=pen]'],
  inlay: [{}, '[data-act=menu][data-arg=inlay]'],
  help: [{}, '[data-act=menu][data-arg=help]'],
  snip: [{ settings: { barMode: 'snip' } }, '[data-act=menu][data-arg=snip]'],
  clips: [{ settings: { barMode: 'clips' } }, '[data-act=menu][data-arg=clips]'],
  more: [{}, '[data-act=menu][data-arg=more]'],
  recent: [{}, '[data-act=menu][data-arg=recent]'],
  transcribe: [{ saved }, '[data-act=transcribe]'],
};

// Opens a menu from the view that shows its button, then shows it with `changes`; a menu for
// another phase is opened in that phase, as another pill closes a menu.
async function openMenu(page, name, changes = {}) {
  const [base, opener] = OPENERS[name];
  await emit(page, 'view', view({ ...base, ...(changes.phase ? { phase: changes.phase } : {}) }));
  await click(page, opener);
  await emit(
    page,
    'view',
    view({ ...base, ...changes, settings: { ...(base.settings ?? {}), ...(changes.settings ?? {}) } }),
  );
  await settle(page);
}

test('every menu shows its rows and texts, in the words of this desktop', async () => {
  const GPUS = [
    { name: 'Intel Arc', ok: true },
    { name: 'AMD Radeon', ok: false },
  ];
  // name, menu, view changes, answers, lists that never answer, texts shown, texts not shown
  const cases = [
    [
      'source while loading',
      'source',
      {},
      {},
      ['list_sources'],
      ['What do you want to record?', 'Finding screens and windows…'],
      ['Entire screen'],
    ],
    [
      'source',
      'source',
      { settings: { camera: true } },
      { list_sources: SOURCES },
      [],
      [
        'Entire screen',
        'Screen 1',
        '1920 × 1080 · Main',
        'Screen 2',
        'An area',
        'Drag a rectangle',
        'Window',
        'Terminal',
        'xterm',
        'With the camera on, a window is recorded as it looks on screen, so keep it in front.',
      ],
      ['No other windows', 'Finding'],
    ],
    [
      'source without windows',
      'source',
      {},
      { list_sources: [SCREEN_1] },
      [],
      ['No other windows are open.'],
      ['With the camera on'],
    ],
    [
      'mic while loading',
      'mic',
      {},
      {},
      ['list_mics'],
      ['Microphone', 'Speak and watch the bar to check it hears you.', 'Finding microphones…'],
      [],
    ],
    [
      'mic without microphones',
      'mic',
      {},
      { list_mics: { mics: [], default: null } },
      [],
      ['No microphone is connected.'],
      ['Volume', 'Same as'],
    ],
    [
      'mic',
      'mic',
      {},
      { list_mics: MICS },
      [],
      [
        'Same as the system',
        'Built-in microphone',
        'System default',
        'USB headset',
        'Volume',
        'Set in system settings',
        '80%',
        'Remove background noise',
        'Fans, hum and keyboard clatter',
        'Automatic level',
        'Lifts a quiet voice, keeps pauses quiet',
      ],
      ['isn’t connected', 'volume at', 'next recording'],
    ],
    [
      'mic whose chosen one is unplugged',
      'mic',
      { settings: { micDevice: 'gone' } },
      { list_mics: MICS },
      [],
      ['Your chosen microphone isn’t connected, so the system default is used.', '80%'],
      ['volume at'],
    ],
    [
      'mic turned down',
      'mic',
      { settings: { micDevice: 'm2' } },
      { list_mics: MICS },
      [],
      ['10%', 'The system has this mic’s volume at 10%.', 'Turn up'],
      [],
    ],
    [
      'mic while recording',
      'mic',
      { phase: 'recording' },
      { list_mics: MICS },
      [],
      ['A different microphone applies from your next recording.'],
      [],
    ],
    [
      'camera',
      'camera',
      {},
      {},
      [],
      [
        'Camera',
        'Shape',
        'Circle',
        'Rounded square',
        'Square',
        'Size',
        'Small',
        'Medium',
        'Large',
        'Corner',
        'You can also drag the bubble. It snaps to the nearest corner.',
      ],
      [],
    ],
    [
      'pen',
      'pen',
      {},
      {},
      [],
      [
        'Draw on screen',
        'Color',
        'Fade strokes',
        'Each line goes away after a few seconds',
        'Clear drawing',
        'Ctrl+Alt+D turns drawing on and off. While drawing, Esc stops and a right-click clears.',
      ],
      ['recorded on its own'],
    ],
    [
      'pen on a window',
      'pen',
      { canDraw: false },
      {},
      [],
      [
        'This window is recorded on its own, so drawing wouldn’t show. Record a screen or an area, or turn the camera on before you start.',
      ],
      [],
    ],
    [
      'inlay',
      'inlay',
      {},
      { list_sources: SOURCES },
      [],
      [
        'Window inlay',
        'A live copy of another window in a corner of your screen, like the camera bubble. Pick a window:',
        'Terminal',
        'Size',
        'Corner',
        'You can also drag it. A minimized window shows its last picture.',
      ],
      ['Turn off', 'Screen 1'],
    ],
    ['inlay while loading', 'inlay', {}, {}, ['list_sources'], ['Finding windows…'], []],
    [
      'inlay shown',
      'inlay',
      { inlay: 'Terminal' },
      { list_sources: [SCREEN_1] },
      [],
      ['Turn off', 'No other windows are open.'],
      [],
    ],
    [
      'help',
      'help',
      { recordLabel: 'Terminal' },
      {},
      [],
      [
        'Keyboard shortcuts',
        'work in any app',
        'Start or stop recording',
        // Key combinations read as everywhere else in the program.
        'Starts with TerminalCtrl+Alt+R',
        'Pause or resume',
        'Start over',
        'Asks first, then throws the take away',
        'Draw on screen',
        'While recording. Esc stops, a right-click clears',
        'Hide or show the bar',
        'Out of the way of a game, even while recording',
        'Save a clip',
        'The last 2 min, while Clips are on',
        'Freezes the screens, then drag',
        'Snip the same area again',
        'Same screen, same rectangle, no overlay',
        'Drag the bar by its empty edge. Drag the camera bubble or a window inlay and it snaps to the nearest corner.',
      ],
      ['your main screen'],
    ],
    [
      'snip',
      'snip',
      {
        settings: { snipPrintScreen: true, snipOutputDir: '/home/ann/Shots' },
        snipHotkeyError: 'Another program uses Ctrl+Alt+S.',
      },
      {},
      [],
      [
        'Snip',
        'Ctrl+Alt+S from anywhere',
        'Shortcut',
        'Freezes the screens to snip',
        'Another program uses Ctrl+Alt+S.',
        'Print Screen key',
        'Snip with the Print Screen key',
        'Start when I log in',
        'So the keys snip from sign-in, not only once Vexlo is open',
        'After a snip',
        'Open the editor',
        'Copy it',
        'Save it',
        'Include the pointer',
        'You can also add it in the editor',
        'Saving',
        'Format',
        'PNG',
        'JPG',
        'Save to',
        'Pictures/Vexlo',
        'Save to Pictures/Vexlo again',
        'Open snips folder',
      ],
      ['Print Screen for its own'],
    ],
    [
      'snip where the system takes Print Screen',
      'snip',
      { settings: { snipPrintScreen: true }, printScreenWindows: true },
      {},
      [],
      ['The system uses Print Screen for its own snipping. Turn that off to use it here.', 'Open Settings'],
      ['again'],
    ],
    [
      'clips with one screen',
      'clips',
      {},
      { list_sources: [SCREEN_1, TERMINAL] },
      [],
      [
        'Clips',
        'Keeps the last 2 min of your screen and sound. Ctrl+Alt+C saves it as a clip, from any app or game.',
        'Length',
        '30 s',
        '1 min',
        '5 min',
        'Shortcut',
        'Saves a clip',
        'Video',
        'Resolution',
        'Original',
        '1440p',
        '1080p',
        '720p',
        'File size',
        'Smaller',
        'Balanced',
        'Best',
        'Frame rate',
        '30 fps',
        '60 fps',
        'Sound',
        'Computer sound',
        'Game and app sound',
        'Microphone',
        'Which mic, noise removal and level: the mic menu',
        'Sounds',
        'A chime when a clip is saved, a low tone when it can’t be',
        'Saving',
        'Save to',
        'Vexlo/Clips',
        'Start when I log in',
        'Vexlo waits in the tray, keeping clips',
        'About 300 MB of disk while Clips are on.',
        'Open clips folder',
      ],
      ['Whichever is the main screen', 'again', 'With the mic on'],
    ],
    [
      'clips with two screens',
      'clips',
      { settings: { clipMic: true, clipOutputDir: '/home/ann/Clips' }, clipsError: 'The screen went away.' },
      { list_sources: SOURCES },
      [],
      [
        'Whichever is the main screen',
        'Follows the main display in system settings',
        'Screen 2',
        '1280 × 1024',
        'The screen went away.',
        'Save to Videos/Vexlo/Clips again',
        'About 300 MB of disk while Clips are on. With the mic on, the microphone is in use the whole time.',
      ],
      [],
    ],
    [
      'more',
      'more',
      {},
      {},
      [],
      [
        'Video',
        'Resolution',
        'File size',
        'Frame rate',
        'Show clicks',
        'A ripple where you click, in the video only',
        'Highlight cursor',
        'A soft yellow spot under the pointer, in the video only',
        'Up to about 60 MB a minute when recording your main screen; less when little moves.',
        'Saving',
        'Videos/Vexlo',
        'Copy file after saving',
        'Ready to paste into a chat or email',
        'Transcription',
        'Transcribe every recording',
        'After each save, in the background. Waits while you record.',
        'Accuracy',
        'Standard',
        'Accurate',
        'Language',
        'English',
        'Any',
        'The speech model downloads the first time you transcribe (142 MB). After that it works offline.',
        'Computer sound',
        'Click sound',
        'A soft tick for each click, in the video only',
        'Updates',
        'Update automatically',
        'Vexlo 1.2.0',
        'Check for updates',
        'Open recordings folder',
        'Quit Vexlo',
      ],
      ['Graphics card', 'again', 'is ready', 'software encoder', 'Speech model downloaded', '·'],
    ],
    [
      'more with everything',
      'more',
      {
        gpus: GPUS,
        gpuInUse: 'Intel Arc',
        softwareEncoder: true,
        modelReady: true,
        updateReady: '1.3.0',
        updateNote: 'Checked today',
        settings: { outputDir: '/home/ann/Films' },
      },
      {},
      [],
      [
        'Graphics card',
        'Automatic',
        'Uses Intel Arc',
        'AMD Radeon',
        'Its video encoder didn’t pass a test on this computer',
        'No working graphics-card encoder was found, so recordings use the slower software encoder.',
        'Save to Videos/Vexlo again',
        'Speech model downloaded (142 MB)',
        'Remove',
        'Vexlo 1.3.0 is ready.',
        'Restart and update',
        'Vexlo 1.2.0 · Checked today',
      ],
      ['next recording', 'downloads the first time'],
    ],
    // What the update server sent reaches the menu as text, never as markup.
    [
      "more with the server's texts",
      'more',
      { updateReady: '<img src=x>', updateNote: "Couldn't check: <b>bad</b>" },
      {},
      [],
      ['Vexlo <img src=x> is ready.', "Vexlo 1.2.0 · Couldn't check: <b>bad</b>"],
      [],
    ],
    [
      'more while an update installs',
      'more',
      { updateInstalling: true, updateNote: 'Installing…' },
      {},
      [],
      ['Installing the update…', 'Vexlo 1.2.0 · Installing…'],
      ['Check for updates', 'Restart and update'],
    ],
    ['more with one card', 'more', { gpus: [GPUS[0]] }, {}, [], ['Frame rate'], ['Graphics card']],
    [
      'transcription question',
      'transcribe',
      {},
      {},
      [],
      [
        'Transcribe this recording?',
        'Vexlo turns the speech into text right here on this computer. Nothing is uploaded.',
        'Accuracy',
        'Language',
        'Its speech model downloads once (142 MB), then it works offline.',
        'Transcribe every recording',
        'After each save, in the background',
        'Not now',
        'Download and transcribe',
      ],
      [],
    ],
    [
      'recent while loading',
      'recent',
      {},
      {},
      ['list_recent'],
      ['Recordings', 'Snips', 'Open folder', 'Finding recordings…'],
      [],
    ],
    [
      'recent without recordings',
      'recent',
      {},
      { list_recent: [] },
      [],
      ['Nothing recorded yet. Your recordings show up here.'],
      [],
    ],
    [
      'recent',
      'recent',
      { transcribing: { path: '/v/b.mp4', stage: 'download', progress: 0.42 } },
      { list_recent: RECORDINGS },
      [],
      ['Recording A', '1:23 · 4.2 MB · Today ', 'Recording B', '37 MB · Downloading model 42%'],
      ['Finding'],
    ],
  ];
  const page = await openBar();
  for (const [name, menu, changes, answers, hold, shown, absent] of cases) {
    await page.evaluate(
      (a, h) => {
        window.__stub.answers = {};
        Object.assign(window.__stub.answers, a);
        for (const n of h) window.__stub.answers[n] = () => new Promise(() => {});
      },
      answers,
      hold,
    );
    await openMenu(page, menu, changes);
    const got = await menuText(page);
    for (const t of shown) assert.ok(got.includes(t), `${name}: shows “${t}” in: ${got}`);
    for (const t of absent) assert.ok(!got.includes(t), `${name}: doesn't show “${t}”`);
    // Texts and tooltips name this desktop's places and tools.
    const tips = await page.$$eval('.menu [title]', (all) => all.map((e) => e.title).join(' | '));
    assert.doesNotMatch(got + tips, /Windows|Recycle Bin|this PC|\\/, name);
    // The whole menu is inside the window: nothing is cut off at its edges.
    const box = await page.$eval('.menu', (m) => {
      const r = m.getBoundingClientRect();
      return [r.left, r.top, r.right, r.bottom];
    });
    assert.ok(box[0] >= 0 && box[1] >= 0 && box[2] <= 1000, `${name}: ${box}`);
    await emit(page, 'outside-click', null);
    assert.equal(await page.$('.menu'), null, name);
  }
  await page.close();
});

test('a menu stays inside the window when a note makes the pill taller', async () => {
  const many = Array.from({ length: 9 }, (_, i) => ({ ...RECORDINGS[0], path: `/v/${i}.mp4`, name: `Recording ${i}` }));
  const note = {
    settings: { clips: true },
    clipsError: 'Clips need a graphics-card video encoder, and none works on this computer.',
  };
  const page = await openBar({ list_recent: many });
  for (const name of ['more', 'clips', 'snip', 'inlay', 'recent']) {
    await openMenu(page, name, note);
    await settles(async () => {
      const [menu, pill] = await page.evaluate(() =>
        ['.menu', '.pill'].map((s) => document.querySelector(s).getBoundingClientRect().toJSON()),
      );
      assert.ok(menu.top >= 0 && menu.bottom <= pill.top, `${name}: the menu from ${menu.top} to ${menu.bottom}`);
    });
    await page.keyboard.press('Escape');
  }
  await page.close();
});

test('the marked choice and the rows that cannot be changed', async () => {
  const LONG = `${'W'.repeat(250)} window`;
  // name, menu, view changes, answers, the marked row's text, the disabled rows' texts
  const cases = [
    [
      'an unplugged microphone marks the system one',
      'mic',
      { settings: { micDevice: 'gone' } },
      { list_mics: MICS },
      'Same as the system',
      [],
    ],
    ['a chosen microphone', 'mic', { settings: { micDevice: 'm2' } }, { list_mics: MICS }, 'USB headset', []],
    [
      'no microphone changes while recording',
      'mic',
      { phase: 'paused' },
      { list_mics: MICS },
      'Same as the system',
      ['Same as the system', 'Built-in microphone', 'USB headset'],
    ],
    [
      'a screen that went away marks the main screen',
      'clips',
      { settings: { clipScreen: 'screen:9' } },
      { list_sources: SOURCES },
      'Whichever is the main screen',
      [],
    ],
    ['a chosen screen', 'clips', { settings: { clipScreen: 'screen:2' } }, { list_sources: SOURCES }, 'Screen 2', []],
    [
      'a failing card is never marked or chosen',
      'more',
      {
        gpus: [
          { name: 'A', ok: true },
          { name: 'B', ok: false },
        ],
        settings: { gpu: 'B' },
      },
      {},
      'Automatic',
      ['B'],
    ],
    // A title past 255 characters may come cut to that length on either side.
    [
      'the inlay of a long title',
      'inlay',
      { inlay: Array.from(LONG).slice(0, 255).join('') },
      { list_sources: [SCREEN_1, { ...TERMINAL, title: LONG }, { ...TERMINAL, id: 'window:7', title: 'Other' }] },
      LONG,
      [],
    ],
  ];
  const page = await openBar();
  for (const [name, menu, changes, answers, marked, disabled] of cases) {
    await page.evaluate((a) => {
      window.__stub.answers = a;
    }, answers);
    await openMenu(page, menu, changes);
    const got = await page.$$eval('.menu [aria-checked=true].radio .lbl, .menu [aria-pressed=true] .lbl', (all) =>
      all.map((e) => e.textContent),
    );
    assert.deepEqual(got, [marked], name);
    assert.deepEqual(
      await page.$$eval('.menu .radio:disabled .lbl', (all) => all.map((e) => e.textContent)),
      disabled,
      name,
    );
    await emit(page, 'outside-click', null);
  }
  await page.close();
});

test('a menu closes when the pill changes with the phase, and stays through a pause', async () => {
  // name, menu, the phase it is open in, the next phase, open after it
  const cases = [
    ['settings into the countdown', 'more', 'idle', 'countdown', false],
    ['microphone into the countdown', 'mic', 'idle', 'countdown', false],
    ['camera into the saving', 'camera', 'recording', 'saving', false],
    ['source into the countdown', 'source', 'idle', 'countdown', false],
    ['microphone through a pause', 'mic', 'recording', 'paused', true],
    ['drawing through a pause', 'pen', 'recording', 'paused', true],
    ['help back to idle', 'help', 'paused', 'idle', false],
  ];
  const page = await openBar({ list_mics: MICS, list_sources: SOURCES });
  for (const [name, menu, from, to, open] of cases) {
    await emit(page, 'view', view({ phase: from }));
    await click(page, OPENERS[menu][1]);
    assert.notEqual(await page.$('.menu'), null, `${name}: opened`);
    await emit(page, 'view', view({ phase: to }));
    assert.equal((await page.$('.menu')) !== null, open, name);
    await emit(page, 'outside-click', null);
  }
  await page.close();
});

test('choices send their setting with the value in its own type', async () => {
  // menu, view changes, the pressed control, the set sent
  const cases = [
    ['more', {}, '[data-key=fps][data-arg="60"]', { key: 'fps', value: 60 }],
    ['clips', {}, '[data-key=clipSeconds][data-arg="300"]', { key: 'clipSeconds', value: 300 }],
    ['clips', {}, '[data-key=clipFps][data-arg="60"]', { key: 'clipFps', value: 60 }],
    ['more', {}, '[data-key=transcribeAccurate][data-arg=true]', { key: 'transcribeAccurate', value: true }],
    ['transcribe', {}, '[data-key=transcribeEnglish][data-arg=false]', { key: 'transcribeEnglish', value: false }],
    [
      'more',
      {
        gpus: [
          { name: 'A', ok: true },
          { name: 'B', ok: true },
        ],
        settings: { gpu: 'A' },
      },
      '[data-key=gpu][data-arg=""]',
      { key: 'gpu', value: null },
    ],
    [
      'more',
      {
        gpus: [
          { name: 'A', ok: true },
          { name: 'B', ok: true },
        ],
      },
      '[data-key=gpu][data-arg=B]',
      { key: 'gpu', value: 'B' },
    ],
    [
      'clips',
      { settings: { clipScreen: 'screen:2' } },
      '[data-key=clipScreen][data-arg=""]',
      { key: 'clipScreen', value: null },
    ],
    ['camera', {}, '[data-key=shape][data-arg=rounded]', { key: 'shape', value: 'rounded' }],
    ['camera', {}, '[data-key=corner][data-arg=tl]', { key: 'corner', value: 'tl' }],
    ['pen', {}, '[data-key=penColor][data-arg="#0A84FF"]', { key: 'penColor', value: '#0A84FF' }],
    ['more', {}, '[data-key=resolution][data-arg="720"]', { key: 'resolution', value: '720' }],
    ['snip', {}, '[data-key=snipFormat][data-arg=jpg]', { key: 'snipFormat', value: 'jpg' }],
    ['inlay', {}, '[data-key=inlaySize][data-arg=L]', { key: 'inlaySize', value: 'L' }],
    ['snip', {}, '[data-act=toggle][data-arg=snipPointer]', { key: 'snipPointer', value: true }],
    ['more', {}, '[data-act=toggle][data-arg=autoUpdate]', { key: 'autoUpdate', value: false }],
    ['clips', {}, '[data-act=toggle][data-arg=startWithWindows]', { key: 'startWithWindows', value: true }],
    ['camera', {}, '.head [data-act=toggle][data-arg=camera]', { key: 'camera', value: true }],
  ];
  const page = await openBar({ list_sources: SOURCES, list_mics: MICS });
  for (const [menu, changes, control, expected] of cases) {
    await page.evaluate(() => {
      window.__stub.calls.length = 0;
    });
    await openMenu(page, menu, changes);
    await click(page, control);
    assert.deepEqual(await calls(page, 'set'), [expected], `${menu} ${control}`);
    await emit(page, 'outside-click', null);
  }
  await page.close();
});

test('buttons in the menus send their actions; a source closes the menu, a window for the inlay keeps it', async () => {
  // menu, view changes, the pressed control, the commands sent, whether the menu stays open
  const cases = [
    ['source', {}, '[data-act=start][data-arg="window:5"]', [['start', 'window:5']], false],
    ['source', {}, '[data-act=start][data-arg="screen:2"]', [['start', 'screen:2']], false],
    ['source', {}, '[data-act=pickArea]', ['pickArea'], false],
    ['inlay', {}, '[data-act=inlay][data-arg="window:5"]', [['inlay', 'window:5']], true],
    ['inlay', { inlay: 'Terminal' }, '.head [data-act=inlayOff]', ['inlayOff'], true],
    ['pen', {}, '[data-act=drawClear]', ['drawClear'], true],
    ['pen', {}, '.head [data-act=draw]', ['draw'], true],
    ['more', {}, '[data-act=chooseFolder]', ['chooseFolder'], true],
    ['more', { settings: { outputDir: '/home/ann/Films' } }, '[data-act=resetFolder]', ['resetFolder'], true],
    ['clips', {}, '[data-act=chooseClipsFolder]', ['chooseClipsFolder'], true],
    ['clips', { settings: { clipOutputDir: '/x' } }, '[data-act=resetClipsFolder]', ['resetClipsFolder'], true],
    ['snip', {}, '[data-act=chooseSnipsFolder]', ['chooseSnipsFolder'], true],
    ['snip', { settings: { snipOutputDir: '/x' } }, '[data-act=resetSnipsFolder]', ['resetSnipsFolder'], true],
    ['snip', {}, '[data-act=openSnipsFolder]', ['openSnipsFolder'], true],
    ['clips', {}, '[data-act=openClipsFolder]', ['openClipsFolder'], true],
    ['more', {}, '[data-act=openFolder]', ['openFolder'], true],
    ['more', { modelReady: true }, '[data-act=removeModel]', ['removeModel'], true],
    ['more', { updateReady: '1.3.0' }, '[data-act=installUpdate]', ['installUpdate'], true],
    ['more', {}, '[data-act=checkUpdate]', ['checkUpdate'], true],
    ['more', {}, '[data-act=quit]', ['quit'], false],
    [
      'snip',
      { settings: { snipPrintScreen: true }, printScreenWindows: true },
      '[data-act=printScreenSettings]',
      ['printScreenSettings'],
      true,
    ],
  ];
  const page = await openBar({ list_sources: SOURCES });
  for (const [menu, changes, control, sent, stays] of cases) {
    await openMenu(page, menu, changes);
    await page.evaluate(() => {
      window.__stub.calls.length = 0;
    });
    await click(page, control);
    await settle(page);
    assert.deepEqual(await commands(page), sent, `${menu} ${control}`);
    assert.equal((await page.$('.menu')) !== null, stays, `${menu} ${control}: the menu ${stays ? 'stays' : 'closes'}`);
    await emit(page, 'outside-click', null);
  }
  await page.close();
});

test('window titles and names are shown as text and a crafted one acts as nothing but its row', async () => {
  const markup = '<img src=x onerror="__owned=1"><b>quit</b>';
  const page = await openBar({
    list_sources: [SCREEN_1, { id: 'quit', kind: 'window', title: markup, detail: '<script>', icon: 'not base64!' }],
    list_mics: { mics: [{ id: '<b>', name: markup, volume: null }], default: '<b>' },
    list_recent: [{ ...RECORDINGS[0], name: markup, path: 'delete' }],
  });
  for (const menu of ['source', 'inlay', 'mic', 'recent']) {
    await openMenu(page, menu);
    // A recording's name longer than its two lines is shown cut in its middle, whole in its title.
    const shown = menu === 'recent' ? await page.$eval('.entry', (e) => e.title) : await menuText(page);
    assert.ok(shown.includes(markup), menu);
    assert.equal(await page.$$eval('#dock img, #dock b, #dock script', (n) => n.length), 0, menu);
    await emit(page, 'outside-click', null);
  }
  await openMenu(page, 'source');
  await click(page, '.row.win');
  await openMenu(page, 'recent');
  await click(page, '.entry');
  assert.deepEqual(await commands(page), ['meterStart', 'meterStop', ['start', 'quit']]);
  assert.deepEqual(await calls(page, 'recent'), [{ action: 'open', path: 'delete' }]);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await page.close();
});

test("an open menu's button shows no tooltip over it, keeps its name, and has its tooltip back once closed", async () => {
  const page = await openBar();
  const opener = (name) => page.$eval(OPENERS[name][1], (b) => [b.getAttribute('title'), b.getAttribute('aria-label')]);
  await emit(page, 'view', view({}));
  await settle(page);
  for (const name of ['recent', 'more', 'help', 'source', 'mic']) {
    const [tooltip] = await opener(name);
    await openMenu(page, name);
    const [title, label] = await opener(name);
    assert.equal(title, null, name);
    assert.ok(label, name);
    await emit(page, 'outside-click', null);
    await settle(page);
    assert.equal((await opener(name))[0], tooltip, name);
  }
  await page.close();
});

test('a list that answers after its menu closed, or after it was asked again, is not shown', async () => {
  const page = await openBar();
  await page.evaluate(() => {
    window.__asked = [];
    window.__stub.answers.list_sources = () => new Promise((resolve) => window.__asked.push(resolve));
  });
  await openMenu(page, 'source');
  await emit(page, 'outside-click', null);
  await page.evaluate((list) => window.__asked[0](list), SOURCES);
  await settle(page);
  assert.equal(await page.$('.menu'), null, 'the late answer does not open it again');
  await openMenu(page, 'source');
  await click(page, '[data-act=menu][data-arg=inlay]');
  await page.evaluate((list) => window.__asked[1](list), SOURCES);
  await settle(page);
  assert.match(await menuText(page), /Finding windows…/, "the source menu's answer is not the inlay menu's");
  await page.evaluate((list) => window.__asked[2](list), [SCREEN_1]);
  await settle(page);
  await settles(async () => assert.match(await menuText(page), /No other windows are open\./));
  await page.close();
});

test('the meter runs while the mic menu is open and follows the level events', async () => {
  const page = await openBar({ list_mics: MICS });
  await openMenu(page, 'mic');
  await click(page, '[data-act=menu][data-arg=mic]');
  assert.deepEqual(await commands(page), ['meterStart', 'meterStop'], 'two quick presses: once each');
  await emit(page, 'mic-level', 1);
  assert.equal(await page.$('.menu'), null, 'a level while closed opens nothing');

  await click(page, '[data-act=menu][data-arg=mic]');
  await settle(page);
  const meter = () => page.$eval('.meter .level', (b) => [b.style.width, b.className]);
  // The level in dB spans -60 to 0 and falls back by a fifth a step; amber from -12 dB, red from -3 dB.
  const steps = [
    [0.0316227766, ['50%', 'level']],
    [1, ['100%', 'level clip']],
    [0.000001, ['80%', 'level']],
    [0.5, ['90%', 'level hot']],
    [0.1, ['72%', 'level']],
  ];
  for (const [peak, shown] of steps) {
    await emit(page, 'mic-level', peak);
    assert.deepEqual(await meter(), shown, `peak ${peak}`);
  }
  await emit(page, 'mic-level', -1);
  assert.deepEqual(await meter(), ['0%', 'level']);
  assert.match(await menuText(page), /This microphone can’t be opened\. It may be in use by another app\./);

  // A newly chosen microphone: its set answers, then the meter starts again on it, from 0.
  await page.evaluate(() => {
    window.__stub.calls.length = 0;
  });
  await click(page, '[data-key=micDevice][data-arg=m2]');
  await settle(page);
  assert.deepEqual(
    await page.evaluate(() =>
      window.__stub.calls
        .filter((c) => c.name !== 'set_hit')
        .map((c) => (c.name === 'command' ? c.args.name : `${c.name} ${JSON.stringify(c.args)}`)),
    ),
    ['set {"key":"micDevice","value":"m2"}', 'meterStart'],
  );
  await click(page, '[data-key=micDevice][data-arg=""]');
  await settle(page);
  await settles(async () => assert.deepEqual((await calls(page, 'set')).at(-1), { key: 'micDevice', value: null }));
  assert.deepEqual((await commands(page)).at(-1), 'meterStart');
  assert.match(await menuText(page), /Speak and watch the bar/);
  await emit(page, 'view', view({ settings: { barMode: 'snip' } })); // a job button closes it
  await click(page, '[data-act=job][data-arg=record]');
  assert.deepEqual((await commands(page)).at(-1), 'meterStop');
  await page.close();
});

test('the volume keeps one change under way, ends on the last value and reads the volume again', async () => {
  const page = await openBar({ list_mics: MICS });
  await page.evaluate(() => {
    window.__pending = [];
    window.__stub.answers.command = ({ name }) =>
      name === 'micVolume' ? new Promise((resolve) => window.__pending.push(resolve)) : null;
  });
  await openMenu(page, 'mic', { settings: { micDevice: 'm2' } });
  const moves = [12, 25, 40, 63];
  for (const value of moves) {
    await page.$eval(
      '.slider',
      (s, v) => {
        s.value = String(v);
        s.dispatchEvent(new Event('input', { bubbles: true }));
      },
      value,
    );
  }
  assert.equal(await page.$eval('.row.volume .value', (e) => e.textContent), '63%', 'the new value shows at once');
  const volumes = async () => (await calls(page, 'command')).filter((c) => c.name === 'micVolume').map((c) => c.arg);
  assert.deepEqual(await volumes(), [0.12]);
  const lists = (await calls(page, 'list_mics')).length;
  await page.evaluate(() => window.__pending.shift()(null));
  await settle(page);
  await settles(async () => assert.deepEqual(await volumes(), [0.12, 0.63], 'then only the last value asked for'));
  assert.equal((await calls(page, 'list_mics')).length, lists, 'no reading while a change is under way');
  await page.evaluate(
    () =>
      (window.__stub.answers.list_mics = { mics: [{ id: 'm2', name: 'USB headset', volume: 0.63 }], default: 'm2' }),
  );
  await page.evaluate(() => window.__pending.shift()(null));
  await settle(page);
  await settles(async () =>
    assert.equal((await calls(page, 'list_mics')).length, lists + 1, 'read again once the last change is made'),
  );
  assert.equal(await page.$eval('.row.volume .value', (e) => e.textContent), '63%');

  // A view that comes while the slider is held waits for its release: a new slider would end the drag.
  const [sx, sy] = await page.$eval('.slider', (e) => {
    const r = e.getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.evaluate(() => {
    window.__slider = document.querySelector('.slider');
  });
  await page.mouse.move(sx, sy);
  await page.mouse.down();
  await emit(page, 'view', view({ settings: { micDevice: 'm2', micAutoLevel: true } }));
  assert.equal(await page.evaluate(() => window.__slider.isConnected), true, 'held: the same slider');
  await page.mouse.up();
  assert.equal(await page.evaluate(() => window.__slider.isConnected), false, 'let go: drawn again');
  assert.equal(await page.$eval('[data-arg=micAutoLevel]', (e) => e.getAttribute('aria-checked')), 'true');
  await page.evaluate(() => {
    while (window.__pending.length) window.__pending.shift()(null);
  });
  await settle(page);

  // "Turn up" goes the same way.
  await page.evaluate(
    () =>
      (window.__stub.answers.list_mics = { mics: [{ id: 'm2', name: 'USB headset', volume: 0.05 }], default: 'm2' }),
  );
  await emit(page, 'outside-click', null);
  await openMenu(page, 'mic');
  assert.match(await menuText(page), /volume at 5%/);
  await click(page, '[data-act=turnUp]');
  await page.evaluate(
    () => (window.__stub.answers.list_mics = { mics: [{ id: 'm2', name: 'USB headset', volume: 1 }], default: 'm2' }),
  );
  await page.evaluate(() => window.__pending.shift()(null));
  await settle(page);
  await settles(async () => assert.deepEqual((await volumes()).at(-1), 1));
  assert.match(await menuText(page), /100%/);
  assert.doesNotMatch(await menuText(page), /Turn up/);
  await page.close();
});

test('keys: Esc closes the menu, arrows move between its controls', async () => {
  const page = await openBar();
  await openMenu(page, 'camera');
  await page.keyboard.press('ArrowDown');
  const focused = () =>
    page.evaluate(() => document.activeElement.getAttribute('aria-label') ?? document.activeElement.textContent);
  assert.equal(await focused(), 'Camera bubble');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Circle');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(), 'Rounded square');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page, 'set'), [{ key: 'shape', value: 'rounded' }]);
  // The view that comes back draws the menu again; the focus stays where it was.
  await emit(page, 'view', view({ settings: { shape: 'rounded' } }));
  assert.equal(await focused(), 'Rounded square');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.menu'), null);
  await page.close();
});

test('a new shortcut is taken by the key pressed, and refused when typing would set it off', async () => {
  const page = await openBar();
  const got = await page.evaluate(async () => {
    const { captureKey } = await import('/bar/bar-menus.js');
    const press = (combo) => {
      const parts = combo.split('+');
      const code = parts.pop();
      return captureKey({
        code,
        key: code,
        ctrlKey: parts.includes('Ctrl'),
        altKey: parts.includes('Alt'),
        shiftKey: parts.includes('Shift'),
        metaKey: parts.includes('Meta'),
      });
    };
    return Object.fromEntries(
      [
        'Ctrl+Alt+KeyC',
        'Shift+Ctrl+F5',
        'F9',
        'Alt+Numpad1',
        'Ctrl+Space',
        'Ctrl+Alt+Shift+KeyC',
        'Ctrl+Digit7',
        'Alt+F24',
        'Ctrl+PageDown',
        'Alt+ScrollLock',
        'KeyA',
        'Shift+KeyA',
        'Meta+Ctrl+KeyA',
        'Ctrl+Tab',
        'Ctrl+Minus',
        'Ctrl+F25',
        'Shift+Space',
        'Ctrl+ControlLeft',
        'Ctrl+Alt+ShiftRight',
        'Ctrl+Escape',
      ].map((c) => [c, press(c)]),
    );
  });
  assert.deepEqual(got, {
    'Ctrl+Alt+KeyC': { text: 'ctrl+alt+c' },
    'Shift+Ctrl+F5': { text: 'ctrl+shift+f5' },
    F9: { text: 'f9' },
    'Alt+Numpad1': { text: 'alt+numpad1' },
    'Ctrl+Space': { text: 'ctrl+space' },
    'Ctrl+Alt+Shift+KeyC': { text: 'ctrl+alt+shift+c' },
    'Ctrl+Digit7': { text: 'ctrl+7' },
    'Alt+F24': { text: 'alt+f24' },
    'Ctrl+PageDown': { text: 'ctrl+pagedown' },
    'Alt+ScrollLock': { text: 'alt+scrolllock' },
    KeyA: { refuse: true },
    'Shift+KeyA': { refuse: true },
    'Meta+Ctrl+KeyA': { refuse: true },
    'Ctrl+Tab': { refuse: true },
    'Ctrl+Minus': { refuse: true },
    'Ctrl+F25': { refuse: true },
    'Shift+Space': { refuse: true },
    'Ctrl+ControlLeft': { wait: true },
    'Ctrl+Alt+ShiftRight': { wait: true },
    'Ctrl+Escape': { cancel: true },
  });

  // When the program can't hold the keyboard the page reads the keys: their place counts, not
  // the letter the layout gives them.
  await page.evaluate(() => {
    window.__stub.answers.capture_shortcut = () => {
      throw 'The keyboard is in use.';
    };
  });
  await openMenu(page, 'snip');
  await click(page, '[data-act=capture][data-arg=snipHotkey]');
  assert.match(await menuText(page), /Press the keys\. Esc cancels\.Press keys…/);
  await page.keyboard.press('KeyK');
  assert.match(
    await menuText(page),
    /Use Ctrl or Alt with a letter or number, or an F key, so typing isn’t taken over\./,
  );
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  await page.evaluate(() =>
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyZ', key: 'y', ctrlKey: true, altKey: true })),
  );
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  assert.deepEqual(await calls(page, 'set'), [{ key: 'snipHotkey', value: 'ctrl+alt+z' }]);
  assert.doesNotMatch(await menuText(page), /Press keys…/);

  // Esc ends a capture without sending; so does its menu closing, or another menu opening.
  const ends = [
    ['Esc', (p) => p.keyboard.press('Escape'), true],
    ['an outside click', (p) => emit(p, 'outside-click', null), false],
    ['the help menu', (p) => click(p, '[data-act=menu][data-arg=help]'), true],
  ];
  for (const [why, end, open] of ends) {
    await emit(page, 'view', view({ settings: { barMode: 'clips' } }));
    if (!(await page.$('.menu[data-menu=clips]'))) await click(page, OPENERS.clips[1]);
    await click(page, '[data-act=capture][data-arg=clipHotkey]');
    await end(page);
    assert.equal((await page.$('.menu')) !== null, open, why);
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { code: 'F7', key: 'F7' })));
    assert.equal((await calls(page, 'set')).length, 1, `${why}: nothing more is sent`);
    if (await page.$('.menu')) await emit(page, 'outside-click', null);
  }
  assert.deepEqual(await calls(page, 'capture_shortcut_end'), [], 'the program held nothing');
  await page.close();
});

test('while the program holds the keyboard its events tell the capture, and the page ends the hold', async () => {
  const page = await openBar();
  await openMenu(page, 'clips');
  await click(page, '[data-act=capture][data-arg=clipHotkey]');
  await settle(page);
  await settles(async () => assert.deepEqual(await calls(page, 'capture_shortcut'), [{ key: 'clipHotkey' }]));
  await page.keyboard.press('KeyK');
  await page.keyboard.press('Escape');
  assert.match(await menuText(page), /Press keys…/, "keys that reach the page are not the capture's");
  await emit(page, 'shortcut-capture', { key: 'clipHotkey', state: 'refused' });
  assert.match(
    await menuText(page),
    /Use Ctrl or Alt with a letter or number, or an F key, so typing isn’t taken over\./,
  );
  await emit(page, 'shortcut-capture', { key: 'snipHotkey', state: 'done', text: 'ctrl+alt+q' });
  assert.match(await menuText(page), /Press keys…/, 'news of another capture');
  await emit(page, 'shortcut-capture', { key: 'clipHotkey', state: 'done', text: 'ctrl+alt+q' });
  assert.doesNotMatch(await menuText(page), /Press keys…/);
  assert.deepEqual(await calls(page, 'set'), [], 'the program stored it');
  await emit(page, 'outside-click', null);

  // how it ends, whether the page ends the program's hold
  const ends = [
    ['Esc in the program', (p) => emit(p, 'shortcut-capture', { key: 'clipHotkey', state: 'cancelled' }), 0],
    ['the button again', (p) => click(p, '[data-act=capture][data-arg=clipHotkey]'), 1],
    ['the menu closing', (p) => emit(p, 'outside-click', null), 1],
  ];
  for (const [why, end, ended] of ends) {
    await openMenu(page, 'clips');
    await page.evaluate(() => {
      window.__stub.calls.length = 0;
    });
    await click(page, '[data-act=capture][data-arg=clipHotkey]');
    await settle(page);
    await end(page);
    assert.doesNotMatch(await page.$eval('#dock', (d) => d.textContent), /Press keys…/, why);
    assert.equal((await calls(page, 'capture_shortcut_end')).length, ended, why);
    if (await page.$('.menu')) await emit(page, 'outside-click', null);
  }
  await page.close();
});

test('Recent: a long name breaks only at its spaces, never inside its time stamp', async () => {
  const name = 'Recording of the weekly call 2026-12-15 18-05-39';
  const page = await openBar({ list_recent: [{ ...RECORDINGS[0], path: '/v/long.mp4', name }] });
  await openMenu(page, 'recent');
  await page.waitForSelector('.entry .lbl');
  // At every width the row may have, each word of the name sits on one line.
  const split = await page.$eval('.entry .lbl', (lbl) => {
    const out = new Set();
    for (let width = 120; width <= 260; width += 4) {
      lbl.parentElement.style.maxWidth = `${width}px`;
      const walker = document.createTreeWalker(lbl, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const m of node.data.matchAll(/\S+/g)) {
          const r = document.createRange();
          r.setStart(node, m.index);
          r.setEnd(node, m.index + m[0].length);
          const lines = new Set([...r.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top)));
          if (lines.size > 1) out.add(m[0]);
        }
      }
    }
    return { out: [...out], text: lbl.textContent };
  });
  assert.equal(split.text, name);
  assert.deepEqual(split.out, [], 'words split across lines');
  await page.close();
});

test('Recent: a name too long for its two lines loses letters from its middle, keeping its start and end', async () => {
  const stamp = 'Recording 2026-12-17 09-12-33';
  const names = [
    stamp,
    `${stamp} (trimmed)`,
    `${stamp} (trimmed 2)`,
    `Recording of the weekly planning call with the whole design team ${stamp} (trimmed 2)`,
  ];
  const list = names.map((name, i) => ({ ...RECORDINGS[0], path: `/v/${i}.mp4`, name }));
  const page = await openBar({ list_recent: list });
  await openMenu(page, 'recent');
  await page.waitForSelector('.entry .lbl');
  const rows = await page.$$eval('.entry .lbl', (labels) =>
    labels.map((l) => ({ text: l.textContent, clamped: l.scrollHeight > l.clientHeight + 1 })),
  );
  assert.equal(rows.length, names.length);
  rows.forEach((row, i) => {
    const ending = names[i].slice(-11);
    assert.equal(row.clamped, false, `${names[i]}: no line is cut off`);
    assert.ok(row.text.startsWith('Recording'), `${row.text}: its start shows`);
    assert.ok(row.text.endsWith(ending), `${row.text}: its end shows`);
    if (row.text !== names[i]) assert.match(row.text, /…/, `${row.text}: a cut says so`);
  });
  assert.equal(new Set(rows.map((r) => r.text)).size, names.length, 'a recording and its copies look different');
  assert.equal(rows[2].text, names[2], 'a name that has room shows whole');
  await page.close();
});

test('Recent: actions answer on the entry, and "Copied" shows only after a copy that worked', async () => {
  const page = await openBar({ list_recent: RECORDINGS }, [], { stepped: true });
  const refuse = (sentence) =>
    page.evaluate((s) => {
      window.__stub.answers.recent = ({ action }) => {
        if (action !== 'open') throw s;
      };
    }, sentence);
  await openMenu(page, 'recent');
  await click(page, '[data-act=recentCopy][data-arg="/v/a.mp4"]');
  await settle(page);
  await settles(async () => assert.match(await page.$eval('.entry', (e) => e.textContent), /Copied/));
  await advance(page, 1999);
  assert.equal(await page.$('[data-act=recentCopy][data-arg="/v/a.mp4"]'), null, 'its Copy button is gone meanwhile');
  await advance(page, 1);
  assert.ok(await page.$('[data-act=recentCopy][data-arg="/v/a.mp4"]'), 'and back after 2 s');

  await refuse('The file couldn’t be copied: it was moved.');
  const lists = (await calls(page, 'list_recent')).length;
  await click(page, '[data-act=recentCopy][data-arg="/v/a.mp4"]');
  await settle(page);
  assert.doesNotMatch(await page.$eval('.entry', (e) => e.textContent), /Copied/);
  assert.equal(await page.$eval('.hint.error', (e) => e.textContent), 'The file couldn’t be copied: it was moved.');
  assert.equal((await calls(page, 'list_recent')).length, lists + 1, 'the list is read again');
  await click(page, '[data-act=recentShow][data-arg="/v/b.mp4"]');
  assert.equal((await calls(page, 'recent')).at(-1).action, 'show');
  await settle(page);
  await settles(async () =>
    assert.match(
      await page.$eval('.hint.error', (e) => e.textContent),
      /moved/,
      'a new failure shows its own sentence',
    ),
  );

  // Opening a recording plays it and closes the menu; opening any menu clears the error.
  await click(page, '[data-act=recentOpen][data-arg="/v/b.mp4"]');
  await settle(page);
  assert.equal(await page.$('.menu'), null);
  await openMenu(page, 'recent');
  assert.equal(await page.$('.hint.error'), null);
  await page.close();
});

test('Recent: "Delete?" asks first and Esc or Cancel keep the file', async () => {
  const page = await openBar({ list_recent: RECORDINGS });
  await openMenu(page, 'recent');
  await click(page, '[data-act=recentDelete][data-arg="/v/a.mp4"]');
  assert.match(await menuText(page), /Delete “Recording A”\?It goes to the Trash\.CancelDelete/);
  assert.equal(
    await page.evaluate(() => document.activeElement.textContent),
    'Cancel',
    'the safe button has the focus',
  );
  await page.keyboard.press('Escape');
  assert.ok(await page.$('.menu'), 'Esc ends the question, not the menu');
  assert.doesNotMatch(await menuText(page), /Delete “/);
  await click(page, '[data-act=recentDelete][data-arg="/v/a.mp4"]');
  await page.keyboard.press('Enter'); // on Cancel
  assert.doesNotMatch(await menuText(page), /Delete “/);
  assert.deepEqual(await calls(page, 'recent'), []);
  const lists = (await calls(page, 'list_recent')).length;
  await click(page, '[data-act=recentDelete][data-arg="/v/a.mp4"]');
  await click(page, '[data-act=deleteYes]');
  await settle(page);
  await settles(async () => assert.deepEqual(await calls(page, 'recent'), [{ action: 'delete', path: '/v/a.mp4' }]));
  assert.equal((await calls(page, 'list_recent')).length, lists + 1);
  await page.close();
});

test('Recent: renaming sends only a changed name and keeps the box with the error', async () => {
  const page = await openBar({ list_recent: RECORDINGS });
  await openMenu(page, 'recent');
  const rename = async (typed) => {
    await click(page, '[data-act=recentRename][data-arg="/v/a.mp4"]');
    assert.deepEqual(
      await page.evaluate(() => [
        document.activeElement.value,
        document.activeElement.selectionStart,
        document.activeElement.selectionEnd,
      ]),
      ['Recording A', 0, 11],
      'the name, all of it selected',
    );
    await page.keyboard.press('Backspace');
    await page.keyboard.type(typed);
    await page.keyboard.press('Enter');
    await settle(page);
  };
  await rename('  Recording A ');
  assert.deepEqual(await calls(page, 'recent'), [], 'the same name with blanks sends nothing');
  assert.equal(await page.$('input.rename'), null);

  await page.evaluate(() => {
    window.__stub.answers.recent = () => {
      throw 'A file with that name is already there.';
    };
  });
  await rename(' Demo ');
  assert.deepEqual(await calls(page, 'recent'), [{ action: 'rename', path: '/v/a.mp4', name: 'Demo' }]);
  assert.equal(await page.$eval('input.rename', (b) => b.value), ' Demo ', 'the box stays');
  assert.equal(await page.$eval('.entry .sub.error', (e) => e.textContent), 'A file with that name is already there.');
  // A view drawn meanwhile keeps the box, its text and the caret at its end.
  await emit(page, 'view', view({}));
  assert.deepEqual(await page.evaluate(() => [document.activeElement.value, document.activeElement.selectionStart]), [
    ' Demo ',
    6,
  ]);
  await page.keyboard.press('Escape');
  assert.equal(await page.$('input.rename'), null);
  assert.ok(await page.$('.menu'));
  assert.equal((await calls(page, 'recent')).length, 1);
  await page.close();
});

test('Transcribe asks first without a speech model; "Not now" sends nothing', async () => {
  // where, the model there, the answer pressed, what is sent
  const cases = [
    ['saved', false, 'askYes', { commands: ['transcribeSaved'], recent: [] }],
    ['saved', false, 'askNo', { commands: [], recent: [] }],
    ['saved', true, null, { commands: ['transcribeSaved'], recent: [] }],
    ['listed', false, 'askYes', { commands: [], recent: [{ action: 'transcribe', path: '/v/a.mp4' }] }],
    ['listed', false, 'askNo', { commands: [], recent: [] }],
    ['listed', true, null, { commands: [], recent: [{ action: 'transcribe', path: '/v/a.mp4' }] }],
  ];
  for (const [where, modelReady, answer, sent] of cases) {
    const name = `${where}, model ${modelReady}, ${answer}`;
    const page = await openBar({
      list_recent: RECORDINGS,
      recent: () => {
        throw 'ignored';
      },
    });
    if (where === 'saved') {
      await emit(page, 'view', view({ saved, modelReady }));
      await click(page, '[data-act=transcribe]');
    } else {
      await openMenu(page, 'recent', { modelReady });
      await click(page, '[data-act=recentTranscribe][data-arg="/v/a.mp4"]');
    }
    await settle(page);
    assert.equal(
      await page.$eval('.menu', (m) => m.dataset.menu).catch(() => null),
      answer ? 'transcribe' : where === 'saved' ? null : 'recent',
      name,
    );
    if (answer) await click(page, `[data-act=${answer}]`);
    await settle(page);
    if (answer) assert.equal(await page.$('.menu'), null, name);
    assert.deepEqual({ commands: await commands(page), recent: await calls(page, 'recent') }, sent, name);
    if (answer === 'askYes') assert.equal(await page.$('.err-text'), null, `${name}: an error answer is ignored`);
    await page.close();
  }
});

test('a transcription asked for in Recent that fails after its menu closed says why in the pill', async () => {
  const reason = "Couldn't download the speech model. Check your internet connection and try again.";
  const job = (path) => ({ transcribing: { path, stage: 'download', progress: 0 } });
  const sentences = (page) => page.$$eval('.err-text', (all) => all.map((e) => e.textContent));
  const underSaved = { saved: { ...saved, path: '/v/a.mp4' } };
  // the view around the job, how it ends, the sentences on the pill then
  const cases = [
    ['failed', {}, [{ transcribeError: reason }], [reason]],
    ['done', {}, [{}], []],
    // The saved pill says it under its own controls, once, and stays.
    ['failed while the saved pill is its recording', underSaved, [{ transcribeError: reason }], [reason]],
    [
      'put back for a recording, then failed',
      {},
      [{ phase: 'recording' }, job('/v/a.mp4'), { transcribeError: reason }],
      [reason],
    ],
  ];
  for (const [name, around, ends, expected] of cases) {
    const page = await openBar({ list_recent: RECORDINGS });
    await openMenu(page, 'recent', { modelReady: true, ...around });
    await click(page, '[data-act=recentTranscribe][data-arg="/v/a.mp4"]');
    await page.keyboard.press('Escape');
    await emit(page, 'view', view({ ...around, ...job('/v/a.mp4') }));
    for (const end of ends) await emit(page, 'view', view({ ...around, ...end }));
    await settle(page);
    assert.deepEqual(await sentences(page), expected, name);
    assert.equal(!!(await page.$('.ok-mark')), !!around.saved, `${name}: the saved pill stays`);
    // A later failure of another recording's job is not this one's.
    await emit(page, 'view', view({ ...around, ...job('/v/b.mp4') }));
    await emit(page, 'view', view({ ...around, transcribeError: 'Other.' }));
    await settle(page);
    assert.ok(!(await sentences(page)).includes('Other.'), name);
    await page.close();
  }
});

test('Recent reloads when the transcription that ran ends; the Snips tab lists snips', async () => {
  const page = await openBar({
    list_recent: RECORDINGS,
    list_snips: [{ path: '/p/a.png', name: 'Snip 1', modified: Date.now(), thumb: null }],
  });
  await openMenu(page, 'recent', { transcribing: { path: '/v/a.mp4', stage: 'transcribe', progress: 0.5 } });
  assert.match(await menuText(page), /Transcribing 50%/);
  const lists = (await calls(page, 'list_recent')).length;
  await emit(page, 'view', view({ transcribing: { path: '/v/a.mp4', stage: 'transcribe', progress: 0.6 } }));
  assert.equal((await calls(page, 'list_recent')).length, lists, 'progress alone reads nothing');
  await emit(page, 'view', view({}));
  await settle(page);
  await settles(async () => assert.equal((await calls(page, 'list_recent')).length, lists + 1));

  await click(page, '[data-act=tab][data-arg=snips]');
  await settle(page);
  await settles(async () => assert.match(await menuText(page), /Today/));
  await click(page, '[data-act=openSnips]');
  await click(page, '[data-act=recentPin][data-arg="/p/a.png"]');
  await settle(page);
  await settles(async () => assert.deepEqual(await calls(page, 'recent_snip'), [{ action: 'pin', path: '/p/a.png' }]));
  assert.equal(await page.$('.menu'), null, 'pinning closes the menu');
  assert.deepEqual(await commands(page), ['openSnipsFolder']);
  await openMenu(page, 'recent');
  assert.equal(
    await page.$eval('[data-act=tab][aria-selected=true]', (t) => t.textContent),
    'Snips',
    'the tab is kept',
  );
  await page.evaluate(() => {
    window.__stub.answers.list_snips = () => {
      throw 'Snips aren’t listed yet.';
    };
  });
  await click(page, '[data-act=tab][data-arg=recordings]');
  await click(page, '[data-act=tab][data-arg=snips]');
  await settle(page);
  await settles(async () =>
    assert.match(await menuText(page), /Snips aren’t listed yet\.No snips yet\. Ctrl\+Alt\+S takes one\./),
  );
  await page.close();
});

test('a late get_view answer never stops a countdown that a newer view began', async () => {
  const page = await harness.page('about:blank');
  await page.evaluateOnNewDocument(() => {
    const define = Object.defineProperty;
    Object.defineProperty = function (obj, prop, desc) {
      if (obj === window && prop === '__stub')
        desc.value.answers.get_view = () =>
          new Promise((resolve) => {
            window.__answerView = resolve;
          });
      return define.call(Object, obj, prop, desc);
    };
  });
  await page.evaluateOnNewDocument(steppedClock, { frames: true });
  await page.goto(`${harness.origin}/bar/bar.html`);
  await page.waitForFunction(() => window.__answerView);
  await emit(page, 'view', view({ phase: 'countdown' }));
  await page.evaluate((v) => window.__answerView(v), view({}));
  await page.evaluate(() => {
    window.__drawFrame();
    window.__drawFrame();
  }); // the 3 is on screen
  await advance(page, 3000);
  assert.deepEqual(await commands(page), ['begin']);
  await page.close();
});

test('formats of the menus', async () => {
  const page = await openBar();
  const got = await page.evaluate(async () => {
    const m = await import('/bar/bar-menus.js');
    const f = await import('/lib/formats.js');
    const noon = new Date(2026, 11, 15, 12, 0).getTime();
    const time = (d) => d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
    const at = (y, mo, d, h, mi) => new Date(y, mo, d, h, mi);
    return {
      folders: ['/home/ann/Videos/Vexlo', '/home/ann/Videos/Vexlo/', '/Clips', '', null].map(m.lastTwo),
      values: [
        ['fps', '60'],
        ['clipSeconds', '300'],
        ['transcribeAccurate', 'true'],
        ['micDevice', ''],
        ['micDevice', 'true'],
        ['gpu', ''],
        ['clipScreen', 'screen:2'],
        ['resolution', '1080'],
      ].map(([k, v]) => m.optionValue(k, v)),
      dates: [at(2026, 11, 15, 0, 5), at(2026, 11, 14, 23, 59), at(2026, 11, 13, 9, 7)].map((d) =>
        f.formatDate(d.getTime(), noon),
      ),
      expected: [
        `Today ${time(at(2026, 11, 15, 0, 5))}`,
        `Yesterday ${time(at(2026, 11, 14, 23, 59))}`,
        `${at(2026, 11, 13, 9, 7).toLocaleDateString(undefined, { day: 'numeric', month: 'short' })} ${time(at(2026, 11, 13, 9, 7))}`,
      ],
      titles: [
        ['a', 'a'],
        ['x'.repeat(300), 'x'.repeat(255)],
        ['x'.repeat(255) + 'y', 'x'.repeat(255) + 'z'],
        ['a', null],
        ['ab', 'a'],
      ].map(([a, b]) => m.sameTitle(a, b)),
    };
  });
  assert.deepEqual(got.folders, ['Videos/Vexlo', 'Videos/Vexlo', 'Clips', '', '']);
  assert.deepEqual(got.values, [60, 300, true, null, 'true', null, 'screen:2', '1080']);
  assert.deepEqual(got.dates, got.expected);
  assert.deepEqual(got.titles, [true, true, true, false, false]);
  await page.close();
});

test('window rows keep their titles and subtitles apart, in a short list and a long one', async () => {
  const windows = (n) =>
    Array.from({ length: n }, (_, i) => ({
      ...TERMINAL,
      id: `window:${i + 10}`,
      title: `Window ${i}`,
      detail: 'xterm',
    }));
  for (const [menu, count] of [
    ['inlay', 2],
    ['inlay', 7],
    ['source', 7],
  ]) {
    const page = await openBar({ list_sources: [SCREEN_1, ...windows(count)] });
    await openMenu(page, menu);
    const overlaps = await page.$$eval('.menu .row.win', (rows) =>
      rows.flatMap((row, i) => {
        const [title, sub] = [row.querySelector('.lbl'), row.querySelector('.sub')].map((e) =>
          e.getBoundingClientRect(),
        );
        const box = row.getBoundingClientRect();
        const next = rows[i + 1]?.querySelector('.lbl').getBoundingClientRect();
        return sub.top >= title.bottom && sub.bottom <= box.bottom + 0.5 && (!next || next.top >= sub.bottom)
          ? []
          : [row.textContent];
      }),
    );
    assert.deepEqual(overlaps, [], `${menu} with ${count} windows`);
    await page.close();
  }
});
