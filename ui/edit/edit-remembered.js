// The styles and the tool the snip editor remembers across runs, in the setting snipStyles:
// what a new mark of each tool starts with, the crop's aspect, the last tool of each group and
// the recent colours. A change is saved a moment after the last one.
//
// installRemembered(ed) gives the editor ed.rememberStyles(), ed.setStyle(tool, key, value) and
// ed.setTool(name); restoreStyles(saved) takes the saved ones over the defaults at start-up.
import * as m from './edit-model.js';

const STYLES_DELAY_MS = 800;
const RECENT_COLOURS = 4;
const TOOLS = m.TOOLS.map((t) => t.tool);
const HEX = /^#[0-9A-F]{6}$/i;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const copy = (v) => JSON.parse(JSON.stringify(v));

// The styles a new mark of each tool starts with, and the frame's.
export const DEFAULT_STYLES = {
  arrow: { color: '#FF3B30', size: 'M', outline: true, heads: 1, taper: false, curved: false },
  line: { color: '#FF3B30', size: 'M', outline: true, dash: false },
  rect: { color: '#FFCC00', size: 'M', outline: true, fill: 'outline', round: true },
  ellipse: { color: '#FFCC00', size: 'M', outline: true, fill: 'outline' },
  pen: { color: '#FF3B30', size: 'M', outline: true },
  highlight: { color: '#FFCC00', size: 'M' },
  text: { color: '#FF3B30', size: 'M', bold: true, align: 'left', look: 'box', outline: true },
  callout: { color: '#FF3B30', size: 'M', bold: true, align: 'left', look: 'box', outline: true },
  step: { color: '#FF3B30', size: 'M' },
  pixelate: { mode: 'pixelate', strength: 'M' },
  redact: { color: '#111113' },
  spotlight: { shape: 'box', dim: 0.5 },
  magnify: { zoom: 2 },
  stamp: { kind: 'check', size: 'M' },
  frame: { pad: 'M', bg: 'sky', radius: 10, shadow: true, fit: 'free' },
};

let ed = null;
let stylesTimer = null;

export function installRemembered(editor) {
  ed = editor;
  ed.styles = copy(DEFAULT_STYLES);
  ed.rememberStyles = rememberStyles;
  ed.setStyle = setStyle;
  ed.setTool = setTool;
}

function rememberStyles() {
  clearTimeout(stylesTimer);
  stylesTimer = setTimeout(() => {
    const value = {};
    for (const [tool, style] of Object.entries(ed.styles)) value[tool] = copy(style);
    if (ed.cropAspect !== null) value.cropAspect = ed.cropAspect;
    if (ed.eyedropperFor !== null) value.eyedropperFor = ed.eyedropperFor;
    value.tool = ed.tool;
    value.lastInGroup = copy(ed.lastInGroup);
    value.recentColors = ed.recentColors.slice(0, RECENT_COLOURS);
    ed.invoke('set', { key: 'snipStyles', value }).catch((sentence) => ed.toast(sentence, true));
  }, STYLES_DELAY_MS);
}

function setStyle(tool, key, value) {
  ed.styles[tool] = { ...(ed.styles[tool] ?? {}), [key]: value };
  ed.rememberStyles();
}

function setTool(name) {
  if (!TOOLS.includes(name) || name === ed.tool) return;
  ed.tool = name;
  ed.rememberStyles();
  ed.emit('tool', name);
  ed.redraw();
}

// The saved styles over the defaults; anything unreadable keeps the defaults.
export function restoreStyles(saved) {
  if (!isObject(saved)) return;
  for (const tool of Object.keys(DEFAULT_STYLES)) {
    if (isObject(saved[tool])) ed.styles[tool] = { ...DEFAULT_STYLES[tool], ...copy(saved[tool]) };
  }
  if (typeof saved.cropAspect === 'string') ed.cropAspect = saved.cropAspect;
  if (isObject(saved.lastInGroup)) {
    for (const [group, tool] of Object.entries(saved.lastInGroup)) {
      if (TOOLS.includes(tool)) ed.lastInGroup[group] = tool;
    }
  }
  if (Array.isArray(saved.recentColors)) {
    ed.recentColors = saved.recentColors.filter((c) => typeof c === 'string' && HEX.test(c)).slice(0, RECENT_COLOURS);
  }
  if (TOOLS.includes(saved.tool) && saved.tool !== 'crop' && saved.tool !== 'eyedropper') ed.tool = saved.tool;
}
