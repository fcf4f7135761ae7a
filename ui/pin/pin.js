// A pin: a snip's picture floating on the desktop. The program sizes and places the window;
// the page draws the picture, moves the window when dragged, and asks the program to resize,
// copy, edit or close it.
const bridge = window.vexlo;
const canvas = document.getElementById('picture');
const tip = document.getElementById('tip');

const TIP = tip.textContent;
let tipTimer = 0;

// Shows `text` where the tip shows, for `ms`; a refusal may wrap over several lines.
function note(text, ms, refusal = false) {
  tip.textContent = text;
  tip.classList.toggle('refusal', refusal);
  tip.classList.add('shown');
  clearTimeout(tipTimer);
  tipTimer = setTimeout(() => tip.classList.remove('shown'), ms);
}

// Moving, resizing and closing a pin that has gone need no word; a refused Copy or Edit, which
// the user chose from the menu, says why where the tip shows.
function act(action, by) {
  return bridge.invoke('pin_action', by === undefined ? { action } : { action, by }).catch((sentence) => {
    const chosen = action === 'copy' || action === 'edit';
    if (chosen && typeof sentence === 'string' && sentence !== 'cancelled') note(sentence, 4500, true);
  });
}

const isSide = (x) => Number.isInteger(x) && x > 0;

async function load() {
  const info = await bridge.invoke('pin_info').catch(() => null);
  if (!info || typeof info !== 'object') {
    await act('close');
    return;
  }
  const { w, h } = info;
  if (!isSide(w) || !isSide(h)) return;
  const bytes = await bridge.invoke('pin_image').catch(() => null);
  if (!(bytes instanceof ArrayBuffer) || bytes.byteLength === 0) {
    await act('close');
    return;
  }
  if (bytes.byteLength !== w * h * 4) return;
  canvas.width = w;
  canvas.height = h;
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(bytes), w, h), 0, 0);
}

// A press that is the second of a double click doesn't move the window.
document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || event.detail > 1) return;
  event.preventDefault();
  bridge.window.startDragging().catch(() => {});
});
document.addEventListener('dblclick', () => act('close'));
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') act('close');
});
document.addEventListener(
  'wheel',
  (event) => {
    event.preventDefault();
    act('resize', event.deltaY < 0 ? 0.1 : -0.1);
  },
  { passive: false },
);

const MENU = [
  { id: 'copy', text: 'Copy' },
  { id: 'edit', text: 'Edit' },
  { id: 'close', text: 'Close' },
];
document.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  bridge.menu.popup(MENU).then(
    (chosen) => {
      if (MENU.some((item) => item.id === chosen)) act(chosen);
    },
    () => {},
  );
});

// The tip shows on entering a window large enough to hold it, and leaves 2 s after the last entry.
document.documentElement.addEventListener('mouseenter', () => {
  if (window.innerWidth < 200 || window.innerHeight < 60) return;
  if (tip.classList.contains('refusal') && tip.classList.contains('shown')) return;
  note(TIP, 2000);
});

load();
