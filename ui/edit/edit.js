// The snip editor: every snip of the editor's session, one runtime per snip, the view on the
// current one, and saving. Each change of a snip's document goes through `ed.change`, which
// records it for undo and saves the snip one second after its last change: the page draws the
// finished picture itself and hands it to the program (`snip_save`), then the document
// (`snip_doc`).
//
// The tools, the style strip and the text panel work on the editor context `ed` exported here:
//   ed.rt()                 the runtime on screen, or null:
//                           { meta, doc, history, sel, src, pointer, bounds, view: {zoom, x, y,
//                             fitted}, version, savedVersion, status, error, ocr, cropDraft,
//                             tipShowing, cache, images, thumb }
//   ed.change(fn)           one undoable change: record, fn(doc), mark changed; gives fn's result
//   ed.markChanged(rt)      marks a change made without `change` (history recorded by the caller)
//   ed.redraw()             one redraw at the next animation frame
//   ed.toSource(cx, cy)     client pixels → source pixels; ed.toScreen(x, y) the reverse
//   ed.canvas, ed.stage, ed.textBox, ed.panel, ed.strip, ed.toolbar (#tools)
//   ed.tool, ed.setTool(name), ed.styles, ed.setStyle(tool, key, value), ed.rememberStyles()
//   ed.toast(text, isError), ed.invoke(name, args) (the bridge), ed.menu (openMenu, closeMenu)
//   ed.state                what the overlays read: guides, marquee, hover, showWords
//   ed.onKey                a key handler run before the page's own; true when it took the key
//   ed.on(event, fn)        'switch' (another snip on screen), 'change', 'tool', 'session',
//                           'runtime' (a runtime was built), 'revert', 'panel', 'paint'
//   ed.commitText           set by the typing box: commits text being typed
//   ed.fit(), ed.zoomBy(factor, clientX?, clientY?)
import { el, button } from '../lib/dom.js';
import * as m from './edit-model.js';
import { glyph, openMenu, closeMenu, confirmDialog, dialogOpen, toast as showToast } from './edit-ui.js';
import * as draw from './edit-draw.js';
import { installTools } from './edit-tools.js';
import { installStyle } from './edit-style.js';
import { installText } from './edit-text.js';
import { EVENTS } from '../lib/names.js';

const bridge = window.vexlo;
const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const stage = $('stage');
const emptyBox = $('empty');
const toastBox = $('toast');
const statusBox = $('status');
const thumbsBox = $('thumbs');

const SAVE_DELAY_MS = 1000;
const STYLES_DELAY_MS = 800;
const MARGIN = 28; // device pixels around a fitted picture
const MIN_ZOOM = 0.05,
  MAX_ZOOM = 32;
const RECENT_COLOURS = 4;
// A text mark is no longer than a stored one may be (a huge paste would hold the page).
$('typing').maxLength = m.TEXT_MAX;

// The styles a new mark of each tool starts with, and the frame's.
export const DEFAULT_STYLES = {
  arrow: { color: '#FF3B30', size: 'M', outline: true, heads: 1, taper: false, curved: false },
  line: { color: '#FF3B30', size: 'M', outline: true, dash: false },
  rect: { color: '#FFCC00', size: 'M', outline: true, fill: 'outline', round: true },
  ellipse: { color: '#FFCC00', size: 'M', outline: true, fill: 'outline' },
  pen: { color: '#FF3B30', size: 'M', outline: true },
  highlight: { color: '#FFCC00', size: 'M' },
  text: { color: '#FF3B30', size: 'M', bold: true, align: 'left', look: 'box', outline: true },
  callout: { color: '#FF3B30', size: 'M', bold: true, align: 'left', look: 'box', outline: true },
  step: { color: '#FF3B30', size: 'M' },
  pixelate: { mode: 'pixelate', strength: 'M' },
  redact: { color: '#111113' },
  spotlight: { shape: 'box', dim: 0.5 },
  magnify: { zoom: 2 },
  stamp: { kind: 'check', size: 'M' },
  frame: { pad: 'M', bg: 'sky', radius: 10, shadow: true, fit: 'free' },
};

const TOOLS = m.TOOLS.map((t) => t.tool);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const copy = (v) => JSON.parse(JSON.stringify(v));
const ratio = () => window.devicePixelRatio || 1;
const positive = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);
const HEX = /^#[0-9A-F]{6}$/i;

