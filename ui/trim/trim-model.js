// The review page's rules that need no page: time texts, the kept range and its handles,
// picking lines, search, the caption shown at a time and the save button's state. Times are
// seconds; a transcript line is { start, end, text }.
import { num, text } from '../lib/dom.js';

// The shortest part that can be kept.
export const MIN_KEEP = 0.5;
// Within this of an end, a time counts as at that end.
const SLACK = 0.05;

const clamp = (t, lo, hi) => Math.min(Math.max(num(t), lo), Math.max(lo, hi));

// Minutes, ":" and seconds with one decimal (65.25 → "1:05.3"). Rounded to tenths before the
// minutes are split off, so 59.96 reads "1:00.0", never "0:60.0".
export function formatLong(seconds) {
  const tenths = Math.max(0, Math.round(num(seconds) * 10));
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths % 600) / 10;
  return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`;
}

// Minutes, ":" and whole seconds in two digits (65.9 → "1:05").
export function formatShort(seconds) {
  const s = Math.max(0, Math.floor(num(seconds)));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The start handle moved to `t`: inside the recording and at least MIN_KEEP before the end.
export function clampStart(t, end, duration) {
  return Math.min(clamp(t, 0, duration), Math.max(0, end - MIN_KEEP));
}

// The end handle moved to `t`: inside the recording and at least MIN_KEEP after the start.
export function clampEnd(t, start, duration) {
  return Math.max(clamp(t, 0, duration), Math.min(duration, start + MIN_KEEP));
}

// Where a trimmed copy asked to begin at `t` really begins: the last of `starts` (the video's key
// frames, ascending) at or before `t`, else the first; `t` itself when none are known.
export function copyStart(t, starts) {
  if (!starts?.length) return t;
  let lo = 0,
    hi = starts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (starts[mid] <= t) lo = mid + 1;
    else hi = mid;
  }
  return starts[Math.max(0, lo - 1)];
}

// The start handle moved to `t`: clamped as clampStart, then put where the copy will begin.
export const placeStart = (t, end, duration, starts) => copyStart(clampStart(t, end, duration), starts);

// The start handle moved by `by` seconds from the keyboard. Going right it never stays put while
// a later place to begin leaves MIN_KEEP before the end, however small the step.
export function stepStart(start, by, end, duration, starts) {
  const placed = placeStart(start + by, end, duration, starts);
  if (!(by > 0) || placed > start || !starts?.length) return placed;
  const later = starts.find((s) => s > start);
  return later !== undefined && later <= end - MIN_KEEP ? later : start;
}

// Whether each handle's time label turns inward, away from its end of the track.
export function labelsInward(start, end, duration) {
  if (!(duration > 0)) return { start: true, end: false };
  return { start: start / duration < 0.08, end: end / duration > 0.92 };
}

export const wholeKept = (start, end, duration) => start <= SLACK && end >= duration - SLACK;

// Play starts from the kept start unless the playhead is already inside the kept part.
export const playFrom = (t, start, end) => (t >= start && t < end - SLACK ? t : start);

// The video's own length arrived: it becomes the duration, and the end follows it when it was
// at the old end or now lies beyond the recording. Null when the length is of no use.
export function adoptLength(length, duration, end) {
  if (!Number.isFinite(length) || length <= 0) return null;
  return { duration: length, end: Math.abs(end - duration) <= SLACK || end > length ? length : end };
}

// "Keep these": from where a copy can begin at the first picked line's start to 0.3 s after the
// last one's end (at least MIN_KEEP), inside the recording, whatever order the lines were picked in.
export function keepPicked(lines, picked, duration, starts) {
  const chosen = [...picked].filter((i) => lines[i]).sort((a, b) => a - b);
  if (!chosen.length) return null;
  const start = copyStart(clamp(lines[chosen[0]].start, 0, duration), starts);
  const last = lines[chosen.at(-1)];
  return { start, end: clamp(Math.max(num(last.end) + 0.3, start + MIN_KEEP), 0, duration) };
}

// A line lies outside the kept range when it starts at or after its end or ends at or before
// its start.
export const outsideKept = (line, start, end) => line.start >= end || line.end <= start;

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The query as a pattern matching its plain text in any letter case; null for no search.
export function searchPattern(query) {
  const q = text(query).trim();
  return q ? new RegExp(escape(q), 'giu') : null;
}

// `value` cut into pieces [{ text, hit }] around the matches of `pattern`.
export function splitHits(value, pattern) {
  const s = text(value);
  if (!pattern) return [{ text: s, hit: false }];
  const parts = [];
  let at = 0;
  for (const m of s.matchAll(pattern)) {
    if (m.index > at) parts.push({ text: s.slice(at, m.index), hit: false });
    parts.push({ text: m[0], hit: true });
    at = m.index + m[0].length;
  }
  if (at < s.length || !parts.length) parts.push({ text: s.slice(at), hit: false });
  return parts;
}

// How many times the query occurs in all lines.
export function countHits(lines, query) {
  const pattern = searchPattern(query);
  if (!pattern) return 0;
  return lines.reduce((n, line) => n + [...text(line.text).matchAll(pattern)].length, 0);
}

// countHits in slices of at most `budgetMs` each, one per turn of the page's event loop, so a
// long transcript never holds the page (which shares its process with the bar) for long. Calls
// `done(n)` at the end unless `stale()` turned true on the way. `now` and `later` are the
// clock and the scheduler (the page's own, or a test's).
export function countHitsInSlices(
  lines,
  query,
  done,
  { stale = () => false, budgetMs = 8, now = () => performance.now(), later = (fn) => setTimeout(fn, 0) } = {},
) {
  const pattern = searchPattern(query);
  let n = 0,
    i = 0;
  const slice = () => {
    if (stale()) return;
    const until = now() + budgetMs;
    for (; i < lines.length; i++) {
      if ((i & 63) === 0 && now() > until) {
        later(slice);
        return;
      }
      n += [...text(lines[i]?.text).matchAll(pattern)].length;
    }
    done(n);
  };
  if (!pattern) done(0);
  else slice();
}

export const matchText = (n) => (n === 1 ? '1 match' : `${n} matches`);
export const pickedText = (n) => (n === 1 ? '1 line picked' : `${n} lines picked`);

// Whether a list's starts never decrease, worked out once per list: the playhead looks its line
// up on every frame, which then is a binary search whatever the transcript's length.
const inOrder = new WeakMap();
function startsInOrder(lines) {
  let known = inOrder.get(lines);
  if (known === undefined) {
    known = lines.every((line, i) => i === 0 || lines[i - 1].start <= line.start);
    inOrder.set(lines, known);
  }
  return known;
}

// The line under the playhead: the last one starting at or before `t`, while `t` is before its
// end + 0.25 s; -1 for none.
export function lineAt(lines, t) {
  if (!Array.isArray(lines)) return -1;
  let found = -1;
  if (startsInOrder(lines)) {
    let lo = 0,
      hi = lines.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (lines[mid].start <= t) lo = mid + 1;
      else hi = mid;
    }
    found = lo - 1;
  } else {
    lines.forEach((line, i) => {
      if (line.start <= t) found = i;
    });
  }
  return found >= 0 && t < lines[found].end + 0.25 ? found : -1;
}

// Where the track marks the lines' starts, as fractions of the duration: one mark per
// thousandth of the track at most, which looks the same and keeps a long transcript from
// filling the track with elements.
export function markPlaces(lines, duration) {
  if (!Array.isArray(lines) || !(duration > 0)) return [];
  const steps = new Set();
  for (const line of lines) steps.add(Math.round(Math.min(Math.max(num(line?.start) / duration, 0), 1) * 1000));
  return [...steps].sort((a, b) => a - b).map((step) => step / 1000);
}

const CAPTION_SCALE = { S: 0.035, M: 0.045, L: 0.06 };

// The caption's font size in pixels for a picture `height` pixels high.
export const captionFontPx = (height, size) => Math.max(10, num(height) * (CAPTION_SCALE[size] ?? 0.045));

// Where the letterboxed picture lies in a stage: { left, top, width, height }. Before the video
// says its size it is taken as 16 by 9.
export function pictureBox(stageWidth, stageHeight, videoWidth, videoHeight) {
  const vw = videoWidth > 0 && videoHeight > 0 ? videoWidth : 16;
  const vh = videoWidth > 0 && videoHeight > 0 ? videoHeight : 9;
  const k = Math.max(0, Math.min(stageWidth / vw, stageHeight / vh));
  const width = vw * k;
  const height = vh * k;
  return { left: (stageWidth - width) / 2, top: (stageHeight - height) / 2, width, height };
}

// The save button: { disabled, label, title }.
export function saveButton({ saving, duration, start, end, captions }) {
  const whole = wholeKept(start, end, duration);
  const nothing = whole && !captions;
  let label = 'Save trimmed copy';
  if (saving) label = 'Saving…';
  else if (captions) label = whole ? 'Save copy with captions' : 'Save trimmed copy with captions';
  return {
    disabled: saving || !(duration > 0) || nothing,
    label,
    title: nothing ? 'Move the start or the end first, or turn on captions in the video' : '',
  };
}

// A fix to line `index`: the new list, or null when the draft changes nothing (empty, or the
// same text once the blanks around it are gone).
export function fixLine(lines, index, draft) {
  const value = text(draft).trim();
  if (!lines?.[index] || !value || value === lines[index].text) return null;
  return lines.map((line, i) => (i === index ? { ...line, text: value } : line));
}

export const percent = (fraction) => `${Math.round(num(fraction) * 100)}%`;
