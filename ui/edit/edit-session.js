// The snip editor's session: a runtime for each of its snips (the picture, the document, its
// history and view), saving each one a second after its last change, which snip is on screen,
// and what the page shows of them around the canvas: the strip of thumbnails and the save
// status.
//
// installSession(ed) gives the editor ed.rt(), ed.runtimes, ed.order(), ed.change(fn) and
// ed.markChanged(rt); the page calls the exported functions.
import { el, button, letGo } from '../lib/dom.js';
import * as m from './edit-model.js';
import { glyph } from './edit-ui.js';
import * as draw from './edit-draw.js';

const bridge = window.vexlo;
const $ = (id) => document.getElementById(id);
const emptyBox = $('empty');
const statusBox = $('status');
const thumbsBox = $('thumbs');

const SAVE_DELAY_MS = 1000;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const copy = (v) => JSON.parse(JSON.stringify(v));
const positive = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);

let ed = null;
const runtimes = new Map();
let order = [];
let current = null;
let loaded = false;
let sessionChain = Promise.resolve();

export function installSession(editor) {
  ed = editor;
  ed.rt = () => current;
  ed.runtimes = runtimes;
  ed.order = () => order.slice();
  ed.change = change;
  ed.markChanged = markChanged;
  ed.flush = flush;
  ed.on('change', (rt) => {
    if (rt === current) $('frame').setAttribute('aria-pressed', rt.doc.frame ? 'true' : 'false');
  });
}

// ---- Runtimes ----

function pictureCanvas(bytes, w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  if (bytes) putPicture(c, bytes, { x: 0, y: 0, w, h });
  return c;
}

const putPicture = (canvas, bytes, at) =>
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(bytes), at.w, at.h), at.x, at.y);

// The snip's crop within its source of w × h, as the program cuts it for the part "crop".
function cropWithin(crop, w, h) {
  if (!isObject(crop) || ![crop.x, crop.y, crop.w, crop.h].every(Number.isInteger)) return null;
  const x = Math.min(Math.max(crop.x, 0), w),
    y = Math.min(Math.max(crop.y, 0), h);
  const cut = {
    x,
    y,
    w: Math.min(Math.max(crop.x + crop.w, 0), w) - x,
    h: Math.min(Math.max(crop.y + crop.h, 0), h) - y,
  };
  return cut.w > 0 && cut.h > 0 ? cut : null;
}

// A whole screen takes long to reach the page, so a new snip shows from its crop alone (all its
// first frame needs) and the rest of its source comes after (fetchWhole). Gives the source
// canvas and, when only the crop is in, the rectangle it holds.
async function firstPicture(snip, w, h) {
  const crop = cropWithin(snip.crop, w, h);
  if (crop) {
    const bytes = await bridge.invoke('snip_pixels', { id: snip.id, part: 'crop' }).catch(() => null);
    if (rightSize(bytes, crop.w, crop.h)) {
      const src = pictureCanvas(null, w, h);
      putPicture(src, bytes, crop);
      letGo(bytes);
      return { src, partial: crop };
    }
  }
  const bytes = await bridge.invoke('snip_pixels', { id: snip.id, part: 'source' });
  if (!rightSize(bytes, w, h)) throw 'its picture is the wrong size';
  const src = pictureCanvas(bytes, w, h);
  letGo(bytes);
  return { src, partial: null };
}

// Fills in the rest of the source of a runtime shown from its crop; saves wait for it. Should
// the rest not come, the snip keeps to the crop it has.
function fetchWhole(rt) {
  if (rt.whole) return rt.whole;
  const { w, h } = rt.doc.source;
  rt.whole = bridge
    .invoke('snip_pixels', { id: rt.meta.id, part: 'source' })
    .then((bytes) => {
      if (!rightSize(bytes, w, h)) throw 'its picture is the wrong size';
      putPicture(rt.src, bytes, { x: 0, y: 0, w, h });
      letGo(bytes);
      rt.cache.clear();
    })
    .catch(() => {
      rt.bounds = { ...rt.partial };
    })
    .finally(() => {
      rt.partial = null;
      drawThumb(rt);
      ed.redraw();
    });
  return rt.whole;
}

