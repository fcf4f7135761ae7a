// The menus that open above the bar's pill: what to record, the microphone (its list, meter and
// volume in bar-mic.js), the camera bubble, drawing, the window inlay, the keyboard shortcuts,
// snipping, clips (a new shortcut is captured by bar-shortcut.js), the settings, the question
// before a first transcription, and Recent (bar-recent.js). Each control sends `set` with a
// setting or `command` with an action; the new state comes back as the View. The bar (bar.js)
// owns the page state and renders; it hands this module its functions with attachMenus().
import { el, icon, button, keys, num, text, pixels } from '../lib/dom.js';
import { lastTwo } from '../lib/formats.js';
import { CHOICES } from '../lib/names.js';
import {
  ASK_TITLE,
  ASK_NOTE,
  ACCURACY,
  LANGUAGE,
  EVERY_RECORDING,
  modelNote,
  askYes,
} from '../lib/transcribe-question.js';
import {
  RECENT_PRESS,
  attachRecent,
  recentMenu,
  recentOpening,
  recentSync,
  recentShown,
  recentKey,
  recentViewChanged,
  transcribeListed,
} from './bar-recent.js';
import { MIC, attachMic, micOpening, micSync, micChosen, askVolume, volumeInput } from './bar-mic.js';
import { CAPTURE, attachShortcut, capturePress, captureSync, captureKeyDown } from './bar-shortcut.js';

const bridge = window.vexlo;
let page = null; // { S, send, set, render, close }

// Menu state beside the bar's own, lost when the window closes.
const M = {
  sources: null, // list_sources' answer, null while loading
  loads: 0, // counts list requests: only the answer to the last one is used
  ask: null, // what the transcription question is about: { path } or { saved: true }
};

export function attachMenus(bar) {
  page = bar;
  attachRecent(bar);
  attachMic(bar);
  attachShortcut(bar);
}

function send(name, arg) {
  return page.send(name, arg);
}

const settings = () => page.S.view.settings;
const live = () => ['recording', 'paused'].includes(page.S.view.phase);

// Width, maximum height, the pill's edge it is aligned to, and how far it moves in from there.
export const MENU_SIZE = {
  source: [360, 380, 'left'],
  inlay: [360, 450, 'left'],
  mic: [300, 380],
  pen: [300, 380],
  help: [330, 380],
  transcribe: [330, 380],
  snip: [340, 450, 'right', 140],
  clips: [340, 450],
  more: [340, 450],
  camera: [260, 380],
  recent: [460, 460],
};

// --- Pure helpers ---

export { lastTwo };
export { captureKey } from './bar-shortcut.js';

// A window's title as both the inlay and the source list see it: window titles longer than
// 255 characters may come cut to that length on one side.
const titleKey = (title) => Array.from(text(title)).slice(0, 255).join('');
export const sameTitle = (a, b) => typeof a === 'string' && typeof b === 'string' && titleKey(a) === titleKey(b);

// Keys whose options go as numbers, and keys whose empty option is the automatic choice (null).
const NUMBER_KEYS = new Set(Object.keys(CHOICES).filter((key) => typeof CHOICES[key][0] === 'number'));
const OPTIONAL_KEYS = new Set(['micDevice', 'gpu', 'clipScreen']);

export function optionValue(key, value) {
  if (OPTIONAL_KEYS.has(key)) return value === '' ? null : value;
  if (value === 'true' || value === 'false') return value === 'true';
  if (NUMBER_KEYS.has(key)) return Number(value);
  return value;
}

const textForm = (value) => (value === null || value === undefined ? '' : String(value));

// --- Rows ---

const sub = (t) => (t ? el('span', { class: 'sub' }, t) : null);
const words = (label, note) => el('span', { class: 'words' }, el('span', { class: 'lbl' }, label), sub(note));
const note = (t, kind = '') => el('p', { class: `hint ${kind}`.trim() }, t);
const section = (title) => el('div', { class: 'sec' }, title);
const small = (t) => el('span', { class: 'small' }, t);

function head(title, ...extra) {
  return el('div', { class: 'head' }, el('span', { class: 'title' }, title), ...extra);
}

function knob(on, props) {
  return button({ class: `knob${on ? ' on' : ''}`, role: 'switch', 'aria-checked': String(on), ...props });
}

