// Drawing a snip's document: one scene routine makes the editor's view, the session strip's
// thumbnails and the finished picture alike, so what is saved is what was seen. The scene is
// drawn in source pixels under the context's current transform; the screen-only overlays
// (selection, guides, words, the crop tool) are drawn apart in device pixels.
//
//   drawScene(ctx, doc, assets, opts)   assets = { src, pointer, images: Map(id → picture), cache: Map }
//                                       opts = { k, screen, cropping, bounds, editingTextId }
//   drawOverlays(ctx, doc, view, state) view = { zoom, x, y }: device x = view.x + source x × zoom
//   renderExport(doc, assets)           → { w, h, data } straight RGBA of exportSize(doc)
//   drawThumb(canvas, doc, assets)      the 64 × 40 strip picture
//   syncImages(doc, images, onLoad)     loads image marks' pictures into assets.images
//   layoutOf(o, scale)                  a text or callout's layout in the page's font
// In `state` of drawOverlays, `words` is the text recognition's result ({lines: [{words:
// [{x, y, w, h}]}]}, source pixels) and `picked` a Set of "line:word" keys; `guides` is
// {x?, y?} from snapBox; `marquee`, `cropDraft` and `firstCrop` are source rectangles.
import * as m from './edit-model.js';
import {
  makeCanvas,
  layoutOf,
  roundRect,
  polygon,
  polyline,
  clipToPicture,
  stroke,
  fill,
  validPts,
} from './edit-canvas.js';
import { drawMark } from './edit-marks.js';

export { measure, layoutOf } from './edit-canvas.js';

export const BACKGROUNDS = Object.freeze({
  slate: { label: 'Slate', from: '#3F4B5B', to: '#66768A' },
  sky: { label: 'Sky', from: '#5F86B0', to: '#9AB7D3' },
  sage: { label: 'Sage', from: '#6F8F7A', to: '#A6C0AE' },
  sand: { label: 'Sand', from: '#B89B78', to: '#DCC7A8' },
  plum: { label: 'Plum', from: '#6E5A7E', to: '#A08DB3' },
  white: { label: 'White', from: '#FFFFFF', to: '#FFFFFF' },
  none: { label: 'Transparent', from: null, to: null },
});

export const SELECTION = '#0A84FF';
export const GUIDE = '#FF4FB0';
const SHADOW = 'rgba(15, 20, 30, 0.45)';

// ---- Pictures ----

// Pictures of image marks by their data URL, so copies and undone marks reuse them.
const pictures = new Map();
const PICTURES_KEPT = 64;

// Puts into `images` (mark id → picture) every image mark's picture that has loaded, starts
// loading the others and calls `onLoad` as each arrives, so the page can draw again.
export function syncImages(doc, images, onLoad) {
  const wanted = new Set();
  for (const o of Array.isArray(doc?.objects) ? doc.objects : []) {
    if (o?.type !== 'image' || typeof o.src !== 'string' || !o.src) continue;
    wanted.add(o.id);
    const picture = pictures.get(o.src);
    if (picture?.complete && picture.naturalWidth > 0) {
      images.set(o.id, picture);
      continue;
    }
    images.delete(o.id);
    if (picture) continue;
    const img = new Image();
    img.onload = () => onLoad?.();
    img.src = o.src;
    pictures.set(o.src, img);
    if (pictures.size > PICTURES_KEPT) pictures.delete(pictures.keys().next().value);
  }
  for (const id of [...images.keys()]) if (!wanted.has(id)) images.delete(id);
}

// The 16-pixel checker tile, made once.
let checkerTile = null;
const checkerPatterns = new WeakMap();

function checker(ctx, k) {
  if (!checkerTile) {
    checkerTile = makeCanvas(16, 16);
    const g = checkerTile.getContext('2d');
    g.fillStyle = '#2E2E33';
    g.fillRect(0, 0, 16, 16);
    g.fillStyle = '#3A3A40';
    g.fillRect(0, 0, 8, 8);
    g.fillRect(8, 8, 8, 8);
  }
  let pattern = checkerPatterns.get(ctx);
  if (!pattern) {
    pattern = ctx.createPattern(checkerTile, 'repeat');
    checkerPatterns.set(ctx, pattern);
  }
  // The tiles keep their size on screen whatever the zoom.
  pattern.setTransform(new DOMMatrix().scale(1 / k));
  return pattern;
}