// ---- Page-wide state ----

const runtimes = new Map();
let order = [];
let current = null;
let loaded = false;
let sessionChain = Promise.resolve();
let closeWarned = false;
const listeners = new Map();

export const ed = {
  rt: () => current,
  runtimes,
  order: () => order.slice(),
  canvas,
  stage,
  textBox: $('typing'),
  panel: $('panel'),
  strip: $('strip'),
  toolbar: $('tools'),
  tool: 'arrow',
  styles: copy(DEFAULT_STYLES),
  cropAspect: null,
  eyedropperFor: null,
  lastInGroup: {},
  recentColors: [],
  state: { guides: null, marquee: null, hover: null, showWords: false },
  onKey: null,
  commitText: () => {},
  invoke: bridge.invoke,
  menu: { openMenu, closeMenu },
  on(event, fn) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    return () => listeners.get(event).delete(fn);
  },
  emit(event, ...args) {
    for (const fn of [...(listeners.get(event) ?? [])]) {
      try {
        fn(...args);
      } catch (e) {
        console.error(e);
      }
    }
  },
  toast: (text, isError = false) => showToast(toastBox, text, isError),
  dialogOpen,
};

// ---- Styles, remembered across runs ----

let stylesTimer = null;

ed.rememberStyles = () => {
  clearTimeout(stylesTimer);
  stylesTimer = setTimeout(() => {
    const value = {};
    for (const [tool, style] of Object.entries(ed.styles)) value[tool] = copy(style);
    if (ed.cropAspect !== null) value.cropAspect = ed.cropAspect;
    if (ed.eyedropperFor !== null) value.eyedropperFor = ed.eyedropperFor;
    value.tool = ed.tool;
    value.lastInGroup = copy(ed.lastInGroup);
    value.recentColors = ed.recentColors.slice(0, RECENT_COLOURS);
    bridge.invoke('set', { key: 'snipStyles', value }).catch((sentence) => ed.toast(sentence, true));
  }, STYLES_DELAY_MS);
};

ed.setStyle = (tool, key, value) => {
  ed.styles[tool] = { ...(ed.styles[tool] ?? {}), [key]: value };
  ed.rememberStyles();
};

ed.setTool = (name) => {
  if (!TOOLS.includes(name) || name === ed.tool) return;
  ed.tool = name;
  ed.rememberStyles();
  ed.emit('tool', name);
  ed.redraw();
};

// The saved styles over the defaults; anything unreadable keeps the defaults.
function restoreStyles(saved) {
  if (!isObject(saved)) return;
  for (const tool of Object.keys(DEFAULT_STYLES)) {
    if (isObject(saved[tool])) ed.styles[tool] = { ...DEFAULT_STYLES[tool], ...copy(saved[tool]) };
  }
  if (typeof saved.cropAspect === 'string') ed.cropAspect = saved.cropAspect;
  if (isObject(saved.lastInGroup)) {
    for (const [group, tool] of Object.entries(saved.lastInGroup)) {
      if (TOOLS.includes(tool)) ed.lastInGroup[group] = tool;
    }
  }
  if (Array.isArray(saved.recentColors)) {
    ed.recentColors = saved.recentColors.filter((c) => typeof c === 'string' && HEX.test(c)).slice(0, RECENT_COLOURS);
  }
  if (TOOLS.includes(saved.tool) && saved.tool !== 'crop' && saved.tool !== 'eyedropper') ed.tool = saved.tool;
}

// ---- Runtimes ----

function pictureCanvas(bytes, w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(bytes), w, h), 0, 0);
  return c;
}

const rightSize = (bytes, w, h) =>
  bytes instanceof ArrayBuffer &&
  Number.isInteger(w) &&
  Number.isInteger(h) &&
  w > 0 &&
  h > 0 &&
  bytes.byteLength === w * h * 4;

// The meta as kept in a runtime: the document lives in the runtime itself.
function metaOf(snip) {
  const { doc, ...meta } = snip;
  return meta;
}

