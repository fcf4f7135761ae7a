// The snip overlay of one monitor: its frozen picture, and the picking of a rectangle, a
// window, the screen, all screens or a freeform outline (or, for video, an area to record).
// The pick goes to the program as "snipPicked", and it hides every overlay. The page stays
// loaded between snips: "snip-start" begins the next one, and "snip-end" drops this one. Everything here is in the monitor's
// physical pixels; only labels and the magnifier are placed in CSS pixels.
import { el, button, icon, letGo } from '../lib/dom.js';
import * as m from './snip-model.js';
import { EVENTS } from '../lib/names.js';
import { sender } from '../lib/send.js';

const bridge = window.vexlo;
const picture = document.getElementById('picture');
const layer = document.getElementById('layer');
const ctx = layer.getContext('2d');
const topBar = document.getElementById('top');
const toolbar = document.getElementById('toolbar');
const hintBox = document.getElementById('hint');
const panel = document.getElementById('panel');
const sizeLabel = document.getElementById('size');
const windowLabel = document.getElementById('window-label');
const magnifier = document.getElementById('magnifier');
const lens = magnifier.querySelector('canvas');
const readout = magnifier.querySelector('.readout');
const markBox = document.getElementById('mark');

const DIM = 'rgba(0, 0, 0, 0.38)';
const SHADE = 'rgba(0, 0, 0, 0.16)';
const OUTLINE = '#FF3B30';

const MODE_BUTTONS = [
  ['rect', 'Rectangle', 'R'],
  ['window', 'Window', 'W'],
  ['screen', 'Screen', 'S'],
  ['free', 'Freeform', 'F'],
];

const fresh = () => ({
  info: null, // the OverlayInfo; null while loading
  pixels: null, // the frozen picture's RGBA bytes, when they came whole
  framed: false, // the picture was asked for and answered, whole or not
  mode: 'rect',
  video: false,
  pointer: null, // [x, y] once known
  keyboard: false, // the pointer was last moved by the keyboard
  drag: null, // { start, end } corners of rect mode's drag
  moving: false, // Space is held: the drag's box follows the pointer
  anchor: null, // the first corner set with Enter
  points: null, // the freeform outline while it is drawn
  hovered: -1, // index in info.windows
  picked: false,
  refused: null, // the sentence of a refused pick or cancel
  waitHeld: false, // the program holds input for this overlay that comes before the page's own
  mark: null, // the program's colour for this showing (see putMark), as '#rrggbb'
});
const s = fresh();

const ratio = () => window.devicePixelRatio || 1;
const ready = () => s.info !== null && !s.picked;

// A refused pick, cancel, mode or colour copy takes the hint's place, as the overlay has no other
// line of text; "cancelled" shows nothing.
function refused(sentence) {
  if (sentence === 'cancelled') return;
  s.refused = sentence;
  redraw();
}
const send = sender(refused);

function cancel() {
  send('snipCancel');
}

function choose(arg) {
  if (s.picked) return;
  s.picked = true;
  send('snipPicked', arg);
  redraw();
}

// ---- Drawing: only on a change, on the next animation frame ----

let pending = false;
function redraw() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(paint);
}

function currentBox() {
  if (s.drag) return m.boxFrom(s.drag.start, s.drag.end);
  if (s.anchor && s.pointer) return m.boxFrom(s.anchor, s.pointer);
  return null;
}

function dimExcept(shape) {
  ctx.beginPath();
  ctx.rect(0, 0, layer.width, layer.height);
  shape?.();
  ctx.fillStyle = DIM;
  ctx.fill('evenodd');
}

