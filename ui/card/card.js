// The post-snip card: the snip just taken, whether it was copied or saved, and Edit, Copy text
// and Pin. It closes itself 6 s after it was first on the screen, counting only the time the
// pointer is not on it; the program closes the window when the page says "close". Its window
// shows once the page says it has drawn the snip.
import { icon, text } from '../lib/dom.js';
import { lastTwo } from '../lib/formats.js';
import { EVENTS } from '../lib/names.js';

const bridge = window.vexlo;
const LIFE_MS = 6000;

const card = document.getElementById('card');
const canvas = document.getElementById('picture');
const word = document.getElementById('word');
const place = document.getElementById('place');
const copyText = document.getElementById('copy-text');
const note = document.getElementById('note');
const left = document.getElementById('left');

document.getElementById('pin').append(icon('pin'), 'Pin');
document.querySelector('.close').append(icon('close'));

let snip = null; // card_info's answer once a snip is loaded
let loads = 0; // a newer load or reading makes older answers stale

function say(sentence) {
  note.textContent = sentence;
  note.hidden = !sentence;
}

// --- The 6-second bar ---

const life = { leftMs: LIFE_MS, since: 0, timer: 0, held: false, frame: 0 };

function drain() {
  left.style.transition = `transform ${life.leftMs}ms linear`;
  left.style.transform = 'scaleX(0)';
  life.since = performance.now();
  life.timer = setTimeout(expired, life.leftMs);
}

function hold() {
  clearTimeout(life.timer);
  life.leftMs = Math.max(0, life.leftMs - (performance.now() - life.since));
  left.style.transition = 'none';
  left.style.transform = `scaleX(${life.leftMs / LIFE_MS})`;
}

function restart() {
  clearTimeout(life.timer);
  life.leftMs = LIFE_MS;
  left.style.transition = 'none';
  left.style.transform = 'scaleX(1)';
  left.getBoundingClientRect(); // the full bar is drawn before it starts to drain
  if (!life.held) drain();
}

function expired() {
  if (snip) act('close');
}

card.addEventListener('mouseenter', () => {
  life.held = true;
  hold();
});
card.addEventListener('mouseleave', () => {
  life.held = false;
  drain();
});

// --- Loading ---

function placeText(info) {
  return typeof info.path === 'string' ? `· Saved to ${lastTwo(info.folder)}` : '';
}

async function load() {
  const asked = ++loads;
  const info = await bridge.invoke('card_info').catch(() => null);
  if (asked !== loads || !info || typeof info !== 'object') return;
  if (snip?.id !== info.id) {
    copyText.textContent = 'Copy text';
    say('');
  }
  snip = info;
  word.textContent = info.copied === true ? 'Copied' : typeof info.path === 'string' ? 'Saved' : 'Snipped';
  place.textContent = placeText(info);
  place.title = place.textContent;
  const w = info.flat?.w,
    h = info.flat?.h;
  if (Number.isInteger(w) && Number.isInteger(h) && w > 0 && h > 0) {
    const bytes = await bridge.invoke('snip_pixels', { id: info.id, part: 'flat' }).catch(() => null);
    if (asked !== loads) return;
    if (bytes instanceof ArrayBuffer && bytes.byteLength === w * h * 4) {
      canvas.width = w;
      canvas.height = h;
      canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(bytes), w, h), 0, 0);
    }
  }
  drawn(asked);
}

// The window shows once the snip is drawn, and its 6 s run from the first frame on the screen:
// a window that isn't shown yet draws no frames, however long the machine takes to show it.
function drawn(asked) {
  bridge.window.drawn().catch(() => {});
  cancelAnimationFrame(life.frame);
  life.frame = requestAnimationFrame(() => {
    if (asked === loads) restart();
  });
}

// --- Actions ---

function act(action, extra = {}) {
  return bridge.invoke('snip_action', { id: snip.id, action, ...extra });
}

async function readText() {
  const asked = loads;
  copyText.textContent = 'Reading…';
  say('');
  try {
    const found = await bridge.invoke('snip_text', { id: snip.id, crop: snip.crop });
    const lines = Array.isArray(found?.lines) ? found.lines : [];
    const all = lines.map((line) => text(line?.text)).join('\n');
    if (asked !== loads) return;
    if (!all.trim()) {
      copyText.textContent = 'Copy text';
      say('There’s no text in this snip.');
      return;
    }
    await act('copyText', { text: all });
    if (asked === loads) copyText.textContent = 'Copied';
  } catch (sentence) {
    if (asked !== loads) return;
    copyText.textContent = 'Copy text';
    say(text(sentence));
  }
}

const PRESS = {
  edit: () => act('edit'),
  pin: () => act('pin'),
  close: () => act('close'),
  copyText: readText,
};

document.addEventListener('click', (event) => {
  const target = event.target.closest?.('[data-act]');
  if (!target || !snip) return;
  const run = PRESS[target.dataset.act];
  if (!run) return;
  Promise.resolve(run()).catch((sentence) => say(text(sentence)));
});

bridge.on(EVENTS.cardUpdate, load);
load();