async function buildRuntime(snip) {
  const w = snip.source?.w,
    h = snip.source?.h;
  const bytes = await bridge.invoke('snip_pixels', { id: snip.id, part: 'source' });
  if (!rightSize(bytes, w, h)) throw 'its picture is the wrong size';
  let pointer = null;
  if (snip.pointer) {
    try {
      const p = await bridge.invoke('snip_pixels', { id: snip.id, part: 'pointer' });
      if (rightSize(p, snip.pointer.w, snip.pointer.h)) pointer = pictureCanvas(p, snip.pointer.w, snip.pointer.h);
    } catch {
      /* the snip shows without its pointer */
    }
  }
  const checked = snip.doc?.v === 1 ? m.checkDoc(snip.doc, snip) : { doc: m.newDoc(snip), cut: false };
  const doc = checked.doc;
  doc.source = { w, h, scale: positive(snip.scale) ?? positive(snip.doc?.source?.scale) ?? 1 };
  if (checked.cut) ed.toast(`Parts of ${snip.name ?? snip.id}’s marks couldn’t be read and were left out.`, true);
  const meta = metaOf(snip);
  const rt = {
    meta,
    doc,
    history: new m.History(200),
    sel: [],
    src: pictureCanvas(bytes, w, h),
    pointer,
    bounds: meta.reopened && isObject(meta.crop) ? { ...meta.crop } : { x: 0, y: 0, w, h },
    view: { zoom: 1, x: 0, y: 0, fitted: true },
    version: 0,
    savedVersion: 0,
    chain: Promise.resolve(),
    timer: null,
    status: 'saved',
    error: '',
    ocr: { result: null, error: null, crop: null, picked: new Set() },
    cropDraft: null,
    tipShowing: false,
    cache: new Map(),
    images: new Map(),
    thumb: document.createElement('canvas'),
    // What "Revert to original" goes back to besides a fresh document: the outline and the
    // pointer mark the snip came with.
    original: {
      mask: Array.isArray(doc.mask) ? copy(doc.mask) : null,
      pointer: (doc.objects ?? []).filter((o) => o?.type === 'pointer').map(copy),
    },
  };
  loadImages(rt);
  drawThumb(rt);
  return rt;
}

const assetsOf = (rt) => ({ src: rt.src, pointer: rt.pointer, images: rt.images, cache: rt.cache });

// Loads the picture of every image mark that has none yet; each redraws once it is in.
function loadImages(rt) {
  draw.syncImages(rt.doc, rt.images, () => {
    loadImages(rt);
    drawThumb(rt);
    ed.redraw();
  });
}

// A drawing failure leaves the old thumbnail.
const drawThumb = (rt) => draw.drawThumb(rt.thumb, rt.doc, assetsOf(rt));

// ---- Changes and saving ----

ed.markChanged = (rt = current) => {
  if (!rt) return;
  rt.version++;
  rt.status = 'edited';
  clearTimeout(rt.timer);
  rt.timer = setTimeout(() => flush(rt).catch(() => {}), SAVE_DELAY_MS);
  loadImages(rt);
  showStatus();
  ed.emit('change', rt);
  ed.redraw();
};

ed.change = (fn) => {
  const rt = current;
  if (!rt) return undefined;
  rt.history.record(rt.doc);
  const result = fn(rt.doc);
  ed.markChanged(rt);
  return result;
};

// Saves `rt` behind its earlier saves; with `withCopy` the picture goes on the clipboard too.
// Resolves with snip_save's answer (null when there was nothing to save), rejects with the
// sentence of a failure.
export function flush(rt, withCopy = false) {
  clearTimeout(rt.timer);
  rt.timer = null;
  if (rt === current) ed.commitText();
  const run = async () => {
    if (!withCopy && rt.version === rt.savedVersion) return null;
    const version = rt.version;
    rt.status = 'saving';
    showStatus();
    try {
      // The document as it is now: later changes wait for the next save.
      const doc = copy(rt.doc);
      const picture = draw.renderExport(doc, assetsOf(rt));
      const answer = await bridge.invokeRaw('snip_save', picture.data, {
        id: rt.meta.id,
        w: String(picture.w),
        h: String(picture.h),
        copy: withCopy ? '1' : '0',
      });
      await bridge.invoke('snip_doc', { id: rt.meta.id, doc });
      rt.savedVersion = Math.max(rt.savedVersion, version);
      if (answer && 'path' in answer) rt.meta.path = answer.path;
      if (answer?.copied === true) rt.meta.copied = true;
      rt.status = rt.version === rt.savedVersion ? 'saved' : 'edited';
      rt.error = '';
      drawThumb(rt);
      return answer ?? {};
    } catch (e) {
      rt.status = 'error';
      rt.error = typeof e === 'string' ? e : 'The picture couldn’t be made.';
      throw rt.error;
    } finally {
      showStatus();
    }
  };
  const done = rt.chain.then(run, run);
  rt.chain = done.catch(() => {});
  return done;
}

