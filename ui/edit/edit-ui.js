// The snip editor's small pieces of page furniture: icons of its own, pop-up menus, the
// confirmation dialog and the toast. Text only ever goes in through text nodes.
import { el, button } from '../lib/dom.js';

const SVG = 'http://www.w3.org/2000/svg';
// Strokes in a 24-unit box.
const ICONS = {
  undo: ['M9 14L4 9l5-5', 'M4 9h11a5 5 0 0 1 0 10h-4'],
  redo: ['M15 14l5-5-5-5', 'M20 9H9a5 5 0 0 0 0 10h4'],
  minus: ['M6 12h12'],
  plus: ['M6 12h12', 'M12 6v12'],
  tick: ['M5 12.5l4.5 4.5L19 7.5'],
};

export function glyph(name) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of ICONS[name] ?? []) {
    const p = document.createElementNS(SVG, 'path');
    p.setAttribute('d', d);
    p.setAttribute('class', 'line');
    svg.append(p);
  }
  return svg;
}

// ---- Menus ----

let openMenuState = null; // { menu, anchor, onClose }

export function closeMenu() {
  if (!openMenuState) return;
  const { menu, onClose } = openMenuState;
  openMenuState = null;
  menu.remove();
  onClose?.();
}

export const menuOpenFor = (anchor) => openMenuState?.anchor === anchor;

// Opens a menu 6 px below `anchor`, left-aligned with it (or right-aligned), kept 8 px inside the
// window, with the focus on its first item. `items` are { label, run, warn } or 'sep'; pressing
// the anchor again, clicking elsewhere or Esc closes it.
export function openMenu(anchor, items, { align = 'left', onClose = null, label = '' } = {}) {
  const again = menuOpenFor(anchor);
  closeMenu();
  if (again) return null;
  const menu = el('div', { class: 'menu', role: 'menu', 'aria-label': label || null });
  for (const item of items) {
    if (item === 'sep') {
      menu.append(el('hr'));
      continue;
    }
    const b = button(
      { role: 'menuitem', class: item.warn ? 'warn' : null, title: item.title ?? null },
      ...(item.content ?? [item.label]),
    );
    b.addEventListener('click', () => {
      closeMenu();
      item.run();
    });
    menu.append(b);
  }
  document.body.append(menu);
  const a = anchor.getBoundingClientRect();
  const width = menu.offsetWidth,
    height = menu.offsetHeight;
  let left = align === 'right' ? a.right - width : a.left;
  left = Math.max(8, Math.min(left, window.innerWidth - width - 8));
  const top = Math.max(8, Math.min(a.bottom + 6, window.innerHeight - height - 8));
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  menu.addEventListener('keydown', (e) => {
    const all = [...menu.querySelectorAll('button')];
    const at = all.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      all[(at + step + all.length) % all.length]?.focus();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeMenu();
      anchor.focus();
    }
  });
  openMenuState = { menu, anchor, onClose };
  menu.querySelector('button')?.focus();
  return menu;
}

// A press outside the open menu and its anchor closes it.
document.addEventListener(
  'pointerdown',
  (e) => {
    if (!openMenuState) return;
    if (openMenuState.menu.contains(e.target) || openMenuState.anchor.contains(e.target)) return;
    closeMenu();
  },
  true,
);

// ---- The confirmation dialog ----

// Shows a modal dialog; resolves with the chosen button's value, or null for Esc.
// `message` is a list of strings and { bold } parts.
export function confirmDialog({ title, message, buttons }) {
  return new Promise((resolve) => {
    const text = el('p', {}, ...message.map((part) => (typeof part === 'string' ? part : el('b', {}, part.bold))));
    const row = el('div', { class: 'buttons' });
    const dialog = el(
      'div',
      { class: 'dialog', role: 'dialog', 'aria-modal': 'true', 'aria-label': title },
      el('h2', {}, title),
      text,
      row,
    );
    const backdrop = el('div', { class: 'backdrop' }, dialog);
    const finish = (value) => {
      backdrop.remove();
      resolve(value);
    };
    for (const b of buttons) {
      const press = button({ class: `pill ${b.danger ? 'danger' : ''}`.trim() }, b.label);
      press.addEventListener('click', () => finish(b.value));
      row.append(press);
    }
    backdrop.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        finish(null);
      }
      if (e.key === 'Tab') {
        // The focus stays inside the dialog.
        const all = [...row.querySelectorAll('button')];
        const at = all.indexOf(document.activeElement);
        e.preventDefault();
        all[(at + (e.shiftKey ? -1 : 1) + all.length) % all.length].focus();
      }
      e.stopPropagation();
    });
    document.body.append(backdrop);
    row.querySelector('button').focus();
  });
}

export const dialogOpen = () => document.querySelector('.backdrop') !== null;

// ---- Toasts ----

const TOAST_MS = 2200,
  ERROR_TOAST_MS = 4500;
let toastTimer = null;

// One text at a time; an error stays longer, in the warning colour.
export function toast(box, text, isError = false) {
  clearTimeout(toastTimer);
  box.textContent = String(text);
  box.classList.toggle('error', !!isError);
  box.hidden = false;
  toastTimer = setTimeout(
    () => {
      box.hidden = true;
    },
    isError ? ERROR_TOAST_MS : TOAST_MS,
  );
}
