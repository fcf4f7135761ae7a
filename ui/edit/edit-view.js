// The snip editor's view of the snip on screen: the canvas's size, the zoom and where the
// picture sits (fitted, or zoomed about a point), turning client pixels into the picture's and
// back, and painting the scene and its overlays at the next animation frame.
//
// installView(ed) gives the editor ed.fit(), ed.zoomBy(factor, clientX?, clientY?),
// ed.toSource(cx, cy), ed.toScreen(x, y) and ed.redraw(); the page calls zoomTo and paint.
import * as m from './edit-model.js';
import * as draw from './edit-draw.js';
import { assetsOf } from './edit-session.js';

const MARGIN = 28; // device pixels around a fitted picture
const MIN_ZOOM = 0.05,
  MAX_ZOOM = 32;

const ratio = () => window.devicePixelRatio || 1;

let ed = null;
let canvas = null;
let stage = null;

export function installView(editor) {
  ed = editor;
  ({ canvas, stage } = ed);
  ed.fit = fit;
  ed.zoomBy = zoomBy;
  ed.toSource = toSource;
  ed.toScreen = toScreen;
  ed.redraw = redraw;
}

function canvasSize() {
  const w = Math.max(1, Math.round(stage.clientWidth * ratio()));
  const h = Math.max(1, Math.round(stage.clientHeight * ratio()));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  return { w, h };
}

const cropping = (rt) => ed.tool === 'crop' && rt?.cropDraft !== null;

function fitView(rt) {
  const { w, h } = canvasSize();
  const out = cropping(rt) ? { x: 0, y: 0, w: rt.doc.source.w, h: rt.doc.source.h } : m.frameLayout(rt.doc);
  const zoom = m.fitZoom(out.w, out.h, w - 2 * MARGIN, h - 2 * MARGIN, 1);
  rt.view = { zoom, x: (w - out.w * zoom) / 2 - out.x * zoom, y: (h - out.h * zoom) / 2 - out.y * zoom, fitted: true };
}

function fit() {
  const rt = ed.rt();
  if (!rt) return;
  rt.view.fitted = true;
  ed.redraw();
}

// Zooms about a point in client pixels (the canvas centre when none is given).
function zoomBy(factor, clientX, clientY) {
  const rt = ed.rt();
  if (!rt) return;
  if (rt.view.fitted) fitView(rt);
  const r = canvas.getBoundingClientRect();
  const px = clientX === undefined ? canvas.width / 2 : (clientX - r.left) * ratio();
  const py = clientY === undefined ? canvas.height / 2 : (clientY - r.top) * ratio();
  const { zoom, x, y } = rt.view;
  const next = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom * factor));
  rt.view = { zoom: next, x: px - (px - x) * (next / zoom), y: py - (py - y) * (next / zoom), fitted: false };
  ed.redraw();
}

export function zoomTo(zoom) {
  const rt = ed.rt();
  if (rt) ed.zoomBy(zoom / (rt.view.fitted ? (fitView(rt), rt.view.zoom) : rt.view.zoom));
}

function toSource(clientX, clientY) {
  const r = canvas.getBoundingClientRect();
  const v = ed.rt()?.view ?? { zoom: 1, x: 0, y: 0 };
  return [((clientX - r.left) * ratio() - v.x) / v.zoom, ((clientY - r.top) * ratio() - v.y) / v.zoom];
}

function toScreen(x, y) {
  const r = canvas.getBoundingClientRect();
  const v = ed.rt()?.view ?? { zoom: 1, x: 0, y: 0 };
  return [r.left + (v.x + x * v.zoom) / ratio(), r.top + (v.y + y * v.zoom) / ratio()];
}

let framePending = false;

function redraw() {
  if (framePending) return;
  framePending = true;
  requestAnimationFrame(paint);
}

function overlayState(rt) {
  return {
    ...ed.state,
    sel: rt.sel,
    cropDraft: cropping(rt) ? rt.cropDraft : null,
    firstCrop: rt.meta.crop ?? null,
    words: rt.ocr.result,
    picked: rt.ocr.picked,
  };
}

export function paint() {
  framePending = false;
  // A closing page draws nothing more: the canvas stays as small as it was left.
  if (ed.closed) return;
  const { w, h } = canvasSize();
  const ctx = canvas.getContext('2d');
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, w, h);
  const rt = ed.rt();
  document.getElementById('zoom-level').textContent = rt
    ? `${Math.round((rt.view.fitted ? (fitView(rt), rt.view) : rt.view).zoom * 100)}%`
    : '';
  if (!rt) return;
  const { zoom, x, y } = rt.view;
  ctx.save();
  ctx.setTransform(zoom, 0, 0, zoom, x, y);
  ctx.imageSmoothingEnabled = zoom < 2;
  try {
    draw.drawScene(ctx, rt.doc, assetsOf(rt), {
      k: zoom,
      screen: true,
      cropping: cropping(rt),
      bounds: cropping(rt) ? rt.bounds : null,
      editingTextId: ed.editingTextId ?? null,
    });
  } catch (e) {
    console.error(e);
  }
  ctx.restore();
  try {
    draw.drawOverlays(ctx, rt.doc, rt.view, overlayState(rt));
  } catch (e) {
    console.error(e);
  }
  ed.emit('paint', ctx);
}
