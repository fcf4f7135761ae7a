// The drawing tools: a press and drag makes a new mark (lines and arrows, boxes, strokes, the
// lens); a step number or a stamp is placed by a click; text and callouts open the typing box.
import * as m from '../edit-model.js';
import { TOL_PX, TYPED, DRAWN, deep, replaceDoc } from './shared.js';

export function installDraw(t) {
  const { ed, scale, zoom } = t;

  function down(r, p, e) {
    const s = scale(r),
      tool = ed.tool;
    r.sel = [];
    if (TYPED.has(tool)) {
      const hit = m.hitTop(r.doc, p[0], p[1], TOL_PX / zoom(r));
      if (hit && TYPED.has(hit.type)) {
        t.editText(r, hit);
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
      t.fitText(o, s, r.doc);
      r.sel = [o.id];
      t.startTyping(r, o, before, true);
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

  function to(r, d, p, e) {
    const o = m.getObject(r.doc, d.id),
      s = scale(r);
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

  // A new mark too small to see goes; a highlight drawn over recognised text snaps to its lines
  // unless Alt was held.
  function finish(r, d, e) {
    const o = m.getObject(r.doc, d.id);
    if (!o || m.tooSmall(o, scale(r))) {
      replaceDoc(r.doc, d.before);
      return;
    }
    if (o.type === 'highlight' && !d.alt && !e.altKey) {
      const lines = ed.textTools?.lines();
      const snap = lines ? m.snapHighlight(o.pts, lines) : null;
      if (snap) Object.assign(o, { pts: snap.pts, snapped: true, height: snap.height });
    }
    r.sel = [o.id];
    t.endDrag(r, d.before, true);
    if (o.type === 'pixelate' || o.type === 'redact') ed.textTools?.covered();
    ed.renderStrip?.();
  }

  const cursor = () => (TYPED.has(ed.tool) ? 'text' : 'crosshair');

  return { tools: DRAWN, down, to, finish, cursor };
}