function paintLayer() {
  const r = ratio();
  const lw = m.lineWidth(r);
  const { width: W, height: H } = layer;
  ctx.setLineDash([]);
  ctx.clearRect(0, 0, W, H);
  ctx.lineWidth = lw;
  ctx.strokeStyle = OUTLINE;
  const win = s.mode === 'window' && s.hovered >= 0 ? s.info.windows[s.hovered] : null;
  if (s.mode === 'screen') {
    ctx.fillStyle = SHADE;
    ctx.fillRect(0, 0, W, H);
    const inset = 1.5 * lw;
    ctx.strokeRect(inset, inset, W - 2 * inset, H - 2 * inset);
  } else if (win) {
    dimExcept(() => ctx.rect(win.x, win.y, win.w, win.h));
    // Inside the window's part of the screen, so a maximised window shows its outline too.
    const x0 = Math.max(win.x, 0);
    const y0 = Math.max(win.y, 0);
    const x1 = Math.min(win.x + win.w, W);
    const y1 = Math.min(win.y + win.h, H);
    if (x1 > x0 && y1 > y0) ctx.strokeRect(x0 + lw / 2, y0 + lw / 2, x1 - x0 - lw, y1 - y0 - lw);
  } else if (s.mode === 'free' && s.points && s.points.length > 1) {
    const trace = () => {
      ctx.moveTo(...s.points[0]);
      for (const p of s.points.slice(1)) ctx.lineTo(...p);
      ctx.closePath();
    };
    dimExcept(trace);
    ctx.beginPath();
    ctx.moveTo(...s.points[0]);
    for (const p of s.points.slice(1)) ctx.lineTo(...p);
    ctx.stroke();
  } else {
    const box = s.mode === 'rect' ? currentBox() : null;
    dimExcept();
    if (box && (box.w > 0 || box.h > 0)) {
      ctx.clearRect(box.x, box.y, box.w, box.h);
      if (s.video) ctx.setLineDash([6 * r, 4 * r]);
      ctx.strokeRect(box.x - lw / 2, box.y - lw / 2, box.w + lw, box.h + lw);
      ctx.setLineDash([]);
    }
  }
  if (s.pointer && (s.keyboard || s.anchor)) {
    const cw = m.crosshairWidth(r);
    ctx.fillStyle = 'rgba(255, 255, 255, 0.9)';
    ctx.fillRect(0, s.pointer[1], W, cw);
    ctx.fillRect(s.pointer[0], 0, cw, H);
  }
  if (s.mark) {
    ctx.clearRect(1, 0, 2, 1);
    ctx.fillStyle = s.mark;
    ctx.fillRect(0, 0, 1, 1);
  }
}

function place(label, { left, top }) {
  label.style.left = `${left}px`;
  label.style.top = `${top}px`;
}

function paintLabels() {
  const r = ratio();
  const viewW = window.innerWidth;
  const viewH = window.innerHeight;
  const info = s.info;

  panel.hidden = s.mode !== 'screen';
  if (!panel.hidden) {
    panel.replaceChildren(
      el('span', {}, info.screen),
      el('span', { class: 'small' }, m.sizeText(info.w, info.h) + (info.main ? ' · Main' : '')),
    );
  }

  const win = s.mode === 'window' && s.hovered >= 0 ? info.windows[s.hovered] : null;
  windowLabel.hidden = !win;
  if (win) {
    windowLabel.replaceChildren(
      el('span', { class: 'title' }, win.title),
      el('span', { class: 'small' }, m.sizeText(win.w, win.h)),
    );
    place(
      windowLabel,
      m.windowLabelPlace(win, r, info.w, info.h, windowLabel.offsetWidth, windowLabel.offsetHeight, viewW, viewH),
    );
  }

  const box = s.mode === 'rect' ? currentBox() : null;
  sizeLabel.hidden = !box || (box.w <= 0 && box.h <= 0);
  if (!sizeLabel.hidden) {
    const size = m.sizeText(box.w, box.h);
    sizeLabel.className = s.video ? 'label record' : 'label';
    sizeLabel.replaceChildren(...(s.video ? [el('span', { class: 'dot' }), `Record ${size}`] : [size]));
    place(sizeLabel, m.sizeLabelPlace(box, r, sizeLabel.offsetWidth, sizeLabel.offsetHeight, viewW, viewH));
  }
}