// Saves every snip; gives the runtimes whose save failed.
async function flushAll() {
  const all = [...runtimes.values()];
  const results = await Promise.allSettled(all.map((rt) => flush(rt)));
  return all.filter((_, i) => results[i].status === 'rejected');
}

// ---- Session ----

function showEmpty(text) {
  emptyBox.textContent = text;
  emptyBox.hidden = text === '';
}

async function loadSession() {
  let answer;
  try {
    answer = await bridge.invoke('edit_session');
  } catch (e) {
    showEmpty(String(e));
    return;
  }
  const snips = (Array.isArray(answer?.snips) ? answer.snips : []).filter((s) => typeof s?.id === 'string');
  const listed = new Set(snips.map((s) => s.id));
  for (const [id, rt] of runtimes) {
    if (listed.has(id)) continue;
    clearTimeout(rt.timer);
    runtimes.delete(id);
  }
  for (const snip of snips) {
    const rt = runtimes.get(snip.id);
    if (rt) {
      rt.meta = metaOf(snip);
      continue;
    }
    try {
      const built = await buildRuntime(snip);
      runtimes.set(snip.id, built);
      ed.emit('runtime', built);
    } catch (e) {
      ed.toast(`Couldn't open ${snip.name ?? snip.id}: ${e}`, true);
    }
  }
  order = snips.map((s) => s.id).filter((id) => runtimes.has(id));
  loaded = true;
  const want = order.includes(answer?.current) ? answer.current : (order.at(-1) ?? null);
  if (!current || !runtimes.has(current.meta.id) || current.meta.id !== want) show(want, false);
  else refresh();
  ed.emit('session');
}

const reload = () => {
  sessionChain = sessionChain.then(loadSession, loadSession);
  return sessionChain;
};

function title(rt) {
  const text = rt ? `Edit snip — ${rt.meta.name}` : 'Edit snip';
  document.title = text;
  bridge.window.setTitle(text).catch(() => {});
}

// Puts the snip `id` (or none) on screen; with `save` the one leaving is saved first.
function show(id, save = true) {
  const next = id === null ? null : (runtimes.get(id) ?? null);
  if (next === current) return;
  ed.commitText();
  if (current && save) flush(current).catch(() => {});
  ed.state.guides = null;
  ed.state.marquee = null;
  ed.state.hover = null;
  current = next;
  if (current && ed.tool === 'crop') current.cropDraft = { ...current.doc.crop };
  title(current);
  ed.emit('switch', current);
  refresh();
}

function step(by) {
  if (!current || order.length < 2) return;
  const at = order.indexOf(current.meta.id);
  show(order[(at + by + order.length) % order.length]);
}

// ---- The view ----

function canvasSize() {
  const w = Math.max(1, Math.round(stage.clientWidth * ratio()));
  const h = Math.max(1, Math.round(stage.clientHeight * ratio()));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  return { w, h };
}

const cropping = (rt) => ed.tool === 'crop' && rt?.cropDraft !== null;

function fitView(rt) {
  const { w, h } = canvasSize();
  const out = cropping(rt) ? { x: 0, y: 0, w: rt.doc.source.w, h: rt.doc.source.h } : m.frameLayout(rt.doc);
  const zoom = m.fitZoom(out.w, out.h, w - 2 * MARGIN, h - 2 * MARGIN, 1);
  rt.view = { zoom, x: (w - out.w * zoom) / 2 - out.x * zoom, y: (h - out.h * zoom) / 2 - out.y * zoom, fitted: true };
}

ed.fit = () => {
  if (!current) return;
  current.view.fitted = true;
  ed.redraw();
};

// Zooms about a point in client pixels (the canvas centre when none is given).
ed.zoomBy = (factor, clientX, clientY) => {
  const rt = current;
  if (!rt) return;
  if (rt.view.fitted) fitView(rt);
  const r = canvas.getBoundingClientRect();
  const px = clientX === undefined ? canvas.width / 2 : (clientX - r.left) * ratio();
  const py = clientY === undefined ? canvas.height / 2 : (clientY - r.top) * ratio();
  const { zoom, x, y } = rt.view;
  const next = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom * factor));
  rt.view = { zoom: next, x: px - (px - x) * (next / zoom), y: py - (py - y) * (next / zoom), fitted: false };
  ed.redraw();
};

