// Recognised text: the words a mark covers, highlights or picks.
import { INK } from './style.js';
import { positive, points, rect, idSet } from './readers.js';
import { extent, normalised } from './geometry.js';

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
  const x0 = b.x,
    x1 = b.x + b.w;
  const my = list.reduce((sum, p) => sum + p[1], 0) / list.length;
  for (const line of Array.isArray(lines) ? lines : []) {
    const words = (Array.isArray(line?.words) ? line.words : []).map(rect).filter((r) => r.x < x1 && r.x + r.w > x0);
    if (!words.length) continue;
    const top = Math.min(...words.map((r) => r.y)),
      bottom = Math.max(...words.map((r) => r.y + r.h));
    if (my < top - 2 || my > bottom + 2) continue;
    const left = Math.min(...words.map((r) => r.x)),
      right = Math.max(...words.map((r) => r.x + r.w));
    const middle = (top + bottom) / 2;
    return {
      pts: [
        [left - 2, middle],
        [right + 2, middle],
      ],
      height: bottom - top + 4,
    };
  }
  return null;
}

// ---- Recognised text ----

export const REDACT_KINDS = [
  { kind: 'email', label: 'Emails' },
  { kind: 'phone', label: 'Phone numbers' },
  { kind: 'card', label: 'Card numbers' },
  { kind: 'ip', label: 'IP addresses' },
  { kind: 'key', label: 'Keys and tokens' },
];

const overlaps = (a, b) => a.x < b.x + b.w && a.x + a.w > b.x && a.y < b.y + b.h && a.y + a.h > b.y;

// The lines with a word overlapping the crop, each with its index and those words' indexes.
// Words outside the crop don't count anywhere.
export function linesInCrop(ocr, crop) {
  const c = rect(crop),
    out = [];
  (Array.isArray(ocr?.lines) ? ocr.lines : []).forEach((line, index) => {
    const words = [];
    (Array.isArray(line?.words) ? line.words : []).forEach((w, i) => {
      if (overlaps(rect(w), c)) words.push(i);
    });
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
  const m = normalised(r),
    keys = [];
  for (const line of linesInCrop(ocr, crop)) {
    for (const i of line.words)
      if (overlaps(rect(ocr.lines[line.index].words[i]), m)) keys.push(wordKey(line.index, i));
  }
  return keys;
}

// The picked words in line order: words joined by " " within a line, lines by "\n".
export function pickedText(ocr, crop, picked) {
  const set = idSet(picked);
  return linesInCrop(ocr, crop)
    .map((line) =>
      line.words
        .filter((i) => set.has(wordKey(line.index, i)))
        .map((i) => String(ocr.lines[line.index].words[i].text ?? ''))
        .join(' '),
    )
    .filter((t) => t.length)
    .join('\n');
}

export function pickedBoxes(ocr, crop, picked) {
  const set = idSet(picked),
    out = [];
  for (const line of linesInCrop(ocr, crop)) {
    for (const i of line.words) if (set.has(wordKey(line.index, i))) out.push(rect(ocr.lines[line.index].words[i]));
  }
  return out;
}

// Redaction marks over `boxes`, each grown by 2 × scale, tagged with what made them.
export function coverMarks(boxes, auto, scale = 1) {
  return coverBoxes(boxes, 2 * positive(scale, 1)).map((b) => ({
    type: 'redact',
    ...b,
    rot: 0,
    style: { color: INK },
    auto,
  }));
}

// After a crop change: read the text again when nothing was read yet, the crop leaves the
// area that was read, or it grew past 1.3 times that area.
export function needsReading(crop, readCrop) {
  if (!readCrop) return true;
  const c = rect(crop),
    r = rect(readCrop);
  const within = c.x >= r.x && c.y >= r.y && c.x + c.w <= r.x + r.w && c.y + c.h <= r.y + r.h;
  return !within || c.w * c.h > 1.3 * r.w * r.h;
}
