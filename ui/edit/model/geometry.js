// Where marks lie: their boxes, hit tests, moving, resizing, snapping, the crop and the
// finished picture's layout.
import {
  familyOf,
  styleValue,
  PADDING,
  FIT,
  scaleOf,
  strokeWidth,
  stepRadius,
  stampSize,
  drawnWidth,
} from './style.js';
import { finite, positive, point, points, rect, objectsOf, idSet } from './readers.js';

// ---- Geometry ----

export function rotatePoint(p, c, a) {
  const [x, y] = point(p),
    [cx, cy] = point(c);
  const cos = Math.cos(a),
    sin = Math.sin(a);
  return [cx + (x - cx) * cos - (y - cy) * sin, cy + (x - cx) * sin + (y - cy) * cos];
}

export function controlPoint(from, to, bend) {
  const [x0, y0] = point(from),
    [x1, y1] = point(to);
  const dx = x1 - x0,
    dy = y1 - y0;
  const len = Math.hypot(dx, dy) || 1;
  const b = finite(bend);
  return [(x0 + x1) / 2 - (dy / len) * b, (y0 + y1) / 2 + (dx / len) * b];
}

export function sampleCurve(from, to, bend, n = 24) {
  const a = point(from),
    b = point(to);
  if (!finite(bend)) return [a, b];
  const c = controlPoint(a, b, bend);
  const steps = Math.max(1, Math.floor(positive(n, 24)));
  const out = [];
  for (let i = 0; i <= steps; i++) {
    const t = i / steps,
      u = 1 - t;
    out.push([u * u * a[0] + 2 * u * t * c[0] + t * t * b[0], u * u * a[1] + 2 * u * t * c[1] + t * t * b[1]]);
  }
  return out;
}

export function extent(pts, grow) {
  if (!pts.length) return { x: 0, y: 0, w: 0, h: 0 };
  let x0 = Infinity,
    y0 = Infinity,
    x1 = -Infinity,
    y1 = -Infinity;
  for (const [x, y] of pts) {
    x0 = Math.min(x0, x);
    y0 = Math.min(y0, y);
    x1 = Math.max(x1, x);
    y1 = Math.max(y1, y);
  }
  return { x: x0 - grow, y: y0 - grow, w: x1 - x0 + 2 * grow, h: y1 - y0 + 2 * grow };
}

export function lensOf(o) {
  const src = { x: finite(o.src?.x), y: finite(o.src?.y), r: finite(o.src?.r) };
  const lens = { x: finite(o.lens?.x), y: finite(o.lens?.y), r: src.r * positive(styleValue(o, 'zoom'), 2) };
  return { src, lens };
}

export function box(o, scale = 1) {
  switch (familyOf(o?.type)) {
    case 'boxed':
      return rect(o);
    case 'line':
      return extent(sampleCurve(o.from, o.to, o.bend, 24), strokeWidth(o, scale) / 2);
    case 'stroke':
      return extent(points(o.pts), drawnWidth(o, scale) / 2);
    case 'point': {
      const [x, y] = point(o.at);
      const half = o.type === 'step' ? stepRadius(o, scale) : stampSize(o, scale) / 2;
      return { x: x - half, y: y - half, w: 2 * half, h: 2 * half };
    }
    case 'lens': {
      const { src, lens } = lensOf(o);
      const x0 = Math.min(src.x - src.r, lens.x - lens.r),
        y0 = Math.min(src.y - src.r, lens.y - lens.r);
      const x1 = Math.max(src.x + src.r, lens.x + lens.r),
        y1 = Math.max(src.y + src.r, lens.y + lens.r);
      return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    }
    default:
      return { x: 0, y: 0, w: 0, h: 0 };
  }
}

export function center(o, scale = 1) {
  const b = box(o, scale);
  return [b.x + b.w / 2, b.y + b.h / 2];
}