// A switch that flips a setting: the whole row takes the press.
function switchRow(key, label, note_) {
  const on = settings()[key] === true;
  return button(
    { class: 'row sw', act: 'toggle', arg: key, role: 'switch', 'aria-checked': String(on) },
    words(label, note_),
    el('span', { class: `knob${on ? ' on' : ''}`, 'aria-hidden': 'true' }),
  );
}

// A setting's choices as small segmented buttons; `named` are [value, label, tooltip]. Which
// choices there are is the program's list where it has one; a value the page has no name for
// shows as itself.
function options(key, label, named, kind = '') {
  const choices =
    CHOICES[key]?.map((v) => named.find(([value]) => value === String(v)) ?? [String(v), String(v)]) ?? named;
  const current = textForm(settings()[key]);
  return el(
    'div',
    { class: 'row opt' },
    el('span', { class: 'lbl' }, label),
    el(
      'span',
      { class: `opts ${kind}`.trim(), role: 'radiogroup', 'aria-label': label },
      ...choices.map(([value, name, tip]) => {
        const on = value === current;
        const face =
          kind === 'colors' ? el('i', { style: `background:${value}` }) : kind === 'corners' ? el('i') : name;
        return button(
          {
            class: on ? 'o on' : 'o',
            act: 'opt',
            arg: value,
            'data-key': key,
            role: 'radio',
            'aria-checked': String(on),
            title: tip ?? (kind ? name : null),
            'aria-label': kind ? name : null,
          },
          face,
        );
      }),
    ),
  );
}

// One choice of a list of devices or screens.
function radio(key, value, label, note_, { on, disabled = false } = {}) {
  return button(
    {
      class: 'row radio',
      act: 'opt',
      arg: value,
      'data-key': key,
      role: 'radio',
      'aria-checked': String(on),
      disabled,
    },
    el('span', { class: `mark${on ? ' on' : ''}`, 'aria-hidden': 'true' }),
    words(label, note_),
  );
}

const action = (act, label, kind = '') =>
  button({ class: `row link ${kind}`.trim(), act }, page.S.opening === act ? 'Opening…' : label);

function warn(message, ...extra) {
  return el(
    'div',
    { class: 'row warn' },
    el('span', { class: 'warn-mark' }, icon('warning')),
    el('span', { class: 'words' }, message),
    ...extra,
  );
}

// "Save to" with the folder's last two parts (the whole path as tooltip), and the way back to
// the default while a folder of the user's is set.
function saveTo(dir, chooseAct, chosen, resetAct, resetLabel) {
  return [
    el(
      'div',
      { class: 'row' },
      el('span', { class: 'lbl' }, 'Save to'),
      button({ class: 'text folder', act: chooseAct, title: text(dir) }, icon('folder'), lastTwo(dir)),
    ),
    chosen ? action(resetAct, resetLabel, 'small') : null,
  ];
}

// The press that starts or ends the capture of a new shortcut for `key`.
function shortcutPicker(v, key, note_, error) {
  const capturing = CAPTURE.key === key;
  return [
    el(
      'div',
      { class: 'row' },
      words('Shortcut', capturing ? 'Press the keys. Esc cancels.' : note_),
      button(
        { class: `text keycaps${capturing ? ' on' : ''}`, act: 'capture', arg: key },
        capturing ? 'Press keys…' : keys(v[key]),
      ),
    ),
    capturing ? (CAPTURE.note ? note(CAPTURE.note, 'warn') : null) : error ? note(text(error), 'error') : null,
  ];
}

function sourceIcon(item) {
  return pixels(32, 32, item.icon) ?? el('span', { class: 'no-icon', 'aria-hidden': 'true' });
}

const RESOLUTIONS = (original) => [
  ['original', 'Original', original],
  ['1440', '1440p', 'At most 1440 lines'],
  ['1080', '1080p', 'At most 1080 lines'],
  ['720', '720p', 'At most 720 lines'],
];
const FILE_SIZES = [
  ['smaller', 'Smaller', 'Smaller files, softer detail'],
  ['balanced', 'Balanced', 'Balanced'],
  ['best', 'Best', 'Sharpest, biggest files'],
];
const RATES = [
  ['30', '30 fps', '30 frames per second'],
  ['60', '60 fps', '60 frames per second, smoother motion'],
];
const SIZES = [
  ['S', 'Small'],
  ['M', 'Medium'],
  ['L', 'Large'],
];
const CORNERS = [
  ['tl', 'Top left'],
  ['tr', 'Top right'],
  ['bl', 'Bottom left'],
  ['br', 'Bottom right'],
];
const clipLength = (s) => (num(s) < 60 ? `${num(s)} s` : `${Math.floor(num(s) / 60)} min`);