// ---- The scene ----

function gradientOf(ctx, out, name) {
  const bg = Object.hasOwn(BACKGROUNDS, name) ? BACKGROUNDS[name] : BACKGROUNDS.sky;
  if (!bg.from) return null;
  const g = ctx.createLinearGradient(out.x, out.y, out.x + out.w, out.y + out.h);
  g.addColorStop(0, bg.from);
  g.addColorStop(1, bg.to);
  return g;
}

export function drawScene(ctx, doc, assets = {}, opts = {}) {
  if (!doc) return;
  const s = m.scaleOf(doc),
    k = opts.k > 0 ? opts.k : 1,
    screen = opts.screen === true;
  const frame = !opts.cropping && doc.frame && typeof doc.frame === 'object' ? doc.frame : null;
  const whole = { x: 0, y: 0, w: doc.source?.w ?? 0, h: doc.source?.h ?? 0 };
  const crop = doc.crop ?? whole;
  const mask = !opts.cropping && Array.isArray(doc.mask) && doc.mask.length > 2 ? validPts(doc.mask) : null;
  const rad = frame ? Math.max(0, Number.isFinite(frame.radius) ? frame.radius : 0) * s : 0;
  const out = opts.cropping ? whole : m.frameLayout(doc);
  const pic = opts.cropping ? { rect: opts.bounds ?? whole, rad: 0, mask: null } : { rect: crop, rad, mask };
  const spot = m.spotlightLayer(doc, s);
  const c = {
    s,
    k,
    src: assets.src ?? null,
    pointer: assets.pointer ?? null,
    images: assets.images,
    cache: assets.cache,
    pic,
    out,
    firstSpot: spot ? spot.first : -1,
    editingTextId: opts.editingTextId ?? null,
  };

  ctx.save();
  if (screen) {
    ctx.fillStyle = checker(ctx, k);
    ctx.fillRect(out.x, out.y, out.w, out.h);
  }
  if (frame) {
    const gradient = gradientOf(ctx, out, frame.bg);
    if (gradient) {
      ctx.fillStyle = gradient;
      ctx.fillRect(out.x, out.y, out.w, out.h);
    }
    if (frame.shadow === true) {
      ctx.save();
      ctx.shadowColor = SHADOW;
      ctx.shadowBlur = 36 * s * k;
      ctx.shadowOffsetY = 12 * s * k;
      ctx.beginPath();
      roundRect(ctx, crop.x, crop.y, crop.w, crop.h, rad);
      fill(ctx, '#FFFFFF');
      ctx.restore();
    }
  }
  if (c.src) {
    ctx.save();
    if (opts.cropping) {
      ctx.drawImage(c.src, 0, 0);
    } else {
      clipToPicture(ctx, pic);
      // Whole-pixel places at one-to-one copy the screenshot untouched; when zoomed in
      // the pixels show as squares.
      ctx.imageSmoothingEnabled = !(screen ? k >= 2 : k === 1);
      ctx.drawImage(c.src, crop.x, crop.y, crop.w, crop.h, crop.x, crop.y, crop.w, crop.h);
    }
    ctx.restore();
  }
  ctx.beginPath();
  const area = opts.cropping ? (opts.bounds ?? whole) : out;
  ctx.rect(area.x, area.y, area.w, area.h);
  ctx.clip();
  const marks = Array.isArray(doc.objects) ? doc.objects : [];
  marks.forEach((o, i) => {
    ctx.save();
    try {
      drawMark(ctx, doc, o, i, c);
    } finally {
      ctx.restore();
    }
  });
  ctx.restore();
  // Results of marks that are gone would otherwise be kept as long as the snip is open.
  if (c.cache?.size) {
    const ids = new Set(marks.map((o) => o?.id));
    for (const id of [...c.cache.keys()]) if (!ids.has(id)) c.cache.delete(id);
  }
}

// ---- The finished picture and the thumbnail ----