function segmentDistance([px, py], [ax, ay], [bx, by]) {
  const dx = bx - ax,
    dy = by - ay;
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
    return (
      Math.hypot(p[0] - src.x, p[1] - src.y) <= src.r + tol || Math.hypot(p[0] - lens.x, p[1] - lens.y) <= lens.r + tol
    );
  }
  const outlined = styleValue(o, 'fill') === 'outline';
  if (o.type === 'ellipse') {
    const e = tol + strokeWidth(o, scale) / 2;
    const cx = b.x + b.w / 2,
      cy = b.y + b.h / 2,
      rx = b.w / 2,
      ry = b.h / 2;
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
  const list = objectsOf(doc),
    scale = scaleOf(doc);
  for (let i = list.length - 1; i >= 0; i--) if (hit(list[i], x, y, tol, scale)) return list[i];
  return null;
}

// A rectangle dragged up or to the left arrives with a negative side.
export function normalised(r) {
  const { x, y, w, h } = rect(r);
  return { x: Math.min(x, x + w), y: Math.min(y, y + h), w: Math.abs(w), h: Math.abs(h) };
}

export function inMarquee(doc, r) {
  const m = normalised(r),
    scale = scaleOf(doc);
  return objectsOf(doc).filter((o) => {
    const b = box(o, scale);
    return b.x < m.x + m.w && b.x + b.w > m.x && b.y < m.y + m.h && b.y + b.h > m.y;
  });
}

const shifted = (p, dx, dy) => {
  const [x, y] = point(p);
  return [x + dx, y + dy];
};