// --- Menus ---

function sourceMenu(v) {
  const list = M.sources;
  const top = head('What do you want to record?', keys(v.hotkey));
  if (!list) return [top, note('Finding screens and windows…')];
  const windows = list.filter((s) => s.kind === 'window');
  return [
    top,
    section('Entire screen'),
    el(
      'div',
      { class: 'tiles' },
      ...list
        .filter((s) => s.kind === 'screen')
        .map((s) =>
          button(
            { class: 'tile', act: 'start', arg: s.id },
            el('span', { class: 'strong' }, text(s.title)),
            sub(text(s.detail)),
          ),
        ),
      button({ class: 'tile', act: 'pickArea' }, el('span', { class: 'strong' }, 'An area'), sub('Drag a rectangle')),
    ),
    section('Window'),
    windows.length === 0
      ? note('No other windows are open.')
      : el(
          'div',
          { class: 'list' },
          ...windows.map((w) =>
            button({ class: 'row win', act: 'start', arg: w.id }, sourceIcon(w), words(text(w.title), text(w.detail))),
          ),
        ),
    settings().camera
      ? note('With the camera on, a window is recorded as it looks on screen, so keep it in front.')
      : null,
  ];
}

function micMenu(v) {
  const s = settings();
  const list = MIC.list;
  const rows = [];
  if (!list) rows.push(note('Finding microphones…'));
  else if (!Array.isArray(list.mics) || list.mics.length === 0) rows.push(note('No microphone is connected.'));
  else {
    const mics = list.mics;
    const chosen = typeof s.micDevice === 'string' ? s.micDevice : null;
    const found = mics.find((m) => m.id === chosen) ?? null;
    const fallback = mics.find((m) => m.id === list.default) ?? null;
    rows.push(
      radio('micDevice', '', 'Same as the system', fallback ? text(fallback.name) : 'Default microphone', {
        on: !found,
        disabled: live(),
      }),
    );
    for (const m of mics) {
      rows.push(
        radio('micDevice', text(m.id), text(m.name), m.id === list.default ? 'System default' : null, {
          on: found === m,
          disabled: live(),
        }),
      );
    }
    if (chosen !== null && !found)
      rows.push(note('Your chosen microphone isn’t connected, so the system default is used.', 'warn'));
    const used = found ?? fallback;
    if (used && typeof used.volume === 'number') {
      const percent = Math.round(Math.min(1, Math.max(0, MIC.volume.shown ?? used.volume)) * 100);
      rows.push(
        el(
          'div',
          { class: 'row volume' },
          words('Volume', 'Set in system settings'),
          el('input', {
            type: 'range',
            min: 0,
            max: 100,
            step: 1,
            value: percent,
            'aria-label': 'Volume',
            class: 'slider',
          }),
          el('span', { class: 'value' }, `${percent}%`),
        ),
      );
      if (percent < 20) {
        rows.push(
          warn(`The system has this mic’s volume at ${percent}%.`, button({ class: 'text', act: 'turnUp' }, 'Turn up')),
        );
      }
    }
  }
  return [
    head('Microphone', knob(s.mic === true, { act: 'toggle', arg: 'mic', 'aria-label': 'Microphone' })),
    el('div', { class: 'meter' }, el('i', { class: 'level', style: `width:${Math.round(MIC.level * 100)}%` })),
    note(
      MIC.failed
        ? 'This microphone can’t be opened. It may be in use by another app.'
        : 'Speak and watch the bar to check it hears you.',
      'meter-note',
    ),
    ...rows,
    live() ? note('A different microphone applies from your next recording.') : null,
    switchRow('micNoiseRemoval', 'Remove background noise', 'Fans, hum and keyboard clatter'),
    switchRow('micAutoLevel', 'Automatic level', 'Lifts a quiet voice, keeps pauses quiet'),
  ];
}

function cameraMenu() {
  return [
    head(
      'Camera',
      knob(settings().camera === true, {
        act: 'toggle',
        arg: 'camera',
        'aria-label': 'Camera bubble',
        title: 'Camera bubble',
      }),
    ),
    options('shape', 'Shape', [
      ['circle', 'Circle'],
      ['rounded', 'Rounded square'],
      ['square', 'Square'],
    ]),
    options('size', 'Size', SIZES),
    options('corner', 'Corner', CORNERS, 'corners'),
    note('You can also drag the bubble. It snaps to the nearest corner.'),
  ];
}

