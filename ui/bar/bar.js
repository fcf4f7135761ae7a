// The control bar: one pill of controls near the bottom of a large transparent window, and at
// most one menu above it. The page keeps no state of the program: it renders the View the
// program sends ("view") and sends the user's actions back with `command` and `set`. It tells
// the program which rectangles take the mouse (`set_hit`); the rest of the window lets clicks
// through to what lies below.
import { el, icon, num } from '../lib/dom.js';
import { formatLength, formatSize } from '../lib/formats.js';
import { CHOICES, EVENTS } from '../lib/names.js';
import { sender } from '../lib/send.js';
import { followView } from '../lib/view.js';
import {
  MENUS,
  MENU_PRESS,
  MENU_SIZE,
  attachMenus,
  menuOpening,
  menuSync,
  menuShown,
  menuKey,
  menuViewChanged,
  menuInput,
  askTranscribe,
} from './bar-menus.js';
import { onMicLevel, menuPointer, menuHeld } from './bar-mic.js';
import { onShortcutCapture } from './bar-shortcut.js';
import { attachPill, pillBody, brand, formatElapsed, formatClipLength, recordLabel } from './bar-pill.js';

export { formatLength, formatSize, formatElapsed, formatClipLength, recordLabel };

const bridge = window.vexlo;

// Page state, lost when the window closes.
const S = {
  view: null,
  prev: null,
  menu: null, // the open menu's name
  shownMenu: null, // the menu on screen after the last render, for its opening animation
  confirm: null, // "discard" or "restart"
  count: 0, // the countdown number shown
  countTimer: null,
  countFrame: null, // the count waits for its first frame to be drawn
  countWait: null,
  savedTimer: null,
  savedDue: false, // its 12 s ran out under the pointer
  lastJob: null, // the recording of the last transcription seen running
  fadeTimer: null,
  hover: false,
  base: { ms: 0, at: 0 }, // elapsedMs of the last view and when it came
  timeEl: null, // the elapsed time on the pill, updated in place by the clock
  dotEl: null, // the recording dot, which the clock blinks
  clockTimer: null, // runs only while the clock moves
  pointer: null, // [x, y] of the pointer over the page, when known
  changedAt: -Infinity, // when the pill last changed under the pointer
  changedPointer: null, // where the pointer was then
  pressedBefore: null, // the control that was under the pointer before that change
  textCopied: false,
  textCopiedTimer: null,
  failed: null, // the sentence of a refused command, shown until OK
  opening: null, // the action starting a program for a file or folder, until it answers
  drawnSaid: false, // the program was told the pill is drawn
};

export function nextDelay(delay) {
  const steps = CHOICES.snipDelay;
  const i = steps.indexOf(delay);
  return i < 0 ? 0 : steps[(i + 1) % steps.length];
}

// --- Talking to the program ---
// Every action is sent through send(), with its name written out where it is sent: a page
// test reads these names and checks them against the program's table.

// A refused command or page operation shows its sentence in the pill, as the program's own
// errors do. The program keeps no record of it, so its OK only clears it here.
function showFailure(sentence) {
  if (S.failed === sentence) return;
  S.failed = sentence;
  render();
}

// Resolves to true once the program has carried the action out, false when it refused it.
const send = sender(showFailure);

// Starting a program for a file or folder can take a moment: until the action answers, its
// button says it is opening, and another press doesn't start it again. A refusal shows in the pill.
function opening(name, sending) {
  if (S.opening) return;
  S.opening = name;
  render();
  sending().then(() => {
    S.opening = null;
    render();
  });
}

// Resolves to true once the program took the setting, false when it refused it.
function set(key, value) {
  return bridge.invoke('set', { key, value }).then(
    () => true,
    (sentence) => {
      showFailure(sentence);
      return false;
    },
  );
}

