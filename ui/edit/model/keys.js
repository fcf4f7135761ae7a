// The editor's keyboard shortcuts.
import { TOOLS } from './tools.js';

// ---- Keys ----

// The editor's keyboard shortcuts, by combination as `keyCombo` writes it.
const SHORTCUTS = [
  [['Ctrl+Tab'], 'nextSnip'],
  [['Ctrl+Shift+Tab'], 'prevSnip'],
  [['Ctrl+Z'], 'undo'],
  [['Ctrl+Shift+Z', 'Ctrl+Y'], 'redo'],
  [['Ctrl+D'], 'duplicate'],
  [['Ctrl+A'], 'selectAll'],
  [['Ctrl+]'], 'forward'],
  [['Ctrl+['], 'backward'],
  [['Ctrl+Shift+]', 'Ctrl+}', 'Ctrl+Shift+}'], 'front'],
  [['Ctrl+Shift+[', 'Ctrl+{', 'Ctrl+Shift+{'], 'back'],
  [['Ctrl+0'], 'fit'],
  [['Ctrl+1'], 'actual'],
  [['Ctrl+=', 'Ctrl++', 'Ctrl+Shift++', 'Ctrl+Shift+='], 'zoomIn'],
  [['Ctrl+-'], 'zoomOut'],
  [['Ctrl+N'], 'newSnip'],
  [['Ctrl+P'], 'pin'],
  [['Ctrl+S'], 'save'],
  [['Ctrl+Shift+S'], 'saveAs'],
  [['Ctrl+Shift+T'], 'textPanel'],
  [['Ctrl+C'], 'copy'],
  [['Ctrl+Shift+C'], 'copyAllText'],
  [['Escape'], 'escape'],
  [['Enter'], 'enter'],
  [['Delete', 'Backspace'], 'delete'],
  [['ArrowLeft'], 'nudge'],
  [['ArrowRight'], 'nudge'],
  [['ArrowUp'], 'nudge'],
  [['ArrowDown'], 'nudge'],
  [['Shift+ArrowLeft'], 'nudge'],
  [['Shift+ArrowRight'], 'nudge'],
  [['Shift+ArrowUp'], 'nudge'],
  [['Shift+ArrowDown'], 'nudge'],
];
const SHORTCUT_OF = new Map(SHORTCUTS.flatMap(([combos, action]) => combos.map((c) => [c, action])));

// "Ctrl+Shift+Z" for a key event (letters in capitals; Cmd counts as Ctrl).
export function keyCombo(e) {
  const key = typeof e?.key === 'string' && e.key.length === 1 ? e.key.toUpperCase() : e?.key;
  return [e?.ctrlKey || e?.metaKey ? 'Ctrl' : '', e?.altKey ? 'Alt' : '', e?.shiftKey ? 'Shift' : '', key]
    .filter(Boolean)
    .join('+');
}

// What a key does: { action } from the table, { action: 'tool', tool } for a tool's key on
// its own, or null. Keys with Alt do nothing.
export function keyAction(e) {
  if (e?.altKey) return null;
  const action = SHORTCUT_OF.get(keyCombo(e));
  if (action) return { action };
  if (!e?.ctrlKey && !e?.metaKey && !e?.shiftKey && typeof e?.key === 'string' && e.key.length === 1) {
    const t = TOOLS.find((x) => x.key === e.key.toUpperCase());
    if (t) return { action: 'tool', tool: t.tool };
  }
  return null;
}
