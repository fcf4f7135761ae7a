// The snip editor's document model: what a snip's marks are, where they lie and how they
// change. Pure functions over plain JSON documents; nothing here draws or talks to the
// program, so the module loads in the page and under Node alike.
//
// A document (`SnipDoc`) is kept in source pixels of the frozen screenshot:
//   { v: 1, source: {w, h, scale}, crop: {x, y, w, h}, mask: [[x, y], …] | null,
//     objects: [mark, …] (bottom first), frame: {pad, bg, radius, shadow, fit} | null,
//     nextId, tipDone? }
// Points are [x, y] arrays, rectangles {x, y, w, h}. Functions that change a mark or a
// document change it in place and return it; everything else returns new values.
// `History` keeps undo snapshots; `canUndo()` and `canRedo()` are methods.

// ---- Object families, styles and sizes ----

const FAMILIES = {
  rect: 'boxed', ellipse: 'boxed', pixelate: 'boxed', redact: 'boxed', spotlight: 'boxed',
  image: 'boxed', pointer: 'boxed', text: 'boxed', callout: 'boxed',
  arrow: 'line', line: 'line',
  pen: 'stroke', highlight: 'stroke',
  step: 'point', stamp: 'point',
  magnify: 'lens',
};

// 'boxed', 'line', 'stroke', 'point' or 'lens'; null for a type this version doesn't know.
export function familyOf(type) {
  return Object.hasOwn(FAMILIES, type) ? FAMILIES[type] : null;
}

const RED = '#FF3B30', YELLOW = '#FFCC00', INK = '#111113';

// The value a missing style key stands for. `color` depends on the mark's type.
export const STYLE_DEFAULTS = {
  color: {
    arrow: RED, line: RED, pen: RED, text: RED, callout: RED, step: RED,
    rect: YELLOW, ellipse: YELLOW, highlight: YELLOW, redact: INK,
  },
  size: 'M', outline: true, heads: 1, taper: false, curved: false, dash: false,
  fill: 'outline', round: false, bold: true, align: 'left', look: 'box',
  mode: 'pixelate', strength: 'M', shape: 'box', dim: 0.5, zoom: 2,
};

export function styleValue(o, key) {
  const v = o?.style?.[key];
  if (v !== undefined && v !== null) return v;
  const d = STYLE_DEFAULTS[key];
  return key === 'color' ? d[o?.type] : d;
}

// Sizes in pixels at 100 %; every use multiplies by the document's scale.
export const STROKE = { S: 3, M: 5, L: 8 };
export const MARKER = { S: 14, M: 20, L: 28 };
export const FONT = { S: 14, M: 18, L: 24, XL: 34 };
export const STEP_RADIUS = { S: 11, M: 14, L: 18 };
export const STAMP_SIZE = { S: 28, M: 40, L: 56 };
export const PADDING = { none: 0, S: 24, M: 56, L: 96 };
export const FIT = { free: null, '16:9': 16 / 9, '1:1': 1, '4:5': 4 / 5 };
// Pixelated text can't be read back from blocks this large.
export const MIN_BLOCK = 10;

function sized(table, o, scale) {
  const size = o?.style?.size;
  return (Object.hasOwn(table, size) ? table[size] : table.M) * positive(scale, 1);
}

export function scaleOf(doc) {
  return positive(doc?.source?.scale, 1);
}

export function strokeWidth(o, scale = 1) {
  return sized(o?.type === 'highlight' && !o.snapped ? MARKER : STROKE, o, scale);
}

export function stepRadius(o, scale = 1) { return sized(STEP_RADIUS, o, scale); }
export function stampSize(o, scale = 1) { return sized(STAMP_SIZE, o, scale); }

// A snapped highlight is drawn as a bar `height` source pixels thick, so that is the width
// its box and hit test must use too.
function drawnWidth(o, scale) {
  if (o.type === 'highlight' && o.snapped && positive(o.height, 0) > 0) return o.height;
  return strokeWidth(o, scale);
}

// ---- Small safe readers: a stored document may hold anything ----

function finite(v, fallback = 0) {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function positive(v, fallback) {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : fallback;
}

function point(p) {
  return Array.isArray(p) ? [finite(p[0]), finite(p[1])] : [0, 0];
}

function points(list) {
  return Array.isArray(list) ? list.map(point) : [];
}

function rect(r) {
  return { x: finite(r?.x), y: finite(r?.y), w: finite(r?.w), h: finite(r?.h) };
}

function objectsOf(doc) {
  return Array.isArray(doc?.objects) ? doc.objects : [];
}

function idSet(ids) {
  return new Set(ids instanceof Set ? ids : Array.isArray(ids) ? ids : []);
}

// A plain deep copy with JSON's rules: what JSON can't hold is left out or becomes null.
function copyJson(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) {
    const out = new Array(value.length);
    for (let i = 0; i < value.length; i++) out[i] = jsonless(value[i]) ? null : copyJson(value[i]);
    return out;
  }
  const out = {};
  for (const k of Object.keys(value)) if (!jsonless(value[k])) out[k] = copyJson(value[k]);
  return out;
}

function jsonless(v) {
  return v === undefined || typeof v === 'function' || typeof v === 'symbol';
}

// ---- Documents and objects ----

export function newDoc(snip) {
  const w = finite(snip?.source?.w), h = finite(snip?.source?.h);
  return {
    v: 1,
    source: { w, h, scale: positive(snip?.scale, 1) },
    crop: snip?.crop && typeof snip.crop === 'object' ? rect(snip.crop) : { x: 0, y: 0, w, h },
    mask: Array.isArray(snip?.mask) ? copyJson(snip.mask) : null,
    objects: [],
    frame: null,
    nextId: 1,
  };
}

// ---- Checking a stored document ----