// The menu stands 10 px above the pill (bar.css) and never past the window's top: a pill grown
// by a note under its controls leaves the menu less room. The room is the dock's, so a menu
// drawn again stays equal to the one shown.
function fitMenu() {
  const pill = document.querySelector('.pill');
  if (!pill) return;
  const room = Math.max(0, Math.floor(pill.getBoundingClientRect().top) - 10);
  document.getElementById('dock').style.setProperty('--menu-room', `${room}px`);
}

function reportHits() {
  fitMenu();
  const parts = [document.querySelector('.pill'), document.querySelector('.menu')].filter(Boolean);
  const rects = parts.map((p) => {
    const r = p.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  });
  bridge.invoke('set_hit', { rects }).catch(showFailure);
  // The window shows once its pill is drawn, so it never appears empty.
  if (!S.drawnSaid && document.querySelector('.pill')) {
    S.drawnSaid = true;
    bridge.window.drawn().catch(() => {});
  }
}

// --- Timers ---

function stopCount() {
  cancelAnimationFrame(S.countFrame);
  clearTimeout(S.countWait);
  clearInterval(S.countTimer);
  S.countFrame = S.countWait = S.countTimer = null;
  S.count = 0;
}

// How long the count waits at most for the 3 to be drawn: a window that isn't shown draws no
// frames, and its recording must still begin.
const DRAWN_WAIT_MS = 500;

// The count runs from the frame that first shows the 3, not from the view: the first countdown
// can take a moment to reach the screen, and the 3 would be cut short. The second animation
// frame comes after the first one was drawn.
function startCount() {
  stopCount();
  S.count = 3;
  const run = () => {
    if (S.countTimer || S.count !== 3) return;
    cancelAnimationFrame(S.countFrame);
    clearTimeout(S.countWait);
    S.countTimer = setInterval(() => {
      S.count -= 1;
      if (S.count <= 0) {
        stopCount();
        send('begin');
      }
      render();
    }, 1000);
  };
  S.countFrame = requestAnimationFrame(() => {
    S.countFrame = requestAnimationFrame(run);
  });
  S.countWait = setTimeout(run, DRAWN_WAIT_MS);
}

// Which countdown a view shows; null outside one.
const countdownOf = (v) => (v?.phase === 'countdown' ? (v.countdown ?? 'countdown') : null);

const phase = () => S.view?.phase;
const live = () => phase() === 'recording' || phase() === 'paused';

function elapsedNow() {
  return phase() === 'recording' ? S.base.ms + (performance.now() - S.base.at) : S.base.ms;
}

const stillMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

// The clock puts the time on the pill and blinks the recording dot with the seconds. Both
// change once a second and are touched only then: the rest of the time nothing on the page
// changes, so nothing is painted again.
function tickClock() {
  const ms = elapsedNow();
  const shown = formatElapsed(ms);
  if (S.timeEl && S.timeEl.textContent !== shown) S.timeEl.textContent = shown;
  S.dotEl?.classList.toggle('dim', !stillMotion.matches && Math.floor(ms / 1000) % 2 === 1);
}

// The clock's timer runs only while the time moves: recording, with the pill showing it. It
// wakes just after each whole second of the take, when the text and the dot change, and not
// in between.
function nextTick() {
  S.clockTimer = setTimeout(
    () => {
      tickClock();
      nextTick();
    },
    1000 - (Math.floor(elapsedNow()) % 1000) + 5,
  );
}

function runClock() {
  const moving = phase() === 'recording' && S.timeEl !== null;
  if (moving && !S.clockTimer) nextTick();
  if (!moving && S.clockTimer) {
    clearTimeout(S.clockTimer);
    S.clockTimer = null;
  }
}

