// The drawing layer over what is recorded: freehand strokes in the pen colour of the settings,
// fading out after a while when the settings say so. The window is recorded, so the strokes
// are part of the video. Strokes live only in this page: a new window starts empty.
import { EVENTS } from '../lib/names.js';
import { sender } from '../lib/send.js';

const bridge = window.vexlo;
const canvas = document.getElementById('canvas');
const ctx = canvas.getContext('2d');

const WIDTH = 5; // CSS px
const HOLD_MS = 2500; // a finished stroke stays fully visible this long,
const FADE_MS = 600; // then fades out over this long

const pen = { color: '#FF3B30', fade: true };
let strokes = []; // { color, points: [[x, y]], end } in drawing order; end 0 while drawn
let current = null; // the stroke under the pointer
let pending = false; // a repaint is asked for

// The layer has no text but this note: a refused Esc says why drawing stays on.
const send = sender((sentence) => {
  const note = document.getElementById('note');
  note.textContent = sentence;
  note.hidden = false;
});

function size() {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(window.innerWidth * ratio);
  canvas.height = Math.round(window.innerHeight * ratio);
}

function repaint() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(paint);
}

// The opacity of a stroke at `now`: full while drawn and for HOLD_MS after, then falling to
// nothing over FADE_MS.
function opacity(stroke, now) {
  if (!pen.fade || stroke.end === 0) return 1;
  return Math.min(1, 1 - (now - stroke.end - HOLD_MS) / FADE_MS);
}

function trace(points) {
  const [x0, y0] = points[0];
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  if (points.length === 1) {
    ctx.lineTo(x0 + 0.1, y0); // a round dot
    return;
  }
  // Smoothed through the midpoints, so fast movement shows no corners between samples.
  for (let i = 1; i < points.length - 1; i += 1) {
    const [x, y] = points[i];
    const [nx, ny] = points[i + 1];
    ctx.quadraticCurveTo(x, y, (x + nx) / 2, (y + ny) / 2);
  }
  const [lx, ly] = points[points.length - 1];
  ctx.lineTo(lx, ly);
}

function paint() {
  pending = false;
  const now = performance.now();
  if (pen.fade) strokes = strokes.filter((s) => s.end === 0 || now - s.end < HOLD_MS + FADE_MS);
  const ratio = canvas.width / Math.max(1, window.innerWidth);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.lineWidth = WIDTH;
  for (const stroke of strokes) {
    ctx.globalAlpha = Math.max(0, opacity(stroke, now));
    ctx.strokeStyle = stroke.color;
    trace(stroke.points);
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
  // Animates only while something fades.
  if (pen.fade && strokes.some((s) => s.end !== 0)) repaint();
}

function clearAll() {
  strokes = [];
  current = null;
  repaint();
}

function applyView(view) {
  const s = view?.settings;
  if (!s || typeof s !== 'object') return;
  if (typeof s.penColor === 'string') pen.color = s.penColor;
  if (typeof s.penFade === 'boolean') pen.fade = s.penFade;
  repaint();
}

canvas.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  canvas.setPointerCapture(event.pointerId);
  current = { color: pen.color, points: [[event.clientX, event.clientY]], end: 0 };
  strokes.push(current);
  repaint();
});
canvas.addEventListener('pointermove', (event) => {
  if (!current) return;
  // Some systems give no coalesced samples at all: the event itself is the sample then.
  const samples = event.getCoalescedEvents?.() ?? [];
  for (const e of samples.length ? samples : [event]) current.points.push([e.clientX, e.clientY]);
  repaint();
});
const finish = () => {
  if (!current) return;
  current.end = performance.now();
  current = null;
  repaint();
};
canvas.addEventListener('pointerup', finish);
canvas.addEventListener('pointercancel', finish);
document.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  clearAll();
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') send('drawOff');
});
window.addEventListener('resize', () => {
  size();
  repaint();
});

size();
bridge.on(EVENTS.view, applyView);
bridge.on(EVENTS.drawClear, clearAll);
bridge.invoke('get_view').then(applyView, () => {});