// A stored document comes from a file a person or another program may have changed. What the
// editor can't draw, or could only draw by holding the page (which shares its process with the
// bar), is left out; a text is cut to TEXT_MAX characters and a stroke to POINTS_MAX points.
// Coordinates lie within COORD_REACH source sizes of the source: marks may sit off the
// picture, but not so far that drawing them overflows.
export const TEXT_MAX = 10000;
export const POINTS_MAX = 20000;
export const MARKS_MAX = 5000;
export const COORD_REACH = 4;
const ID_MAX = 2 ** 31;
const STYLE_NUMBERS = { zoom: [2, 3], dim: [0.3, 0.5, 0.7], heads: [1, 2] };

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A copy of `stored` that the editor can use, for a snip whose source is `snip.source`; `cut`
// tells whether anything was left out or shortened. Ids are made unique and `nextId` follows them.
export function checkDoc(stored, snip) {
  const fresh = newDoc(snip);
  const reach = COORD_REACH * Math.max(fresh.source.w, fresh.source.h, 1000);
  const near = (v) => typeof v === 'number' && Number.isFinite(v) && Math.abs(v) <= reach;
  const at = (p) => Array.isArray(p) && p.length >= 2 && near(p[0]) && near(p[1]);
  const angle = (v) => v === undefined || (typeof v === 'number' && Number.isFinite(v));
  let cut = false;
  const doc = { ...copyJson(stored), source: fresh.source };

  const crop = doc.crop;
  if (!(isRecord(crop) && ['x', 'y', 'w', 'h'].every((k) => near(crop[k])))) {
    cut ||= crop !== undefined;
    doc.crop = fresh.crop;
  }
  if (doc.mask !== null && !(Array.isArray(doc.mask) && doc.mask.length >= 3 && doc.mask.every(at))) {
    cut ||= doc.mask !== undefined;
    doc.mask = fresh.mask;
  }
  if (doc.frame !== null && !isRecord(doc.frame)) {
    cut ||= doc.frame !== undefined;
    doc.frame = null;
  }
  if (doc.tipDone !== undefined && typeof doc.tipDone !== 'boolean') delete doc.tipDone;

  // Whether a mark's own fields can be drawn; texts and strokes are shortened on the way.
  const usable = (o) => {
    if (!isRecord(o) || !familyOf(o.type)) return false;
    if (o.style !== undefined && !isRecord(o.style)) return false;
    o.style ??= {};
    // The style's numbers scale what is drawn: one outside its choices counts as unset.
    for (const [key, choices] of Object.entries(STYLE_NUMBERS)) {
      if (o.style[key] !== undefined && !choices.includes(o.style[key])) delete o.style[key];
    }
    switch (familyOf(o.type)) {
      case 'boxed':
        if (!['x', 'y', 'w', 'h'].every((k) => near(o[k])) || !angle(o.rot)) return false;
        if (o.type === 'text' || o.type === 'callout') {
          if (o.text !== undefined && typeof o.text !== 'string') return false;
          if (o.text?.length > TEXT_MAX) {
            o.text = o.text.slice(0, TEXT_MAX);
            cut = true;
          }
          if (o.type === 'callout' && o.tail !== undefined && !at(o.tail)) return false;
        }
        return o.type !== 'image' || typeof o.src === 'string';
      case 'line':
        return at(o.from) && at(o.to) && (o.bend === undefined || near(o.bend));
      case 'stroke': {
        if (!Array.isArray(o.pts) || !o.pts.length || !o.pts.every(at)) return false;
        if (o.pts.length > POINTS_MAX) {
          o.pts = o.pts.slice(0, POINTS_MAX);
          cut = true;
        }
        return o.height === undefined || near(o.height);
      }
      case 'point':
        return at(o.at) && angle(o.rot) && (o.n === undefined || (Number.isInteger(o.n) && o.n > 0));
      case 'lens':
        return isRecord(o.src) && near(o.src.x) && near(o.src.y) && near(o.src.r) && o.src.r >= 0
          && isRecord(o.lens) && near(o.lens.x) && near(o.lens.y);
      default:
        return false;
    }
  };
  const listed = Array.isArray(doc.objects) ? doc.objects : [];
  cut ||= doc.objects !== undefined && !Array.isArray(doc.objects);
  const kept = listed.filter(usable);
  cut ||= kept.length < listed.length || kept.length > MARKS_MAX;
  doc.objects = kept.slice(0, MARKS_MAX);
  // Ids stay far below where adding one would no longer give a new number.
  const idOk = (id) => Number.isInteger(id) && id > 0 && id < ID_MAX;
  const ids = new Set();
  for (const o of doc.objects) {
    if (!idOk(o.id) || ids.has(o.id)) delete o.id;
    else ids.add(o.id);
  }
  let next = idOk(stored?.nextId) ? stored.nextId : 1;
  for (const id of ids) next = Math.max(next, id + 1);
  for (const o of doc.objects) o.id ??= next++;
  doc.nextId = next;
  for (const o of doc.objects) if (o.type === 'step' && o.n === undefined) o.n = nextStep(doc);
  return { doc, cut };
}

export function addObject(doc, obj) {
  if (!Array.isArray(doc.objects)) doc.objects = [];
  // A stored nextId that lags behind the ids in use would hand out a second copy of an id.
  let id = Number.isInteger(doc.nextId) && doc.nextId > 0 ? doc.nextId : 1;
  for (const o of doc.objects) if (Number.isInteger(o?.id) && o.id >= id) id = o.id + 1;
  obj.id = id;
  doc.nextId = id + 1;
  if (obj.type === 'step' && !Number.isFinite(obj.n)) obj.n = nextStep(doc);
  doc.objects.push(obj);
  return obj;
}

export function getObject(doc, id) {
  return objectsOf(doc).find((o) => o?.id === id) ?? null;
}

export function nextStep(doc) {
  let top = 0;
  for (const o of objectsOf(doc)) if (o?.type === 'step') top = Math.max(top, finite(o.n));
  return top + 1;
}

export function removeObjects(doc, ids) {
  const gone = idSet(ids);
  doc.objects = objectsOf(doc).filter((o) => !gone.has(o?.id));
  const steps = doc.objects.filter((o) => o?.type === 'step');
  steps.sort((a, b) => finite(a.n) - finite(b.n));
  steps.forEach((o, i) => { o.n = i + 1; });
  return doc;
}

export function copyObjects(doc, objs, offset = 0) {
  const marks = (Array.isArray(objs) ? objs : []).filter((o) => o !== null && typeof o === 'object');
  return marks.map((o) => {
    const copy = copyJson(o);
    delete copy.id;
    if (copy.type === 'step') delete copy.n;
    move(copy, offset, offset);
    return addObject(doc, copy);
  });
}

export function zorder(doc, ids, dir) {
  const picked = idSet(ids);
  const list = objectsOf(doc).slice();
  const isPicked = (o) => picked.has(o?.id);
  if (dir === 'front' || dir === 'back') {
    const chosen = list.filter(isPicked), rest = list.filter((o) => !isPicked(o));
    doc.objects = dir === 'front' ? [...rest, ...chosen] : [...chosen, ...rest];
    return doc;
  }
  const swap = (i, j) => { [list[i], list[j]] = [list[j], list[i]]; };
  if (dir === 'up') {
    for (let i = list.length - 2; i >= 0; i--) {
      if (isPicked(list[i]) && !isPicked(list[i + 1])) swap(i, i + 1);
    }
  } else if (dir === 'down') {
    for (let i = 1; i < list.length; i++) {
      if (isPicked(list[i]) && !isPicked(list[i - 1])) swap(i, i - 1);
    }
  } else {
    return doc;
  }
  doc.objects = list;
  return doc;
}

// ---- Geometry ----

export function rotatePoint(p, c, a) {
  const [x, y] = point(p), [cx, cy] = point(c);
  const cos = Math.cos(a), sin = Math.sin(a);
  return [cx + (x - cx) * cos - (y - cy) * sin, cy + (x - cx) * sin + (y - cy) * cos];
}

export function controlPoint(from, to, bend) {
  const [x0, y0] = point(from), [x1, y1] = point(to);
  const dx = x1 - x0, dy = y1 - y0;
  const len = Math.hypot(dx, dy) || 1;
  const b = finite(bend);
  return [(x0 + x1) / 2 - (dy / len) * b, (y0 + y1) / 2 + (dx / len) * b];
}

export function sampleCurve(from, to, bend, n = 24) {
  const a = point(from), b = point(to);
  if (!finite(bend)) return [a, b];
  const c = controlPoint(a, b, bend);
  const steps = Math.max(1, Math.floor(positive(n, 24)));
  const out = [];
  for (let i = 0; i <= steps; i++) {
    const t = i / steps, u = 1 - t;
    out.push([u * u * a[0] + 2 * u * t * c[0] + t * t * b[0],
              u * u * a[1] + 2 * u * t * c[1] + t * t * b[1]]);
  }
  return out;
}

function extent(pts, grow) {
  if (!pts.length) return { x: 0, y: 0, w: 0, h: 0 };
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const [x, y] of pts) {
    x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
  }
  return { x: x0 - grow, y: y0 - grow, w: x1 - x0 + 2 * grow, h: y1 - y0 + 2 * grow };
}

function lensOf(o) {
  const src = { x: finite(o.src?.x), y: finite(o.src?.y), r: finite(o.src?.r) };
  const lens = { x: finite(o.lens?.x), y: finite(o.lens?.y), r: src.r * positive(styleValue(o, 'zoom'), 2) };
  return { src, lens };
}

export function box(o, scale = 1) {
  switch (familyOf(o?.type)) {
    case 'boxed': return rect(o);
    case 'line':
      return extent(sampleCurve(o.from, o.to, o.bend, 24), strokeWidth(o, scale) / 2);
    case 'stroke': return extent(points(o.pts), drawnWidth(o, scale) / 2);
    case 'point': {
      const [x, y] = point(o.at);
      const half = o.type === 'step' ? stepRadius(o, scale) : stampSize(o, scale) / 2;
      return { x: x - half, y: y - half, w: 2 * half, h: 2 * half };
    }
    case 'lens': {
      const { src, lens } = lensOf(o);
      const x0 = Math.min(src.x - src.r, lens.x - lens.r), y0 = Math.min(src.y - src.r, lens.y - lens.r);
      const x1 = Math.max(src.x + src.r, lens.x + lens.r), y1 = Math.max(src.y + src.r, lens.y + lens.r);
      return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    }
    default: return { x: 0, y: 0, w: 0, h: 0 };
  }
}

export function center(o, scale = 1) {
  const b = box(o, scale);
  return [b.x + b.w / 2, b.y + b.h / 2];
}