function colourAt([x, y]) {
  if (!s.pixels || x < 0 || y < 0 || x >= s.info.w || y >= s.info.h) return null;
  const i = (y * s.info.w + x) * 4;
  return m.hexColour(s.pixels[i], s.pixels[i + 1], s.pixels[i + 2]);
}

const magnifierShown = () => ready() && s.pointer !== null && (s.mode === 'rect' || s.mode === 'free');

function paintMagnifier() {
  magnifier.hidden = !magnifierShown();
  if (magnifier.hidden) return;
  const r = ratio();
  const { cells, zoom } = m.MAGNIFIER;
  const side = Math.round(cells * zoom * r);
  if (lens.width !== side) lens.width = lens.height = side;
  const g = lens.getContext('2d');
  const cell = side / cells;
  const mid = (cells - 1) / 2;
  g.fillStyle = '#000';
  g.fillRect(0, 0, side, side);
  const part = m.magnifierCells(s.pointer, s.info.w, s.info.h);
  if (part && s.pixels) {
    g.imageSmoothingEnabled = false;
    g.drawImage(
      picture,
      part.sx,
      part.sy,
      part.sw,
      part.sh,
      part.cellX * cell,
      part.cellY * cell,
      part.sw * cell,
      part.sh * cell,
    );
    // The picture's own pixel where the canvas holds the mark.
    if (s.mark && part.sy === 0 && part.sx <= 1 && part.sx + part.sw > 1) {
      g.fillStyle = `rgb(${s.pixels[4]}, ${s.pixels[5]}, ${s.pixels[6]})`;
      g.fillRect((part.cellX + 1 - part.sx) * cell, part.cellY * cell, cell, cell);
    }
  }
  g.fillStyle = 'rgba(255, 59, 48, 0.16)';
  g.fillRect(0, mid * cell, side, cell);
  g.fillRect(mid * cell, 0, cell, side);
  g.lineWidth = 3 * r;
  g.strokeStyle = '#fff';
  g.strokeRect(mid * cell - 1.5 * r, mid * cell - 1.5 * r, cell + 3 * r, cell + 3 * r);
  g.lineWidth = r;
  g.strokeStyle = OUTLINE;
  g.strokeRect(mid * cell + 0.5 * r, mid * cell + 0.5 * r, cell - r, cell - r);

  const colour = colourAt(s.pointer);
  readout.replaceChildren(
    el('span', {}, `x ${s.pointer[0]}`),
    el('span', {}, `y ${s.pointer[1]}`),
    ...(colour
      ? [
          el('span', { class: 'colour' }, el('span', { class: 'swatch', style: `background:${colour}` }), colour),
          el('span', { class: 'copies' }, el('kbd', {}, 'C'), ' copies'),
        ]
      : []),
  );
  place(magnifier, m.magnifierPlace(s.pointer[0] / r, s.pointer[1] / r, window.innerWidth, window.innerHeight));
}

function paintHint() {
  if (s.refused) {
    hintBox.hidden = false;
    hintBox.replaceChildren(s.refused);
    return;
  }
  const h = m.hint(s.mode, s.video);
  hintBox.hidden = !h || s.drag !== null || s.points !== null;
  if (hintBox.hidden) return;
  hintBox.replaceChildren(
    h.text,
    ...(h.note ? [' · ', el('span', { class: 'muted' }, h.note)] : []),
    el('span', { class: 'muted' }, ' · ', el('kbd', {}, 'Esc'), ' to cancel'),
  );
}

function paintToolbar() {
  for (const b of toolbar.querySelectorAll('[data-act="mode"]')) {
    b.setAttribute('aria-pressed', String(b.dataset.arg === s.mode));
    b.disabled = b.dataset.arg === 'free' && s.video;
  }
  toolbar.querySelector('[data-act="all"]').hidden = !(s.mode === 'screen' && s.info.screens > 1);
  toolbar.querySelector('[data-act="photo"]').setAttribute('aria-pressed', String(!s.video));
  toolbar.querySelector('[data-act="video"]').setAttribute('aria-pressed', String(s.video));
}

