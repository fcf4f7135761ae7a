// Canvas helpers shared by the snip drawing's modules: scratch canvases, text measuring and
// the paths every mark is made of. Coordinates are whatever the context's transform makes them.
import * as m from './edit-model.js';

export function makeCanvas(w, h) {
  if (typeof document !== 'undefined') {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  }
  return new OffscreenCanvas(w, h);
}

let measurer = null;

// Measures a line of text in a font, for the text layout.
export function measure(text, font) {
  measurer ??= makeCanvas(1, 1).getContext('2d');
  measurer.font = font;
  return measurer.measureText(text).width;
}

export function layoutOf(o, scale) {
  return m.textLayout(o, scale, measure);
}

export function roundRect(ctx, x, y, w, h, r) {
  const rr = Math.max(0, Math.min(r, Math.abs(w) / 2, Math.abs(h) / 2));
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}

export function polygon(ctx, pts) {
  pts.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
  ctx.closePath();
}

export function polyline(ctx, pts) {
  pts.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
}

// Quadratic curves through the midpoints of successive points, straight to the last.
export function smoothPath(ctx, pts) {
  ctx.moveTo(pts[0][0], pts[0][1]);
  if (pts.length === 2) {
    ctx.lineTo(pts[1][0], pts[1][1]);
    return;
  }
  for (let i = 1; i < pts.length - 1; i++) {
    const [x, y] = pts[i],
      [nx, ny] = pts[i + 1];
    ctx.quadraticCurveTo(x, y, (x + nx) / 2, (y + ny) / 2);
  }
  const last = pts[pts.length - 1];
  ctx.lineTo(last[0], last[1]);
}

// The picture's own shape: its rectangle rounded by the frame radius, and the freeform
// outline when there is one.
export function clipToPicture(ctx, pic) {
  ctx.beginPath();
  roundRect(ctx, pic.rect.x, pic.rect.y, pic.rect.w, pic.rect.h, pic.rad);
  ctx.clip();
  if (pic.mask) {
    ctx.beginPath();
    polygon(ctx, pic.mask);
    ctx.clip();
  }
}

// Turns the context by the mark's rotation about the centre of its box `b`.
export function turn(ctx, o, b) {
  const rot = Number.isFinite(o.rot) ? o.rot : 0;
  if (!rot) return;
  const cx = b.x + b.w / 2,
    cy = b.y + b.h / 2;
  ctx.translate(cx, cy);
  ctx.rotate(rot);
  ctx.translate(-cx, -cy);
}

export function rotated(ctx, o, b, draw) {
  ctx.save();
  turn(ctx, o, b);
  draw();
  ctx.restore();
}

export function stroke(ctx, color, width, cap = 'round') {
  ctx.strokeStyle = color;
  ctx.lineWidth = width;
  ctx.lineCap = cap;
  ctx.lineJoin = 'round';
  ctx.stroke();
}

export function fill(ctx, color) {
  ctx.fillStyle = color;
  ctx.fill();
}

// Finite [x, y] points only: a stored document may hold anything.
export const validPts = (pts) =>
  Array.isArray(pts) ? pts.filter((p) => Array.isArray(p) && p.every(Number.isFinite)) : [];