function segmentDistance([px, py], [ax, ay], [bx, by]) {
  const dx = bx - ax, dy = by - ay;
  const len2 = dx * dx + dy * dy;
  const t = len2 ? Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len2)) : 0;
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function polylineDistance(p, pts) {
  if (pts.length === 1) return Math.hypot(p[0] - pts[0][0], p[1] - pts[0][1]);
  let best = Infinity;
  for (let i = 1; i < pts.length; i++) best = Math.min(best, segmentDistance(p, pts[i - 1], pts[i]));
  return best;
}

function inside(b, x, y, grow) {
  return x >= b.x - grow && x <= b.x + b.w + grow && y >= b.y - grow && y <= b.y + b.h + grow;
}

export function hit(o, x, y, tol = 0, scale = 1) {
  const family = familyOf(o?.type);
  if (!family) return false;
  let p = [finite(x), finite(y)];
  const rot = finite(o.rot);
  if (rot && (family === 'boxed' || o.type === 'stamp')) p = rotatePoint(p, center(o, scale), -rot);
  const b = box(o, scale);
  if (family === 'line') {
    const curve = sampleCurve(o.from, o.to, o.bend, 24);
    return polylineDistance(p, curve) <= tol + strokeWidth(o, scale) / 2;
  }
  if (family === 'stroke') {
    const pts = points(o.pts);
    return pts.length > 0 && polylineDistance(p, pts) <= tol + drawnWidth(o, scale) / 2;
  }
  if (o.type === 'step') {
    const [ax, ay] = point(o.at);
    return Math.hypot(p[0] - ax, p[1] - ay) <= stepRadius(o, scale) + tol;
  }
  if (family === 'lens') {
    const { src, lens } = lensOf(o);
    return Math.hypot(p[0] - src.x, p[1] - src.y) <= src.r + tol
      || Math.hypot(p[0] - lens.x, p[1] - lens.y) <= lens.r + tol;
  }
  const outlined = styleValue(o, 'fill') === 'outline';
  if (o.type === 'ellipse') {
    const e = tol + strokeWidth(o, scale) / 2;
    const cx = b.x + b.w / 2, cy = b.y + b.h / 2, rx = b.w / 2, ry = b.h / 2;
    const k = (a, c) => ((p[0] - cx) / Math.max(a, 1)) ** 2 + ((p[1] - cy) / Math.max(c, 1)) ** 2;
    if (k(rx + e, ry + e) > 1) return false;
    return !outlined || k(Math.max(rx - e, 0.01), Math.max(ry - e, 0.01)) >= 1;
  }
  if (o.type === 'rect' && outlined) {
    // What lies inside an outline stays pickable.
    const e = tol + strokeWidth(o, scale) / 2;
    const strictlyInner = p[0] > b.x + e && p[0] < b.x + b.w - e && p[1] > b.y + e && p[1] < b.y + b.h - e;
    return inside(b, p[0], p[1], e) && !strictlyInner;
  }
  return inside(b, p[0], p[1], tol);
}

export function hitTop(doc, x, y, tol = 0) {
  const list = objectsOf(doc), scale = scaleOf(doc);
  for (let i = list.length - 1; i >= 0; i--) if (hit(list[i], x, y, tol, scale)) return list[i];
  return null;
}

// A rectangle dragged up or to the left arrives with a negative side.
function normalised(r) {
  const { x, y, w, h } = rect(r);
  return { x: Math.min(x, x + w), y: Math.min(y, y + h), w: Math.abs(w), h: Math.abs(h) };
}

export function inMarquee(doc, r) {
  const m = normalised(r), scale = scaleOf(doc);
  return objectsOf(doc).filter((o) => {
    const b = box(o, scale);
    return b.x < m.x + m.w && b.x + b.w > m.x && b.y < m.y + m.h && b.y + b.h > m.y;
  });
}

const shifted = (p, dx, dy) => { const [x, y] = point(p); return [x + dx, y + dy]; };

export function move(o, dx, dy) {
  dx = finite(dx); dy = finite(dy);
  switch (familyOf(o?.type)) {
    case 'boxed':
      o.x = finite(o.x) + dx; o.y = finite(o.y) + dy;
      if (o.type === 'callout' && Array.isArray(o.tail)) o.tail = shifted(o.tail, dx, dy);
      break;
    case 'line': o.from = shifted(o.from, dx, dy); o.to = shifted(o.to, dx, dy); break;
    case 'stroke': o.pts = points(o.pts).map((p) => shifted(p, dx, dy)); break;
    case 'point': o.at = shifted(o.at, dx, dy); break;
    case 'lens':
      o.src = { ...o.src, x: finite(o.src?.x) + dx, y: finite(o.src?.y) + dy };
      o.lens = { ...o.lens, x: finite(o.lens?.x) + dx, y: finite(o.lens?.y) + dy };
      break;
  }
  return o;
}

const HANDLES = new Set(['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w']);

// Resizes a boxed mark from one of its eight handles so that the side or corner opposite the
// handle stays put, rotated or not. `start` is the box when the drag began.
export function resize(o, handle, p, start, keepRatio = false, min = 4) {
  if (familyOf(o?.type) !== 'boxed' || !HANDLES.has(handle)) return o;
  const s = rect(start), rot = finite(o.rot), least = finite(min, 4);
  const c0 = [s.x + s.w / 2, s.y + s.h / 2];
  const [px, py] = rotatePoint(p, c0, -rot);
  let x0 = s.x, x1 = s.x + s.w, y0 = s.y, y1 = s.y + s.h;
  if (handle.includes('w')) x0 = Math.min(px, x1 - least);
  if (handle.includes('e')) x1 = Math.max(px, x0 + least);
  if (handle.includes('n')) y0 = Math.min(py, y1 - least);
  if (handle.includes('s')) y1 = Math.max(py, y0 + least);
  if (keepRatio && handle.length === 2 && s.w && s.h) {
    const k = Math.max((x1 - x0) / s.w, (y1 - y0) / s.h);
    if (handle.includes('w')) x0 = x1 - s.w * k; else x1 = x0 + s.w * k;
    if (handle.includes('n')) y0 = y1 - s.h * k; else y1 = y0 + s.h * k;
  }
  const [cx, cy] = rotatePoint([(x0 + x1) / 2, (y0 + y1) / 2], c0, rot);
  o.w = x1 - x0; o.h = y1 - y0;
  o.x = cx - o.w / 2; o.y = cy - o.h / 2;
  return o;
}

// The eight directions, written out so that level and upright results come out exact.
const R = Math.SQRT1_2;
const DIRECTIONS = [[1, 0], [R, R], [0, 1], [-R, R], [-1, 0], [-R, -R], [0, -1], [R, -R]];

export function constrain45(from, to) {
  const [x0, y0] = point(from), [x1, y1] = point(to);
  const len = Math.hypot(x1 - x0, y1 - y0);
  const step = Math.round(Math.atan2(y1 - y0, x1 - x0) / (Math.PI / 4));
  const [ux, uy] = DIRECTIONS[((step % 8) + 8) % 8];
  return [x0 + ux * len, y0 + uy * len];
}

// ---- Snapping ----

const thirds = (start, size) => [start, start + size / 2, start + size];

// Target lines: the crop's edges and middle, then those of every mark not being moved.
export function snapTargets(doc, exclude) {
  const skip = idSet(exclude), scale = scaleOf(doc);
  const c = rect(doc?.crop);
  const out = { x: thirds(c.x, c.w), y: thirds(c.y, c.h) };
  for (const o of objectsOf(doc)) {
    if (skip.has(o?.id)) continue;
    const b = box(o, scale);
    out.x.push(...thirds(b.x, b.w));
    out.y.push(...thirds(b.y, b.h));
  }
  return out;
}

// The nudge that puts the box's nearest edge or middle on a target line within `tol`, and
// the guides to draw there.
export function snapBox(b, targets, tol) {
  const r = rect(b), guides = {};
  const nearest = (edges, lines) => {
    let best = null;
    for (const e of edges) {
      for (const t of Array.isArray(lines) ? lines : []) {
        const d = Math.abs(t - e);
        if (d <= tol && (!best || d < best.d)) best = { d, shift: t - e, line: t };
      }
    }
    return best;
  };
  const bx = nearest(thirds(r.x, r.w), targets?.x), by = nearest(thirds(r.y, r.h), targets?.y);
  if (bx) guides.x = bx.line;
  if (by) guides.y = by.line;
  return { dx: bx ? bx.shift : 0, dy: by ? by.shift : 0, guides };
}

