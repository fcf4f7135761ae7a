// The rules of the snip overlay: boxes, picks, thinning, label and magnifier places, hints.
// Pure functions over plain values; nothing here draws or talks to the program, so the module
// loads in the page and under Node alike.
//
// Positions are [x, y] arrays in the monitor's physical pixels with its top-left corner at
// (0, 0), unless a name says CSS pixels. Boxes are {x, y, w, h}.

export const MODES = ['rect', 'window', 'screen', 'free'];

// The mode a key letter chooses (either case), or null.
export function modeOfKey(key) {
  return { r: 'rect', w: 'window', s: 'screen', f: 'free' }[String(key).toLowerCase()] ?? null;
}

// A mouse position in CSS pixels to the picture's pixel under it.
export function toPixel(cssX, cssY, ratio) {
  return [Math.round(cssX * ratio), Math.round(cssY * ratio)];
}

export const lineWidth = (ratio) => Math.max(2, Math.round(2 * ratio));
export const crosshairWidth = (ratio) => Math.max(1, Math.round(ratio));

export function boxFrom([ax, ay], [bx, by]) {
  return { x: Math.min(ax, bx), y: Math.min(ay, by), w: Math.abs(bx - ax), h: Math.abs(by - ay) };
}

// The drag's second corner with Shift held: a square on the larger distance, towards the
// pointer; a zero distance counts as positive.
export function squareCorner([sx, sy], [px, py]) {
  const dx = px - sx;
  const dy = py - sy;
  const side = Math.max(Math.abs(dx), Math.abs(dy));
  return [sx + (dx < 0 ? -side : side), sy + (dy < 0 ? -side : side)];
}

// The smallest box a pick may have: smaller ones, clicks among them, are dropped.
export const minPickSide = (video) => (video ? 64 : 4);

export function boxPickable(box, video) {
  const min = minPickSide(video);
  return box.w >= min && box.h >= min;
}

// Adds the point to a freeform outline when it lies at least 2 × ratio from the last one,
// which keeps long outlines short. True when it was added.
export function addOutlinePoint(points, [x, y], ratio) {
  const last = points.at(-1);
  if (last && Math.hypot(x - last[0], y - last[1]) < 2 * ratio) return false;
  points.push([x, y]);
  return true;
}

// The outline traced from the program's path of the drag (page coordinates, every move it saw),
// when that path is this outline's own: it begins where the outline began and ends where it
// ends. Null otherwise (a drag the program held before the page showed, or another one).
export function outlineFromPath(path, points, ratio) {
  if (!Array.isArray(path) || path.length < 2 || !points.length) return null;
  const pixels = path.map((p) => toPixel(Number(p?.[0]), Number(p?.[1]), ratio));
  if (pixels.some(([x, y]) => !Number.isFinite(x) || !Number.isFinite(y))) return null;
  const near = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]) <= 2 * ratio;
  if (!near(pixels[0], points[0]) || !near(pixels.at(-1), points.at(-1))) return null;
  const traced = [pixels[0]];
  for (const p of pixels.slice(1)) addOutlinePoint(traced, p, ratio);
  return traced;
}

export function outlinePickable(points) {
  if (points.length < 3) return false;
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return Math.max(...xs) - Math.min(...xs) >= 8 && Math.max(...ys) - Math.min(...ys) >= 8;
}

// The index of the topmost listed window holding the point (the list is top first), or −1.
export function windowAt(windows, [px, py]) {
  return windows.findIndex((w) => w.x <= px && px < w.x + w.w && w.y <= py && py < w.y + w.h);
}

// Tab and Shift+Tab through the listed windows, wrapping around; −1 when there are none.
export function stepWindow(index, count, back) {
  if (count <= 0) return -1;
  if (index < 0 || index >= count) return back ? count - 1 : 0;
  return (index + (back ? count - 1 : 1)) % count;
}

// An arrow key's move of the pointer, from the picture's centre when there is none yet, kept
// on the picture.
export function nudge(pointer, dx, dy, w, h) {
  const [x, y] = pointer ?? [Math.round(w / 2), Math.round(h / 2)];
  const keep = (v, size) => Math.min(Math.max(v, 0), Math.max(size - 1, 0));
  return [keep(x + dx, w), keep(y + dy, h)];
}

const hex2 = (v) => v.toString(16).toUpperCase().padStart(2, '0');
export const hexColour = (r, g, b) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

export const sizeText = (w, h) => `${w} × ${h}`;