export function renderExport(doc, assets = {}) {
  const out = m.frameLayout(doc);
  const canvas = makeCanvas(out.w, out.h);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.translate(-out.x, -out.y);
  drawScene(ctx, doc, assets, { k: 1, screen: false });
  const data = ctx.getImageData(0, 0, out.w, out.h).data;
  // The canvas would hold a second copy of the picture until the collector came by.
  canvas.width = canvas.height = 0;
  return { w: out.w, h: out.h, data };
}

export const THUMB_W = 64;
export const THUMB_H = 40;

// Draws apart first, so a failure leaves the old thumbnail. Gives whether it drew.
export function drawThumb(canvas, doc, assets = {}) {
  const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const W = Math.round(THUMB_W * ratio),
    H = Math.round(THUMB_H * ratio);
  let scratch;
  try {
    const out = m.frameLayout(doc);
    const z = Math.min(W / out.w, H / out.h);
    scratch = makeCanvas(W, H);
    const ctx = scratch.getContext('2d');
    ctx.setTransform(z, 0, 0, z, (W - out.w * z) / 2 - out.x * z, (H - out.h * z) / 2 - out.y * z);
    drawScene(ctx, doc, assets, { k: z, screen: false });
  } catch (e) {
    console.warn('The thumbnail could not be drawn:', e);
    return false;
  }
  if (canvas.width !== W) canvas.width = W;
  if (canvas.height !== H) canvas.height = H;
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, W, H);
  ctx.drawImage(scratch, 0, 0);
  return true;
}

// ---- Screen-only overlays, in device pixels ----

const LINE_TYPES = new Set(['arrow', 'line']);
const DASHED_TYPES = new Set(['pen', 'highlight', 'step']);

const LABEL_FONT = `600 12px ${m.PAGE_FONT}`;
const LABEL_H = 22;

function labelWidth(ctx, text) {
  ctx.save();
  ctx.font = LABEL_FONT;
  const w = Math.ceil(ctx.measureText(text).width) + 14;
  ctx.restore();
  return w;
}

// The first of the places [x, y] where a label of w × LABEL_H lies on the canvas and clear
// of the `taken` rectangles; the last place when none is.
function labelPlace(places, w, height, taken = []) {
  const clear = ([x, y]) =>
    y >= 0 &&
    y + LABEL_H <= height &&
    taken.every((r) => x + w <= r.x || r.x + r.w <= x || y + LABEL_H <= r.y || r.y + r.h <= y);
  return places.find(clear) ?? places.at(-1);
}

function label(ctx, text, left, y) {
  ctx.save();
  ctx.font = LABEL_FONT;
  const w = labelWidth(ctx, text),
    h = LABEL_H;
  ctx.beginPath();
  roundRect(ctx, left, y, w, h, 6);
  fill(ctx, 'rgba(20, 20, 22, 0.9)');
  ctx.fillStyle = '#FFFFFF';
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, left + 7, y + h / 2 + 0.5);
  ctx.restore();
}

function grid(ctx, doc, view, width, height) {
  const crop = doc.crop,
    z = view.zoom;
  const x0 = Math.max(crop.x, Math.floor(-view.x / z)),
    x1 = Math.min(crop.x + crop.w, Math.ceil((width - view.x) / z));
  const y0 = Math.max(crop.y, Math.floor(-view.y / z)),
    y1 = Math.min(crop.y + crop.h, Math.ceil((height - view.y) / z));
  if (x1 <= x0 || y1 <= y0) return;
  ctx.beginPath();
  for (let x = x0; x <= x1; x++) {
    const dx = Math.round(view.x + x * z) + 0.5;
    ctx.moveTo(dx, view.y + y0 * z);
    ctx.lineTo(dx, view.y + y1 * z);
  }
  for (let y = y0; y <= y1; y++) {
    const dy = Math.round(view.y + y * z) + 0.5;
    ctx.moveTo(view.x + x0 * z, dy);
    ctx.lineTo(view.x + x1 * z, dy);
  }
  ctx.lineWidth = 1;
  ctx.strokeStyle = 'rgba(128, 128, 128, 0.35)';
  ctx.stroke();
}