// Fetches the rest of every source still shown from its crop.
export function fetchWholes() {
  for (const rt of runtimes.values()) if (rt.partial) fetchWhole(rt);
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
  if (!Number.isInteger(w) || !Number.isInteger(h) || w <= 0 || h <= 0) throw 'its picture is the wrong size';
  const first = await firstPicture(snip, w, h);
  let pointer = null;
  if (snip.pointer) {
    try {
      const p = await bridge.invoke('snip_pixels', { id: snip.id, part: 'pointer' });
      if (rightSize(p, snip.pointer.w, snip.pointer.h)) pointer = pictureCanvas(p, snip.pointer.w, snip.pointer.h);
      letGo(p);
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
    src: first.src,
    partial: first.partial,
    whole: first.partial ? null : Promise.resolve(),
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

// Gives back at once what a runtime's pictures hold: a canvas keeps its pixels until the
// collector finds it, long after the snip has left the editor, and a screen's are megabytes.
function release(rt) {
  clearTimeout(rt.timer);
  const pictures = [rt.src, rt.pointer, rt.thumb, ...[...rt.cache.values()].map((c) => c?.canvas)];
  for (const c of pictures) if (c) c.width = c.height = 0;
  for (const image of rt.images.values()) if (image instanceof HTMLImageElement) image.src = '';
  rt.cache.clear();
  rt.images.clear();
}

// Lets go of every snip as the window closes.
export function releaseAll() {
  for (const rt of runtimes.values()) release(rt);
  runtimes.clear();
  order = [];
  current = null;
}

export const assetsOf = (rt) => ({ src: rt.src, pointer: rt.pointer, images: rt.images, cache: rt.cache });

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

function markChanged(rt = current) {
  if (!rt) return;
  rt.version++;
  rt.status = 'edited';
  clearTimeout(rt.timer);
  rt.timer = setTimeout(() => flush(rt).catch(() => {}), SAVE_DELAY_MS);
  loadImages(rt);
  showStatus();
  ed.emit('change', rt);
  ed.redraw();
}

function change(fn) {
  const rt = current;
  if (!rt) return undefined;
  rt.history.record(rt.doc);
  const result = fn(rt.doc);
  ed.markChanged(rt);
  return result;
}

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
      await fetchWhole(rt);
      // The document as it is now: later changes wait for the next save.
      const doc = copy(rt.doc);
      const picture = draw.renderExport(doc, assetsOf(rt));
      const answer = await bridge.invokeRaw('snip_save', picture.data, {
        id: rt.meta.id,
        w: String(picture.w),
        h: String(picture.h),
        copy: withCopy ? '1' : '0',
      });
      letGo(picture.data.buffer);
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
export async function flushAll() {
  const all = [...runtimes.values()];
  const results = await Promise.allSettled(all.map((rt) => flush(rt)));
  return all.filter((_, i) => results[i].status === 'rejected');
}

// ---- Session ----

function showEmpty(text) {
  emptyBox.textContent = text;
  emptyBox.hidden = text === '';
}

// Resolves to whether the session had anything to show: a snip, or the error of asking for it.
async function loadSession() {
  let answer;
  try {
    answer = await bridge.invoke('edit_session');
  } catch (e) {
    showEmpty(String(e));
    return true;
  }
  const snips = (Array.isArray(answer?.snips) ? answer.snips : []).filter((s) => typeof s?.id === 'string');
  const listed = new Set(snips.map((s) => s.id));
  for (const [id, rt] of runtimes) {
    if (listed.has(id)) continue;
    release(rt);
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
  return snips.length > 0;
}

export function reload() {
  sessionChain = sessionChain.then(loadSession, loadSession);
  return sessionChain;
}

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

export function step(by) {
  if (!current || order.length < 2) return;
  const at = order.indexOf(current.meta.id);
  show(order[(at + by + order.length) % order.length]);
}

// ---- What the page shows of the session around the canvas ----

function sizeText(rt) {
  const { w, h } = m.exportSize(rt.doc);
  return `${w} × ${h}`;
}

export function showStatus() {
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

export function refresh() {
  if (!loaded) showEmpty('Loading the snip…');
  else showEmpty(current ? '' : order.length ? '' : 'No snips here yet.');
  showThumbs();
  showStatus();
  $('frame').setAttribute('aria-pressed', current?.doc.frame ? 'true' : 'false');
  ed.redraw();
}