// The saved recording goes away 12 s after the last view, but never while a menu is open
// (the transcription question included) or while that recording is being transcribed. Under a
// pointer brought onto it it waits until the pointer leaves, so a click meant for it never
// lands on the pill that replaces it; a pointer that hasn't moved since (left there by the click
// on Stop) doesn't keep it.
function armSaved() {
  clearTimeout(S.savedTimer);
  S.savedTimer = null;
  S.savedDue = false;
  const v = S.view;
  if (!v || v.phase !== 'idle' || !v.saved || v.error || S.menu) return; // a sentence stays until closed
  if (v.transcribing && v.transcribing.path === v.saved.path) return;
  const resting = S.pointer;
  S.savedTimer = setTimeout(() => {
    S.savedTimer = null;
    const moved = S.pointer && (!resting || S.pointer[0] !== resting[0] || S.pointer[1] !== resting[1]);
    if (S.hover && moved) S.savedDue = true;
    else if (!S.menu) send('dismiss');
  }, 12000);
}

function pointerLeft() {
  if (!S.savedDue) return;
  S.savedDue = false;
  if (!S.menu && S.view?.phase === 'idle' && S.view.saved) send('dismiss');
}

// While recording the pill dims 3 s after a render unless the pointer is on it or something
// is open; the dock keeps the dimmed look across renders.
function armFade() {
  clearTimeout(S.fadeTimer);
  S.fadeTimer = null;
  const dock = document.getElementById('dock');
  if (!live() || S.menu || S.confirm || S.failed) {
    dock.classList.remove('faded');
    return;
  }
  if (S.hover || dock.classList.contains('faded')) return;
  S.fadeTimer = setTimeout(() => {
    S.fadeTimer = null;
    if (!S.hover) dock.classList.add('faded');
  }, 3000);
}

function renderMenu(v) {
  const content = S.menu && MENUS[S.menu] ? MENUS[S.menu](v) : null;
  if (!content) return null;
  const [width, height, side, inset = 0] = MENU_SIZE[S.menu] ?? [260, 380];
  const edge = side === 'left' ? 'left' : 'right';
  return el(
    'div',
    {
      class: `menu ${edge}`,
      // --menu-room is the room above the pill (fitMenu).
      style: `width:${width}px;max-height:min(${height}px, var(--menu-room, ${height}px));${edge}:${inset}px`,
      'data-menu': S.menu,
      role: 'dialog',
    },
    content,
  );
}

// What names a control across renders, to give the focus back to it in the new one.
const focusKey = (e) =>
  e?.dataset?.act ? `${e.dataset.act}|${e.dataset.arg ?? ''}|${e.dataset.key ?? ''}` : (e?.className ?? null);

const controlKey = (control) => (control ? `${control.dataset.act}:${control.dataset.arg ?? ''}` : null);
const same = (a, b) => (a === null ? b === null : b !== null && a.isEqualNode(b) && !a.querySelector('canvas'));

// A pill made of the same parts as the one on screen, some of them changed (the countdown's
// next number), takes only the changed parts: the controls that stayed keep their elements, so
// a press that began on one before the change still ends as a click on it.
function patchPill(oldPill, pill) {
  const before = [...oldPill.children];
  const after = [...pill.children];
  if (before.length !== after.length || oldPill.className !== pill.className) return false;
  after.forEach((part, i) => {
    if (!same(part, before[i])) before[i].replaceWith(part);
  });
  return true;
}