function zoomTo(zoom) {
  if (current) ed.zoomBy(zoom / (current.view.fitted ? (fitView(current), current.view.zoom) : current.view.zoom));
}

ed.toSource = (clientX, clientY) => {
  const r = canvas.getBoundingClientRect();
  const v = current?.view ?? { zoom: 1, x: 0, y: 0 };
  return [((clientX - r.left) * ratio() - v.x) / v.zoom, ((clientY - r.top) * ratio() - v.y) / v.zoom];
};

ed.toScreen = (x, y) => {
  const r = canvas.getBoundingClientRect();
  const v = current?.view ?? { zoom: 1, x: 0, y: 0 };
  return [r.left + (v.x + x * v.zoom) / ratio(), r.top + (v.y + y * v.zoom) / ratio()];
};

let framePending = false;

ed.redraw = () => {
  if (framePending) return;
  framePending = true;
  requestAnimationFrame(paint);
};

function overlayState(rt) {
  return {
    ...ed.state,
    sel: rt.sel,
    cropDraft: cropping(rt) ? rt.cropDraft : null,
    firstCrop: rt.meta.crop ?? null,
    words: rt.ocr.result,
    picked: rt.ocr.picked,
  };
}

function paint() {
  framePending = false;
  const { w, h } = canvasSize();
  const ctx = canvas.getContext('2d');
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, w, h);
  const rt = current;
  $('zoom-level').textContent = rt
    ? `${Math.round((rt.view.fitted ? (fitView(rt), rt.view) : rt.view).zoom * 100)}%`
    : '';
  if (!rt) return;
  const { zoom, x, y } = rt.view;
  ctx.save();
  ctx.setTransform(zoom, 0, 0, zoom, x, y);
  ctx.imageSmoothingEnabled = zoom < 2;
  try {
    draw.drawScene(ctx, rt.doc, assetsOf(rt), {
      k: zoom,
      screen: true,
      cropping: cropping(rt),
      bounds: cropping(rt) ? rt.bounds : null,
      editingTextId: ed.editingTextId ?? null,
    });
  } catch (e) {
    console.error(e);
  }
  ctx.restore();
  try {
    draw.drawOverlays(ctx, rt.doc, rt.view, overlayState(rt));
  } catch (e) {
    console.error(e);
  }
  ed.emit('paint', ctx);
}

// ---- What the page shows around the canvas ----

function sizeText(rt) {
  const { w, h } = m.exportSize(rt.doc);
  return `${w} × ${h}`;
}

function showStatus() {
  statusBox.replaceChildren();
  statusBox.classList.remove('error');
  statusBox.removeAttribute('title');
  const rt = current;
  if (!rt) return;
  const size = sizeText(rt);
  if (rt.status === 'saving') statusBox.append(`Saving… · ${size}`);
  else if (rt.status === 'edited') statusBox.append(`Edited · ${size}`);
  else if (rt.status === 'error') {
    statusBox.append(`Couldn’t save · ${size}`);
    statusBox.classList.add('error');
    statusBox.title = rt.error;
  } else statusBox.append(el('span', { class: 'tick' }, glyph('tick')), `Saved · ${size}`);
}

function showThumbs() {
  const buttons = order.map((id) => {
    const rt = runtimes.get(id);
    const b = button({
      class: 'thumb',
      role: 'option',
      title: rt.meta.name,
      'aria-label': rt.meta.name,
      'aria-selected': rt === current ? 'true' : 'false',
    });
    rt.thumb.setAttribute('aria-hidden', 'true');
    b.append(rt.thumb);
    b.addEventListener('click', () => show(id));
    return b;
  });
  thumbsBox.replaceChildren(...buttons);
  thumbsBox.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
}

function refresh() {
  if (!loaded) showEmpty('Loading the snip…');
  else showEmpty(current ? '' : order.length ? '' : 'No snips here yet.');
  showThumbs();
  showStatus();
  $('frame').setAttribute('aria-pressed', current?.doc.frame ? 'true' : 'false');
  ed.redraw();
}

ed.on('change', (rt) => {
  if (rt === current) $('frame').setAttribute('aria-pressed', rt.doc.frame ? 'true' : 'false');
});

// ---- Whole-snip actions ----