function penMenu(v) {
  return [
    head('Draw on screen', v.canDraw ? knob(v.drawing === true, { act: 'draw', 'aria-label': 'Drawing' }) : null),
    v.canDraw
      ? null
      : note(
          'This window is recorded on its own, so drawing wouldn’t show. Record a screen or an area, or turn the camera on before you start.',
        ),
    options(
      'penColor',
      'Color',
      [
        ['#FF3B30', 'Red'],
        ['#FFCC00', 'Yellow'],
        ['#34C759', 'Green'],
        ['#0A84FF', 'Blue'],
        ['#FFFFFF', 'White'],
      ],
      'colors',
    ),
    switchRow('penFade', 'Fade strokes', 'Each line goes away after a few seconds'),
    action('drawClear', 'Clear drawing'),
    note(`${text(v.drawHotkey)} turns drawing on and off. While drawing, Esc stops and a right-click clears.`),
  ];
}

function inlayMenu(v) {
  const list = M.sources;
  const windows = list ? list.filter((s) => s.kind === 'window') : [];
  return [
    head('Window inlay', v.inlay ? button({ class: 'text', act: 'inlayOff' }, 'Turn off') : null),
    note('A live copy of another window in a corner of your screen, like the camera bubble. Pick a window:'),
    !list
      ? note('Finding windows…')
      : windows.length === 0
        ? note('No other windows are open.')
        : el(
            'div',
            { class: 'list short' },
            ...windows.map((w) => {
              const on = sameTitle(w.title, v.inlay);
              return button(
                { class: `row win${on ? ' on' : ''}`, act: 'inlay', arg: w.id, 'aria-pressed': String(on) },
                sourceIcon(w),
                words(text(w.title), text(w.detail)),
                on ? icon('check') : null,
              );
            }),
          ),
    options('inlaySize', 'Size', SIZES),
    options('inlayCorner', 'Corner', CORNERS, 'corners'),
    note('You can also drag it. A minimized window shows its last picture.'),
  ];
}

function helpMenu(v) {
  const label = text(v.recordLabel);
  const rows = [
    ['Start or stop recording', v.hotkey, `Starts with ${label || 'your main screen'}`],
    ['Pause or resume', v.pauseHotkey, null],
    ['Start over', v.restartHotkey, 'Asks first, then throws the take away'],
    ['Draw on screen', v.drawHotkey, 'While recording. Esc stops, a right-click clears'],
    ['Hide or show the bar', v.hideHotkey, 'Out of the way of a game, even while recording'],
    ['Save a clip', v.clipHotkey, `The last ${clipLength(settings().clipSeconds)}, while Clips are on`],
    ['Snip', v.snipHotkey, 'Freezes the screens, then drag'],
    ['Snip the same area again', v.repeatSnipHotkey, 'Same screen, same rectangle, no overlay'],
  ];
  return [
    head('Keyboard shortcuts', small('work in any app')),
    ...rows.map(([label_, combo, note_]) => el('div', { class: 'row' }, words(label_, note_), keys(combo))),
    note(
      'Drag the bar by its empty edge. Drag the camera bubble or a window inlay and it snaps to the nearest corner.',
    ),
  ];
}

function snipMenu(v) {
  const s = settings();
  return [
    head('Snip', small(`${text(v.snipHotkey)} from anywhere`)),
    section('Snip'),
    ...shortcutPicker(v, 'snipHotkey', 'Freezes the screens to snip', v.snipHotkeyError),
    switchRow('snipPrintScreen', 'Print Screen key', 'Snip with the Print Screen key'),
    s.snipPrintScreen && v.printScreenWindows === true
      ? warn(
          'The system uses Print Screen for its own snipping. Turn that off to use it here.',
          button({ class: 'text', act: 'printScreenSettings' }, 'Open Settings'),
        )
      : null,
    switchRow('startWithWindows', 'Start when I log in', 'So the keys snip from sign-in, not only once Vexlo is open'),
    section('After a snip'),
    switchRow('snipEditor', 'Open the editor'),
    switchRow('snipCopy', 'Copy it'),
    switchRow('snipSave', 'Save it'),
    switchRow('snipPointer', 'Include the pointer', 'You can also add it in the editor'),
    section('Saving'),
    options('snipFormat', 'Format', [
      ['png', 'PNG', 'PNG: sharp, keeps transparency'],
      ['jpg', 'JPG', 'JPG: smaller for photos'],
    ]),
    ...saveTo(
      v.snipsDir,
      'chooseSnipsFolder',
      s.snipOutputDir != null,
      'resetSnipsFolder',
      'Save to Pictures/Vexlo again',
    ),
    action('openSnipsFolder', 'Open snips folder'),
  ];
}

