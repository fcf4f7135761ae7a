// The tools' keys: choosing a tool, the selection's actions (delete, duplicate, order, nudge,
// select all), Escape and Enter, copying, and the space bar's hand. Undo, saving, zoom, the
// panel and switching snips are the page's own keys.
import * as m from '../edit-model.js';
import { TYPED } from './shared.js';

const OWN_KEYS = {
  tool: 1,
  selectAll: 1,
  nudge: 1,
  escape: 1,
  enter: 1,
  copy: 1,
  copyAllText: 1,
  delete: 1,
  duplicate: 1,
  forward: 1,
  backward: 1,
  front: 1,
  back: 1,
};

export function installKeys(t) {
  const { ed, canvas, box, scale, selected } = t;

  function onSelection(fn) {
    const r = t.rt();
    if (!r || !r.sel.length) return;
    ed.change((doc) => fn(doc, r));
    ed.renderStrip?.();
    ed.redraw();
  }

  const actions = {
    delete: () =>
      onSelection((doc, r) => {
        m.removeObjects(doc, r.sel);
        r.sel = [];
      }),
    duplicate: () =>
      onSelection((doc, r) => {
        r.sel = m.copyObjects(doc, selected(r), 12 * scale(r)).map((o) => o.id);
      }),
    forward: () => onSelection((doc, r) => m.zorder(doc, r.sel, 'up')),
    backward: () => onSelection((doc, r) => m.zorder(doc, r.sel, 'down')),
    front: () => onSelection((doc, r) => m.zorder(doc, r.sel, 'front')),
    back: () => onSelection((doc, r) => m.zorder(doc, r.sel, 'back')),
  };

  function nudge(e) {
    const step = e.shiftKey ? 10 : 1;
    const [dx, dy] = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[e.key];
    onSelection((doc, r) => {
      for (const o of selected(r)) m.move(o, dx, dy);
    });
  }

  function selectAll() {
    const r = t.rt();
    if (!r) return;
    t.setTool('select');
    r.sel = (r.doc.objects ?? []).map((o) => o.id);
    ed.renderStrip?.();
    ed.redraw();
  }

  function escape() {
    const r = t.rt();
    if (ed.tool === 'crop') return t.cancelCrop();
    if (r?.sel.length) {
      r.sel = [];
      ed.renderStrip?.();
      return ed.redraw();
    }
    if (ed.textTools?.clearPicked()) return undefined;
    return t.setTool('select');
  }

  function enter() {
    const r = t.rt();
    if (ed.tool === 'crop') return t.applyCrop();
    if (r?.sel.length === 1) {
      const o = m.getObject(r.doc, r.sel[0]);
      if (o && TYPED.has(o.type)) t.editText(r, o);
    }
    return undefined;
  }

  // Handles a key for the page; true when it was used.
  function onKey(e) {
    const r = t.rt();
    // While a text is being typed every key is the text's: one that reached the page before
    // the box had the focus is sent on to it.
    if (t.typing) {
      if (document.activeElement !== box) box.focus();
      return false;
    }
    if (t.fieldHasFocus() || ed.dialogOpen?.() || !r) return false;
    const onCanvas = document.activeElement === canvas || document.activeElement === document.body;
    if (e.key === ' ' && onCanvas) {
      if (!t.space) {
        t.space = true;
        canvas.style.cursor = 'grab';
      }
      e.preventDefault();
      return true;
    }
    const a = m.keyAction(e);
    if (!a || !(a.action in OWN_KEYS) || (a.action === 'copy' && !r.sel.length)) return false;
    const canvasOnly = ['delete', 'nudge', 'enter'];
    if (canvasOnly.includes(a.action) && !onCanvas) return false;
    if (a.action !== 'copy') e.preventDefault();
    switch (a.action) {
      case 'tool':
        t.setTool(a.tool);
        break;
      case 'selectAll':
        selectAll();
        break;
      case 'nudge':
        nudge(e);
        break;
      case 'escape':
        escape();
        break;
      case 'enter':
        enter();
        break;
      case 'copy':
        t.copyKey();
        break;
      case 'copyAllText':
        ed.textTools?.copyAll();
        break;
      default:
        actions[a.action]();
    }
    return true;
  }

  window.addEventListener('keyup', (e) => {
    if (e.key === ' ' && t.space) {
      t.space = false;
      t.updateCursor(t.rt() ?? {}, null);
    }
  });

  Object.assign(t, { onKey, actions, selectAll });
}