function paint() {
  pending = false;
  if (!s.info) return;
  // Until its picture is in, the window shows it shaded underneath, as this layer would.
  if (s.framed) paintLayer();
  paintLabels();
  paintMagnifier();
  paintHint();
  paintToolbar();
}

// ---- Changes ----

function forgetPicking() {
  s.drag = null;
  s.moving = false;
  s.anchor = null;
  s.points = null;
}

function findHovered() {
  s.hovered = s.mode === 'window' && s.pointer ? m.windowAt(s.info.windows, s.pointer) : -1;
}

// Only a change made here while picking a picture becomes the setting, which every overlay
// then follows; a video pick's mode stays on this overlay.
function setMode(mode, local) {
  if (!ready() || !m.MODES.includes(mode) || mode === s.mode || (mode === 'free' && s.video)) return;
  s.mode = mode;
  forgetPicking();
  findHovered();
  if (local && !s.video) bridge.invoke('set', { key: 'snipMode', value: mode }).catch(refused);
  redraw();
}

function setVideo(video, local) {
  if (!ready() || typeof video !== 'boolean' || video === s.video || (video && !s.info.canRecord)) return;
  s.video = video;
  if (video && s.mode === 'free') s.mode = 'rect';
  forgetPicking();
  findHovered();
  if (local) bridge.emit(EVENTS.snipVideo, video).catch(() => {});
  redraw();
}

function movePointer(p, byKeyboard) {
  s.pointer = p;
  s.keyboard = byKeyboard;
  if (s.mode === 'window') findHovered();
}

function pickWindow(index, alone) {
  const win = s.info.windows[index];
  if (win) choose(m.pick(s.info.index, s.video, 'window', { hwnd: win.hwnd, alone }));
}

// A pick keeps its box or outline on show until the program closes the overlay; one that is
// too small is dropped, and the user starts again.
function finish(arg) {
  if (arg) {
    choose(arg);
    return;
  }
  forgetPicking();
  redraw();
}

const finishBox = (box) => finish(m.boxPick(s.info.index, s.video, box));

const pixelOf = (event) => m.toPixel(event.clientX, event.clientY, ratio());

// ---- Input that comes before the page is ready ----

// Presses, moves and keys that came after the overlay showed but before this snip's description
// did (and before what the program held for it): played in order once it has, so a quick drag
// counts.
let early = [];
// What the program held from the snip's start until this overlay showed ("snip-input"), once it
// came; it goes before everything of the page's own.
let held = null;

const KEPT = ['type', 'button', 'buttons', 'clientX', 'clientY', 'pointerId', 'shiftKey', 'ctrlKey', 'altKey', 'key'];

// Handles `event` with `handler` when the page is ready, keeps it when the snip is still
// coming; a kept one is played as a plain copy.
function input(handler) {
  return (event) => {
    if ((s.info === null || s.waitHeld) && !s.picked) {
      if (event.cancelable) event.preventDefault();
      early.push([handler, Object.fromEntries(KEPT.map((k) => [k, event[k]]))]);
      return;
    }
    handler(event);
  };
}

function playEarly() {
  const kept = early;
  early = [];
  for (const [handler, copy] of kept) handler({ ...copy, preventDefault() {} });
}

// The program's held input as the events the page would have had: positions in this monitor's
// pixels, buttons and keys as X names them.
function heldEvents(list) {
  const r = ratio();
  const out = [];
  for (const h of Array.isArray(list) ? list : []) {
    const e = {
      clientX: h.x / r,
      clientY: h.y / r,
      buttons: h.left ? 1 : 0,
      shiftKey: h.shift === true,
      ctrlKey: h.ctrl === true,
      altKey: h.alt === true,
      key: h.key,
      pointerId: 1,
      preventDefault() {},
    };
    if (h.type === 'down' && h.button === 1) out.push([onPointerDown, { ...e, button: 0 }]);
    else if (h.type === 'down' && h.button === 3) out.push([onContextMenu, e]);
    else if (h.type === 'move') out.push([onPointerMove, { ...e, button: -1 }]);
    else if (h.type === 'up' && h.button === 1) out.push([onPointerUp, { ...e, button: 0 }]);
    else if (h.type === 'key') out.push([onKey, e]);
    else if (h.type === 'keyup') out.push([onKeyUp, e]);
  }
  return out;
}