// ---- Crop and layout ----

const MIN_CROP = 8;

// Works on whole-pixel edges: rounding the position and the size apart could put the far
// edge one pixel outside `bounds`.
export function clampCrop(r, bounds) {
  const b = rect(bounds);
  const lo = [Math.ceil(b.x), Math.ceil(b.y)];
  const hi = [Math.max(lo[0], Math.floor(b.x + b.w)), Math.max(lo[1], Math.floor(b.y + b.h))];
  const n = r && typeof r === 'object' ? normalised(r) : b;
  const axis = (start, size, i) => {
    const clamp = (v) => Math.min(hi[i], Math.max(lo[i], Math.round(v)));
    let a = clamp(start), z = clamp(start + size);
    if (z - a < MIN_CROP) {
      z = Math.min(hi[i], a + MIN_CROP);
      a = Math.max(lo[i], z - MIN_CROP);
    }
    return [a, z - a];
  };
  const [x, w] = axis(n.x, n.w, 0), [y, h] = axis(n.y, n.h, 1);
  return { x, y, w, h };
}

// The finished picture's rectangle in source pixels. It has a whole-pixel origin and size,
// so the export maps source pixels one to one and never resamples the picture.
export function frameLayout(doc) {
  const c = rect(doc?.crop);
  let w = c.w, h = c.h;
  const frame = doc?.frame;
  if (frame && typeof frame === 'object') {
    const pad = (Object.hasOwn(PADDING, frame.pad) ? PADDING[frame.pad] : PADDING.M) * scaleOf(doc);
    w += 2 * pad;
    h += 2 * pad;
    const ratio = Object.hasOwn(FIT, frame.fit) ? FIT[frame.fit] : null;
    if (ratio && h > 0) {
      if (w / h < ratio) w = h * ratio; else h = w / ratio;
    }
  }
  w = Math.max(1, Math.round(w));
  h = Math.max(1, Math.round(h));
  return { x: Math.round(c.x + (c.w - w) / 2), y: Math.round(c.y + (c.h - h) / 2), w, h };
}

export function exportSize(doc) {
  const { w, h } = frameLayout(doc);
  return { w, h };
}

export function fitZoom(w, h, availW, availH, max = 1) {
  if (![w, h, availW, availH].every((v) => positive(v, 0) > 0)) return 1;
  return Math.min(max, availW / w, availH / h);
}

// ---- Text recognition helpers ----

export function coverBoxes(words, pad = 2) {
  return (Array.isArray(words) ? words : []).map((word) => {
    const r = rect(word);
    return { x: r.x - pad, y: r.y - pad, w: r.w + 2 * pad, h: r.h + 2 * pad };
  });
}

// Lays a roughly level highlighter stroke exactly over the words of the line it was drawn
// on. Gives {pts, height} for the snapped stroke, or null when it doesn't snap.
export function snapHighlight(pts, lines) {
  const list = points(pts);
  if (list.length < 2) return null;
  const b = extent(list, 0);
  if (b.w < 8 || b.h > b.w / 2) return null;
  const x0 = b.x, x1 = b.x + b.w;
  const my = list.reduce((sum, p) => sum + p[1], 0) / list.length;
  for (const line of Array.isArray(lines) ? lines : []) {
    const words = (Array.isArray(line?.words) ? line.words : []).map(rect)
      .filter((r) => r.x < x1 && r.x + r.w > x0);
    if (!words.length) continue;
    const top = Math.min(...words.map((r) => r.y)), bottom = Math.max(...words.map((r) => r.y + r.h));
    if (my < top - 2 || my > bottom + 2) continue;
    const left = Math.min(...words.map((r) => r.x)), right = Math.max(...words.map((r) => r.x + r.w));
    const middle = (top + bottom) / 2;
    return { pts: [[left - 2, middle], [right + 2, middle]], height: bottom - top + 4 };
  }
  return null;
}

// ---- Drawing geometry: what edit-draw.js paints, worked out without a canvas ----

// The page's own font, for text marks and for the box that types them.
export const PAGE_FONT = 'system-ui, "Noto Sans", "DejaVu Sans", sans-serif';

const TEXT_LOOKS = new Set(['plain', 'outline', 'dark', 'box']);

// A callout is a bubble, so only its two filled looks count.
export function textLook(o) {
  const look = styleValue(o, 'look');
  if (o?.type === 'callout') return look === 'dark' ? 'dark' : 'box';
  return TEXT_LOOKS.has(look) ? look : 'box';
}

// The box of a text or callout and how its lines sit in it. `measure(line, font)` gives a
// line's width in pixels, so this stays testable away from a canvas.
export function textLayout(o, scale, measure) {
  const px = sized(FONT, o, scale);
  const look = textLook(o);
  const bare = look === 'plain' || look === 'outline';
  const padX = (bare ? 0.15 : 0.55) * px, padY = (bare ? 0.1 : 0.32) * px, lineH = 1.28 * px;
  const font = `${styleValue(o, 'bold') === false ? 500 : 700} ${px}px ${PAGE_FONT}`;
  const lines = (typeof o?.text === 'string' ? o.text : '').split('\n');
  let widest = 0;
  for (const line of lines) widest = Math.max(widest, finite(measure(line, font)));
  const color = styleValue(o, 'color');
  let ink = color;
  if (look === 'box') ink = inkOn(color);
  else if (look === 'dark' && luminance(color) < 0.05) ink = '#FFFFFF';
  return { w: Math.max(1.2 * px, widest) + 2 * padX, h: lines.length * lineH + 2 * padY, lines, padX, padY,
    lineH, font, ink, look, px };
}

// The speech tail of a callout whose box is `b`: a triangle from the box centre to the tail point.
export function calloutTail(o, b) {
  const cx = b.x + b.w / 2, cy = b.y + b.h / 2;
  const tail = Array.isArray(o?.tail) ? point(o.tail) : [cx, cy + b.h];
  const len = Math.hypot(tail[0] - cx, tail[1] - cy) || 1;
  const half = 0.22 * Math.min(b.w, b.h);
  const nx = -(tail[1] - cy) / len * half, ny = (tail[0] - cx) / len * half;
  return [[cx + nx, cy + ny], tail, [cx - nx, cy - ny]];
}

const PIXEL_BLOCK = { L: 10, M: 16, H: 24 };
const BLUR_RADIUS = { L: 6, M: 12, H: 20 };

function strengthOf(o) {
  const s = styleValue(o, 'strength');
  return Object.hasOwn(PIXEL_BLOCK, s) ? s : 'M';
}

// Never below MIN_BLOCK source pixels, whatever the scale.
export function pixelBlock(o, scale = 1) {
  return Math.max(MIN_BLOCK, Math.round(PIXEL_BLOCK[strengthOf(o)] * positive(scale, 1)));
}

export function blurRadius(o, scale = 1) {
  return BLUR_RADIUS[strengthOf(o)] * positive(scale, 1);
}

// A pixelate box on whole pixels, at least one each way.
export function pixelBox(o) {
  const r = normalised(o);
  return { x: Math.round(r.x), y: Math.round(r.y), w: Math.max(1, Math.round(r.w)), h: Math.max(1, Math.round(r.h)) };
}

// The area sampled for pixelating box `b`: widened to whole blocks from its top-left corner.
// With `within` (a picture's { w, h }) only the blocks that reach into the picture are kept,
// on the same grid: a box far past the picture samples nothing it can't show.
export function blockArea(b, block, within = null) {
  let cols = Math.max(1, Math.ceil(b.w / block)), rows = Math.max(1, Math.ceil(b.h / block));
  let x = b.x, y = b.y;
  if (within) {
    const span = (from, count, size) => {
      const first = Math.min(Math.max(Math.floor(-from / block), 0), count - 1);
      const last = Math.min(Math.max(Math.ceil((size - from) / block), first + 1), count);
      return [first, last - first];
    };
    const [c0, c] = span(x, cols, within.w), [r0, r] = span(y, rows, within.h);
    x += c0 * block;
    y += r0 * block;
    cols = c;
    rows = r;
  }
  return { x, y, w: cols * block, h: rows * block, cols, rows };
}

