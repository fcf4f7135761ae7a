// A pin: a snip's picture floating on the desktop. The program sizes and places the window;
// the page draws the picture, moves the window when dragged, and asks the program to resize,
// copy, edit or close it.
const bridge = window.vexlo;
const canvas = document.getElementById('picture');
const tip = document.getElementById('tip');

// The program answers a pin that has gone with an error; the page has nothing to show for it.
function act(action, by) {
  return bridge.invoke('pin_action', by === undefined ? { action } : { action, by }).catch(() => {});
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
let tipTimer = 0;
document.documentElement.addEventListener('mouseenter', () => {
  if (window.innerWidth < 200 || window.innerHeight < 60) return;
  tip.classList.add('shown');
  clearTimeout(tipTimer);
  tipTimer = setTimeout(() => tip.classList.remove('shown'), 2000);
});

load();
