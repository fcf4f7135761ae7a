// Capturing a new clip or snip shortcut in the bar's menus. The program holds the whole
// keyboard while a shortcut is captured, so no shortcut of its own or of the desktop goes off,
// and reads the keys by their place; it tells the outcome with the event "shortcut-capture".
// When it can't take the keyboard, the page reads the keys itself. bar-menus.js draws the
// picker from `CAPTURE`; the bar (bar.js) hands this module its functions with
// attachShortcut().
const bridge = window.vexlo;
let page = null; // { S, set, render }

// Lost when the window closes.
export const CAPTURE = {
  key: null, // the shortcut being captured: "clipHotkey" or "snipHotkey"
  by: null, // who reads its keys: "program" (holding the keyboard), "page", or "asking"
  note: null,
};

export function attachShortcut(bar) {
  page = bar;
}

// A shortcut from a key press, by the key's place on the keyboard (its code), so the same key
// gives the same shortcut in any layout. Answers { cancel }, { wait }, { refuse } or { text }.
const NAMED_KEYS = new Set(['Space', 'Insert', 'Home', 'End', 'PageUp', 'PageDown', 'Pause', 'ScrollLock']);
const MODIFIER = /^(Control|Alt|Shift|Meta|OS)(Left|Right)$|^(Control|Alt|AltGraph|Shift|Meta|OS|Super|Hyper)$/;

function keyName(code) {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1].toLowerCase();
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code) || /^Numpad[0-9]$/.test(code) || NAMED_KEYS.has(code))
    return code.toLowerCase();
  return null;
}

export function captureKey({ code, key, ctrlKey, altKey, shiftKey, metaKey }) {
  if (code === 'Escape' || key === 'Escape') return { cancel: true };
  if (MODIFIER.test(code ?? '') || MODIFIER.test(key ?? '')) return { wait: true };
  const name = keyName(code);
  if (!name || metaKey || (!ctrlKey && !altKey && !/^f\d/.test(name))) return { refuse: true };
  return { text: [ctrlKey && 'ctrl', altKey && 'alt', shiftKey && 'shift', name].filter(Boolean).join('+') };
}

function startCapture(key) {
  CAPTURE.key = key;
  CAPTURE.by = 'asking';
  CAPTURE.note = null;
  bridge.invoke('capture_shortcut', { key }).then(
    () => {
      if (CAPTURE.key === key && CAPTURE.by === 'asking') CAPTURE.by = 'program';
    },
    () => {
      if (CAPTURE.key === key && CAPTURE.by === 'asking') CAPTURE.by = 'page';
    },
  );
}

// Ends the capture from the page's side: nothing is stored.
function endCapture() {
  if (CAPTURE.key && CAPTURE.by !== 'page') bridge.invoke('capture_shortcut_end').catch(() => {});
  CAPTURE.key = null;
  CAPTURE.by = null;
  CAPTURE.note = null;
}

// The press on a shortcut's picker: starts capturing `key`, or ends the capture under way.
export function capturePress(key) {
  const again = CAPTURE.key === key;
  endCapture();
  if (!again && (key === 'clipHotkey' || key === 'snipHotkey')) startCapture(key);
  page.render();
}

// Before every render: a capture ends when its menu closes or another opens.
export function captureSync(menu) {
  if (CAPTURE.key && menu !== (CAPTURE.key === 'snipHotkey' ? 'snip' : 'clips')) endCapture();
}

const REFUSED = 'Use Ctrl or Alt with a letter or number, or an F key, so typing isn’t taken over.';

export function onShortcutCapture(news) {
  if (!news || typeof news !== 'object' || !CAPTURE.key || news.key !== CAPTURE.key) return;
  if (news.state === 'refused') {
    CAPTURE.note = REFUSED;
  } else if (news.state === 'done' || news.state === 'cancelled') {
    // A new shortcut is already stored; its view follows.
    CAPTURE.key = null;
    CAPTURE.by = null;
    CAPTURE.note = null;
  } else {
    return;
  }
  page.render();
}

// A shortcut being captured takes every key pressed in the page first. Answers whether it took
// the key.
export function captureKeyDown(event) {
  if (!CAPTURE.key) return false;
  event.preventDefault();
  event.stopPropagation();
  // Keys that reach the page while the program holds the keyboard are not the capture's.
  if (event.repeat || CAPTURE.by === 'program') return true;
  const got = captureKey(event);
  if (got.wait) return true;
  const key = CAPTURE.key;
  if (got.refuse) {
    CAPTURE.note = REFUSED;
  } else {
    endCapture();
    if (got.text) page.set(key, got.text);
  }
  page.render();
  return true;
}