// The area sampled for blurring box `b`: padded so the blur has the pixels around it. With
// `within` it stops a pad beyond the picture's edges, where only transparency lies.
export function blurArea(b, radius, within = null) {
  const pad = Math.ceil(2 * radius);
  let x0 = b.x - pad, y0 = b.y - pad, x1 = b.x + b.w + pad, y1 = b.y + b.h + pad;
  if (within) {
    x0 = Math.max(x0, -pad);
    y0 = Math.max(y0, -pad);
    x1 = Math.max(Math.min(x1, within.w + pad), x0 + 1);
    y1 = Math.max(Math.min(y1, within.h + pad), y0 + 1);
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0, pad };
}

// A half-covered pixel at the picture's edge becomes a whole one, so pixelating and blurring
// carry the edge colour instead of fading out. Works in place on straight RGBA.
export function solidify(data) {
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) data[i] = 255;
  return data;
}

// One pixel per block of straight RGBA `data` (w × h): the mean of the block, weighted by
// alpha so transparent pixels add no colour. The canvas's own downscale in WebKitGTK samples
// rather than averages, which would let large blocks show single pixels of the text below.
export function blockAverage(data, w, h, block) {
  const cols = Math.max(1, Math.ceil(w / block)), rows = Math.max(1, Math.ceil(h / block));
  const out = new Uint8ClampedArray(cols * rows * 4);
  for (let by = 0; by < rows; by++) {
    for (let bx = 0; bx < cols; bx++) {
      let r = 0, g = 0, b = 0, a = 0, n = 0;
      for (let y = by * block; y < Math.min(h, (by + 1) * block); y++) {
        for (let x = bx * block, i = (y * w + x) * 4; x < Math.min(w, (bx + 1) * block); x++, i += 4) {
          const al = data[i + 3];
          r += data[i] * al; g += data[i + 1] * al; b += data[i + 2] * al; a += al; n++;
        }
      }
      const o = (by * cols + bx) * 4;
      if (a > 0) {
        out[o] = r / a; out[o + 1] = g / a; out[o + 2] = b / a; out[o + 3] = a / n;
      }
    }
  }
  return out;
}

// Three box blurs in a row come close to a Gaussian of standard deviation `sigma`.
function boxWidths(sigma) {
  const ideal = Math.sqrt((12 * sigma * sigma) / 3 + 1);
  let lo = Math.floor(ideal);
  if (lo % 2 === 0) lo--;
  const hi = lo + 2;
  const m = Math.round((12 * sigma * sigma - 3 * lo * lo - 12 * lo - 9) / (-4 * lo - 4));
  return [0, 1, 2].map((i) => (i < m ? lo : hi));
}

// One box blur of radius r along the rows of premultiplied RGBA, repeating the edge pixels
// beyond the ends.
function rowPass(src, dst, w, h, r) {
  const inv = 1 / (2 * r + 1);
  for (let y = 0; y < h; y++) {
    const base = y * w * 4, last = base + (w - 1) * 4;
    let s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (let i = -r; i <= r; i++) {
      const p = base + Math.min(w - 1, Math.max(0, i)) * 4;
      s0 += src[p]; s1 += src[p + 1]; s2 += src[p + 2]; s3 += src[p + 3];
    }
    for (let i = 0, o = base; i < w; i++, o += 4) {
      dst[o] = s0 * inv; dst[o + 1] = s1 * inv; dst[o + 2] = s2 * inv; dst[o + 3] = s3 * inv;
      const pa = i + r + 1 < w ? base + (i + r + 1) * 4 : last;
      const pr = i - r > 0 ? base + (i - r) * 4 : base;
      s0 += src[pa] - src[pr]; s1 += src[pa + 1] - src[pr + 1];
      s2 += src[pa + 2] - src[pr + 2]; s3 += src[pa + 3] - src[pr + 3];
    }
  }
}

// The same down the columns, a whole row at a time so memory is read in order.
function columnPass(src, dst, w, h, r) {
  const inv = 1 / (2 * r + 1), row = w * 4, sums = new Float64Array(row);
  const rowAt = (y) => Math.min(h - 1, Math.max(0, y)) * row;
  for (let y = -r; y <= r; y++) {
    const p = rowAt(y);
    for (let j = 0; j < row; j++) sums[j] += src[p + j];
  }
  for (let y = 0; y < h; y++) {
    const o = y * row, pa = rowAt(y + r + 1), pr = rowAt(y - r);
    for (let j = 0; j < row; j++) {
      dst[o + j] = sums[j] * inv;
      sums[j] += src[pa + j] - src[pr + j];
    }
  }
}

// Blurs straight RGBA `data` (w × h) like a Gaussian of standard deviation `radius`, the way
// a canvas blur filter would (WebKitGTK has no canvas filters). Colours are blurred weighted
// by alpha so transparent pixels don't darken the edge; pixels beyond the sides repeat the
// edge. Gives new straight RGBA.
export function blurRGBA(data, w, h, radius) {
  const n = w * h * 4;
  let a = new Float32Array(n), b = new Float32Array(n);
  for (let i = 0; i < n; i += 4) {
    const al = data[i + 3] / 255;
    a[i] = data[i] * al; a[i + 1] = data[i + 1] * al; a[i + 2] = data[i + 2] * al; a[i + 3] = data[i + 3];
  }
  if (radius > 0 && w > 0 && h > 0) {
    for (const size of boxWidths(radius)) {
      const r = (size - 1) / 2;
      rowPass(a, b, w, h, r);
      columnPass(b, a, w, h, r);
    }
  }
  const out = new Uint8ClampedArray(n);
  for (let i = 0; i < n; i += 4) {
    const al = a[i + 3];
    if (al <= 0) continue;
    const k = 255 / al;
    out[i] = a[i] * k; out[i + 1] = a[i + 1] * k; out[i + 2] = a[i + 2] * k; out[i + 3] = al;
  }
  return out;
}

// Every spotlight shares one dimmed layer, drawn where the first one lies: the layer's dim
// and the holes cut into it. Null without spotlights.
export function spotlightLayer(doc, scale = scaleOf(doc)) {
  const list = objectsOf(doc);
  const first = list.findIndex((o) => o?.type === 'spotlight');
  if (first < 0) return null;
  const dim = finite(list[first].style?.dim, STYLE_DEFAULTS.dim);
  const holes = list.filter((o) => o?.type === 'spotlight')
    .map((o) => ({ ...normalised(o), oval: styleValue(o, 'shape') === 'oval', radius: 8 * positive(scale, 1) }));
  return { first, dim: Math.min(1, Math.max(0, dim)), holes };
}

// An arrow's parts: the shaft from head base to head base (or the tail), each head as a
// triangle, and for a tapered arrow the band that widens from the tail towards `to`.
export function arrowGeometry(o, scale = 1) {
  const s = positive(scale, 1), w = strokeWidth(o, s);
  const from = point(o?.from), to = point(o?.to), bend = finite(o?.bend);
  const L = 3 * w + 6 * s, half = 1.5 * w + 4 * s;
  const two = styleValue(o, 'heads') === 2;
  const control = bend ? controlPoint(from, to, bend) : null;
  const head = (tip, back) => {
    let dx = tip[0] - back[0], dy = tip[1] - back[1];
    const len = Math.hypot(dx, dy);
    [dx, dy] = len ? [dx / len, dy / len] : [1, 0];
    const base = [tip[0] - dx * L, tip[1] - dy * L];
    return { tip, base, left: [base[0] + dy * half, base[1] - dx * half], right: [base[0] - dy * half, base[1] + dx * half] };
  };
  const heads = [head(to, control ?? from)];
  if (two) heads.push(head(from, control ?? to));
  const far = 0.7 * L, away = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1]) >= far;
  const inner = sampleCurve(from, to, bend, 32).slice(1, -1).filter((p) => away(p, to) && (!two || away(p, from)));
  const shaft = [two ? heads[1].base : from, ...inner, heads[0].base];
  const band = styleValue(o, 'taper') === true ? taperBand(shaft, 0.3 * w / 2, w / 2) : null;
  return { w, L, half, heads, shaft, band };
}