// Plays what the program held, then what came to the page meanwhile, once both the snip and the
// held input are known.
function playHeld() {
  if (s.info === null || !s.waitHeld || held === null) return;
  s.waitHeld = false;
  for (const [handler, event] of heldEvents(held)) handler(event);
  held = null;
  playEarly();
}

function capture(event) {
  try {
    layer.setPointerCapture(event.pointerId);
  } catch {
    /* a press played late: the button may be up already */
  }
}

// ---- Mouse ----

layer.addEventListener('pointerdown', input(onPointerDown));
layer.addEventListener('pointermove', input(onPointerMove));
layer.addEventListener('pointerup', input(onPointerUp));

function onPointerDown(event) {
  if (event.button !== 0 || !ready()) return;
  const p = pixelOf(event);
  movePointer(p, false);
  if (s.mode === 'rect') {
    s.anchor = null;
    s.drag = { start: p, end: p };
    capture(event);
  } else if (s.mode === 'free') {
    s.points = [p];
    capture(event);
  } else if (s.mode === 'window') {
    const index = m.windowAt(s.info.windows, p);
    if (index >= 0) pickWindow(index, event.shiftKey);
  } else if (s.mode === 'screen') {
    choose(m.pick(s.info.index, s.video, 'screen'));
  }
  redraw();
}

function onPointerMove(event) {
  if (!ready()) return;
  const p = pixelOf(event);
  const last = s.pointer;
  movePointer(p, false);
  if (s.drag && s.moving && last) {
    const dx = p[0] - last[0];
    const dy = p[1] - last[1];
    s.drag.start = [s.drag.start[0] + dx, s.drag.start[1] + dy];
    s.drag.end = [s.drag.end[0] + dx, s.drag.end[1] + dy];
  } else if (s.drag) {
    s.drag.end = event.shiftKey ? m.squareCorner(s.drag.start, p) : p;
  } else if (s.points && event.buttons & 1) {
    // A busy page is told of several moves at once: every point the pointer passed counts, or
    // the outline would cut its corners.
    const passed = event.getCoalescedEvents?.() ?? [];
    for (const e of passed.length ? passed : [event]) m.addOutlinePoint(s.points, pixelOf(e), ratio());
  }
  redraw();
}

function onPointerUp(event) {
  if (event.button !== 0 || !ready()) return;
  if (s.drag) {
    finishBox(m.boxFrom(s.drag.start, s.drag.end));
  } else if (s.points) {
    const points = s.points;
    m.addOutlinePoint(points, pixelOf(event), ratio());
    // WebKit folds the moves that come while this page is busy into one, corners and all; the
    // program saw every one of them.
    bridge.window
      .dragPath()
      .catch(() => null)
      .then((path) => {
        if (s.points !== points) return; // started again, or ended, meanwhile
        finish(m.outlinePick(s.info.index, m.outlineFromPath(path, points, ratio()) ?? points));
      });
  }
}

document.addEventListener('contextmenu', (event) => event.preventDefault());
function onContextMenu() {
  if (ready()) cancel();
}
document.addEventListener('contextmenu', input(onContextMenu));

// ---- Keys ----

const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

function onEnter(shift) {
  if (s.mode === 'window') {
    if (s.hovered >= 0) pickWindow(s.hovered, shift);
  } else if (s.mode === 'screen') {
    choose(m.pick(s.info.index, s.video, 'screen'));
  } else if (s.mode === 'rect' && s.pointer) {
    if (!s.anchor) {
      s.anchor = s.pointer;
      redraw();
    } else {
      finishBox(m.boxFrom(s.anchor, s.pointer));
    }
  }
}

document.addEventListener('keydown', input(onKey));

