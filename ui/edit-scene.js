// A plain stand-in for the editor's drawing: the snip's picture within its crop and outline,
// with no marks. The page draws through the same four functions the full drawing module gives.
import * as m from './edit-model.js';

function clipToPicture(ctx, doc) {
  const c = doc.crop;
  ctx.beginPath();
  ctx.rect(c.x, c.y, c.w, c.h);
  ctx.clip();
  if (Array.isArray(doc.mask) && doc.mask.length > 2) {
    ctx.beginPath();
    doc.mask.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    ctx.closePath();
    ctx.clip();
  }
}

export function drawScene(ctx, doc, assets) {
  ctx.save();
  clipToPicture(ctx, doc);
  ctx.drawImage(assets.src, 0, 0);
  ctx.restore();
}

export function drawOverlays() {}

export function renderExport(doc, assets) {
  const out = m.frameLayout(doc);
  const c = document.createElement('canvas');
  c.width = out.w;
  c.height = out.h;
  const ctx = c.getContext('2d');
  ctx.translate(-out.x, -out.y);
  drawScene(ctx, doc, assets, { k: 1, screen: false });
  return { w: out.w, h: out.h, data: ctx.getImageData(0, 0, out.w, out.h).data };
}

export function drawThumb(canvas, doc, assets) {
  const r = window.devicePixelRatio || 1;
  canvas.width = Math.round(64 * r);
  canvas.height = Math.round(40 * r);
  const out = m.frameLayout(doc);
  const k = Math.min(canvas.width / out.w, canvas.height / out.h);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(k, 0, 0, k, (canvas.width - out.w * k) / 2 - out.x * k, (canvas.height - out.h * k) / 2 - out.y * k);
  drawScene(ctx, doc, assets, { k, screen: false });
}