// A polygon around the polyline `pts` whose half-width grows evenly with length from w0 to w1.
export function taperBand(pts, w0, w1) {
  const list = points(pts);
  const lengths = [0];
  for (let i = 1; i < list.length; i++) {
    lengths.push(lengths[i - 1] + Math.hypot(list[i][0] - list[i - 1][0], list[i][1] - list[i - 1][1]));
  }
  const total = lengths[lengths.length - 1] || 1;
  const left = [], right = [];
  list.forEach((p, i) => {
    const a = list[Math.max(0, i - 1)], b = list[Math.min(list.length - 1, i + 1)];
    const dx = b[0] - a[0], dy = b[1] - a[1], len = Math.hypot(dx, dy) || 1;
    const half = w0 + (w1 - w0) * (lengths[i] / total);
    left.push([p[0] + (dy / len) * half, p[1] - (dx / len) * half]);
    right.push([p[0] - (dy / len) * half, p[1] + (dx / len) * half]);
  });
  return [...left, ...right.reverse()];
}

// A five-pointed star of outer radius r about the origin, point up.
export function starPoints(r, inner = 0.45) {
  const out = [];
  for (let i = 0; i < 10; i++) {
    const a = -Math.PI / 2 + (i * Math.PI) / 5, d = i % 2 ? r * inner : r;
    out.push([Math.cos(a) * d, Math.sin(a) * d]);
  }
  return out;
}

// Stamp outlines drawn from data: the arrow pointer in a 22-unit-high box and a pointing hand
// in a 24-unit square (an SVG path, for Path2D).
export const POINTER_SHAPE = Object.freeze([[0, 0], [0, 19], [4.5, 14.8], [7.6, 22], [10.9, 20.6], [7.9, 13.6],
  [13.8, 13.6]]);
export const HAND_PATH = 'M8.5 12.5V3.5a1.5 1.5 0 0 1 3 0V10a1.5 1.5 0 0 1 3 0v1a1.5 1.5 0 0 1 3 0v1'
  + 'a1.5 1.5 0 0 1 3 0v4a6 6 0 0 1-6 6h-2a5.5 5.5 0 0 1-4.4-2.2L4.3 14.7a1.4 1.4 0 0 1 2.1-1.8Z';

export const STAMP_COLORS = Object.freeze({ check: '#34C759', cross: '#FF3B30', warn: '#FFB02E', question: '#0A84FF',
  star: '#FFCC00' });

// The magnifier's two circles, and the connector between their edges when they don't overlap.
export function lensGeometry(o) {
  const { src, lens } = lensOf(o);
  const dx = lens.x - src.x, dy = lens.y - src.y, d = Math.hypot(dx, dy);
  let connector = null;
  if (d > src.r + lens.r) {
    const ux = dx / d, uy = dy / d;
    connector = [[src.x + ux * src.r, src.y + uy * src.r], [lens.x - ux * lens.r, lens.y - uy * lens.r]];
  }
  return { src, lens, zoom: positive(styleValue(o, 'zoom'), 2), connector };
}

const SIZING = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
const SIZED = new Set(['rect', 'ellipse', 'pixelate', 'redact', 'spotlight', 'image', 'pointer']);
const TURNED = new Set(['rect', 'ellipse', 'text', 'image', 'pointer', 'stamp']);
// The rotate handle stands this many device pixels above the box's top centre.
export const ROTATE_GAP = 26;

// The handles of a single selected mark, in source pixels: [{name, x, y}]. `zoom` is device
// pixels per source pixel, for the rotate handle's fixed distance on screen.
export function markHandles(o, scale = 1, zoom = 1) {
  const type = o?.type, out = [];
  if (familyOf(type) === 'line') {
    const from = point(o.from), to = point(o.to);
    out.push({ name: 'from', x: from[0], y: from[1] }, { name: 'to', x: to[0], y: to[1] });
    if (type === 'arrow') {
      const curve = sampleCurve(from, to, o.bend, 24);
      const mid = curve.length > 2 ? curve[12] : [(from[0] + to[0]) / 2, (from[1] + to[1]) / 2];
      out.push({ name: 'bend', x: mid[0], y: mid[1] });
    }
    return out;
  }
  if (type === 'magnify') {
    const { src } = lensOf(o);
    return [{ name: 'srcR', x: src.x + src.r, y: src.y }];
  }
  const b = box(o, scale), c = [b.x + b.w / 2, b.y + b.h / 2], rot = finite(o?.rot);
  const place = (name, x, y) => { const [px, py] = rotatePoint([x, y], c, rot); out.push({ name, x: px, y: py }); };
  if (SIZED.has(type)) {
    for (const name of SIZING) {
      const x = name.includes('w') ? b.x : name.includes('e') ? b.x + b.w : c[0];
      const y = name.includes('n') ? b.y : name.includes('s') ? b.y + b.h : c[1];
      place(name, x, y);
    }
  }
  if (TURNED.has(type)) place('rot', c[0], b.y - ROTATE_GAP / positive(zoom, 1));
  if (type === 'callout' && Array.isArray(o.tail)) {
    const [x, y] = point(o.tail);
    out.push({ name: 'tail', x, y });
  }
  return out;
}

// ---- Colours ----