function clipsMenu(v) {
  const s = settings();
  const length = clipLength(s.clipSeconds);
  const screens = (M.sources ?? []).filter((x) => x.kind === 'screen');
  const chosen = screens.some((x) => x.id === s.clipScreen) ? s.clipScreen : '';
  return [
    head('Clips', knob(s.clips === true, { act: 'toggle', arg: 'clips', 'aria-label': 'Clips' })),
    note(
      `Keeps the last ${length} of your screen and sound. ${text(v.clipHotkey)} saves it as a clip, from any app or game.`,
    ),
    v.clipsError ? warn(text(v.clipsError)) : null,
    options('clipSeconds', 'Length', [
      ['30', '30 s', 'Keep the last 30 seconds'],
      ['60', '1 min', 'Keep the last minute'],
      ['120', '2 min', 'Keep the last 2 minutes'],
      ['300', '5 min', 'Keep the last 5 minutes'],
    ]),
    ...shortcutPicker(v, 'clipHotkey', 'Saves a clip', v.clipHotkeyError),
    screens.length > 1
      ? el(
          'div',
          { class: 'group-rows' },
          el('span', { class: 'lbl' }, 'Screen'),
          radio('clipScreen', '', 'Whichever is the main screen', 'Follows the main display in system settings', {
            on: chosen === '',
          }),
          ...screens.map((x) =>
            radio('clipScreen', text(x.id), text(x.title), text(x.detail), { on: chosen === x.id }),
          ),
        )
      : null,
    section('Video'),
    options('clipResolution', 'Resolution', RESOLUTIONS('Same as the screen')),
    options('clipFileSize', 'File size', FILE_SIZES),
    options('clipFps', 'Frame rate', RATES),
    section('Sound'),
    switchRow('clipSystemAudio', 'Computer sound', 'Game and app sound'),
    switchRow('clipMic', 'Microphone', 'Which mic, noise removal and level: the mic menu'),
    switchRow('clipSound', 'Sounds', 'A chime when a clip is saved, a low tone when it can’t be'),
    section('Saving'),
    ...saveTo(
      v.clipsDir,
      'chooseClipsFolder',
      s.clipOutputDir != null,
      'resetClipsFolder',
      'Save to Videos/Vexlo/Clips again',
    ),
    switchRow('startWithWindows', 'Start when I log in', 'Vexlo waits in the tray, keeping clips'),
    note(
      `About ${num(v.clipsMb)} MB of disk while Clips are on.${s.clipMic ? ' With the mic on, the microphone is in use the whole time.' : ''}`,
    ),
    action('openClipsFolder', 'Open clips folder'),
  ];
}

function gpuRows(v) {
  const gpus = Array.isArray(v.gpus) ? v.gpus : [];
  if (gpus.length < 2) return [];
  const chosen = gpus.some((g) => g.ok && g.name === settings().gpu) ? settings().gpu : '';
  return [
    el(
      'div',
      { class: 'group-rows' },
      el('span', { class: 'lbl' }, 'Graphics card'),
      radio('gpu', '', 'Automatic', v.gpuInUse ? `Uses ${text(v.gpuInUse)}` : null, {
        on: chosen === '',
        disabled: live(),
      }),
      ...gpus.map((g) =>
        radio(
          'gpu',
          text(g.name),
          text(g.name),
          g.ok ? null : 'Its video encoder didn’t pass a test on this computer',
          { on: chosen === g.name, disabled: live() || !g.ok },
        ),
      ),
    ),
    live() ? note('A different card applies from your next recording.') : null,
  ];
}

function transcriptionRows() {
  return [options('transcribeAccurate', 'Accuracy', ACCURACY), options('transcribeEnglish', 'Language', LANGUAGE)];
}