// Without a view the pill shows only a refused command's sentence, if there is one. Answers
// whether anything on screen changed: a render that would draw the same pill and menu again
// leaves the page as it is, so it paints nothing and moves nothing under the pointer.
function render() {
  if (menuHeld()) return false; // drawn when the slider is let go
  const v = S.view;
  const dock = document.getElementById('dock');
  if (!v && !S.failed) {
    dock.replaceChildren();
    S.timeEl = null;
    S.dotEl = null;
    runClock();
    reportHits();
    return true;
  }
  S.timeEl = null;
  S.dotEl = null;
  menuSync();
  const oldStack = dock.querySelector('.stack');
  const oldPill = dock.querySelector('.pill');
  const oldMenu = dock.querySelector('.menu');
  const scroll = oldMenu ? oldMenu.scrollTop : 0;
  const pill = el(
    'div',
    { class: 'pill' },
    el('span', { class: 'grip', 'aria-hidden': 'true' }, icon('grip')),
    brand(),
    ...pillBody(v),
  );
  const menu = renderMenu(v);
  // The button of the open menu keeps its name but shows no tooltip: one would cover the menu.
  if (menu) pill.querySelector(`[data-act="menu"][data-arg="${S.menu}"]`)?.removeAttribute('title');
  if (menu && S.shownMenu === S.menu) menu.classList.add('still');
  if (oldPill && same(pill, oldPill) && same(menu, oldMenu)) {
    S.timeEl = oldPill.querySelector('.time');
    S.dotEl = oldPill.querySelector('.rec-dot:not(.paused)');
    runClock();
    return false;
  }
  // The pill changes under a resting pointer: the control that was under it is remembered, so
  // that a press landing on another one just after is not taken (see onClick), and the pill
  // keeps at least its width while the pointer stays, so that it doesn't shrink under it.
  const minWidth =
    oldStack && S.hover && !same(pill, oldPill)
      ? `${oldStack.getBoundingClientRect().width}px`
      : oldStack?.style.minWidth;
  if (oldStack && S.hover && !same(pill, oldPill)) {
    const under = S.pointer ? document.elementFromPoint(...S.pointer)?.closest('[data-act]') : null;
    S.pressedBefore = controlKey(under);
    S.changedAt = performance.now();
    S.changedPointer = S.pointer;
  }
  const focused = dock.contains(document.activeElement) ? focusKey(document.activeElement) : null;
  const patched = oldPill && same(menu, oldMenu) && patchPill(oldPill, pill);
  const stack = patched ? oldStack : el('div', { class: 'stack' }, menu, pill);
  if (S.hover) stack.style.minWidth = minWidth ?? '';
  if (patched) {
    S.timeEl = oldPill.querySelector('.time');
    S.dotEl = oldPill.querySelector('.rec-dot:not(.paused)');
  } else {
    dock.replaceChildren(stack);
  }
  if (focused && !dock.contains(document.activeElement))
    [...dock.querySelectorAll('[data-act], input')]
      .find((e) => focusKey(e) === focused)
      ?.focus({ preventScroll: true });
  if (patched) {
    runClock();
    reportHits();
    armFade();
    return true;
  }
  menuShown(menu);
  sizes.disconnect();
  sizes.observe(stack);
  if (menu) menu.scrollTop = scroll;
  S.shownMenu = menu ? S.menu : null;
  runClock();
  reportHits();
  armFade();
  return true;
}

// The pill grows or shrinks without a render when its fonts arrive.
const sizes = new ResizeObserver(() => {
  if (S.view || S.failed) reportHits();
});

// --- Input ---

// A menu button opens its menu, or closes it when it is open.
function openMenu(name) {
  showMenu(S.menu === name ? null : name);
}

function showMenu(name) {
  S.menu = Object.hasOwn(MENUS, name ?? '') ? name : null;
  if (S.menu) menuOpening(S.menu);
  armSaved();
  render();
}

function closeAll() {
  S.menu = null;
  S.confirm = null;
  armSaved();
  render();
}

function copyText() {
  send('copySavedText').then((done) => {
    if (!done) return;
    S.textCopied = true;
    clearTimeout(S.textCopiedTimer);
    S.textCopiedTimer = setTimeout(() => {
      S.textCopied = false;
      render();
    }, 1600);
    render();
  });
}

