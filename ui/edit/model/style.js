// The marks' families and styles, their sizes in pixels and the colours of the style strip.
import { positive } from './readers.js';

// ---- Object families, styles and sizes ----

const FAMILIES = {
  rect: 'boxed',
  ellipse: 'boxed',
  pixelate: 'boxed',
  redact: 'boxed',
  spotlight: 'boxed',
  image: 'boxed',
  pointer: 'boxed',
  text: 'boxed',
  callout: 'boxed',
  arrow: 'line',
  line: 'line',
  pen: 'stroke',
  highlight: 'stroke',
  step: 'point',
  stamp: 'point',
  magnify: 'lens',
};

// 'boxed', 'line', 'stroke', 'point' or 'lens'; null for a type this version doesn't know.
export function familyOf(type) {
  return Object.hasOwn(FAMILIES, type) ? FAMILIES[type] : null;
}

const RED = '#FF3B30',
  YELLOW = '#FFCC00';
export const INK = '#111113';

// The value a missing style key stands for. `color` depends on the mark's type.
export const STYLE_DEFAULTS = {
  color: {
    arrow: RED,
    line: RED,
    pen: RED,
    text: RED,
    callout: RED,
    step: RED,
    rect: YELLOW,
    ellipse: YELLOW,
    highlight: YELLOW,
    redact: INK,
  },
  size: 'M',
  outline: true,
  heads: 1,
  taper: false,
  curved: false,
  dash: false,
  fill: 'outline',
  round: false,
  bold: true,
  align: 'left',
  look: 'box',
  mode: 'pixelate',
  strength: 'M',
  shape: 'box',
  dim: 0.5,
  zoom: 2,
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

export function sized(table, o, scale) {
  const size = o?.style?.size;
  return (Object.hasOwn(table, size) ? table[size] : table.M) * positive(scale, 1);
}

export function scaleOf(doc) {
  return positive(doc?.source?.scale, 1);
}

export function strokeWidth(o, scale = 1) {
  return sized(o?.type === 'highlight' && !o.snapped ? MARKER : STROKE, o, scale);
}

export function stepRadius(o, scale = 1) {
  return sized(STEP_RADIUS, o, scale);
}
export function stampSize(o, scale = 1) {
  return sized(STAMP_SIZE, o, scale);
}

// A snapped highlight is drawn as a bar `height` source pixels thick, so that is the width
// its box and hit test must use too.
export function drawnWidth(o, scale) {
  if (o.type === 'highlight' && o.snapped && positive(o.height, 0) > 0) return o.height;
  return strokeWidth(o, scale);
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

// ---- Colours of the style strip ----

export const PALETTE = [
  { name: 'Red', color: RED },
  { name: 'Yellow', color: YELLOW },
  { name: 'Green', color: '#34C759' },
  { name: 'Blue', color: '#0A84FF' },
  { name: 'White', color: '#FFFFFF' },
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