function onKey(event) {
  if (!ready()) return;
  const key = event.key;
  if (key === 'Escape') {
    event.preventDefault();
    cancel();
  } else if (key === ' ') {
    event.preventDefault();
    if (s.drag) s.moving = true;
  } else if (ARROWS[key]) {
    event.preventDefault();
    const step = event.shiftKey ? 10 : 1;
    movePointer(m.nudge(s.pointer, ARROWS[key][0] * step, ARROWS[key][1] * step, s.info.w, s.info.h), true);
    redraw();
  } else if (key === 'Tab') {
    event.preventDefault();
    if (s.mode === 'window') {
      s.hovered = m.stepWindow(s.hovered, s.info.windows.length, event.shiftKey);
      redraw();
    }
  } else if (key === 'Enter') {
    event.preventDefault();
    onEnter(event.shiftKey);
  } else if ((key === 'c' || key === 'C') && magnifierShown()) {
    const colour = s.pointer && colourAt(s.pointer);
    if (colour) bridge.invoke('snip_action', { id: '', action: 'copyText', text: colour }).catch(refused);
  } else if (m.modeOfKey(key) && key.length === 1 && !event.ctrlKey && !event.altKey) {
    event.preventDefault();
    setMode(m.modeOfKey(key), true);
  }
}

function onKeyUp(event) {
  if (event.key === ' ') s.moving = false;
}
document.addEventListener('keyup', input(onKeyUp));

// ---- The toolbar ----

function buildToolbar() {
  const modes = MODE_BUTTONS.map(([mode, label, key]) =>
    button({ act: 'mode', arg: mode, title: `${label} (${key})` }, icon(mode), label, el('kbd', {}, key)),
  );
  const canRecord = s.info.canRecord === true;
  toolbar.replaceChildren(
    ...modes,
    button({ act: 'all', hidden: true }, 'All screens'),
    el('span', { class: 'sep' }),
    button({ act: 'photo', title: 'Snip a picture' }, icon('picture'), 'Photo'),
    button(
      { act: 'video', title: canRecord ? 'Record instead' : 'Already recording', disabled: !canRecord },
      icon('video'),
      'Video',
    ),
    el('span', { class: 'sep' }),
    button({ act: 'cancel', class: 'cancel' }, 'Cancel (Esc)'),
  );
  for (const b of toolbar.querySelectorAll('button')) b.tabIndex = -1;
}

// Buttons never take the focus, so Enter and Space stay the page's own keys.
toolbar.addEventListener('mousedown', (event) => event.preventDefault());
toolbar.addEventListener('click', (event) => {
  const b = event.target.closest('button');
  if (!b || b.disabled || !ready()) return;
  const act = b.dataset.act;
  if (act === 'mode') setMode(b.dataset.arg, true);
  else if (act === 'all') choose(m.pick(s.info.index, s.video, 'all'));
  else if (act === 'photo') setVideo(false, true);
  else if (act === 'video') setVideo(true, true);
  else if (act === 'cancel') cancel();
});

// ---- Start ----

function showPicture(bytes) {
  const { w, h } = s.info;
  const data =
    bytes instanceof ArrayBuffer
      ? new Uint8ClampedArray(bytes)
      : ArrayBuffer.isView(bytes)
        ? new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, bytes.byteLength)
        : null;
  // A picture that doesn't fill the screen's size is not shown; the user can still cancel.
  if (!data || w <= 0 || h <= 0 || data.length !== w * h * 4) return;
  s.pixels = data;
  picture.getContext('2d').putImageData(new ImageData(data, w, h), 0, 0);
}

// Forgets the snip: its picture, what was picked, the labels and the toolbar. Done as a snip
// ends, so that between snips the page holds no picture (a screen's is many megabytes) and its
// window has nothing of the last snip to show when it shows for the next.
function reset() {
  letGo(s.pixels?.buffer);
  Object.assign(s, fresh());
  early = [];
  held = null;
  picture.width = picture.height = layer.width = layer.height = 1;
  for (const label of [panel, sizeLabel, windowLabel, magnifier, hintBox, markBox]) label.hidden = true;
  topBar.hidden = true;
}