// The hint under the toolbar: its text and the muted note after it, or null where the mode
// isn't offered. Every hint then ends in "· Esc to cancel".
export function hint(mode, video) {
  const rows = {
    rect: ['Drag to snip', 'Drag the area to record'],
    window: ['Click a window to snip it', 'Click a window to record it'],
    screen: ['Click the screen to snip it', 'Click the screen to record it'],
    free: ['Draw around what you want to snip', null],
  };
  const text = rows[mode]?.[video ? 1 : 0];
  if (!text) return null;
  return { text, note: mode === 'window' && !video ? 'Shift+click for the window alone' : null };
}

const EDGE = 4; // CSS px a label keeps from the window's sides

// Keeps a label of `w` × `h` CSS pixels inside the view's sides; a label wider than the view
// starts at the left margin. Its top is kept off the bottom edge the same way.
function keepInside(left, top, w, h, viewW, viewH) {
  return {
    left: Math.max(EDGE, Math.min(left, viewW - EDGE - w)),
    top: Math.max(0, Math.min(top, viewH - EDGE - h)),
  };
}

// The size label of rect mode, in CSS pixels: right-aligned to the box's right edge and
// ending 8 px above its top; 16 px below that top when it would begin less than 4 px from the
// window's top.
export function sizeLabelPlace(box, ratio, labelW, labelH, viewW, viewH) {
  const right = (box.x + box.w) / ratio;
  const top = box.y / ratio;
  let labelTop = top - 8 - labelH;
  if (labelTop < EDGE) labelTop = top + 16;
  return keepInside(right - labelW, labelTop, labelW, labelH, viewW, viewH);
}

// The label of a hovered window, in CSS pixels, outside the window where there is room, so it
// covers none of the window's own text: 8 px above its top-left corner, else 8 px below its
// bottom-left corner; a window that leaves no room (a maximized one) has it 12 px right of and
// below its top-left corner, that corner first moved onto the picture.
export function windowLabelPlace(win, ratio, pictureW, pictureH, labelW, labelH, viewW, viewH) {
  const x = Math.min(Math.max(win.x, 0), pictureW);
  const y = Math.min(Math.max(win.y, 0), pictureH);
  const above = win.y / ratio - 8 - labelH;
  if (above >= EDGE) return keepInside(x / ratio, above, labelW, labelH, viewW, viewH);
  const below = (win.y + win.h) / ratio + 8;
  if (below + labelH <= viewH - EDGE) return keepInside(x / ratio, below, labelW, labelH, viewW, viewH);
  return keepInside(x / ratio + 12, y / ratio + 12, labelW, labelH, viewW, viewH);
}

export const MAGNIFIER = { cells: 11, zoom: 12, boxW: 176, boxH: 196, gap: 24 };

// The magnifier's top-left in CSS pixels: below and right of the pointer, flipped to the left
// or above where its box would pass the right or bottom edge.
export function magnifierPlace(cssX, cssY, viewW, viewH) {
  const { boxW, boxH, gap } = MAGNIFIER;
  const left = cssX + gap + boxW > viewW ? cssX - gap - boxW : cssX + gap;
  const top = cssY + gap + boxH > viewH ? cssY - gap - boxH : cssY + gap;
  return { left, top };
}

// The part of the 11 × 11 cells around the pointer that lies on the picture: the source
// rectangle and the first cell it fills, or null when none does.
export function magnifierCells([px, py], w, h) {
  const half = (MAGNIFIER.cells - 1) / 2;
  const x0 = Math.max(px - half, 0);
  const y0 = Math.max(py - half, 0);
  const x1 = Math.min(px + half + 1, w);
  const y1 = Math.min(py + half + 1, h);
  if (x1 <= x0 || y1 <= y0) return null;
  return { sx: x0, sy: y0, sw: x1 - x0, sh: y1 - y0, cellX: x0 - (px - half), cellY: y0 - (py - half) };
}

// The `arg` of "snipPicked": the overlay's index and the video flag, then the kind's keys.
export function pick(index, video, kind, keys = {}) {
  return { index, video, kind, ...keys };
}

// What a finished drag picks: the box, or null when it is too small.
export function boxPick(index, video, box) {
  if (!boxPickable(box, video)) return null;
  return pick(index, video, 'rect', { x: box.x, y: box.y, w: box.w, h: box.h });
}

// What a finished freeform outline picks, or null when it is too small.
export function outlinePick(index, points) {
  if (!outlinePickable(points)) return null;
  return pick(index, false, 'free', { points: points.map(([x, y]) => [x, y]) });
}