function moreMenu(v) {
  const s = settings();
  const update = text(v.updateReady);
  const versionNote = `Vexlo ${text(v.version)}${v.updateNote ? ` · ${text(v.updateNote)}` : ''}`;
  return [
    section('Video'),
    options('resolution', 'Resolution', RESOLUTIONS('Same as the screen or window')),
    options('fileSize', 'File size', FILE_SIZES),
    options('fps', 'Frame rate', RATES),
    ...gpuRows(v),
    switchRow('clickEffect', 'Show clicks', 'A ripple where you click, in the video only'),
    switchRow('cursorHighlight', 'Highlight cursor', 'A soft yellow spot under the pointer, in the video only'),
    // The figure is the encoder's rate for a screen that changes all the time; a still one takes less.
    note(`Up to about ${num(v.estimateMb)} MB a minute when recording your main screen; less when little moves.`),
    v.softwareEncoder
      ? note('No working graphics-card encoder was found, so recordings use the slower software encoder.')
      : null,
    section('Saving'),
    ...saveTo(v.outputDir, 'chooseFolder', s.outputDir != null, 'resetFolder', 'Save to Videos/Vexlo again'),
    switchRow('copyAfterSave', 'Copy file after saving', 'Ready to paste into a chat or email'),
    section('Transcription'),
    switchRow(
      'transcribeAuto',
      'Transcribe every recording',
      'After each save, in the background. Waits while you record.',
    ),
    ...transcriptionRows(),
    v.modelReady
      ? el(
          'div',
          { class: 'row' },
          words(`Speech model downloaded (${num(v.modelMb)} MB)`),
          button({ class: 'text', act: 'removeModel' }, 'Remove'),
        )
      : note(
          `The speech model downloads the first time you transcribe (${num(v.modelMb)} MB). After that it works offline.`,
        ),
    section('Sound'),
    switchRow('systemAudio', 'Computer sound'),
    switchRow('mic', 'Microphone'),
    switchRow('clickSound', 'Click sound', 'A soft tick for each click, in the video only'),
    section('Updates'),
    update
      ? el(
          'div',
          { class: 'row' },
          words(`Vexlo ${update} is ready.`),
          button({ class: 'text', act: 'installUpdate' }, 'Restart and update'),
        )
      : null,
    switchRow('autoUpdate', 'Update automatically', versionNote),
    // One install at a time: while it runs there is nothing to check.
    v.updateInstalling
      ? button({ class: 'row link', disabled: true }, 'Installing the update…')
      : action('checkUpdate', 'Check for updates'),
    el('hr'),
    action('openFolder', 'Open recordings folder'),
    action('quit', 'Quit Vexlo', 'quit'),
  ];
}

function transcribeMenu(v) {
  return [
    head(ASK_TITLE),
    note(ASK_NOTE),
    ...transcriptionRows(),
    v.modelReady ? null : note(modelNote(v.modelMb)),
    switchRow('transcribeAuto', ...EVERY_RECORDING),
    el(
      'div',
      { class: 'row end' },
      button({ class: 'text', act: 'askNo' }, 'Not now'),
      button({ class: 'text primary', act: 'askYes' }, askYes(v.modelReady)),
    ),
  ];
}

export const MENUS = {
  source: sourceMenu,
  mic: micMenu,
  camera: cameraMenu,
  pen: penMenu,
  inlay: inlayMenu,
  help: helpMenu,
  snip: snipMenu,
  clips: clipsMenu,
  more: moreMenu,
  transcribe: transcribeMenu,
  recent: recentMenu,
};

// --- Lists ---

// Loads a menu's list; the answer is used only when it is the last one asked for and its menu
// is still open, so an answer that comes after the menu closed never opens it again.
function loadSources(menu) {
  M.sources = null;
  const asked = ++M.loads;
  bridge.invoke('list_sources').then(
    (list) => {
      if (asked !== M.loads || page.S.menu !== menu) return;
      M.sources = Array.isArray(list) ? list.filter((s) => s && typeof s === 'object') : [];
      page.render();
    },
    () => {
      if (asked !== M.loads || page.S.menu !== menu) return;
      M.sources = [];
      page.render();
    },
  );
}

// Called when a menu opens, before it is drawn.
export function menuOpening(name) {
  recentOpening(name);
  if (name === 'source' || name === 'inlay' || name === 'clips') loadSources(name);
  if (name === 'mic') micOpening();
}

// Called before every render: what belongs to a menu ends when it closes or another opens.
export function menuSync() {
  const menu = page.S.menu;
  recentSync(menu);
  captureSync(menu);
  if (menu !== 'transcribe') M.ask = null;
  micSync(menu);
}

