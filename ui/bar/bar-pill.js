// What the bar's pill shows in each state: the countdown, the take under way with its controls,
// saving, the saved recording with what can be done with it, an error or a refused command,
// the snip countdown, and while idle the record, snip or clips controls of the chosen job. The
// bar (bar.js) owns the page state, draws pillBody(view) into the pill and runs the clock that
// updates the time shown in place; it hands this module its state with attachPill().
import { el, icon, button, iconButton, keys, num, text } from '../lib/dom.js';
import { formatLength, formatSize } from '../lib/formats.js';

let page = null; // { S, tickClock }

export function attachPill(bar) {
  page = bar;
}

const phase = () => page.S.view?.phase;
const live = () => phase() === 'recording' || phase() === 'paused';

// --- Formats ---

const pad = (n) => String(n).padStart(2, '0');

export function formatElapsed(ms) {
  const s = Math.max(0, Math.floor(num(ms) / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${pad(m)}:${pad(s % 60)}`;
}

export function formatClipLength(seconds) {
  const s = num(seconds);
  return s < 60 ? `${s} s` : `${Math.floor(s / 60)} min`;
}

export function recordLabel(label) {
  const chars = Array.from(text(label));
  return chars.length > 18 ? chars.slice(0, 17).join('') + '…' : chars.join('');
}

// --- What each state shows ---

const chevron = (menu, title) =>
  button(
    { class: `chev${page.S.menu === menu ? ' on' : ''}`, act: 'menu', arg: menu, title, 'aria-label': title },
    icon('chevron'),
  );

function micGroup(v) {
  const off = !v.settings.mic || !v.hasMic;
  const title = !v.hasMic ? 'No microphone found' : v.settings.mic ? 'Mute microphone' : 'Unmute microphone';
  return el(
    'span',
    { class: 'group' },
    iconButton('mic', { act: 'toggle', arg: 'mic', title, class: off ? 'off' : '' }, off),
    chevron('mic', 'Microphone'),
  );
}

function soundButton(v) {
  const on = v.settings.systemAudio;
  return iconButton(
    'speaker',
    {
      act: 'toggle',
      arg: 'systemAudio',
      title: on ? 'Stop recording computer sound' : 'Record computer sound',
      class: on ? '' : 'off',
    },
    !on,
  );
}

function cameraGroup(v) {
  const on = v.settings.camera;
  return el(
    'span',
    { class: 'group' },
    iconButton('camera', {
      act: 'toggle',
      arg: 'camera',
      title: on ? 'Hide camera' : 'Show camera',
      class: on ? '' : 'dim',
    }),
    chevron('camera', 'Camera'),
  );
}

// Why drawing can't be used in this take: a window recorded on its own (neither the camera nor
// the inlay had it recorded through its screen), else no compositing manager to show the layer.
function drawBlocked(v) {
  return v.windowSource && !v.settings.camera && !v.inlay
    ? 'Drawing doesn’t show when a window is recorded on its own'
    : 'Drawing doesn’t show without a compositing window manager';
}

function penGroup(v) {
  const hk = text(v.drawHotkey);
  const pen = !v.canDraw
    ? iconButton('pen', { title: drawBlocked(v), class: 'dim', disabled: true })
    : iconButton('pen', {
        act: 'draw',
        title: v.drawing ? `Stop drawing (${hk})` : `Draw on screen (${hk})`,
        class: v.drawing ? 'lit' : '',
      });
  return el('span', { class: 'group' }, pen, chevron('pen', 'Drawing'));
}

function inlayGroup(v) {
  const name = text(v.inlay);
  const main = v.inlay
    ? iconButton('inlay', { act: 'inlayOff', title: `Hide the inlay of ${name}`, class: 'lit' })
    : iconButton('inlay', { act: 'menu', arg: 'inlay', title: 'Show another window in a corner', class: 'dim' });
  return el('span', { class: 'group' }, main, chevron('inlay', 'Window inlay'));
}

const helpButton = () => iconButton('keyboard', { act: 'menu', arg: 'help', title: 'Keyboard shortcuts' });
const spinner = () => el('span', { class: 'spinner', 'aria-hidden': 'true' });

function countdownBody() {
  if (page.S.count > 0) {
    return [
      el('span', { class: 'disc' }, String(page.S.count)),
      el('span', { class: 'label' }, 'Recording starts'),
      button({ class: 'text', act: 'begin' }, 'Start now'),
      button({ class: 'text', act: 'cancel' }, 'Cancel'),
    ];
  }
  return [spinner(), el('span', { class: 'label' }, 'Starting…'), button({ class: 'text', act: 'cancel' }, 'Cancel')];
}

function confirmBody() {
  // No tray shows Vexlo here: hiding says how to bring the bar back.
  if (page.S.confirm === 'hide') {
    return [
      el('span', { class: 'label' }, `Press ${text(page.S.view.hideHotkey)} to show Vexlo again.`),
      button({ class: 'text', act: 'no' }, 'Cancel'),
      button({ class: 'text', act: 'yes' }, 'Hide'),
    ];
  }
  return page.S.confirm === 'discard'
    ? [
        el('span', { class: 'label' }, 'Discard this take?'),
        button({ class: 'text', act: 'no' }, 'Keep'),
        button({ class: 'text danger', act: 'yes' }, 'Discard'),
      ]
    : [
        el('span', { class: 'label' }, 'Start over? This take is deleted.'),
        button({ class: 'text', act: 'no' }, 'Cancel'),
        button({ class: 'text danger', act: 'yes' }, 'Start over'),
      ];
}

function liveBody(v) {
  const paused = v.phase === 'paused';
  page.S.timeEl = el('span', { class: 'time' });
  page.S.dotEl = paused ? null : el('span', { class: 'rec-dot' });
  page.tickClock();
  return [
    page.S.dotEl ?? el('span', { class: 'rec-dot paused' }),
    page.S.timeEl,
    paused
      ? iconButton('play', { act: 'resume', title: `Resume (${text(v.pauseHotkey)})` })
      : iconButton('pause', { act: 'pause', title: `Pause (${text(v.pauseHotkey)})` }),
    iconButton('stop', { act: 'stop', title: `Stop and save (${text(v.hotkey)})`, class: 'red' }),
    iconButton('restart', { act: 'ask', arg: 'restart', title: `Start over (${text(v.restartHotkey)})` }),
    iconButton('bin', { act: 'ask', arg: 'discard', title: 'Discard' }),
    penGroup(v),
    micGroup(v),
    cameraGroup(v),
    inlayGroup(v),
    helpButton(),
    iconButton('close', { act: 'hide', title: `Hide the bar while recording (${text(v.hideHotkey)} brings it back)` }),
  ];
}

function transcriptControl(v, saved) {
  if (saved.transcript) {
    return button({ class: 'text', act: 'copySavedText' }, page.S.textCopied ? 'Copied' : 'Copy text');
  }
  const t = v.transcribing;
  if (t && t.path === saved.path) {
    const what = t.stage === 'download' ? 'Downloading the speech model' : 'Transcribing';
    const pct = `${Math.floor(Math.min(1, Math.max(0, num(t.progress))) * 100)}%`;
    return button({ class: 'text chip', act: 'transcribeCancel', title: `${what} ${pct}` }, spinner(), pct);
  }
  return button({ class: 'text', act: 'transcribe' }, transcribeFailure(v, saved) ? 'Try again' : 'Transcribe');
}

// The program keeps the last failure only: it is this recording's when its job was the last seen.
function transcribeFailure(v, saved) {
  if (saved.transcript || (v.transcribing && v.transcribing.path === saved.path)) return '';
  return page.S.lastJob === saved.path ? text(v.transcribeError) : '';
}

// A sentence under the pill's controls, whole, on a line of its own.
const note = (sentence) =>
  sentence
    ? el(
        'span',
        { class: 'note' },
        el('span', { class: 'warn-mark' }, icon('warning')),
        el('span', { class: 'err-text' }, sentence),
      )
    : null;

function savedBody(v) {
  const saved = v.saved;
  return [
    el('span', { class: 'ok-mark' }, icon('check')),
    el('span', { class: 'label' }, 'Saved'),
    el('span', { class: 'meta' }, `${formatLength(saved.seconds)} · ${formatSize(saved.megabytes)}`),
    button({ class: 'text', act: 'openSaved' }, page.S.opening === 'openSaved' ? 'Opening…' : 'Play'),
    button({ class: 'text', act: 'trimSaved' }, saved.transcript ? 'Transcript' : 'Trim'),
    transcriptControl(v, saved),
    saved.copied
      ? el('span', { class: 'copied' }, icon('check'), 'Copied')
      : button({ class: 'text', act: 'copySaved' }, 'Copy'),
    page.S.opening === 'showSaved'
      ? button(
          { class: 'icon', act: 'showSaved', title: 'Opening the folder…', 'aria-label': 'Opening the folder…' },
          spinner(),
        )
      : iconButton('folder', { act: 'showSaved', title: 'Show in folder' }),
    iconButton('close', { act: 'dismiss', title: 'Close' }),
    // What went wrong during the take (a full disk, the sound gone), and why its transcription
    // failed, where the user looks for it.
    note(v.error ? text(v.error) : ''),
    note(transcribeFailure(v, saved)),
  ];
}

// `act` is what OK does: "dismiss" for the program's error, "seen" for a refused command. The
// sentence wraps and is never cut, so no tooltip repeats it over the bar.
function errorBody(message, act) {
  return [
    el('span', { class: 'warn-mark' }, icon('warning')),
    el('span', { class: 'err-text' }, message),
    button({ class: 'text', act }, 'OK'),
  ];
}

function snipCountdownBody(v) {
  const n = String(num(v.snipCountdown));
  return [
    el('span', { class: 'disc' }, n),
    el('span', { class: 'label' }, `Snipping in ${n} s`),
    button({ class: 'text', act: 'snipCountdownCancel' }, 'Cancel'),
  ];
}

function jobSwitch(v, job) {
  const s = v.settings;
  const length = formatClipLength(s.clipSeconds);
  // The error is a whole sentence of its own: a ring that never started says why ("Clips need a
  // graphics-card video encoder, …"), one that ran and failed already reads "Clips stopped: …".
  const clipsTitle = v.clipsError
    ? text(v.clipsError)
    : v.clipsOn
      ? `Clips on · ${text(v.clipHotkey)} saves the last ${length}`
      : 'Clips: keep the last few minutes, ready to save';
  const dot = v.clipsError ? 'dot amber' : v.clipsOn ? 'dot red' : null;
  const jobButton = (name, label, extra = {}) =>
    button(
      {
        class: job === name ? 'seg on' : 'seg',
        act: 'job',
        arg: name,
        'aria-pressed': job === name ? 'true' : 'false',
        ...extra,
      },
      label,
      name === 'clips' && dot ? el('span', { class: dot }) : null,
    );
  return el(
    'span',
    { class: 'segs' },
    jobButton('record', 'Record'),
    jobButton('snip', 'Snip'),
    jobButton('clips', 'Clips', { title: clipsTitle }),
  );
}

function recordControls(v) {
  return [
    micGroup(v),
    soundButton(v),
    cameraGroup(v),
    inlayGroup(v),
    el(
      'span',
      { class: 'split red' },
      button({ class: 'main', act: 'start' }, `Record ${recordLabel(v.recordLabel)}`),
      button(
        { class: 'side', act: 'menu', arg: 'source', title: 'What do you want to record?', 'aria-label': 'Sources' },
        icon('chevron'),
      ),
    ),
  ];
}

function snipControls(v) {
  const s = v.settings;
  const shapes = [
    ['rect', 'Rectangle'],
    ['window', 'Window'],
    ['screen', 'Screen'],
    ['free', 'Freeform'],
  ];
  const delay = num(s.snipDelay);
  return [
    el(
      'span',
      { class: 'group' },
      ...shapes.map(([mode, title]) =>
        iconButton(mode, {
          act: 'snipMode',
          arg: mode,
          title,
          class: s.snipMode === mode ? 'lit' : '',
          'aria-pressed': s.snipMode === mode ? 'true' : 'false',
        }),
      ),
    ),
    button({ class: 'text', act: 'snipDelay', title: 'Delay' }, icon('timer'), delay ? `${delay} s` : 'No delay'),
    el(
      'span',
      { class: 'split light' },
      button({ class: 'main', act: 'snip' }, 'Snip', keys(v.snipHotkey)),
      button(
        { class: 'side', act: 'menu', arg: 'snip', title: 'Snip', 'aria-label': 'Snip settings' },
        icon('chevron'),
      ),
    ),
  ];
}

function clipsControls(v) {
  const s = v.settings;
  const state = v.clipsError ? 'Stopped' : v.clipsOn ? 'On' : s.clips ? 'Starting…' : 'Off';
  // A ring that was refused or stopped keeps nothing: the switch shows it off, whatever the
  // setting says (a click then turns the setting off, and another tries again).
  const lit = s.clips && !v.clipsError;
  return [
    button(
      {
        class: lit ? 'switch on' : 'switch',
        act: 'toggle',
        arg: 'clips',
        role: 'switch',
        'aria-checked': lit ? 'true' : 'false',
        title: v.clipsError ? text(v.clipsError) : null,
      },
      el('span', { class: 'knob' }),
      state,
    ),
    button({ class: 'text', act: 'menu', arg: 'clips' }, `Last ${formatClipLength(s.clipSeconds)}`, icon('chevron')),
    button(
      { class: 'text', act: 'saveClip', disabled: !v.clipsOn || v.clipSaving },
      v.clipSaving ? 'Saving…' : 'Save clip',
      v.clipSaving ? null : keys(v.clipHotkey),
    ),
  ];
}

function idleBody(v) {
  const job = ['record', 'snip', 'clips'].includes(v.settings.barMode) ? v.settings.barMode : 'record';
  const controls = job === 'snip' ? snipControls(v) : job === 'clips' ? clipsControls(v) : recordControls(v);
  const update = text(v.updateReady);
  return [
    jobSwitch(v, job),
    ...controls,
    iconButton('clock', { act: 'menu', arg: 'recent', title: 'Recent' }),
    helpButton(),
    el(
      'span',
      { class: 'with-dot' },
      iconButton('more', { act: 'menu', arg: 'more', title: update ? `More · Vexlo ${update} is ready` : 'More' }),
      update ? el('span', { class: 'dot green' }) : null,
    ),
    v.trayShown === false
      ? iconButton('close', { act: 'ask', arg: 'hide', title: `Hide (${text(v.hideHotkey)} shows Vexlo again)` })
      : iconButton('close', { act: 'hide', title: 'Hide (Vexlo stays in the tray)' }),
    // Clips switched on but not running: why, in words, whichever job is shown.
    note(v.clipsError ? text(v.clipsError) : ''),
  ];
}

export function pillBody(v) {
  if (page.S.failed) return errorBody(page.S.failed, 'seen');
  if (v.phase === 'countdown') return countdownBody();
  if (v.phase === 'saving') return [spinner(), el('span', { class: 'label' }, 'Saving…')];
  if (live() && page.S.confirm) return confirmBody();
  if (page.S.confirm === 'hide') return confirmBody();
  if (live() && v.error) return errorBody(text(v.error), 'dismiss'); // a warning; the take goes on
  if (live()) return liveBody(v);
  if (v.saved && typeof v.saved === 'object') return savedBody(v);
  if (v.error) return errorBody(text(v.error), 'dismiss');
  if (v.snipCountdown) return snipCountdownBody(v);
  return idleBody(v);
}

export function brand() {
  const look =
    phase() === 'countdown' || phase() === 'recording' ? 'brand live' : phase() === 'paused' ? 'brand paused' : 'brand';
  return el('span', { class: look }, 'VEXLO');
}
