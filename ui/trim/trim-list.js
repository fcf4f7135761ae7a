// The review window's transcript list. Only the rows in view, and a few around them, are
// elements: a transcript of any length costs the same to show and to scroll. Rows differ in
// height as their text wraps, so each has a height guessed from its text until it has been drawn
// and measured; `tops` are the running sums of the heights, rebuilt when one changes.
//
// The page hands in what the list shows, read afresh at each drawing:
//   attachList({ lines: () => the lines, info: () => their recording, row: (i) => line i's element })
import { el, text } from '../lib/dom.js';

let page = null;

export function attachList(source) {
  page = source;
}

const L = {
  heights: null, // Float64Array, one per line
  tops: null, // Float64Array, one more than the lines: where each row starts
  lines: null, // the list last drawn
  info: null, // the recording whose list the heights belong to
  width: 0, // the list's width the heights were measured at
  drawn: new Map(), // line index → row element, for the rows now shown
  frame: 0,
  keepTop: null, // where a list drawn again whole was scrolled to
};
const OVERSCAN = 6;
const ROW_PAD = 18; // a row's padding and the text's, in pixels
const TEXT_LINE = 17; // one line of 13 px text
const CHAR_WIDTH = 6.6; // a typical character at 13 px
const ROW_EXTRAS = 130; // the pick and fix buttons, the time and the gaps

function guessHeight(line, width) {
  const perLine = Math.max(1, Math.floor((width - ROW_EXTRAS) / CHAR_WIDTH));
  return ROW_PAD + TEXT_LINE * Math.max(1, Math.ceil(text(line?.text).length / perLine));
}

function sumTops() {
  const n = L.heights.length;
  const tops = L.tops?.length === n + 1 ? L.tops : new Float64Array(n + 1);
  for (let i = 0; i < n; i++) tops[i + 1] = tops[i] + L.heights[i];
  L.tops = tops;
}

// Fresh guesses for every line: for another list, or once the list's width changed.
function guessAll(width) {
  const lines = page.lines() ?? [];
  L.heights = new Float64Array(lines.length);
  for (let i = 0; i < lines.length; i++) L.heights[i] = guessHeight(lines[i], width);
  L.info = page.info();
  L.width = width;
  L.drawn.clear();
  sumTops();
}

// The first line whose row reaches below `y`.
function lineAtY(y) {
  let lo = 0,
    hi = L.heights.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (L.tops[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return Math.max(0, lo);
}

// Shows the rows that the list's scroll position puts in view. Rows drawn before are kept as
// they are (a field being typed in keeps its focus); rows drawn for the first time are
// measured, and when a measure differs from its guess, the rows move so the one at the top of
// the view stays where it is.
function paintRows() {
  const box = document.querySelector('#transcript .lines');
  const lines = page.lines();
  if (!box || !lines?.length) return;
  // Before the panel is laid out its width says nothing; the panel's own width stands in.
  const width = box.clientWidth > ROW_EXTRAS + 50 ? box.clientWidth : 360;
  // A fixed line gives a new list of the same length: the heights measured so far still hold.
  if (L.info !== page.info() || L.heights?.length !== lines.length || Math.abs(width - L.width) > 0.5) guessAll(width);
  L.lines = lines;
  let sizer = box.firstElementChild;
  if (!sizer) {
    sizer = el('div', { class: 'sizer', style: `height:${L.tops[lines.length]}px` }, el('div', { class: 'window' }));
    box.append(sizer);
    if (L.keepTop !== null) box.scrollTop = L.keepTop;
    L.keepTop = null;
  }
  const shown = sizer.firstElementChild;
  for (let pass = 0; pass < 3; pass++) {
    const view = box.clientHeight || 1;
    // Scrolled to the end, the list stays at its end as rows are measured; elsewhere the row
    // at the top of the view stays where it is.
    const atEnd = box.scrollTop > 0 && box.scrollTop + view >= box.scrollHeight - 1;
    const anchor = lineAtY(box.scrollTop);
    const anchorOffset = box.scrollTop - L.tops[anchor];
    const first = Math.max(0, anchor - OVERSCAN);
    let last = anchor;
    while (last < lines.length - 1 && L.tops[last + 1] < box.scrollTop + view) last++;
    last = Math.min(lines.length - 1, last + OVERSCAN);
    const rows = [];
    for (let i = first; i <= last; i++) rows.push(L.drawn.get(i) ?? page.row(i));
    for (const i of [...L.drawn.keys()]) if (i < first || i > last) L.drawn.delete(i);
    rows.forEach((row, k) => L.drawn.set(first + k, row));
    const before = shown.children;
    if (before.length !== rows.length || rows.some((row, k) => before[k] !== row)) shown.replaceChildren(...rows);
    let changed = false;
    rows.forEach((row, k) => {
      const h = row.offsetHeight;
      if (h > 0 && Math.abs(h - L.heights[first + k]) > 0.5) {
        L.heights[first + k] = h;
        changed = true;
      }
    });
    if (changed) sumTops();
    sizer.style.height = `${L.tops[lines.length]}px`;
    shown.style.transform = `translateY(${L.tops[first]}px)`;
    if (!changed) break;
    box.scrollTop = atEnd ? L.tops[lines.length] - view : L.tops[anchor] + anchorOffset;
  }
}

// Brings line `i` into view, as little as it takes.
export function scrollToLine(i) {
  const box = document.querySelector('#transcript .lines');
  if (!box || !page.lines()?.[i]) return;
  paintRows();
  for (let pass = 0; pass < 3; pass++) {
    const top = L.tops[i],
      bottom = L.tops[i + 1];
    const want =
      top < box.scrollTop ? top : bottom > box.scrollTop + box.clientHeight ? bottom - box.clientHeight : box.scrollTop;
    if (Math.abs(want - box.scrollTop) < 1) return;
    box.scrollTop = want;
    paintRows();
  }
}

function onListScroll() {
  if (L.frame) return;
  L.frame = requestAnimationFrame(() => {
    L.frame = 0;
    paintRows();
  });
}

// A change of the list's width changes how its rows wrap.
const resized = new ResizeObserver(() => onListScroll());

// A list element for the lines, to take the place of the one shown. Drawn again whole (a pick, a
// fix, the kept range), the list stays where it was scrolled to; another recording's transcript
// starts at the top.
export function newList() {
  const scrolled = document.querySelector('#transcript .lines')?.scrollTop ?? 0;
  const box = el('div', { class: 'lines' });
  box.addEventListener('scroll', onListScroll);
  resized.disconnect();
  resized.observe(box);
  L.keepTop = L.info === page.info() && L.lines?.length === page.lines().length ? scrolled : 0;
  return box;
}

// Draws every row in view anew, as what they show changed.
export function redrawRows() {
  L.drawn.clear();
  paintRows();
}