// Called after a render put `menu` on screen: focus goes where the menu asked.
export function menuShown(menu) {
  if (menu) recentShown(menu);
}

export function menuViewChanged(prev, view) {
  recentViewChanged(prev, view);
}

// Typing in a menu: the microphone's volume slider, or a recording's new name.
export function menuInput(event) {
  const t = event.target;
  if (t.classList?.contains('slider')) {
    volumeInput(t);
    return;
  }
  if (t.classList?.contains('rename')) RECENT_PRESS.renameTyped(t.value);
}

// --- The transcription question ---

// "Transcribe" on the saved recording (path null) or on a listed one.
export function askTranscribe(path) {
  const v = page.S.view;
  if (v.modelReady) {
    if (path === null) send('transcribeSaved');
    else transcribeListed(path);
    return;
  }
  M.ask = path === null ? { saved: true } : { path };
  page.show('transcribe');
}

// --- Presses in the menus ---

function setOption(target) {
  const key = target.dataset.key;
  const value = optionValue(key, target.dataset.arg ?? '');
  const done = page.set(key, value);
  // The meter follows the newly chosen microphone.
  if (key !== 'micDevice') return;
  done.then((ok) => {
    if (ok) micChosen();
  });
}

// What each press in a menu does, by its `act`; the bar takes only these and its own.
export const MENU_PRESS = {
  opt: (arg, target) => setOption(target),
  pickArea: () => {
    page.close();
    send('pickArea');
  },
  inlay: (arg) => send('inlay', arg),
  inlayOff: () => send('inlayOff'),
  drawClear: () => send('drawClear'),
  turnUp: () => askVolume(1),
  capture: (arg) => capturePress(arg),
  askNo: () => page.close(),
  askYes: () => {
    const asked = M.ask;
    page.close();
    if (asked?.saved) send('transcribeSaved');
    else if (asked?.path) transcribeListed(asked.path);
  },
  chooseFolder: () => send('chooseFolder'),
  chooseClipsFolder: () => send('chooseClipsFolder'),
  chooseSnipsFolder: () => send('chooseSnipsFolder'),
  resetFolder: () => send('resetFolder'),
  resetClipsFolder: () => send('resetClipsFolder'),
  resetSnipsFolder: () => send('resetSnipsFolder'),
  openFolder: () => page.opening('openFolder', () => send('openFolder')),
  openClipsFolder: () => page.opening('openClipsFolder', () => send('openClipsFolder')),
  openSnipsFolder: () => page.opening('openSnipsFolder', () => send('openSnipsFolder')),
  removeModel: () => send('removeModel'),
  installUpdate: () => send('installUpdate'),
  checkUpdate: () => send('checkUpdate'),
  printScreenSettings: () => send('printScreenSettings'),
  quit: () => {
    page.close();
    send('quit');
  },
  ...RECENT_PRESS,
};

// --- Keys ---

function moveFocus(menu, event) {
  const from = document.activeElement;
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
    const group = from?.closest?.('.opts, .tabs');
    if (!group || !menu.contains(group)) return false;
    const choices = [...group.querySelectorAll('button:not(:disabled)')];
    const i = choices.indexOf(from) + (event.key === 'ArrowLeft' ? -1 : 1);
    choices[Math.max(0, Math.min(choices.length - 1, i))]?.focus();
    return true;
  }
  if (from?.matches?.('input.rename')) return false;
  const all = [...menu.querySelectorAll('button:not(:disabled), input, [tabindex="0"]')];
  if (all.length === 0) return false;
  const i = all.indexOf(from);
  const next = i < 0 ? (event.key === 'ArrowUp' ? all.length - 1 : 0) : i + (event.key === 'ArrowUp' ? -1 : 1);
  all[Math.max(0, Math.min(all.length - 1, next))].focus();
  return true;
}

// Keys pressed anywhere in the page. A shortcut being captured takes every key first. Answers
// whether the key was used.
export function menuKey(event) {
  if (captureKeyDown(event)) return true;
  if (recentKey(event)) return true;
  const menu = document.querySelector('.menu');
  if (!menu) return false;
  if (['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'].includes(event.key) && moveFocus(menu, event)) {
    event.preventDefault();
    return true;
  }
  if ((event.key === 'Enter' || event.key === ' ') && event.target.matches?.('[role=button][tabindex="0"]')) {
    event.preventDefault();
    event.target.click();
    return true;
  }
  return false;
}
