// What the editor's tool installers share: the picking slack, the marks each tool makes, and
// the context every installer works on.
import * as m from '../edit-model.js';

export const TOL_PX = 6; // slack for picking marks, in device pixels
export const HANDLE_PX = 8; // how near a handle must be grabbed
export const SIZERS = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
export const TYPED = new Set(['text', 'callout']);
export const DRAWN = new Set([
  'arrow',
  'line',
  'rect',
  'ellipse',
  'pen',
  'highlight',
  'text',
  'callout',
  'step',
  'pixelate',
  'redact',
  'spotlight',
  'magnify',
  'stamp',
]);
// The direction each sizing handle points, for its cursor once the mark's turn is added.
export const RESIZE_CURSORS = ['ew-resize', 'nwse-resize', 'ns-resize', 'nesw-resize'];
export const HANDLE_ANGLE = { e: 0, se: 1, s: 2, sw: 3, w: 4, nw: 5, n: 6, ne: 7 };
export const OBJECTS_TEXT = 'Vexlo objects';

export const asPoint = (v) => (Array.isArray(v) ? [v[0], v[1]] : [v?.x ?? 0, v?.y ?? 0]);
export const deep = (v) => JSON.parse(JSON.stringify(v));

// Makes `doc` hold exactly what `to` holds, keeping the object the page refers to.
export function replaceDoc(doc, to) {
  for (const k of Object.keys(doc)) delete doc[k];
  Object.assign(doc, to);
}

// The context the installers share. `drag` is the pointer's drag under way, `space` whether
// the space bar holds the hand, `typing` the text being typed ({ id, isNew, before, text }).
// Each installer adds the functions the others call (t.setTool, t.commitText, ...).
export function toolContext(ed, toolbar) {
  const rt = () => ed.rt();
  const t = {
    ed,
    toolbar,
    canvas: ed.canvas,
    box: ed.textBox,
    drag: null,
    space: false,
    typing: null,
    rt,
    scale: (r) => m.scaleOf(r.doc),
    zoom: (r) => (r.view?.zoom > 0 ? r.view.zoom : 1),
    source: (e) => asPoint(ed.toSource(e.clientX, e.clientY)),
    selected: (r) => r.sel.map((id) => m.getObject(r.doc, id)).filter(Boolean),
    // A drag changes the document as it goes; when it ends, the whole of it becomes one change
    // recorded from the document as it was when the drag began.
    endDrag(r, before, moved) {
      if (!moved) {
        replaceDoc(r.doc, before);
        return false;
      }
      const after = r.doc;
      r.doc = before;
      ed.change((doc) => replaceDoc(doc, after));
      return true;
    },
    // A form field (not the canvas) has the keys.
    fieldHasFocus() {
      const a = document.activeElement;
      return !!a && a !== document.body && a !== t.canvas && a.matches('input, textarea, select, [contenteditable]');
    },
  };
  return t;
}