// What each button does, by its `act`. Only these are acted on: the page sends no action
// that it doesn't know.
const PRESS = {
  menu: (arg) => openMenu(arg),
  ask: (arg) => {
    if (live() ? arg === 'hide' : arg !== 'hide' || phase() !== 'idle') return;
    S.confirm = arg;
    S.menu = null;
    render();
  },
  yes: () => {
    const asked = S.confirm;
    S.confirm = null;
    if (asked === 'discard') send('discard');
    if (asked === 'restart') send('restart');
    if (asked === 'hide') send('hide');
    render();
  },
  no: () => {
    S.confirm = null;
    render();
  },
  seen: () => {
    S.failed = null;
    render();
  },
  job: (arg) => {
    S.menu = null;
    set('barMode', arg);
    render();
  },
  toggle: (key) => set(key, !S.view.settings[key]),
  snipMode: (arg) => set('snipMode', arg),
  snipDelay: () => set('snipDelay', nextDelay(S.view.settings.snipDelay)),
  // "Start now" begins once: the automatic begin at 0 no longer comes.
  begin: () => {
    stopCount();
    send('begin');
    render();
  },
  // The main button records the last source; a source in the source menu goes with its id.
  start: (arg) => {
    S.menu = null;
    render();
    if (arg === undefined) send('start');
    else send('start', arg);
  },
  copySavedText: copyText,
  transcribe: () => askTranscribe(null),
  // The buttons that send their action as it is.
  cancel: () => send('cancel'),
  pause: () => send('pause'),
  resume: () => send('resume'),
  stop: () => send('stop'),
  draw: () => send('draw'),
  hide: () => send('hide'),
  openSaved: () => opening('openSaved', () => send('openSaved')),
  trimSaved: () => send('trimSaved'),
  transcribeCancel: () => send('transcribeCancel'),
  copySaved: () => send('copySaved'),
  showSaved: () => opening('showSaved', () => send('showSaved')),
  dismiss: () => send('dismiss'),
  snipCountdownCancel: () => send('snipCountdownCancel'),
  snip: () => send('snip'),
  saveClip: () => send('saveClip'),
  ...MENU_PRESS,
};

// How long after the pill changed under the pointer a press is still taken as meant for what
// was there before: about a double click's time.
const SETTLE_MS = 500;
// How far the pointer may move between the presses of a double click.
const DOUBLE_CLICK_PX = 5;

// A press soon after the pill changed, where the pointer rested when it changed, may be the
// second press of a double click meant for what was there before. One made after the pointer
// moved was aimed at what is there now, however soon it comes (a choice in a menu just opened).
function pressedUnaware(event) {
  if (event.timeStamp - S.changedAt >= SETTLE_MS) return false;
  const [x, y] = S.changedPointer ?? [event.clientX, event.clientY];
  return Math.hypot(event.clientX - x, event.clientY - y) <= DOUBLE_CLICK_PX;
}

function onClick(event) {
  const target = event.target.closest('[data-act]');
  // Before the first view only a refused command's OK is on the pill.
  if (!target || target.disabled || !(S.view || S.failed)) return;
  // The second click of a double click on Record must not land on the countdown's Cancel. Only
  // a pointer's click can be misplaced (a key's or the page's own has no detail).
  if (event.detail > 0 && pressedUnaware(event) && controlKey(target) !== S.pressedBefore) return;
  const { act, arg } = target.dataset;
  if (Object.hasOwn(PRESS, act)) PRESS[act](arg, target);
}

// Esc closes what is open: a menu's own question first (menuKey), then the menu or the
// confirmation.
function onKey(event) {
  if (!S.view || menuKey(event)) return;
  if (event.key === 'Escape' && (S.menu || S.confirm)) {
    event.preventDefault();
    closeAll();
  }
}

// A press on an empty spot of the pill moves the window; the program stores the new place.
function onMouseDown(event) {
  if (event.button !== 0 || !S.view) return;
  const t = event.target;
  if (!t.closest('.pill') || t.closest('button, .menu, input, a')) return;
  // Nor does the second press of a double click drag the pill that changed under it.
  if (pressedUnaware(event) && S.pressedBefore !== null) return;
  event.preventDefault();
  bridge.window.startDragging().then(() => send('barMoved'), showFailure);
}

