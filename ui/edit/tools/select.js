// The select tool: picking marks (Shift adds, Alt drags a copy), moving them with snapping,
// their handles (size, turn, ends, bend, tail, a lens's source), and the marquee, which picks
// recognised words instead while the text panel is picking.
import * as m from '../edit-model.js';
import { TOL_PX, HANDLE_PX, SIZERS, RESIZE_CURSORS, HANDLE_ANGLE, deep } from './shared.js';

export function installSelect(t) {
  const { ed, scale, zoom, selected } = t;

  function handleAt(r, p) {
    if (r.sel.length !== 1) return null;
    const o = m.getObject(r.doc, r.sel[0]);
    if (!o) return null;
    const reach = HANDLE_PX / zoom(r);
    return m.markHandles(o, scale(r), zoom(r)).find((h) => Math.hypot(h.x - p[0], h.y - p[1]) <= reach) ?? null;
  }

  function down(r, p, e) {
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

  function to(r, d, p, e) {
    if (d.kind === 'move') moveTo(r, d, p, e);
    else if (d.kind === 'handle') handleTo(r, d, p, e, scale(r));
    else {
      const rect = { x: d.from[0], y: d.from[1], w: p[0] - d.from[0], h: p[1] - d.from[1] };
      ed.state.marquee = rect;
      if (!d.words) {
        const ids = m.inMarquee(r.doc, rect).map((o) => o.id);
        r.sel = d.add ? [...new Set([...d.sel, ...ids])] : ids;
      }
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

  function finish(r, d, e) {
    if (d.kind === 'marquee') {
      if (d.words) {
        const q = t.source(e);
        const moved =
          d.moved &&
          ed.textTools?.pickRect({ x: d.from[0], y: d.from[1], w: q[0] - d.from[0], h: q[1] - d.from[1] }, d.add);
        if (!moved && !ed.textTools?.pickAt(d.from, d.add)) {
          const o = m.hitTop(r.doc, d.from[0], d.from[1], TOL_PX / zoom(r));
          if (o) r.sel = [o.id];
        }
      }
    } else {
      t.endDrag(r, d.before, d.moved || d.copied);
    }
    ed.renderStrip?.();
  }

  function cursor(r, p) {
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

  return { tools: new Set(['select']), down, to, finish, cursor };
}