// Recognised words come as the text recognition's result, {lines: [{words: [{x, y, w, h}]}]};
// a picked word is known by its key "line:word".
function words(ctx, doc, state, toDev, z) {
  const crop = doc.crop,
    picked = state.picked instanceof Set ? state.picked : new Set(state.picked ?? []);
  const lines = Array.isArray(state.words?.lines) ? state.words.lines : [];
  // A word that only half lies in the crop is drawn only as far as the picture goes.
  const [cx, cy] = toDev(crop.x, crop.y);
  ctx.save();
  ctx.beginPath();
  ctx.rect(cx, cy, crop.w * z, crop.h * z);
  ctx.clip();
  ctx.strokeStyle = 'rgba(10, 132, 255, 0.6)';
  ctx.lineWidth = 1.2;
  lines.forEach((line, li) =>
    (Array.isArray(line?.words) ? line.words : []).forEach((w, wi) => {
      if (!(w.x < crop.x + crop.w && w.x + w.w > crop.x && w.y < crop.y + crop.h && w.y + w.h > crop.y)) return;
      const [x, y] = toDev(w.x, w.y);
      ctx.fillStyle = `rgba(10, 132, 255, ${picked.has(`${li}:${wi}`) ? 0.32 : 0.1})`;
      ctx.fillRect(x, y, w.w * z, w.h * z);
      ctx.strokeRect(x, y, w.w * z, w.h * z);
    }),
  );
  ctx.restore();
}

function selection(ctx, doc, view, state, toDev) {
  const s = m.scaleOf(doc);
  const marks = (state.sel ?? []).map((id) => m.getObject(doc, id)).filter(Boolean);
  const several = marks.length > 1;
  for (const o of marks) {
    if (!several && LINE_TYPES.has(o.type)) continue;
    const b = o.type === 'text' || o.type === 'callout' ? layoutBox(o, s) : m.box(o, s);
    const c = [b.x + b.w / 2, b.y + b.h / 2];
    const turned = m.familyOf(o.type) === 'boxed' || o.type === 'stamp' ? (Number.isFinite(o.rot) ? o.rot : 0) : 0;
    const unturned = o.type === 'redact' || o.type === 'pixelate' || o.type === 'spotlight';
    const corners = [
      [b.x, b.y],
      [b.x + b.w, b.y],
      [b.x + b.w, b.y + b.h],
      [b.x, b.y + b.h],
    ].map((p) => toDev(...(unturned ? p : m.rotatePoint(p, c, turned))));
    ctx.beginPath();
    polygon(ctx, corners);
    ctx.setLineDash(several || DASHED_TYPES.has(o.type) ? [4, 3] : []);
    stroke(ctx, SELECTION, 1.5, 'butt');
    ctx.setLineDash([]);
  }
  if (marks.length !== 1) return;
  const o = marks[0],
    handles = m.markHandles(o, s, view.zoom);
  const rot = handles.find((h) => h.name === 'rot');
  if (rot) {
    const b = m.box(o, s),
      c = [b.x + b.w / 2, b.y + b.h / 2];
    const top = m.rotatePoint([c[0], b.y], c, Number.isFinite(o.rot) ? o.rot : 0);
    ctx.beginPath();
    polyline(ctx, [toDev(...top), toDev(rot.x, rot.y)]);
    stroke(ctx, SELECTION, 1.5, 'butt');
  }
  for (const h of handles) {
    const [x, y] = toDev(h.x, h.y);
    ctx.beginPath();
    if (h.name === 'bend') ctx.rect(x - 4.5, y - 4.5, 9, 9);
    else ctx.arc(x, y, h.name === 'rot' ? 5 : 5.5, 0, 2 * Math.PI);
    fill(ctx, '#FFFFFF');
    stroke(ctx, SELECTION, 2, 'butt');
  }
}

// A text's box as drawn (its stored size may lag a style change by one frame).
function layoutBox(o, s) {
  const L = layoutOf(o, s);
  return { x: Number.isFinite(o.x) ? o.x : 0, y: Number.isFinite(o.y) ? o.y : 0, w: L.w, h: L.h };
}