// --- Applying a view ---

function applyView(view) {
  if (!view || typeof view !== 'object' || typeof view.settings !== 'object' || !view.settings) return;
  S.prev = S.view;
  S.view = view;
  if (typeof view.transcribing?.path === 'string') S.lastJob = view.transcribing.path;
  // A snip's countdown ends in its overlay, which takes the pointer without this page seeing it
  // leave: the pill no longer keeps the width it had under the pointer.
  if (S.prev?.snipCountdown && !view.snipCountdown) S.hover = false;
  // A menu belongs to the pill it was opened from: another pill closes it (pausing keeps the
  // same pill).
  const pill = (p) => (p === 'recording' || p === 'paused' ? 'live' : p);
  if (S.prev && pill(S.prev.phase) !== pill(view.phase)) S.menu = null;
  if (view.phase !== 'idle' && S.menu === 'source') S.menu = null;
  if (!live()) {
    if (S.menu === 'pen') S.menu = null;
    if (S.confirm !== 'hide' || view.phase !== 'idle') S.confirm = null;
  }
  if (view.phase === 'countdown') {
    // Each countdown is counted once. Its number tells a new one from the one being counted,
    // also when the views of the take between them never came (only the newest state is sent).
    if (countdownOf(view) !== countdownOf(S.prev)) startCount();
  } else {
    stopCount();
  }
  S.base = { ms: num(view.elapsedMs), at: performance.now() };
  menuViewChanged(S.prev, view);
  // A view that changes nothing on the pill (the same saved recording published again) leaves
  // its 12 s running.
  if (render() || !S.savedTimer) armSaved();
}

function start() {
  const dock = document.getElementById('dock');
  dock.addEventListener('click', onClick);
  dock.addEventListener('mousedown', onMouseDown);
  dock.addEventListener('mouseover', () => {
    if (S.hover) return;
    S.hover = true;
    clearTimeout(S.fadeTimer);
    dock.classList.remove('faded');
  });
  dock.addEventListener('mousemove', (e) => {
    S.pointer = [e.clientX, e.clientY];
  });
  dock.addEventListener('mouseleave', () => {
    S.hover = false;
    S.pointer = null;
    // A press after the pointer has left and come back is meant for what it lands on.
    S.changedAt = -Infinity;
    S.changedPointer = null;
    S.pressedBefore = null;
    const stack = dock.querySelector('.stack');
    if (stack) stack.style.minWidth = '';
    armFade();
    pointerLeft();
  });
  dock.addEventListener('animationend', (e) => {
    if (e.target.classList?.contains('menu')) reportHits();
  });
  window.addEventListener('resize', () => {
    if (S.view) reportHits();
  });
  dock.addEventListener('input', menuInput);
  document.addEventListener('pointerdown', (e) => menuPointer(true, e));
  document.addEventListener('pointerup', (e) => menuPointer(false, e));
  document.addEventListener('pointercancel', (e) => menuPointer(false, e));
  window.addEventListener('blur', (e) => menuPointer(false, e));
  // Before anything else sees a key: a shortcut being captured takes every one.
  window.addEventListener('keydown', onKey, true);
  const close = () => showMenu(null);
  attachMenus({ S, send, set, render, opening, showFailure, close, show: showMenu, askTranscribe });
  attachPill({ S, tickClock });

  bridge.on(EVENTS.ask, (which) => {
    if (live() && (which === 'restart' || which === 'discard')) {
      S.confirm = which;
      S.menu = null;
      render();
    }
  });
  bridge.on(EVENTS.outsideClick, () => {
    if (S.menu || S.confirm) closeAll();
  });
  bridge.on(EVENTS.micLevel, onMicLevel);
  bridge.on(EVENTS.shortcutCapture, onShortcutCapture);
  followView(applyView, showFailure);
}

start();
