// The tools, the crop draft, marks being drawn or dragged and pictures put into a snip.
import { familyOf } from './style.js';
import { finite, positive, point, points, rect } from './readers.js';
import { normalised, resize, MIN_CROP, clampCrop } from './geometry.js';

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
  const d = normalised(draft),
    b = rect(bounds);
  if (!positive(ratio, 0)) return clampCrop(d, b);
  let w = Math.min(d.w, b.w),
    h = w / ratio;
  if (h > b.h) {
    h = b.h;
    w = h * ratio;
  }
  const cx = d.x + d.w / 2,
    cy = d.y + d.h / 2;
  return clampCrop(slideInside({ x: cx - w / 2, y: cy - h / 2, w, h }, b), b);
}

// One step of a crop drag. `drag` = { mode: 'new' | 'move' | a handle, start: the draft when
// the drag began, from: the pointer then }; `p` is the pointer now.
export function dragCrop(drag, p, { ratio = null, bounds, shift = false } = {}) {
  const start = rect(drag.start),
    [px, py] = point(p),
    [fx, fy] = point(drag.from);
  const fixed = positive(ratio, 0) || null;
  if (drag.mode === 'move') {
    return clampCrop(slideInside({ ...start, x: start.x + px - fx, y: start.y + py - fy }, bounds), bounds);
  }
  if (drag.mode === 'new') {
    let w = px - fx,
      h = py - fy;
    if (fixed) h = ((Math.sign(h) || 1) * Math.abs(w)) / fixed;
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
  const [x0, y0] = point(from),
    [x1, y1] = point(to),
    [px, py] = point(p);
  const dx = x1 - x0,
    dy = y1 - y0,
    len = Math.hypot(dx, dy) || 1;
  const off = ((px - (x0 + x1) / 2) * -dy + (py - (y0 + y1) / 2) * dx) / len;
  return Math.abs(off) < 3 * positive(scale, 1) ? 0 : 2 * off;
}

// A box dragged from `from` to `p`, normalised; `square` makes it the larger side square,
// keeping the drag's direction.
export function dragBox(from, p, square = false) {
  const [fx, fy] = point(from),
    [px, py] = point(p);
  let w = px - fx,
    h = py - fy;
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
    case 'line': {
      const [a, b] = [point(o.from), point(o.to)];
      return Math.hypot(b[0] - a[0], b[1] - a[1]) < 4 * s;
    }
    case 'stroke':
      return o.type === 'highlight' && points(o.pts).length < 2;
    case 'lens':
      return finite(o.src?.r) < 6 * s;
    case 'boxed':
      return finite(o.w) < 4 * s || finite(o.h) < 4 * s;
    default:
      return false;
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
  const iw = positive(w, 1),
    ih = positive(h, 1);
  const k = Math.min(1, (0.8 * Math.max(c.w, 1)) / iw, (0.8 * Math.max(c.h, 1)) / ih);
  return { w: Math.max(1, Math.round(iw * k)), h: Math.max(1, Math.round(ih * k)) };
}