// The picture is asked for right after the overlay's description, which the program answers
// first, as a whole screen takes the longest to come. Until it does, the window shows it
// shaded underneath and picks already count; the toolbar is up too, but in a window shown for an
// earlier snip, which shows its backdrop alone until the picture is in.
let starts = 0;
async function start(begun, mark) {
  const run = ++starts;
  reset();
  const asked = bridge.invoke('snip_overlay').catch(() => null);
  const frame = bridge.invoke('snip_frame').catch(() => null);
  const info = await asked;
  if (run !== starts) return;
  if (!info || typeof info !== 'object' || !Number.isInteger(info.w) || !Number.isInteger(info.h)) {
    // Loaded ahead of any snip, the page waits for one; a snip that ended already is cancelled.
    if (begun) cancel();
    return;
  }
  info.windows = Array.isArray(info.windows) ? info.windows : [];
  picture.width = layer.width = info.w;
  picture.height = layer.height = info.h;
  s.video = info.video === true;
  s.mode = m.MODES.includes(info.mode) && !(s.video && info.mode === 'free') ? info.mode : 'rect';
  const p = info.pointer;
  if (p && Number.isInteger(p.x) && Number.isInteger(p.y) && p.x >= 0 && p.y >= 0 && p.x < info.w && p.y < info.h)
    s.pointer = [p.x, p.y];
  s.info = info;
  s.waitHeld = info.held === true;
  findHovered();
  buildToolbar();
  topBar.hidden = false;
  paint();
  // A window made for this snip shows now: it takes input from its first frame.
  if (!shownBefore) bridge.window.drawn().catch(() => {});
  if (s.waitHeld) playHeld();
  else playEarly();
  const bytes = await frame;
  if (run !== starts) return;
  showPicture(bytes);
  putMark(mark);
  s.framed = true;
  redraw();
  // One shown for an earlier snip shows its new backdrop alone until all of this one is on the
  // screen: two frames after it is shown.
  if (shownBefore) {
    await shownAgain();
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (run === starts) bridge.window.drawn().catch(() => {});
      }),
    );
  }
}

// A window shown for an earlier snip may still hold that snip's last frame when this page has
// drawn the next one, and WebKit may hand over one layer's new picture before another's: the
// window shows its backdrop alone until its top row holds the program's colour for this showing
// on each layer, put in the same frame as the picture: the shading's canvas at (0, 0), the
// picture's at (1, 0), the page's own at (2, 0). The window paints over those pixels.
function putMark(mark) {
  if (!Number.isInteger(mark) || mark < 0 || mark > 0xffffff) return;
  s.mark = `#${mark.toString(16).padStart(6, '0')}`;
  const r = ratio();
  Object.assign(markBox.style, { background: s.mark, left: `${2 / r}px`, width: `${1 / r}px`, height: `${1 / r}px` });
  markBox.hidden = false;
  const g = picture.getContext('2d');
  g.fillStyle = s.mark;
  g.fillRect(1, 0, 1, 1);
}

// Resolves once the page is on the screen: frames are drawn only then.
function shownAgain() {
  return new Promise((done) => {
    const check = () => {
      if (document.visibilityState !== 'visible') return;
      document.removeEventListener('visibilitychange', check);
      done();
    };
    document.addEventListener('visibilitychange', check);
    check();
  });
}

bridge.on(EVENTS.snipMode, (mode) => setMode(mode, false));
bridge.on(EVENTS.snipVideo, (video) => setVideo(video, false));
bridge.on(EVENTS.snipStart, (p) => start(true, p?.mark));
bridge.on(EVENTS.snipInput, (list) => {
  held = Array.isArray(list) ? list : [];
  playHeld();
});
// The window was shown for an earlier snip: shown again, it shows its backdrop alone until the
// page has drawn the next one.
let shownBefore = false;
bridge.on(EVENTS.snipEnd, () => {
  const run = ++starts; // a start still waiting for its answers is over too
  shownBefore = true;
  reset();
  // The window hides once this is on the screen, two frames on.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (run === starts) bridge.window.drawn().catch(() => {});
    }),
  );
});
start(false);