function cropScreen(ctx, state, toDev, z, width, height) {
  const d = state.cropDraft;
  const [x, y] = toDev(d.x, d.y),
    w = d.w * z,
    h = d.h * z;
  ctx.beginPath();
  ctx.rect(0, 0, width, height);
  ctx.rect(x, y, w, h);
  ctx.fillStyle = 'rgba(0, 0, 0, 0.55)';
  ctx.fill('evenodd');
  // Each label lies outside what it names where the canvas has room: the size above the
  // draft's top-right corner, else below it; "Snipped area" above the first crop's top-left
  // corner, else below it, clear of the size; inside only when neither fits.
  const size = `${Math.round(d.w)} × ${Math.round(d.h)}`;
  const sizeW = labelWidth(ctx, size);
  const [sizeX, sizeY] = labelPlace(
    [
      [x + w - sizeW, y - 6 - LABEL_H],
      [x + w - sizeW, y + h + 6],
      [x + w - sizeW, y + 6],
    ],
    sizeW,
    height,
  );
  const first = state.firstCrop;
  if (first) {
    const [fx, fy] = toDev(first.x, first.y);
    ctx.save();
    ctx.globalAlpha = 0.8;
    ctx.setLineDash([5, 4]);
    ctx.strokeStyle = '#FFFFFF';
    ctx.lineWidth = 1.5;
    ctx.strokeRect(fx, fy, first.w * z, first.h * z);
    ctx.restore();
    const name = 'Snipped area';
    const nameW = labelWidth(ctx, name);
    const at = labelPlace(
      [
        [fx, fy - 6 - LABEL_H],
        [fx, fy + first.h * z + 6],
        [fx + 6, fy + 6],
      ],
      nameW,
      height,
      [{ x: sizeX, y: sizeY, w: sizeW, h: LABEL_H }],
    );
    label(ctx, name, ...at);
  }
  ctx.strokeStyle = 'rgba(255, 255, 255, 0.28)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (const t of [1 / 3, 2 / 3]) {
    ctx.moveTo(x + w * t, y);
    ctx.lineTo(x + w * t, y + h);
    ctx.moveTo(x, y + h * t);
    ctx.lineTo(x + w, y + h * t);
  }
  ctx.stroke();
  ctx.strokeStyle = 'rgba(255, 255, 255, 0.95)';
  ctx.lineWidth = 1.5;
  ctx.strokeRect(x, y, w, h);
  ctx.fillStyle = '#FFFFFF';
  for (const [hx, hy] of [
    [0, 0],
    [0.5, 0],
    [1, 0],
    [1, 0.5],
    [1, 1],
    [0.5, 1],
    [0, 1],
    [0, 0.5],
  ]) {
    ctx.fillRect(x + w * hx - 5, y + h * hy - 5, 10, 10);
  }
  label(ctx, size, sizeX, sizeY);
}

export function drawOverlays(ctx, doc, view, state = {}) {
  if (!doc || !view) return;
  const z = view.zoom,
    width = ctx.canvas.width,
    height = ctx.canvas.height;
  const toDev = (sx, sy) => [view.x + sx * z, view.y + sy * z];
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  if (z >= 8 && !state.cropDraft) grid(ctx, doc, view, width, height);
  if (state.showWords) words(ctx, doc, state, toDev, z);
  const mq = state.marquee;
  if (mq) {
    const [x, y] = toDev(Math.min(mq.x, mq.x + mq.w), Math.min(mq.y, mq.y + mq.h));
    const w = Math.abs(mq.w) * z,
      h = Math.abs(mq.h) * z;
    ctx.fillStyle = 'rgba(10, 132, 255, 0.12)';
    ctx.fillRect(x, y, w, h);
    ctx.setLineDash([4, 3]);
    ctx.strokeStyle = SELECTION;
    ctx.lineWidth = 1;
    ctx.strokeRect(x, y, w, h);
    ctx.setLineDash([]);
  }
  if (!state.cropDraft) selection(ctx, doc, view, state, toDev);
  const guides = state.guides ?? {};
  ctx.strokeStyle = GUIDE;
  ctx.lineWidth = 1;
  ctx.beginPath();
  if (Number.isFinite(guides.x)) {
    const x = Math.round(toDev(guides.x, 0)[0]) + 0.5;
    ctx.moveTo(x, 0);
    ctx.lineTo(x, height);
  }
  if (Number.isFinite(guides.y)) {
    const y = Math.round(toDev(0, guides.y)[1]) + 0.5;
    ctx.moveTo(0, y);
    ctx.lineTo(width, y);
  }
  ctx.stroke();
  if (state.cropDraft) cropScreen(ctx, state, toDev, z, width, height);
  ctx.restore();
}