async function copySnip() {
  const rt = current;
  if (!rt) return;
  try {
    const answer = await flush(rt, true);
    if (answer?.copied) ed.toast('Copied');
    else ed.toast('Couldn’t copy. Try again.', true);
  } catch (e) {
    ed.toast(e, true);
  }
}

// Saves the snip, then asks the program to do `action` with it.
async function snipAction(action) {
  const rt = current;
  if (!rt) return;
  try {
    await flush(rt);
  } catch (e) {
    ed.toast(e, true);
    return;
  }
  try {
    await bridge.invoke('snip_action', { id: rt.meta.id, action });
  } catch (e) {
    ed.toast(e, true);
  }
}

function saveNow() {
  if (current) flush(current).catch(() => {});
}

function undo(redo = false) {
  const rt = current;
  if (!rt) return;
  const doc = redo ? rt.history.redo(rt.doc) : rt.history.undo(rt.doc);
  if (!doc) return;
  rt.doc = doc;
  const ids = new Set((doc.objects ?? []).map((o) => o.id));
  rt.sel = rt.sel.filter((id) => ids.has(id));
  ed.markChanged(rt);
}

function revert() {
  const rt = current;
  if (!rt) return;
  const fresh = m.newDoc(rt.meta);
  fresh.source = { ...rt.doc.source };
  if (!Array.isArray(fresh.mask) && rt.original.mask) fresh.mask = copy(rt.original.mask);
  for (const mark of rt.original.pointer) m.addObject(fresh, copy(mark));
  if (rt.doc.tipDone) fresh.tipDone = true;
  rt.history.record(rt.doc);
  rt.doc = fresh;
  rt.sel = [];
  rt.cropDraft = ed.tool === 'crop' ? { ...fresh.crop } : null;
  rt.view.fitted = true;
  ed.markChanged(rt);
  ed.emit('revert', rt);
}

async function deleteSnip() {
  const rt = current;
  if (!rt) return;
  const answer = await confirmDialog({
    title: 'Delete snip',
    message: ['Move ', { bold: rt.meta.name }, ' to the Trash? Its markup goes too.'],
    buttons: [
      { label: 'Cancel', value: false },
      { label: 'Delete', value: true, danger: true },
    ],
  });
  canvas.focus();
  if (!answer) return;
  clearTimeout(rt.timer);
  rt.timer = null;
  try {
    await bridge.invoke('snip_action', { id: rt.meta.id, action: 'delete' });
    rt.savedVersion = rt.version;
    rt.status = 'saved';
    showStatus();
  } catch (e) {
    ed.toast(e, true);
  }
}

async function newSnip() {
  ed.commitText();
  const id = current?.meta.id ?? null;
  await flushAll();
  try {
    await bridge.invoke('snip_action', { id, action: 'new' });
  } catch (e) {
    ed.toast(e, true);
  }
}

function toggleFrame() {
  const rt = current;
  if (!rt) return;
  const adding = !rt.doc.frame;
  ed.change((doc) => {
    doc.frame = adding ? copy(ed.styles.frame) : null;
  });
  rt.sel = [];
  rt.view.fitted = true;
  if (ed.tool === 'crop' || adding) {
    rt.cropDraft = null;
    ed.setTool('select');
  }
  ed.redraw();
}

ed.togglePanel = (open = ed.panel.hidden) => {
  ed.panel.hidden = !open;
  $('text').setAttribute('aria-pressed', open ? 'true' : 'false');
  if (open && ed.tool === 'crop') {
    if (current) current.cropDraft = null;
    ed.setTool('select');
  }
  ed.state.showWords = open;
  if (current) current.view.fitted = true;
  ed.emit('panel', open);
  ed.redraw();
};

// ---- Static buttons ----

function pill(id, label, title, run, extra = '') {
  const b = button({ id, class: `pill ${extra}`.trim(), title }, label);
  b.addEventListener('click', run);
  return b;
}

function glyphButton(id, name, title, run) {
  const b = button({ id, class: 'tool', title, 'aria-label': title }, glyph(name));
  b.addEventListener('click', run);
  return b;
}

function moreMenu(anchor) {
  openMenu(
    anchor,
    [
      { label: 'Copy file', run: () => snipAction('copyFile') },
      { label: 'Show in folder', run: () => snipAction('show') },
      { label: 'Revert to original', run: revert },
      'sep',
      { label: 'Delete snip…', run: deleteSnip, warn: true },
    ],
    { align: 'right' },
  );
}

