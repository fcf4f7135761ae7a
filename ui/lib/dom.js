// Building a page's elements. Text only ever goes in through text nodes and attributes, so a
// window title or a file name is shown as it is and never read as markup.
export const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
export const text = (x) => (typeof x === 'string' ? x : '');

// `act` names what a press does and `arg` goes with it (both as data attributes); `null`,
// `undefined` and `false` leave a property out; `true` sets an empty attribute.
export function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') e.className = value;
    else if (key === 'act') e.dataset.act = value;
    else if (key === 'arg') e.dataset.arg = String(value);
    else e.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    e.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return e;
}

const SVG = 'http://www.w3.org/2000/svg';
// Simple symbols in a 24-unit box: strokes, with a few filled shapes.
const ICONS = {
  grip: {
    fill: [
      'M9 6.5a1.5 1.5 0 1 1 0 .01ZM15 6.5a1.5 1.5 0 1 1 0 .01ZM9 12a1.5 1.5 0 1 1 0 .01ZM15 12a1.5 1.5 0 1 1 0 .01ZM9 17.5a1.5 1.5 0 1 1 0 .01ZM15 17.5a1.5 1.5 0 1 1 0 .01Z',
    ],
  },
  pause: { fill: ['M7 5h3.5v14H7zM13.5 5H17v14h-3.5z'] },
  play: { fill: ['M8 5v14l11-7z'] },
  stop: { fill: ['M7 7h10v10H7z'] },
  restart: { stroke: ['M4 12a8 8 0 1 0 2.3-5.6', 'M4 4v4h4'] },
  bin: { stroke: ['M5 7h14', 'M10 7V5h4v2', 'M7 7l1 12h8l1-12', 'M10.5 10.5v6M13.5 10.5v6'] },
  mic: { stroke: ['M9 5a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0z', 'M6 11a6 6 0 0 0 12 0', 'M12 17v3'] },
  speaker: { stroke: ['M4 9h4l5-4v14l-5-4H4z', 'M16 9a4 4 0 0 1 0 6', 'M18.5 6.5a7.5 7.5 0 0 1 0 11'] },
  camera: { stroke: ['M3 7h12v10H3z', 'M15 10.5l6-3.5v10l-6-3.5'] },
  pen: { stroke: ['M4 20l1-5L16 4l4 4L9 19z', 'M14 6l4 4'] },
  inlay: { stroke: ['M3 5h18v14H3z', 'M12 12h7v5h-7z'] },
  keyboard: { stroke: ['M3 7h18v10H3z', 'M7 10.5h.01M10 10.5h.01M13 10.5h.01M16 10.5h.01M8 14h8'] },
  clock: { stroke: ['M12 3a9 9 0 1 1 0 18a9 9 0 1 1 0-18z', 'M12 7v5l3 2'] },
  more: { fill: ['M6 12a1.6 1.6 0 1 1 0 .01ZM12 12a1.6 1.6 0 1 1 0 .01ZM18 12a1.6 1.6 0 1 1 0 .01Z'] },
  close: { stroke: ['M6 6l12 12M18 6L6 18'] },
  folder: { stroke: ['M3 6h6l2 2h10v11H3z'] },
  check: { stroke: ['M5 12.5l4.5 4.5L19 7.5'] },
  warning: { stroke: ['M12 3l10 18H2z', 'M12 10v5', 'M12 18h.01'] },
  chevron: { stroke: ['M8 14l4-4 4 4'] },
  slash: { stroke: ['M4 4l16 16'] },
  rect: { stroke: ['M4 6h16v12H4z'], dashed: true },
  window: { stroke: ['M3 5h18v14H3z', 'M3 9h18'] },
  screen: { stroke: ['M3 4h18v12H3z', 'M9 20h6M12 16v4'] },
  free: { stroke: ['M5 14c-2-6 6-10 11-7s4 9-2 10-5 4-9-3z'], dashed: true },
  timer: { stroke: ['M12 5a8 8 0 1 1 0 16a8 8 0 1 1 0-16z', 'M12 9v4', 'M10 2h4'] },
  video: { stroke: ['M3 6h13v12H3z', 'M16 10l5-3v10l-5-3'] },
  picture: { stroke: ['M4 5h16v14H4z', 'M4 16l5-5 4 4 3-3 4 4', 'M15 9h.01'] },
  copy: { stroke: ['M8 8h11v11H8z', 'M5 16V5h11'] },
  trim: { stroke: ['M6 7a2 2 0 1 0 0 .01M6 17a2 2 0 1 0 0 .01', 'M8 8l11 9M8 16l11-9'] },
  rename: { stroke: ['M4 20h4L19 9l-4-4L4 16z'] },
  text: { stroke: ['M6 5h12v14H6z', 'M9 9h6M9 12h6M9 15h4'] },
  pin: { stroke: ['M9 4h6l-1 6 3 3H7l3-3z', 'M12 13v7'] },
  area: { stroke: ['M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4'] },
};

export function icon(name, crossed = false) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const shape = ICONS[name];
  for (const d of shape.fill ?? []) {
    const p = document.createElementNS(SVG, 'path');
    p.setAttribute('d', d);
    p.setAttribute('fill', 'currentColor');
    svg.append(p);
  }
  for (const d of [...(shape.stroke ?? []), ...(crossed ? ICONS.slash.stroke : [])]) {
    const p = document.createElementNS(SVG, 'path');
    p.setAttribute('d', d);
    p.setAttribute('class', shape.dashed && !ICONS.slash.stroke.includes(d) ? 'line dashed' : 'line');
    svg.append(p);
  }
  return svg;
}

export function button(props, ...children) {
  return el('button', { type: 'button', ...props }, ...children);
}

export const iconButton = (name, props, crossed = false) =>
  button({ ...props, class: `icon ${props.class ?? ''}`.trim(), 'aria-label': props.title }, icon(name, crossed));

// A key combination as key caps, written as everywhere else: "Ctrl+Alt+R" → Ctrl + Alt + R.
export const keys = (combo) =>
  el(
    'span',
    { class: 'keys' },
    ...text(combo)
      .split('+')
      .filter(Boolean)
      .flatMap((k, i) => (i ? ['+', el('kbd', {}, k)] : [el('kbd', {}, k)])),
  );

// Paints RGBA pixels (Base64) into a canvas of their own size; null when they don't fit it.
export function pixels(width, height, base64) {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0 || typeof base64 !== 'string')
    return null;
  let raw;
  try {
    raw = atob(base64);
  } catch {
    return null;
  }
  if (raw.length !== width * height * 4) return null;
  const data = new Uint8ClampedArray(raw.length);
  for (let i = 0; i < raw.length; i++) data[i] = raw.charCodeAt(i);
  const canvas = el('canvas', { width, height, 'aria-hidden': 'true' });
  canvas.getContext('2d').putImageData(new ImageData(data, width, height), 0, 0);
  return canvas;
}

// Gives back the bytes of a picture the page is done with at once: a screen's are megabytes,
// which would otherwise stay until the collector comes by. Views of it are empty afterwards.
export function letGo(buffer) {
  if (buffer instanceof ArrayBuffer && typeof buffer.transfer === 'function' && !buffer.detached) buffer.transfer(0);
}
