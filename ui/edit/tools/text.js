// Typing a text or callout mark: the typing box laid over the mark, and committing what was
// typed as one change (a blank text goes).
import * as m from '../edit-model.js';
import { layoutOf } from '../edit-draw.js';
import { TOL_PX, TYPED, asPoint, deep, replaceDoc } from './shared.js';

export function installText(t) {
  const { ed, canvas, box, scale, zoom } = t;

  // The box of a text or callout follows its text, and, given its document, stays inside the
  // finished picture, so that the saved picture holds all of what the editor shows.
  function fitText(o, s, doc = null) {
    const l = layoutOf(o, s);
    o.w = l.w;
    o.h = l.h;
    if (doc) m.keepInside(o, m.frameLayout(doc));
    return l;
  }

  function editText(r, o) {
    r.sel = [o.id];
    startTyping(r, o, deep(r.doc), false);
  }

  function startTyping(r, o, before, isNew) {
    t.typing = { id: o.id, isNew, before, text: o.text ?? '' };
    ed.editingTextId = o.id;
    box.value = o.text ?? '';
    layTypingBox();
    box.hidden = false;
    box.focus();
    ed.renderStrip?.();
    ed.redraw();
  }

  // Lays the typing box exactly over its mark: place, size, padding, font, ink and turn.
  function layTypingBox() {
    const r = t.rt();
    if (!t.typing || !r) return;
    const o = m.getObject(r.doc, t.typing.id);
    if (!o) return;
    const s = scale(r),
      l = fitText(o, s, r.doc),
      k = zoom(r) / (window.devicePixelRatio || 1);
    const [cx, cy] = asPoint(ed.toScreen(o.x, o.y)),
      at = ed.stage.getBoundingClientRect();
    const x = cx - at.left,
      y = cy - at.top;
    const ink = l.ink,
      size = l.px;
    Object.assign(box.style, {
      left: `${x}px`,
      top: `${y}px`,
      width: `${o.w * k}px`,
      height: `${o.h * k}px`,
      padding: `${l.padY * k}px ${l.padX * k}px`,
      boxSizing: 'border-box',
      font: l.font.replace(/[\d.]+px/, `${size * k}px`),
      lineHeight: `${l.lineH * k}px`,
      color: ink,
      caretColor: l.look === 'box' ? ink : '#FFFFFF',
      textAlign: m.styleValue(o, 'align'),
      transform: `rotate(${o.rot || 0}rad)`,
      transformOrigin: 'center',
    });
  }

  // The view is fitted as it is painted (a strip shown or a window resized moves the picture), so
  // the box follows each painted frame, never left where the picture was.
  ed.on('paint', () => layTypingBox());

  box.addEventListener('input', () => {
    const r = t.rt();
    const o = t.typing && r ? m.getObject(r.doc, t.typing.id) : null;
    if (!o) return;
    o.text = box.value;
    layTypingBox();
    ed.redraw();
  });
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' || (e.key === 'Enter' && e.ctrlKey)) {
      e.preventDefault();
      e.stopPropagation();
      commitText();
      canvas.focus();
    }
  });
  // The window losing the focus (the window manager activating another window, or this one
  // late) blurs the box too; the text is finished only when the focus moves within the page.
  box.addEventListener('blur', () => {
    if (document.hasFocus()) commitText();
  });

  // A double click on a text or callout types in it, whatever the tool (but crop).
  canvas.addEventListener('dblclick', (e) => {
    const r = t.rt();
    if (!r || ed.tool === 'crop') return;
    const o = m.hitTop(r.doc, ...t.source(e), TOL_PX / zoom(r));
    if (o && TYPED.has(o.type)) editText(r, o);
  });

  function commitText() {
    if (!t.typing) return;
    const typed = t.typing,
      r = t.rt();
    t.typing = null;
    ed.editingTextId = null;
    box.hidden = true;
    if (!r) return;
    const o = m.getObject(r.doc, typed.id);
    const text = o ? String(o.text ?? '') : '';
    if (!o || !text.trim()) {
      // A blank text goes; a new one leaves no trace, an old one's removal is a change.
      m.removeObjects(r.doc, [typed.id]);
      r.sel = r.sel.filter((id) => id !== typed.id);
      if (typed.isNew) replaceDoc(r.doc, typed.before);
      else t.endDrag(r, typed.before, true);
    } else if (typed.isNew || text !== typed.text) {
      fitText(o, scale(r), r.doc);
      t.endDrag(r, typed.before, true);
    } else {
      replaceDoc(r.doc, typed.before);
    }
    ed.renderStrip?.();
    ed.redraw();
  }

  Object.assign(t, { fitText, editText, startTyping, layTypingBox, commitText });
}
