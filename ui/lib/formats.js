// Lengths, sizes, dates and folders as the bar and the card show them.
import { num, text } from './dom.js';

const pad = (n) => String(n).padStart(2, '0');

// A length in seconds: minutes, a colon and two-digit seconds (1:23).
export function formatLength(seconds) {
  const s = Math.max(0, Math.floor(num(seconds)));
  return `${Math.floor(s / 60)}:${pad(s % 60)}`;
}

// Rounded once, to tenths, half away from zero; the program's log writes sizes the same way.
export function formatSize(mb) {
  const tenths = Math.floor(Math.max(0, num(mb)) * 10 + 0.5);
  return tenths < 100 ? `${Math.floor(tenths / 10)}.${tenths % 10} MB` : `${Math.floor(Math.max(0, num(mb)) + 0.5)} MB`;
}

// When a file was made: "Today 14:05", "Yesterday 9:30", else "3 Mar 14:05", in the user's
// locale. Days are the local calendar's.
export function formatDate(ms, now = Date.now()) {
  const d = new Date(num(ms));
  const time = d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  const today = new Date(now);
  const sameDay = (a, b) =>
    a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (sameDay(d, today)) return `Today ${time}`;
  if (sameDay(d, new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1))) return `Yesterday ${time}`;
  return `${d.toLocaleDateString(undefined, { day: 'numeric', month: 'short' })} ${time}`;
}

// The last two parts of a folder's path: /home/ann/Videos/Vexlo → Videos/Vexlo.
export function lastTwo(path) {
  return text(path).split('/').filter(Boolean).slice(-2).join('/');
}
