// What edit-draw.js paints, worked out without a canvas.
import {
  familyOf,
  STYLE_DEFAULTS,
  styleValue,
  FONT,
  MIN_BLOCK,
  sized,
  scaleOf,
  strokeWidth,
  luminance,
  inkOn,
} from './style.js';
import { finite, positive, point, points, objectsOf } from './readers.js';
import { rotatePoint, controlPoint, sampleCurve, lensOf, box, normalised } from './geometry.js';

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
  const padX = (bare ? 0.15 : 0.55) * px,
    padY = (bare ? 0.1 : 0.32) * px,
    lineH = 1.28 * px;
  const font = `${styleValue(o, 'bold') === false ? 500 : 700} ${px}px ${PAGE_FONT}`;
  const lines = (typeof o?.text === 'string' ? o.text : '').split('\n');
  let widest = 0;
  for (const line of lines) widest = Math.max(widest, finite(measure(line, font)));
  const color = styleValue(o, 'color');
  let ink = color;
  if (look === 'box') ink = inkOn(color);
  else if (look === 'dark' && luminance(color) < 0.05) ink = '#FFFFFF';
  return {
    w: Math.max(1.2 * px, widest) + 2 * padX,
    h: lines.length * lineH + 2 * padY,
    lines,
    padX,
    padY,
    lineH,
    font,
    ink,
    look,
    px,
  };
}