export function move(o, dx, dy) {
  dx = finite(dx);
  dy = finite(dy);
  switch (familyOf(o?.type)) {
    case 'boxed':
      o.x = finite(o.x) + dx;
      o.y = finite(o.y) + dy;
      if (o.type === 'callout' && Array.isArray(o.tail)) o.tail = shifted(o.tail, dx, dy);
      break;
    case 'line':
      o.from = shifted(o.from, dx, dy);
      o.to = shifted(o.to, dx, dy);
      break;
    case 'stroke':
      o.pts = points(o.pts).map((p) => shifted(p, dx, dy));
      break;
    case 'point':
      o.at = shifted(o.at, dx, dy);
      break;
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
  const s = rect(start),
    rot = finite(o.rot),
    least = finite(min, 4);
  const c0 = [s.x + s.w / 2, s.y + s.h / 2];
  const [px, py] = rotatePoint(p, c0, -rot);
  let x0 = s.x,
    x1 = s.x + s.w,
    y0 = s.y,
    y1 = s.y + s.h;
  if (handle.includes('w')) x0 = Math.min(px, x1 - least);
  if (handle.includes('e')) x1 = Math.max(px, x0 + least);
  if (handle.includes('n')) y0 = Math.min(py, y1 - least);
  if (handle.includes('s')) y1 = Math.max(py, y0 + least);
  if (keepRatio && handle.length === 2 && s.w && s.h) {
    const k = Math.max((x1 - x0) / s.w, (y1 - y0) / s.h);
    if (handle.includes('w')) x0 = x1 - s.w * k;
    else x1 = x0 + s.w * k;
    if (handle.includes('n')) y0 = y1 - s.h * k;
    else y1 = y0 + s.h * k;
  }
  const [cx, cy] = rotatePoint([(x0 + x1) / 2, (y0 + y1) / 2], c0, rot);
  o.w = x1 - x0;
  o.h = y1 - y0;
  o.x = cx - o.w / 2;
  o.y = cy - o.h / 2;
  return o;
}

// The eight directions, written out so that level and upright results come out exact.
const R = Math.SQRT1_2;
const DIRECTIONS = [
  [1, 0],
  [R, R],
  [0, 1],
  [-R, R],
  [-1, 0],
  [-R, -R],
  [0, -1],
  [R, -R],
];

export function constrain45(from, to) {
  const [x0, y0] = point(from),
    [x1, y1] = point(to);
  const len = Math.hypot(x1 - x0, y1 - y0);
  const step = Math.round(Math.atan2(y1 - y0, x1 - x0) / (Math.PI / 4));
  const [ux, uy] = DIRECTIONS[((step % 8) + 8) % 8];
  return [x0 + ux * len, y0 + uy * len];
}

// ---- Snapping ----

const thirds = (start, size) => [start, start + size / 2, start + size];

// Target lines: the crop's edges and middle, then those of every mark not being moved.
export function snapTargets(doc, exclude) {
  const skip = idSet(exclude),
    scale = scaleOf(doc);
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
  const r = rect(b),
    guides = {};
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
  const bx = nearest(thirds(r.x, r.w), targets?.x),
    by = nearest(thirds(r.y, r.h), targets?.y);
  if (bx) guides.x = bx.line;
  if (by) guides.y = by.line;
  return { dx: bx ? bx.shift : 0, dy: by ? by.shift : 0, guides };
}

// ---- Crop and layout ----

export const MIN_CROP = 8;

// Works on whole-pixel edges: rounding the position and the size apart could put the far
// edge one pixel outside `bounds`.
export function clampCrop(r, bounds) {
  const b = rect(bounds);
  const lo = [Math.ceil(b.x), Math.ceil(b.y)];
  const hi = [Math.max(lo[0], Math.floor(b.x + b.w)), Math.max(lo[1], Math.floor(b.y + b.h))];
  const n = r && typeof r === 'object' ? normalised(r) : b;
  const axis = (start, size, i) => {
    const clamp = (v) => Math.min(hi[i], Math.max(lo[i], Math.round(v)));
    let a = clamp(start),
      z = clamp(start + size);
    if (z - a < MIN_CROP) {
      z = Math.min(hi[i], a + MIN_CROP);
      a = Math.max(lo[i], z - MIN_CROP);
    }
    return [a, z - a];
  };
  const [x, w] = axis(n.x, n.w, 0),
    [y, h] = axis(n.y, n.h, 1);
  return { x, y, w, h };
}

// The finished picture's rectangle in source pixels. It has a whole-pixel origin and size,
// so the export maps source pixels one to one and never resamples the picture.
export function frameLayout(doc) {
  const c = rect(doc?.crop);
  let w = c.w,
    h = c.h;
  const frame = doc?.frame;
  if (frame && typeof frame === 'object') {
    const pad = (Object.hasOwn(PADDING, frame.pad) ? PADDING[frame.pad] : PADDING.M) * scaleOf(doc);
    w += 2 * pad;
    h += 2 * pad;
    const ratio = Object.hasOwn(FIT, frame.fit) ? FIT[frame.fit] : null;
    if (ratio && h > 0) {
      if (w / h < ratio) w = h * ratio;
      else h = w / ratio;
    }
  }
  w = Math.max(1, Math.round(w));
  h = Math.max(1, Math.round(h));
  return { x: Math.round(c.x + (c.w - w) / 2), y: Math.round(c.y + (c.h - h) / 2), w, h };
}

// Moves a mark's box {x, y, w, h}, turned by `rot` about its centre, so that all of it lies
// inside `area` (the finished picture): a text by the edge is kept whole rather than cut. A box
// larger than the area starts at its left or top edge.
export function keepInside(o, area) {
  const a = finite(o.rot) ? o.rot : 0;
  const [c, s] = [Math.abs(Math.cos(a)), Math.abs(Math.sin(a))];
  const [bw, bh] = [o.w * c + o.h * s, o.w * s + o.h * c];
  const shift = (start, size, from, room) =>
    size >= room ? from - start : Math.min(Math.max(start, from), from + room - size) - start;
  o.x += shift(o.x + (o.w - bw) / 2, bw, area.x, area.w);
  o.y += shift(o.y + (o.h - bh) / 2, bh, area.y, area.h);
  return o;
}

export function exportSize(doc) {
  const { w, h } = frameLayout(doc);
  return { w, h };
}

export function fitZoom(w, h, availW, availH, max = 1) {
  if (![w, h, availW, availH].every((v) => positive(v, 0) > 0)) return 1;
  return Math.min(max, availW / w, availH / h);
}