export function luminance(hex) {
  const m = /^#?([0-9a-f]{6})/i.exec(typeof hex === 'string' ? hex : '');
  if (!m) return 0;
  const channel = (i) => {
    const c = parseInt(m[1].slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
}

export function haloFor(hex) {
  return luminance(hex) > 0.4 ? 'rgba(0, 0, 0, 0.55)' : 'rgba(255, 255, 255, 0.92)';
}

export function inkOn(hex) {
  return luminance(hex) > 0.4 ? '#111113' : '#FFFFFF';
}

// ---- Tools, styles and input ----
// The editor's tools in toolbar order, with their keys and toolbar groups.

export const TOOLS = [
  { tool: 'select', label: 'Select', key: 'V', group: 1 },
  { tool: 'crop', label: 'Crop', key: 'C', group: 2 },
  { tool: 'arrow', label: 'Arrow', key: 'A', group: 3 },
  { tool: 'line', label: 'Line', key: 'L', group: 3 },
  { tool: 'rect', label: 'Rectangle', key: 'R', group: 4 },
  { tool: 'ellipse', label: 'Ellipse', key: 'O', group: 4 },
  { tool: 'pen', label: 'Pen', key: 'P', group: 5 },
  { tool: 'highlight', label: 'Highlighter', key: 'H', group: 5 },
  { tool: 'text', label: 'Text', key: 'T', group: 6 },
  { tool: 'callout', label: 'Callout', key: 'K', group: 6 },
  { tool: 'step', label: 'Step number', key: 'N', group: 7 },
  { tool: 'pixelate', label: 'Pixelate or blur', key: 'B', group: 8 },
  { tool: 'redact', label: 'Redact', key: 'X', group: 8 },
  { tool: 'spotlight', label: 'Spotlight', key: 'S', group: 9 },
  { tool: 'magnify', label: 'Magnify', key: 'M', group: 9 },
  { tool: 'stamp', label: 'Stamp', key: 'G', group: 10 },
  { tool: 'eyedropper', label: 'Eyedropper', key: 'I', group: 11 },
];

export function toolInfo(tool) {
  return TOOLS.find((t) => t.tool === tool) ?? null;
}

export function groupOf(tool) {
  return toolInfo(tool)?.group ?? null;
}

export function groupTools(group) {
  return TOOLS.filter((t) => t.group === group).map((t) => t.tool);
}

// "Arrow (A). Also Line (L)": the label and tooltip of a group button showing `tool`.
export function toolTitle(tool) {
  const info = toolInfo(tool);
  if (!info) return '';
  const named = (t) => `${t.label} (${t.key})`;
  const other = TOOLS.find((t) => t.group === info.group && t.tool !== tool);
  return other ? `${named(info)}. Also ${named(other)}` : named(info);
}

// ---- Colours of the style strip ----

export const PALETTE = [
  { name: 'Red', color: RED }, { name: 'Yellow', color: YELLOW }, { name: 'Green', color: '#34C759' },
  { name: 'Blue', color: '#0A84FF' }, { name: 'White', color: '#FFFFFF' },
];

// What the user typed as a colour, as "#" and six capital hex digits, or null.
export function normaliseHex(text) {
  if (typeof text !== 'string') return null;
  let t = text.trim();
  if (!t.startsWith('#')) t = '#' + t;
  return /^#[0-9a-f]{6}$/i.test(t) ? t.toUpperCase() : null;
}

// A colour that isn't on the palette goes to the front of the recent list, once, at most 4.
export function addRecent(recent, color) {
  const list = (Array.isArray(recent) ? recent : []).map(normaliseHex).filter(Boolean);
  const c = normaliseHex(color);
  if (!c || PALETTE.some((p) => p.color === c)) return list.slice(0, 4);
  return [c, ...list.filter((r) => r !== c)].slice(0, 4);
}

// ---- The crop draft ----

export const ASPECTS = ['free', 'original', '1:1', '4:3', '16:9'];
const ASPECT_RATIOS = { '1:1': 1, '4:3': 4 / 3, '16:9': 16 / 9 };

// Width ÷ height of an aspect choice; "original" is the snip's first crop; null for none.
export function aspectRatio(aspect, firstCrop) {
  if (aspect === 'original') {
    const c = rect(firstCrop);
    return c.w > 0 && c.h > 0 ? c.w / c.h : null;
  }
  return Object.hasOwn(ASPECT_RATIOS, aspect) ? ASPECT_RATIOS[aspect] : null;
}

// Slides a rectangle back inside `bounds` rather than cutting it.
function slideInside(r, bounds) {
  const b = rect(bounds);
  const x = Math.max(b.x, Math.min(r.x, b.x + b.w - r.w));
  const y = Math.max(b.y, Math.min(r.y, b.y + b.h - r.h));
  return { x, y, w: r.w, h: r.h };
}

// The draft reshaped to `ratio` about its centre: the same width, or the full height of
// `bounds` when that would be taller than it.
export function reshapeCrop(draft, ratio, bounds) {
  const d = normalised(draft), b = rect(bounds);
  if (!positive(ratio, 0)) return clampCrop(d, b);
  let w = Math.min(d.w, b.w), h = w / ratio;
  if (h > b.h) { h = b.h; w = h * ratio; }
  const cx = d.x + d.w / 2, cy = d.y + d.h / 2;
  return clampCrop(slideInside({ x: cx - w / 2, y: cy - h / 2, w, h }, b), b);
}

// One step of a crop drag. `drag` = { mode: 'new' | 'move' | a handle, start: the draft when
// the drag began, from: the pointer then }; `p` is the pointer now.
export function dragCrop(drag, p, { ratio = null, bounds, shift = false } = {}) {
  const start = rect(drag.start), [px, py] = point(p), [fx, fy] = point(drag.from);
  const fixed = positive(ratio, 0) || null;
  if (drag.mode === 'move') {
    return clampCrop(slideInside({ ...start, x: start.x + px - fx, y: start.y + py - fy }, bounds), bounds);
  }
  if (drag.mode === 'new') {
    let w = px - fx, h = py - fy;
    if (fixed) h = (Math.sign(h) || 1) * Math.abs(w) / fixed;
    return clampCrop({ x: fx, y: fy, w, h }, bounds);
  }
  const o = { type: 'rect', ...start, rot: 0 };
  resize(o, drag.mode, [px, py], start, shift || !!fixed, MIN_CROP);
  if (fixed) {
    if (drag.mode === 'e' || drag.mode === 'w') {
      // A side handle sets the width; the height follows about the middle.
      const h = o.w / fixed;
      o.y = start.y + start.h / 2 - h / 2;
      o.h = h;
    } else if (drag.mode === 'n' || drag.mode === 's') {
      const w = o.h * fixed;
      o.x = start.x + start.w / 2 - w / 2;
      o.w = w;
    } else {
      const h = o.w / fixed;
      if (drag.mode.includes('n')) o.y = start.y + start.h - h;
      o.h = h;
    }
  }
  return clampCrop({ x: o.x, y: o.y, w: o.w, h: o.h }, bounds);
}

// ---- Marks being drawn or dragged ----

// The angle a rotate drag gives: Shift rounds to 15°, and near level becomes exactly level.
export function dragAngle(startRot, turned, stepped = false) {
  let a = finite(startRot) + finite(turned);
  if (stepped) a = Math.round(a / (Math.PI / 12)) * (Math.PI / 12);
  a = Math.atan2(Math.sin(a), Math.cos(a));
  return Math.abs(a) < 0.02 ? 0 : a;
}

// The bend that puts the middle of an arrow's curve under the pointer.
export function bendAt(from, to, p, scale = 1) {
  const [x0, y0] = point(from), [x1, y1] = point(to), [px, py] = point(p);
  const dx = x1 - x0, dy = y1 - y0, len = Math.hypot(dx, dy) || 1;
  const off = ((px - (x0 + x1) / 2) * -dy + (py - (y0 + y1) / 2) * dx) / len;
  return Math.abs(off) < 3 * positive(scale, 1) ? 0 : 2 * off;
}

// A box dragged from `from` to `p`, normalised; `square` makes it the larger side square,
// keeping the drag's direction.
export function dragBox(from, p, square = false) {
  const [fx, fy] = point(from), [px, py] = point(p);
  let w = px - fx, h = py - fy;
  if (square) {
    const side = Math.max(Math.abs(w), Math.abs(h));
    w = (Math.sign(w) || 1) * side;
    h = (Math.sign(h) || 1) * side;
  }
  return normalised({ x: fx, y: fy, w, h });
}

// Whether a mark just drawn is too small to keep.
export function tooSmall(o, scale = 1) {
  const s = positive(scale, 1);
  switch (familyOf(o?.type)) {
    case 'line': { const [a, b] = [point(o.from), point(o.to)]; return Math.hypot(b[0] - a[0], b[1] - a[1]) < 4 * s; }
    case 'stroke': return o.type === 'highlight' && points(o.pts).length < 2;
    case 'lens': return finite(o.src?.r) < 6 * s;
    case 'boxed': return finite(o.w) < 4 * s || finite(o.h) < 4 * s;
    default: return false;
  }
}

// ---- Pictures put into a snip ----

// A dropped or pasted picture file larger than this isn't read at all, and one whose decoded
// size is larger than this many pixels is refused: either would hold the page up.
export const IMAGE_MAX_BYTES = 64 * 1024 * 1024;
export const IMAGE_MAX_PIXELS = 64 * 1024 * 1024;

// The size of an image mark: the picture's, scaled down (never up) to 80 % of the crop.
// The picture is stored at this size too, so a huge paste never enters the document or the
// undo history at full size.
export function imageSize(w, h, crop) {
  const c = rect(crop);
  const iw = positive(w, 1), ih = positive(h, 1);
  const k = Math.min(1, (0.8 * Math.max(c.w, 1)) / iw, (0.8 * Math.max(c.h, 1)) / ih);
  return { w: Math.max(1, Math.round(iw * k)), h: Math.max(1, Math.round(ih * k)) };
}

// ---- Recognised text ----

export const REDACT_KINDS = [
  { kind: 'email', label: 'Emails' }, { kind: 'phone', label: 'Phone numbers' },
  { kind: 'card', label: 'Card numbers' }, { kind: 'ip', label: 'IP addresses' },
  { kind: 'key', label: 'Keys and tokens' },
];

const overlaps = (a, b) => a.x < b.x + b.w && a.x + a.w > b.x && a.y < b.y + b.h && a.y + a.h > b.y;

// The lines with a word overlapping the crop, each with its index and those words' indexes.
// Words outside the crop don't count anywhere.
export function linesInCrop(ocr, crop) {
  const c = rect(crop), out = [];
  (Array.isArray(ocr?.lines) ? ocr.lines : []).forEach((line, index) => {
    const words = [];
    (Array.isArray(line?.words) ? line.words : []).forEach((w, i) => { if (overlaps(rect(w), c)) words.push(i); });
    if (words.length) out.push({ index, text: typeof line.text === 'string' ? line.text : '', words });
  });
  return out;
}

export function foundInCrop(ocr, crop, kind) {
  const c = rect(crop);
  return (Array.isArray(ocr?.found) ? ocr.found : []).filter((f) => f?.kind === kind && overlaps(rect(f), c));
}

// A word is named "<line>:<word>" in the set of picked words.
export const wordKey = (line, word) => `${line}:${word}`;

// The words of `ocr` whose boxes overlap `r` (in the crop), as word keys.
export function wordsIn(ocr, crop, r) {
  const m = normalised(r), keys = [];
  for (const line of linesInCrop(ocr, crop)) {
    for (const i of line.words) if (overlaps(rect(ocr.lines[line.index].words[i]), m)) keys.push(wordKey(line.index, i));
  }
  return keys;
}

// The picked words in line order: words joined by " " within a line, lines by "\n".
export function pickedText(ocr, crop, picked) {
  const set = idSet(picked);
  return linesInCrop(ocr, crop)
    .map((line) => line.words.filter((i) => set.has(wordKey(line.index, i)))
      .map((i) => String(ocr.lines[line.index].words[i].text ?? '')).join(' '))
    .filter((t) => t.length).join('\n');
}

export function pickedBoxes(ocr, crop, picked) {
  const set = idSet(picked), out = [];
  for (const line of linesInCrop(ocr, crop)) {
    for (const i of line.words) if (set.has(wordKey(line.index, i))) out.push(rect(ocr.lines[line.index].words[i]));
  }
  return out;
}

// Redaction marks over `boxes`, each grown by 2 × scale, tagged with what made them.
export function coverMarks(boxes, auto, scale = 1) {
  return coverBoxes(boxes, 2 * positive(scale, 1))
    .map((b) => ({ type: 'redact', ...b, rot: 0, style: { color: INK }, auto }));
}

// After a crop change: read the text again when nothing was read yet, the crop leaves the
// area that was read, or it grew past 1.3 times that area.
export function needsReading(crop, readCrop) {
  if (!readCrop) return true;
  const c = rect(crop), r = rect(readCrop);
  const within = c.x >= r.x && c.y >= r.y && c.x + c.w <= r.x + r.w && c.y + c.h <= r.y + r.h;
  return !within || c.w * c.h > 1.3 * r.w * r.h;
}

// ---- Keys ----

// The editor's keyboard shortcuts, by combination as `keyCombo` writes it.
const SHORTCUTS = [
  [['Ctrl+Tab'], 'nextSnip'], [['Ctrl+Shift+Tab'], 'prevSnip'],
  [['Ctrl+Z'], 'undo'], [['Ctrl+Shift+Z', 'Ctrl+Y'], 'redo'],
  [['Ctrl+D'], 'duplicate'], [['Ctrl+A'], 'selectAll'],
  [['Ctrl+]'], 'forward'], [['Ctrl+['], 'backward'],
  [['Ctrl+Shift+]', 'Ctrl+}', 'Ctrl+Shift+}'], 'front'], [['Ctrl+Shift+[', 'Ctrl+{', 'Ctrl+Shift+{'], 'back'],
  [['Ctrl+0'], 'fit'], [['Ctrl+1'], 'actual'],
  [['Ctrl+=', 'Ctrl++', 'Ctrl+Shift++', 'Ctrl+Shift+='], 'zoomIn'], [['Ctrl+-'], 'zoomOut'],
  [['Ctrl+N'], 'newSnip'], [['Ctrl+P'], 'pin'], [['Ctrl+S'], 'save'], [['Ctrl+Shift+S'], 'saveAs'],
  [['Ctrl+Shift+T'], 'textPanel'], [['Ctrl+C'], 'copy'], [['Ctrl+Shift+C'], 'copyAllText'],
  [['Escape'], 'escape'], [['Enter'], 'enter'], [['Delete', 'Backspace'], 'delete'],
  [['ArrowLeft'], 'nudge'], [['ArrowRight'], 'nudge'], [['ArrowUp'], 'nudge'], [['ArrowDown'], 'nudge'],
  [['Shift+ArrowLeft'], 'nudge'], [['Shift+ArrowRight'], 'nudge'], [['Shift+ArrowUp'], 'nudge'],
  [['Shift+ArrowDown'], 'nudge'],
];
const SHORTCUT_OF = new Map(SHORTCUTS.flatMap(([combos, action]) => combos.map((c) => [c, action])));

// "Ctrl+Shift+Z" for a key event (letters in capitals; Cmd counts as Ctrl).
export function keyCombo(e) {
  const key = typeof e?.key === 'string' && e.key.length === 1 ? e.key.toUpperCase() : e?.key;
  return [e?.ctrlKey || e?.metaKey ? 'Ctrl' : '', e?.altKey ? 'Alt' : '', e?.shiftKey ? 'Shift' : '', key]
    .filter(Boolean).join('+');
}

// What a key does: { action } from the table, { action: 'tool', tool } for a tool's key on
// its own, or null. Keys with Alt do nothing.
export function keyAction(e) {
  if (e?.altKey) return null;
  const action = SHORTCUT_OF.get(keyCombo(e));
  if (action) return { action };
  if (!e?.ctrlKey && !e?.metaKey && !e?.shiftKey && typeof e?.key === 'string' && e.key.length === 1) {
    const t = TOOLS.find((x) => x.key === e.key.toUpperCase());
    if (t) return { action: 'tool', tool: t.tool };
  }
  return null;
}

// ---- Undo history ----

function sharePlain(value, like) {
  if (typeof value === 'number' && !Number.isFinite(value)) return null;
  return value === like ? like : value;
}

// Builds a frozen snapshot of `value` that reuses every part of the earlier snapshot `like`
// that is unchanged, so a history of a document with large pictures or long strokes costs
// little more than one copy. Marks are matched by id, so reordering still shares them.
function share(value, like) {
  if (value === null || typeof value !== 'object') return sharePlain(value, like);
  const old = like !== null && typeof like === 'object' ? like : null;
  if (Array.isArray(value)) {
    const prior = Array.isArray(old) ? old : [];
    let byId = null, out = null;
    for (let i = 0; i < value.length; i++) {
      const v = jsonless(value[i]) ? null : value[i];
      let match = prior[i];
      if (v !== null && typeof v === 'object' && !Array.isArray(v) && Object.hasOwn(v, 'id')) {
        byId ??= new Map(prior.filter((o) => o !== null && typeof o === 'object').map((o) => [o.id, o]));
        if (byId.has(v.id)) match = byId.get(v.id);
      }
      // Long strokes are thousands of number pairs, so plain values take the short way.
      const s = v === null || typeof v !== 'object' ? sharePlain(v, match) : share(v, match);
      // Nothing is allocated while the array matches the earlier one.
      if (!out && s !== prior[i]) out = prior.slice(0, i);
      if (out) out.push(s);
    }
    if (!out && value.length === prior.length) return prior;
    return Object.freeze(out ?? prior.slice(0, value.length));
  }
  const prior = old && !Array.isArray(old) ? old : {};
  const out = {};
  let count = 0, same = true;
  for (const [k, v] of Object.entries(value)) {
    if (jsonless(v)) continue;
    out[k] = share(v, prior[k]);
    same &&= Object.hasOwn(prior, k) && out[k] === prior[k];
    count++;
  }
  return same && count === Object.keys(prior).length ? prior : Object.freeze(out);
}

export class History {
  #cap;
  #past = [];
  #future = [];
  #last = null; // the snapshot most like the document now, to share from

  constructor(cap = 200) {
    this.#cap = Number.isInteger(cap) && cap > 0 ? cap : 200;
  }

  #snap(doc) {
    this.#last = share(doc === undefined ? null : doc, this.#last);
    return this.#last;
  }

  // Call before a change.
  record(doc) {
    this.#past.push(this.#snap(doc));
    if (this.#past.length > this.#cap) this.#past.shift();
    this.#future.length = 0;
  }

  // Forgets the last record, for a change that came to nothing.
  drop() {
    this.#past.pop();
  }

  undo(doc) {
    return this.#step(this.#past, this.#future, doc);
  }

  redo(doc) {
    return this.#step(this.#future, this.#past, doc);
  }

  #step(from, to, doc) {
    if (!from.length) return null;
    to.push(this.#snap(doc));
    this.#last = from.pop();
    return copyJson(this.#last);
  }

  canUndo() { return this.#past.length > 0; }
  canRedo() { return this.#future.length > 0; }
}