// The speech tail of a callout whose box is `b`: a triangle from the box centre to the tail point.
export function calloutTail(o, b) {
  const cx = b.x + b.w / 2,
    cy = b.y + b.h / 2;
  const tail = Array.isArray(o?.tail) ? point(o.tail) : [cx, cy + b.h];
  const len = Math.hypot(tail[0] - cx, tail[1] - cy) || 1;
  const half = 0.22 * Math.min(b.w, b.h);
  const nx = (-(tail[1] - cy) / len) * half,
    ny = ((tail[0] - cx) / len) * half;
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
  let cols = Math.max(1, Math.ceil(b.w / block)),
    rows = Math.max(1, Math.ceil(b.h / block));
  let x = b.x,
    y = b.y;
  if (within) {
    const span = (from, count, size) => {
      const first = Math.min(Math.max(Math.floor(-from / block), 0), count - 1);
      const last = Math.min(Math.max(Math.ceil((size - from) / block), first + 1), count);
      return [first, last - first];
    };
    const [c0, c] = span(x, cols, within.w),
      [r0, r] = span(y, rows, within.h);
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
  let x0 = b.x - pad,
    y0 = b.y - pad,
    x1 = b.x + b.w + pad,
    y1 = b.y + b.h + pad;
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
  const cols = Math.max(1, Math.ceil(w / block)),
    rows = Math.max(1, Math.ceil(h / block));
  const out = new Uint8ClampedArray(cols * rows * 4);
  for (let by = 0; by < rows; by++) {
    for (let bx = 0; bx < cols; bx++) {
      let r = 0,
        g = 0,
        b = 0,
        a = 0,
        n = 0;
      for (let y = by * block; y < Math.min(h, (by + 1) * block); y++) {
        for (let x = bx * block, i = (y * w + x) * 4; x < Math.min(w, (bx + 1) * block); x++, i += 4) {
          const al = data[i + 3];
          r += data[i] * al;
          g += data[i + 1] * al;
          b += data[i + 2] * al;
          a += al;
          n++;
        }
      }
      const o = (by * cols + bx) * 4;
      if (a > 0) {
        out[o] = r / a;
        out[o + 1] = g / a;
        out[o + 2] = b / a;
        out[o + 3] = a / n;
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
    const base = y * w * 4,
      last = base + (w - 1) * 4;
    let s0 = 0,
      s1 = 0,
      s2 = 0,
      s3 = 0;
    for (let i = -r; i <= r; i++) {
      const p = base + Math.min(w - 1, Math.max(0, i)) * 4;
      s0 += src[p];
      s1 += src[p + 1];
      s2 += src[p + 2];
      s3 += src[p + 3];
    }
    for (let i = 0, o = base; i < w; i++, o += 4) {
      dst[o] = s0 * inv;
      dst[o + 1] = s1 * inv;
      dst[o + 2] = s2 * inv;
      dst[o + 3] = s3 * inv;
      const pa = i + r + 1 < w ? base + (i + r + 1) * 4 : last;
      const pr = i - r > 0 ? base + (i - r) * 4 : base;
      s0 += src[pa] - src[pr];
      s1 += src[pa + 1] - src[pr + 1];
      s2 += src[pa + 2] - src[pr + 2];
      s3 += src[pa + 3] - src[pr + 3];
    }
  }
}

// The same down the columns, a whole row at a time so memory is read in order.
function columnPass(src, dst, w, h, r) {
  const inv = 1 / (2 * r + 1),
    row = w * 4,
    sums = new Float64Array(row);
  const rowAt = (y) => Math.min(h - 1, Math.max(0, y)) * row;
  for (let y = -r; y <= r; y++) {
    const p = rowAt(y);
    for (let j = 0; j < row; j++) sums[j] += src[p + j];
  }
  for (let y = 0; y < h; y++) {
    const o = y * row,
      pa = rowAt(y + r + 1),
      pr = rowAt(y - r);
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
  let a = new Float32Array(n),
    b = new Float32Array(n);
  for (let i = 0; i < n; i += 4) {
    const al = data[i + 3] / 255;
    a[i] = data[i] * al;
    a[i + 1] = data[i + 1] * al;
    a[i + 2] = data[i + 2] * al;
    a[i + 3] = data[i + 3];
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
    out[i] = a[i] * k;
    out[i + 1] = a[i + 1] * k;
    out[i + 2] = a[i + 2] * k;
    out[i + 3] = al;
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
  const holes = list
    .filter((o) => o?.type === 'spotlight')
    .map((o) => ({ ...normalised(o), oval: styleValue(o, 'shape') === 'oval', radius: 8 * positive(scale, 1) }));
  return { first, dim: Math.min(1, Math.max(0, dim)), holes };
}

// An arrow's parts: the shaft from head base to head base (or the tail), each head as a
// triangle, and for a tapered arrow the band that widens from the tail towards `to`.
export function arrowGeometry(o, scale = 1) {
  const s = positive(scale, 1),
    w = strokeWidth(o, s);
  const from = point(o?.from),
    to = point(o?.to),
    bend = finite(o?.bend);
  const L = 3 * w + 6 * s,
    half = 1.5 * w + 4 * s;
  const two = styleValue(o, 'heads') === 2;
  const control = bend ? controlPoint(from, to, bend) : null;
  const head = (tip, back) => {
    let dx = tip[0] - back[0],
      dy = tip[1] - back[1];
    const len = Math.hypot(dx, dy);
    [dx, dy] = len ? [dx / len, dy / len] : [1, 0];
    const base = [tip[0] - dx * L, tip[1] - dy * L];
    return {
      tip,
      base,
      left: [base[0] + dy * half, base[1] - dx * half],
      right: [base[0] - dy * half, base[1] + dx * half],
    };
  };
  const heads = [head(to, control ?? from)];
  if (two) heads.push(head(from, control ?? to));
  const far = 0.7 * L,
    away = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1]) >= far;
  const inner = sampleCurve(from, to, bend, 32)
    .slice(1, -1)
    .filter((p) => away(p, to) && (!two || away(p, from)));
  const shaft = [two ? heads[1].base : from, ...inner, heads[0].base];
  const band = styleValue(o, 'taper') === true ? taperBand(shaft, (0.3 * w) / 2, w / 2) : null;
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
  const left = [],
    right = [];
  list.forEach((p, i) => {
    const a = list[Math.max(0, i - 1)],
      b = list[Math.min(list.length - 1, i + 1)];
    const dx = b[0] - a[0],
      dy = b[1] - a[1],
      len = Math.hypot(dx, dy) || 1;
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
    const a = -Math.PI / 2 + (i * Math.PI) / 5,
      d = i % 2 ? r * inner : r;
    out.push([Math.cos(a) * d, Math.sin(a) * d]);
  }
  return out;
}

// Stamp outlines drawn from data: the arrow pointer in a 22-unit-high box and a pointing hand
// in a 24-unit square (an SVG path, for Path2D).
export const POINTER_SHAPE = Object.freeze([
  [0, 0],
  [0, 19],
  [4.5, 14.8],
  [7.6, 22],
  [10.9, 20.6],
  [7.9, 13.6],
  [13.8, 13.6],
]);
export const HAND_PATH =
  'M8.5 12.5V3.5a1.5 1.5 0 0 1 3 0V10a1.5 1.5 0 0 1 3 0v1a1.5 1.5 0 0 1 3 0v1' +
  'a1.5 1.5 0 0 1 3 0v4a6 6 0 0 1-6 6h-2a5.5 5.5 0 0 1-4.4-2.2L4.3 14.7a1.4 1.4 0 0 1 2.1-1.8Z';

export const STAMP_COLORS = Object.freeze({
  check: '#34C759',
  cross: '#FF3B30',
  warn: '#FFB02E',
  question: '#0A84FF',
  star: '#FFCC00',
});

// The magnifier's two circles, and the connector between their edges when they don't overlap.
export function lensGeometry(o) {
  const { src, lens } = lensOf(o);
  const dx = lens.x - src.x,
    dy = lens.y - src.y,
    d = Math.hypot(dx, dy);
  let connector = null;
  if (d > src.r + lens.r) {
    const ux = dx / d,
      uy = dy / d;
    connector = [
      [src.x + ux * src.r, src.y + uy * src.r],
      [lens.x - ux * lens.r, lens.y - uy * lens.r],
    ];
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
  const type = o?.type,
    out = [];
  if (familyOf(type) === 'line') {
    const from = point(o.from),
      to = point(o.to);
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
  const b = box(o, scale),
    c = [b.x + b.w / 2, b.y + b.h / 2],
    rot = finite(o?.rot);
  const place = (name, x, y) => {
    const [px, py] = rotatePoint([x, y], c, rot);
    out.push({ name, x: px, y: py });
  };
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