function fillButtons() {
  $('history').append(
    glyphButton('undo', 'undo', 'Undo (Ctrl+Z)', () => undo()),
    glyphButton('redo', 'redo', 'Redo (Ctrl+Y)', () => undo(true)),
  );
  const more = pill('more', '⋯', 'Copy file, Show in folder, Revert to original, Delete snip', () => moreMenu(more));
  more.setAttribute('aria-haspopup', 'menu');
  $('actions').append(
    pill('text', 'Text', 'Text in this snip (Ctrl+Shift+T)', () => ed.togglePanel()),
    pill('frame', 'Frame', 'Frame: a background for posting', toggleFrame),
    el('div', { class: 'sep' }),
    pill('pin', 'Pin', 'Pin to the screen (Ctrl+P)', () => snipAction('pin')),
    pill('save-as', 'Save as…', 'Save as (Ctrl+Shift+S)', () => snipAction('saveAs')),
    more,
    pill('copy', 'Copy', 'Copy (Ctrl+C)', copySnip, 'primary'),
  );
  $('text').setAttribute('aria-pressed', 'false');
  $('frame').setAttribute('aria-pressed', 'false');
  $('footer-new').append(pill('new', 'New snip', 'New snip (Ctrl+N)', newSnip));
  $('zoom').append(
    glyphButton('zoom-out', 'minus', 'Zoom out (Ctrl+-)', () => ed.zoomBy(0.8)),
    el('span', { id: 'zoom-level' }),
    glyphButton('zoom-in', 'plus', 'Zoom in (Ctrl+=)', () => ed.zoomBy(1.25)),
    pill('fit', 'Fit', 'Fit (Ctrl+0)', () => ed.fit()),
  );
}

// ---- Keys ----

const inField = (t) => t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || !!t?.isContentEditable;

// The page's own shortcuts, by the model's key table; the tools take theirs first (ed.onKey).
const PAGE_KEYS = {
  undo: () => undo(),
  redo: () => undo(true),
  save: () => saveNow(),
  saveAs: () => snipAction('saveAs'),
  pin: () => snipAction('pin'),
  newSnip: () => newSnip(),
  textPanel: () => ed.togglePanel(),
  copy: () => current && current.sel.length === 0 && copySnip(),
  fit: () => ed.fit(),
  actual: () => zoomTo(1),
  zoomIn: () => ed.zoomBy(1.25),
  zoomOut: () => ed.zoomBy(0.8),
  nextSnip: () => step(1),
  prevSnip: () => step(-1),
};

const FIELD_KEYS = new Set(['undo', 'redo', 'copy']);

window.addEventListener('keydown', (e) => {
  if (dialogOpen() || ed.onKey?.(e)) return;
  const action = m.keyAction(e)?.action;
  const run = PAGE_KEYS[action];
  // In a field the keys that edit text are the field's own.
  if (!run || (inField(e.target) && FIELD_KEYS.has(action))) return;
  e.preventDefault();
  run(e);
});

// ---- Start-up and closing ----

bridge.window
  .onCloseRequested(async (event) => {
    ed.commitText();
    const failed = await flushAll();
    if (failed.length && !closeWarned) {
      // Closing now would lose those changes without a word.
      event.preventDefault();
      closeWarned = true;
      const names = failed.map((rt) => rt.meta.name).join(', ');
      ed.toast(
        `Couldn’t save ${names}, so the editor stays open; close it again to leave without those changes.`,
        true,
      );
    }
  })
  .catch(() => {});

// After each load the page is painted at once, not on a next frame that a hidden window never
// gets, and says so: a window waiting to show (new, or made ahead and hidden) shows with it.
async function loadAndShow() {
  await reload();
  paint();
  bridge.window.drawn().catch(() => {});
}

bridge.on(EVENTS.editSession, () => {
  loadAndShow();
});

new ResizeObserver(() => ed.redraw()).observe(stage);

async function start() {
  fillButtons();
  try {
    const view = await bridge.invoke('get_view');
    restoreStyles(view?.settings?.snipStyles);
  } catch {
    /* the defaults stay */
  }
  ed.emit('tool', ed.tool);
  refresh();
  await loadAndShow();
}

installTools(ed);
installStyle(ed);
installText(ed);
export const ready = start();
