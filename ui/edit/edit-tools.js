// The snip editor's tools: what the pointer, the keys, the clipboard and dropped files do to
// the current snip's document. Everything works on the editor context `ed` (see edit.js) and
// every change goes through `ed.change`, so it is recorded for undo and saved.
//
//   const tools = installTools(ed, { toolbar });   // toolbar: the element for the group buttons
//   tools.setTool('rect'); tools.commitText(); tools.renderToolbar();
import * as m from './edit-model.js';
import { el, button } from '../lib/dom.js';
import { openMenu, closeMenu } from './edit-ui.js';
import { layoutOf } from './edit-draw.js';

const TOL_PX = 6; // slack for picking marks, in device pixels
const HANDLE_PX = 8; // how near a handle must be grabbed
const SIZERS = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
const TYPED = new Set(['text', 'callout']);
const DRAWN = new Set([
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
const RESIZE_CURSORS = ['ew-resize', 'nwse-resize', 'ns-resize', 'nesw-resize'];
const HANDLE_ANGLE = { e: 0, se: 1, s: 2, sw: 3, w: 4, nw: 5, n: 6, ne: 7 };
export const OBJECTS_TEXT = 'Vexlo objects';

// The keys this module answers; the others are the page's.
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

const asPoint = (v) => (Array.isArray(v) ? [v[0], v[1]] : [v?.x ?? 0, v?.y ?? 0]);
const deep = (v) => JSON.parse(JSON.stringify(v));

// Makes `doc` hold exactly what `to` holds, keeping the object the page refers to.
function replaceDoc(doc, to) {
  for (const k of Object.keys(doc)) delete doc[k];
  Object.assign(doc, to);
}

export function installTools(ed, { toolbar = ed.toolbar } = {}) {
  ed.markClip = null; // { marks, from: snip id, pastes }
  let drag = null;
  let space = false;
  let typing = null; // { id, isNew, before, text }
  const canvas = ed.canvas,
    box = ed.textBox;
  canvas.style.touchAction = 'none';

  const rt = () => ed.rt();
  const scale = (r) => m.scaleOf(r.doc);
  const zoom = (r) => (r.view?.zoom > 0 ? r.view.zoom : 1);
  const source = (e) => asPoint(ed.toSource(e.clientX, e.clientY));
  const selected = (r) => r.sel.map((id) => m.getObject(r.doc, id)).filter(Boolean);
  const stylesChanged = () => ed.rememberStyles();
  const pageSetTool = ed.setTool;

  // ---- Changes ----

  // A drag changes the document as it goes; when it ends, the whole of it becomes one change
  // recorded from the document as it was when the drag began.
  function endDrag(r, before, moved) {
    if (!moved) {
      replaceDoc(r.doc, before);
      return false;
    }
    const after = r.doc;
    r.doc = before;
    ed.change((doc) => replaceDoc(doc, after));
    return true;
  }

  // ---- Tools ----

  function setTool(name) {
    if (!m.toolInfo(name)) return;
    const r = rt();
    commitText();
    closeMenu();
    if (name === ed.tool) return;
    const was = ed.tool;
    if (was === 'crop' && name !== 'crop' && r) {
      r.cropDraft = null;
      ed.fit?.();
    }
    if (name === 'eyedropper' && was !== 'eyedropper') {
      ed.eyedropperFor = was === 'select' || was === 'crop' ? 'arrow' : was;
    }
    ed.lastInGroup[m.groupOf(name)] = name;
    if (name === 'crop' && r) {
      r.cropDraft = { ...r.doc.crop };
      ed.fit?.();
    }
    if (name !== 'select' && r) r.sel = [];
    ed.state.hoverColor = null;
    pageSetTool(name);
    stylesChanged();
    renderToolbar();
    ed.renderStrip?.();
    ed.redraw();
  }

  // ---- The toolbar's group buttons and flyouts ----

  function shownTool(group) {
    const tools = m.groupTools(group);
    if (tools.includes(ed.tool)) return ed.tool;
    return tools.includes(ed.lastInGroup[group]) ? ed.lastInGroup[group] : tools[0];
  }

  function renderToolbar() {
    if (!toolbar) return;
    toolbar.replaceChildren();
    const groups = [...new Set(m.TOOLS.map((t) => t.group))];
    for (const group of groups) {
      const tool = shownTool(group),
        pair = m.groupTools(group).length > 1;
      const title = m.toolTitle(tool);
      const b = button(
        {
          class: 'tool',
          title,
          'aria-label': title,
          'aria-pressed': String(ed.tool === tool),
          'aria-haspopup': pair ? 'menu' : null,
          'data-tool': tool,
        },
        toolIcon(tool),
      );
      b.addEventListener('click', () => {
        if (pair && ed.tool === tool) openFlyout(b, group);
        else setTool(tool);
      });
      b.addEventListener('keydown', (e) => {
        if (pair && e.key === 'ArrowDown') {
          e.preventDefault();
          openFlyout(b, group);
        }
      });
      toolbar.append(b);
      if (group === 2 || group === 7) toolbar.append(el('div', { class: 'sep' }));
    }
  }

  function openFlyout(anchor, group) {
    openMenu(
      anchor,
      m.groupTools(group).map((tool) => {
        const info = m.toolInfo(tool);
        return {
          content: [
            toolIcon(tool),
            el('span', { class: 'label' }, info.label),
            el('kbd', {}, info.key),
            ed.tool === tool ? el('span', { class: 'mark', 'aria-label': 'Chosen' }, '✓') : null,
          ],
          title: `${info.label} (${info.key})`,
          run: () => setTool(tool),
        };
      }),
      { label: m.toolInfo(shownTool(group)).label },
    );
  }

  // ---- Handles ----

  function handleAt(r, p) {
    if (r.sel.length !== 1) return null;
    const o = m.getObject(r.doc, r.sel[0]);
    if (!o) return null;
    const reach = HANDLE_PX / zoom(r);
    return m.markHandles(o, scale(r), zoom(r)).find((h) => Math.hypot(h.x - p[0], h.y - p[1]) <= reach) ?? null;
  }

  // ---- Pointer ----

  canvas.addEventListener('pointerdown', (e) => {
    const r = rt();
    // The press that opens the typing box must not take the focus back from it.
    e.preventDefault();
    if (typing) commitText();
    canvas.focus();
    if (!r) return;
    if (e.button === 1 || (e.button === 0 && space)) {
      drag = { kind: 'pan', from: [e.clientX, e.clientY], view: { ...r.view } };
    } else if (e.button !== 0) {
      return;
    } else if (ed.tool === 'crop') {
      drag = cropDown(r, source(e));
    } else if (ed.tool === 'eyedropper') {
      pickColour(r, source(e));
    } else if (ed.tool === 'select') {
      drag = selectDown(r, source(e), e);
    } else if (DRAWN.has(ed.tool)) {
      drag = drawDown(r, source(e), e);
    }
    if (drag) canvas.setPointerCapture?.(e.pointerId);
    ed.redraw();
  });

  canvas.addEventListener('pointermove', (e) => {
    const r = rt();
    if (!r) return;
    if (!drag) {
      hover(r, e);
      return;
    }
    const events = drag.kind === 'create' && e.getCoalescedEvents ? e.getCoalescedEvents() : [];
    for (const c of events.length ? events : [e]) dragTo(r, source(c), c);
    ed.redraw();
  });

  const release = (e) => {
    const r = rt(),
      d = drag;
    drag = null;
    ed.state.guides = null;
    ed.state.marquee = null;
    if (!r || !d) return;
    finish(r, d, e);
    updateCursor(r, e);
    ed.redraw();
  };
  canvas.addEventListener('pointerup', release);
  canvas.addEventListener('pointercancel', release);

  canvas.addEventListener('dblclick', (e) => {
    const r = rt();
    if (!r || ed.tool === 'crop') return;
    const o = m.hitTop(r.doc, ...source(e), TOL_PX / zoom(r));
    if (o && TYPED.has(o.type)) editText(r, o);
  });

  canvas.addEventListener(
    'wheel',
    (e) => {
      const r = rt();
      if (!r) return;
      e.preventDefault();
      if (e.ctrlKey) {
        ed.zoomBy?.(1.0018 ** -e.deltaY, e.clientX, e.clientY);
        return;
      }
      const dx = e.shiftKey && !e.deltaX ? e.deltaY : e.deltaX,
        dy = e.shiftKey && !e.deltaX ? 0 : e.deltaY;
      const dpr = window.devicePixelRatio || 1;
      r.view.x -= dx * dpr;
      r.view.y -= dy * dpr;
      r.view.fitted = false;
      ed.redraw();
    },
    { passive: false },
  );

  // ---- Select tool ----

  function selectDown(r, p, e) {
    const tol = TOL_PX / zoom(r);
    const h = handleAt(r, p);
    if (h) {
      const o = m.getObject(r.doc, r.sel[0]);
      const c = m.center(o, scale(r));
      return {
        kind: 'handle',
        name: h.name,
        id: o.id,
        before: deep(r.doc),
        start: deep(o),
        from: p,
        angle: Math.atan2(p[1] - c[1], p[0] - c[0]),
      };
    }
    const o = m.hitTop(r.doc, p[0], p[1], tol);
    if (o) {
      if (e.shiftKey) {
        r.sel = r.sel.includes(o.id) ? r.sel.filter((id) => id !== o.id) : [...r.sel, o.id];
        ed.renderStrip?.();
        return null;
      }
      if (!r.sel.includes(o.id)) r.sel = [o.id];
      const before = deep(r.doc);
      let copied = false;
      if (e.altKey) {
        r.sel = m.copyObjects(r.doc, selected(r), 0).map((c) => c.id);
        copied = true;
      }
      let part = null;
      if (r.sel.length === 1 && o.type === 'magnify' && !copied) {
        part = Math.hypot(p[0] - o.src.x, p[1] - o.src.y) <= o.src.r ? 'src' : 'lens';
      }
      ed.renderStrip?.();
      return { kind: 'move', before, from: p, copied, part, marks: selected(r).map(deep) };
    }
    if (!e.shiftKey) r.sel = [];
    ed.renderStrip?.();
    const words = !!ed.textTools?.picking();
    return { kind: 'marquee', from: p, add: e.shiftKey, sel: [...r.sel], words };
  }

  function dragTo(r, p, e) {
    const s = scale(r),
      d = drag;
    d.moved ||= p[0] !== d.from[0] || p[1] !== d.from[1];
    switch (d.kind) {
      case 'pan': {
        const dpr = window.devicePixelRatio || 1;
        r.view.x = d.view.x + (e.clientX - d.from[0]) * dpr;
        r.view.y = d.view.y + (e.clientY - d.from[1]) * dpr;
        r.view.fitted = false;
        d.moved = true;
        break;
      }
      case 'move':
        moveTo(r, d, p, e);
        break;
      case 'handle':
        handleTo(r, d, p, e, s);
        break;
      case 'marquee': {
        const rect = { x: d.from[0], y: d.from[1], w: p[0] - d.from[0], h: p[1] - d.from[1] };
        ed.state.marquee = rect;
        if (!d.words) {
          const ids = m.inMarquee(r.doc, rect).map((o) => o.id);
          r.sel = d.add ? [...new Set([...d.sel, ...ids])] : ids;
        }
        break;
      }
      case 'create':
        createTo(r, d, p, e, s);
        break;
      case 'crop':
        cropTo(r, d, p, e);
        break;
    }
  }

  function moveTo(r, d, p, e) {
    let dx = p[0] - d.from[0],
      dy = p[1] - d.from[1];
    if (!e.altKey && !d.part) {
      const ids = d.marks.map((o) => o.id),
        s = scale(r);
      const boxes = d.marks.map((o) => m.box(m.move(deep(o), dx, dy), s));
      const x0 = Math.min(...boxes.map((b) => b.x)),
        y0 = Math.min(...boxes.map((b) => b.y));
      const x1 = Math.max(...boxes.map((b) => b.x + b.w)),
        y1 = Math.max(...boxes.map((b) => b.y + b.h));
      const snap = m.snapBox({ x: x0, y: y0, w: x1 - x0, h: y1 - y0 }, m.snapTargets(r.doc, ids), TOL_PX / zoom(r));
      dx += snap.dx;
      dy += snap.dy;
      ed.state.guides = snap.guides;
    } else {
      ed.state.guides = null;
    }
    for (const start of d.marks) {
      const o = m.getObject(r.doc, start.id);
      if (!o) continue;
      if (d.part === 'src') o.src = { ...start.src, x: start.src.x + dx, y: start.src.y + dy };
      else if (d.part === 'lens') o.lens = { ...start.lens, x: start.lens.x + dx, y: start.lens.y + dy };
      else Object.assign(o, m.move(deep(start), dx, dy));
    }
  }

  function handleTo(r, d, p, e, s) {
    const o = m.getObject(r.doc, d.id);
    if (!o) return;
    const start = d.start;
    switch (d.name) {
      case 'rot': {
        const c = m.center(start, s);
        o.rot = m.dragAngle(start.rot, Math.atan2(p[1] - c[1], p[0] - c[0]) - d.angle, e.shiftKey);
        break;
      }
      case 'from':
      case 'to': {
        const other = d.name === 'from' ? start.to : start.from;
        o[d.name] = e.shiftKey ? m.constrain45(other, p) : p;
        break;
      }
      case 'tail':
        o.tail = p;
        break;
      case 'srcR':
        o.src = { ...start.src, r: Math.max(6 * s, Math.hypot(p[0] - start.src.x, p[1] - start.src.y)) };
        break;
      case 'bend':
        o.bend = m.bendAt(start.from, start.to, p, s);
        break;
      default: {
        const keep = e.shiftKey || o.type === 'image' || o.type === 'pointer';
        Object.assign(o, { x: start.x, y: start.y, w: start.w, h: start.h });
        m.resize(o, d.name, p, m.box(start, s), keep);
      }
    }
  }

  // ---- Drawing tools ----

  function drawDown(r, p, e) {
    const s = scale(r),
      tool = ed.tool;
    r.sel = [];
    if (TYPED.has(tool)) {
      const hit = m.hitTop(r.doc, p[0], p[1], TOL_PX / zoom(r));
      if (hit && TYPED.has(hit.type)) {
        editText(r, hit);
        return null;
      }
      const before = deep(r.doc);
      const style = { ...ed.styles[tool] };
      const font = m.FONT[style.size] ?? m.FONT.M;
      const o =
        tool === 'text'
          ? { type: 'text', x: p[0], y: p[1] - font * s * 0.7, w: 0, h: 0, rot: 0, text: '', style }
          : { type: 'callout', x: p[0] + 24 * s, y: p[1] - 70 * s, w: 0, h: 0, rot: 0, text: '', tail: p, style };
      m.addObject(r.doc, o);
      fitText(o, s);
      r.sel = [o.id];
      startTyping(r, o, before, true);
      return null;
    }
    if (tool === 'step' || tool === 'stamp') {
      ed.change((doc) => {
        const o = m.addObject(
          doc,
          tool === 'step'
            ? { type: 'step', at: p, style: { ...ed.styles.step } }
            : { type: 'stamp', at: p, rot: 0, style: { ...ed.styles.stamp } },
        );
        r.sel = [o.id];
      });
      ed.renderStrip?.();
      return null;
    }
    const before = deep(r.doc),
      style = { ...ed.styles[tool] };
    let o;
    if (tool === 'arrow' || tool === 'line') o = { type: tool, from: p, to: p, bend: 0, style };
    else if (tool === 'pen' || tool === 'highlight') o = { type: tool, pts: [p], style };
    else if (tool === 'magnify')
      o = { type: 'magnify', src: { x: p[0], y: p[1], r: 1 }, lens: { x: p[0], y: p[1] }, style };
    else o = { type: tool, x: p[0], y: p[1], w: 0, h: 0, rot: 0, style };
    m.addObject(r.doc, o);
    return { kind: 'create', id: o.id, before, from: p };
  }

  function createTo(r, d, p, e, s) {
    const o = m.getObject(r.doc, d.id);
    if (!o) return;
    switch (m.familyOf(o.type)) {
      case 'line':
        o.to = e.shiftKey ? m.constrain45(d.from, p) : p;
        if (o.type === 'arrow' && o.style.curved) o.bend = 0.25 * Math.hypot(o.to[0] - o.from[0], o.to[1] - o.from[1]);
        break;
      case 'stroke': {
        // A pointer that reports the same place again adds nothing.
        const last = o.pts.at(-1);
        if (!e.shiftKey && last[0] === p[0] && last[1] === p[1]) break;
        o.pts = e.shiftKey ? [o.pts[0], p] : [...o.pts, p];
        break;
      }
      case 'lens': {
        const radius = Math.max(1, Math.hypot(p[0] - d.from[0], p[1] - d.from[1]));
        o.src = { x: d.from[0], y: d.from[1], r: radius };
        o.lens = { x: d.from[0] + radius + radius * (o.style.zoom ?? 2) + 24 * s, y: d.from[1] };
        break;
      }
      default:
        Object.assign(o, m.dragBox(d.from, p, e.shiftKey));
    }
    d.alt = e.altKey;
  }

  function finish(r, d, e) {
    const s = scale(r);
    if (d.kind === 'pan') return;
    if (d.kind === 'crop') return;
    if (d.kind === 'marquee') {
      if (d.words) {
        const moved =
          d.moved &&
          ed.textTools?.pickRect(
            { x: d.from[0], y: d.from[1], w: source(e)[0] - d.from[0], h: source(e)[1] - d.from[1] },
            d.add,
          );
        if (!moved && !ed.textTools?.pickAt(d.from, d.add)) {
          const o = m.hitTop(r.doc, d.from[0], d.from[1], TOL_PX / zoom(r));
          if (o) r.sel = [o.id];
        }
      }
      ed.renderStrip?.();
      return;
    }
    if (d.kind === 'move' || d.kind === 'handle') {
      endDrag(r, d.before, d.moved || d.copied);
      ed.renderStrip?.();
      return;
    }
    // A new mark.
    const o = m.getObject(r.doc, d.id);
    if (!o || m.tooSmall(o, s)) {
      replaceDoc(r.doc, d.before);
      return;
    }
    if (o.type === 'highlight' && !d.alt && !e.altKey) {
      const lines = ed.textTools?.lines();
      const snap = lines ? m.snapHighlight(o.pts, lines) : null;
      if (snap) Object.assign(o, { pts: snap.pts, snapped: true, height: snap.height });
    }
    r.sel = [o.id];
    endDrag(r, d.before, true);
    if (o.type === 'pixelate' || o.type === 'redact') ed.textTools?.covered();
    ed.renderStrip?.();
  }

  function hover(r, e) {
    if (ed.tool === 'eyedropper') {
      const colour = colourAt(r, source(e));
      if (colour !== ed.state.hoverColor) {
        ed.state.hoverColor = colour;
        ed.renderStrip?.();
      }
    }
    updateCursor(r, e);
  }

  function updateCursor(r, e) {
    canvas.style.cursor = cursorAt(r, e ? source(e) : null);
  }

  function cursorAt(r, p) {
    if (space) return 'grab';
    const tool = ed.tool;
    if (tool === 'eyedropper') return 'crosshair';
    if (TYPED.has(tool)) return 'text';
    if (tool === 'crop') {
      const h = p && r.cropDraft ? cropHandle(r, p) : null;
      if (h === 'move') return 'move';
      return h ? RESIZE_CURSORS[HANDLE_ANGLE[h] % 4] : 'crosshair';
    }
    if (tool !== 'select') return 'crosshair';
    if (!p) return 'default';
    const h = handleAt(r, p);
    if (h?.name === 'rot') return 'grab';
    if (h && !SIZERS.includes(h.name)) return 'pointer';
    if (h) {
      const o = m.getObject(r.doc, r.sel[0]);
      const turn = Math.round((o.rot || 0) / (Math.PI / 4));
      return RESIZE_CURSORS[(((HANDLE_ANGLE[h.name] + turn) % 8) + 8) % 4];
    }
    return m.hitTop(r.doc, p[0], p[1], TOL_PX / zoom(r)) ? 'move' : 'default';
  }

  // ---- Text ----

  // The box of a text or callout follows its text.
  function fitText(o, s) {
    const l = layoutOf(o, s);
    o.w = l.w;
    o.h = l.h;
    return l;
  }

  function editText(r, o) {
    r.sel = [o.id];
    startTyping(r, o, deep(r.doc), false);
  }

  function startTyping(r, o, before, isNew) {
    typing = { id: o.id, isNew, before, text: o.text ?? '' };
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
    const r = rt();
    if (!typing || !r) return;
    const o = m.getObject(r.doc, typing.id);
    if (!o) return;
    const s = scale(r),
      l = fitText(o, s),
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

  box.addEventListener('input', () => {
    const r = rt();
    const o = typing && r ? m.getObject(r.doc, typing.id) : null;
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

  function commitText() {
    if (!typing) return;
    const t = typing,
      r = rt();
    typing = null;
    ed.editingTextId = null;
    box.hidden = true;
    if (!r) return;
    const o = m.getObject(r.doc, t.id);
    const text = o ? String(o.text ?? '') : '';
    if (!o || !text.trim()) {
      // A blank text goes; a new one leaves no trace, an old one's removal is a change.
      m.removeObjects(r.doc, [t.id]);
      r.sel = r.sel.filter((id) => id !== t.id);
      if (t.isNew) replaceDoc(r.doc, t.before);
      else endDrag(r, t.before, true);
    } else if (t.isNew || text !== t.text) {
      fitText(o, scale(r));
      endDrag(r, t.before, true);
    } else {
      replaceDoc(r.doc, t.before);
    }
    ed.renderStrip?.();
    ed.redraw();
  }

  // ---- Crop tool ----

  function cropHandle(r, p) {
    const d = r.cropDraft,
      reach = HANDLE_PX / zoom(r);
    const at = {
      nw: [d.x, d.y],
      n: [d.x + d.w / 2, d.y],
      ne: [d.x + d.w, d.y],
      e: [d.x + d.w, d.y + d.h / 2],
      se: [d.x + d.w, d.y + d.h],
      s: [d.x + d.w / 2, d.y + d.h],
      sw: [d.x, d.y + d.h],
      w: [d.x, d.y + d.h / 2],
    };
    const h = SIZERS.find((name) => Math.hypot(at[name][0] - p[0], at[name][1] - p[1]) <= reach);
    if (h) return h;
    return p[0] > d.x && p[0] < d.x + d.w && p[1] > d.y && p[1] < d.y + d.h ? 'move' : null;
  }

  const cropRatio = (r) => m.aspectRatio(ed.cropAspect ?? 'free', r.meta?.crop ?? r.doc.crop);

  function cropDown(r, p) {
    r.cropDraft ??= { ...r.doc.crop };
    const mode = cropHandle(r, p) ?? 'new';
    return { kind: 'crop', mode, start: { ...r.cropDraft }, from: p };
  }

  function cropTo(r, d, p, e) {
    r.cropDraft = m.dragCrop(d, p, { ratio: cropRatio(r), bounds: r.bounds, shift: e.shiftKey });
  }

  function setAspect(aspect) {
    const r = rt();
    ed.cropAspect = aspect;
    stylesChanged();
    const ratio = r ? m.aspectRatio(aspect, r.meta?.crop ?? r.doc.crop) : null;
    if (r?.cropDraft && ratio) r.cropDraft = m.reshapeCrop(r.cropDraft, ratio, r.bounds);
    ed.renderStrip?.();
    ed.redraw();
  }

  function applyCrop() {
    const r = rt();
    if (!r?.cropDraft) return;
    const next = m.clampCrop(r.cropDraft, r.bounds),
      c = r.doc.crop;
    if (next.x !== c.x || next.y !== c.y || next.w !== c.w || next.h !== c.h) {
      ed.change((doc) => {
        doc.crop = next;
      });
    }
    setTool('select');
  }

  function cancelCrop() {
    setTool('select');
  }

  // ---- Eyedropper ----

  const pixelsOf = new WeakMap();
  function colourAt(r, p) {
    const src = r.src;
    const x = Math.floor(p[0]),
      y = Math.floor(p[1]);
    if (!src || x < 0 || y < 0 || x >= r.doc.source.w || y >= r.doc.source.h) return null;
    let data = pixelsOf.get(src);
    if (!data) {
      const c = document.createElement('canvas');
      c.width = r.doc.source.w;
      c.height = r.doc.source.h;
      const ctx = c.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(src, 0, 0);
      data = ctx.getImageData(0, 0, c.width, c.height).data;
      pixelsOf.set(src, data);
    }
    const i = (y * r.doc.source.w + x) * 4;
    const hex = (v) => v.toString(16).padStart(2, '0');
    return `#${hex(data[i])}${hex(data[i + 1])}${hex(data[i + 2])}`.toUpperCase();
  }

  function pickColour(r, p) {
    const colour = colourAt(r, p);
    if (!colour) return;
    const tool = ed.eyedropperFor ?? 'arrow';
    ed.recentColors = m.addRecent(ed.recentColors, colour);
    setColour(tool, colour);
    setTool(tool);
    ed.toast(`Picked ${colour}`);
  }

  // The colour goes to the tool's style and to its selected marks.
  function setColour(tool, colour) {
    const r = rt();
    const marks = r ? selected(r).filter((o) => o.type === tool) : [];
    if (marks.length)
      ed.change(() => {
        for (const o of marks) o.style = { ...o.style, color: colour };
      });
    ed.setStyle(tool, 'color', colour);
  }

  // ---- Selection actions ----

  function onSelection(fn) {
    const r = rt();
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
    const r = rt();
    if (!r) return;
    setTool('select');
    r.sel = (r.doc.objects ?? []).map((o) => o.id);
    ed.renderStrip?.();
    ed.redraw();
  }

  function escape() {
    const r = rt();
    if (ed.tool === 'crop') return cancelCrop();
    if (r?.sel.length) {
      r.sel = [];
      ed.renderStrip?.();
      return ed.redraw();
    }
    if (ed.textTools?.clearPicked()) return undefined;
    return setTool('select');
  }

  function enter() {
    const r = rt();
    if (ed.tool === 'crop') return applyCrop();
    if (r?.sel.length === 1) {
      const o = m.getObject(r.doc, r.sel[0]);
      if (o && TYPED.has(o.type)) editText(r, o);
    }
    return undefined;
  }

  // ---- Copying and pasting marks ----

  function copyMarks() {
    const r = rt();
    if (!r?.sel.length) return false;
    const marks = selected(r).map(deep);
    ed.markClip = { marks, from: r.meta?.id, pastes: 0 };
    ed.toast(marks.length === 1 ? 'Copied 1 mark' : `Copied ${marks.length} marks`);
    return true;
  }

  function pasteMarks(r) {
    const clip = ed.markClip;
    const same = clip.from === r.meta?.id;
    if (same) clip.pastes += 1;
    else Object.assign(clip, { from: r.meta?.id, pastes: 0 });
    ed.change((doc) => {
      r.sel = m.copyObjects(doc, clip.marks, same ? 16 * scale(r) * clip.pastes : 0).map((o) => o.id);
    });
  }

  function pasteText(r, text) {
    const s = scale(r),
      c = centre();
    ed.change((doc) => {
      const o = m.addObject(doc, {
        type: 'text',
        x: 0,
        y: 0,
        w: 0,
        h: 0,
        rot: 0,
        text: text.slice(0, 2000),
        style: { ...ed.styles.text },
      });
      fitText(o, s);
      o.x = c[0] - o.w / 2;
      o.y = c[1] - o.h / 2;
      r.sel = [o.id];
    });
  }

  // The middle of the window, in source pixels.
  function centre() {
    const b = ed.stage.getBoundingClientRect();
    return asPoint(ed.toSource(b.left + b.width / 2, b.top + b.height / 2));
  }

  // Ctrl+C with marks selected lets the page's copy event put the text on the clipboard; when
  // no copy event comes, the program's clipboard takes it instead.
  let copyPending = false;
  document.addEventListener('copy', (e) => {
    if (fieldHasFocus() || !rt()?.sel.length) return;
    copyPending = false;
    copyMarks();
    e.preventDefault();
    e.clipboardData?.setData('text/plain', OBJECTS_TEXT);
  });

  // The key goes on to make the copy event, which does the copying when it comes.
  function copyKey() {
    const r = rt();
    copyPending = true;
    setTimeout(() => {
      if (!copyPending) return;
      copyPending = false;
      if (!copyMarks()) return;
      ed.invoke('snip_action', { id: r.meta?.id ?? null, action: 'copyText', text: OBJECTS_TEXT }).catch(() => {});
    }, 0);
  }

  document.addEventListener('paste', (e) => {
    const r = rt();
    if (!r || typing || fieldHasFocus()) return;
    const data = e.clipboardData;
    e.preventDefault();
    const file = imageFile(data);
    if (file) return void addImage(file, null);
    const text = data?.getData('text/plain') ?? '';
    if (text === OBJECTS_TEXT && ed.markClip?.marks.length) pasteMarks(r);
    else if (text.trim()) pasteText(r, text);
    else return;
    setTool('select');
  });

  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    const file = imageFile(e.dataTransfer);
    if (file && rt()) addImage(file, asPoint(ed.toSource(e.clientX, e.clientY)));
  });

  // The first picture among what was pasted or dropped; a copied picture may come only as an
  // item of the clipboard, not in its file list.
  function imageFile(data) {
    const files = [...(data?.files ?? [])];
    for (const item of data?.items ?? []) if (item.kind === 'file') files.push(item.getAsFile());
    return files.find((f) => f?.type.startsWith('image/')) ?? null;
  }

  // An image file as an image mark. The picture is stored at the size it is shown, so a huge
  // one never enters the document or the undo history at full size.
  async function addImage(file, at) {
    const unreadable = () => ed.toast('That picture couldn’t be read.', true);
    if (file.size > m.IMAGE_MAX_BYTES) return unreadable();
    let picture;
    try {
      picture = await loadPicture(file);
    } catch {
      return unreadable();
    }
    const r = rt();
    if (!r) return undefined;
    const w = picture.naturalWidth,
      h = picture.naturalHeight;
    if (!w || !h || w * h > m.IMAGE_MAX_PIXELS) return unreadable();
    const size = m.imageSize(w, h, r.doc.crop);
    let src = picture.src;
    if (size.w !== w || size.h !== h) {
      const c = document.createElement('canvas');
      c.width = size.w;
      c.height = size.h;
      const ctx = c.getContext('2d');
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(picture, 0, 0, size.w, size.h);
      src = c.toDataURL('image/png');
    }
    const crop = r.doc.crop,
      c = at ?? [crop.x + crop.w / 2, crop.y + crop.h / 2];
    ed.change((doc) => {
      const o = m.addObject(doc, {
        type: 'image',
        x: c[0] - size.w / 2,
        y: c[1] - size.h / 2,
        w: size.w,
        h: size.h,
        rot: 0,
        style: {},
        src,
      });
      r.sel = [o.id];
    });
    setTool('select');
    return undefined;
  }

  function loadPicture(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onerror = () => reject(reader.error);
      reader.onload = () => {
        const img = new Image();
        img.onload = () => resolve(img);
        img.onerror = reject;
        img.src = reader.result;
      };
      reader.readAsDataURL(file);
    });
  }

  // ---- Keys ----

  function fieldHasFocus() {
    const a = document.activeElement;
    return !!a && a !== document.body && a !== canvas && a.matches('input, textarea, select, [contenteditable]');
  }

  // Handles a key for the page; true when it was used.
  function onKey(e) {
    const r = rt();
    // While a text is being typed every key is the text's: one that reached the page before
    // the box had the focus is sent on to it.
    if (typing) {
      if (document.activeElement !== box) box.focus();
      return false;
    }
    if (fieldHasFocus() || ed.dialogOpen?.() || !r) return false;
    const onCanvas = document.activeElement === canvas || document.activeElement === document.body;
    if (e.key === ' ' && onCanvas) {
      if (!space) {
        space = true;
        canvas.style.cursor = 'grab';
      }
      e.preventDefault();
      return true;
    }
    const a = m.keyAction(e);
    // Undo, saving, zoom, the panel and switching snips are the page's own keys.
    if (!a || !(a.action in OWN_KEYS) || (a.action === 'copy' && !r.sel.length)) return false;
    const canvasOnly = ['delete', 'nudge', 'enter'];
    if (canvasOnly.includes(a.action) && !onCanvas) return false;
    if (a.action !== 'copy') e.preventDefault();
    switch (a.action) {
      case 'tool':
        setTool(a.tool);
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
        copyKey();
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
    if (e.key === ' ' && space) {
      space = false;
      updateCursor(rt() ?? {}, null);
    }
  });
  ed.onKey = onKey;
  ed.commitText = commitText;
  ed.setTool = setTool;
  for (const event of ['tool', 'switch', 'session']) ed.on(event, () => renderToolbar());

  const tools = {
    setTool,
    commitText,
    renderToolbar,
    onKey,
    setAspect,
    applyCrop,
    cancelCrop,
    setColour,
    fitText,
    layTypingBox,
    actions,
    selectAll,
    cursorAt: (p) => {
      const r = rt();
      return r ? cursorAt(r, p) : 'default';
    },
    typing: () => typing !== null,
  };
  ed.tools = tools;
  renderToolbar();
  return tools;
}

// Small pictures of the tools in a 24-unit box.
const TOOL_PATHS = {
  select: ['M6 4l12 8-5 1.5L10.5 19z'],
  crop: ['M7 3v14h14', 'M3 7h14v14'],
  arrow: ['M5 19L19 5', 'M10 5h9v9'],
  line: ['M5 19L19 5'],
  rect: ['M4 6h16v12H4z'],
  ellipse: ['M12 5c4.4 0 8 3.1 8 7s-3.6 7-8 7-8-3.1-8-7 3.6-7 8-7z'],
  pen: ['M4 20l1-5L16 4l4 4L9 19z'],
  highlight: ['M4 20h8', 'M8 16l-1-4 9-8 4 4-8 9z'],
  text: ['M5 6V4h14v2', 'M12 4v16', 'M9 20h6'],
  callout: ['M4 5h16v10H10l-4 4v-4H4z'],
  step: ['M12 3a9 9 0 1 1 0 18a9 9 0 1 1 0-18z', 'M11 9l2-1v8'],
  pixelate: ['M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h6v6h-6z'],
  redact: ['M3 8h18v8H3z', 'M6 12h12'],
  spotlight: ['M12 3a9 9 0 1 1 0 18a9 9 0 1 1 0-18z', 'M12 8a4 4 0 1 1 0 8a4 4 0 1 1 0-8z'],
  magnify: ['M10 4a6 6 0 1 1 0 12a6 6 0 1 1 0-12z', 'M15 15l5 5'],
  stamp: ['M5 12.5l4.5 4.5L19 7.5'],
  eyedropper: ['M14 4l6 6', 'M17 7L7 17l-3 3', 'M12 6l6 6'],
};

export function toolIcon(tool) {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of TOOL_PATHS[tool] ?? []) {
    const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    p.setAttribute('d', d);
    p.setAttribute('class', 'line');
    svg.append(p);
  }
  return svg;
}
