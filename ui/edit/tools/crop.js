// The crop tool: a draft frame dragged by its handles or moved whole, kept to the chosen
// aspect, applied by Enter or dropped by Escape.
import * as m from '../edit-model.js';
import { HANDLE_PX, SIZERS, RESIZE_CURSORS, HANDLE_ANGLE } from './shared.js';

export function installCrop(t) {
  const { ed, zoom } = t;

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

  function down(r, p) {
    r.cropDraft ??= { ...r.doc.crop };
    const mode = cropHandle(r, p) ?? 'new';
    return { kind: 'crop', mode, start: { ...r.cropDraft }, from: p };
  }

  function to(r, d, p, e) {
    r.cropDraft = m.dragCrop(d, p, { ratio: cropRatio(r), bounds: r.bounds, shift: e.shiftKey });
  }

  function cursor(r, p) {
    const h = p && r.cropDraft ? cropHandle(r, p) : null;
    if (h === 'move') return 'move';
    return h ? RESIZE_CURSORS[HANDLE_ANGLE[h] % 4] : 'crosshair';
  }

  function setAspect(aspect) {
    const r = t.rt();
    ed.cropAspect = aspect;
    ed.rememberStyles();
    const ratio = r ? m.aspectRatio(aspect, r.meta?.crop ?? r.doc.crop) : null;
    if (r?.cropDraft && ratio) r.cropDraft = m.reshapeCrop(r.cropDraft, ratio, r.bounds);
    ed.renderStrip?.();
    ed.redraw();
  }

  function applyCrop() {
    const r = t.rt();
    if (!r?.cropDraft) return;
    const next = m.clampCrop(r.cropDraft, r.bounds),
      c = r.doc.crop;
    if (next.x !== c.x || next.y !== c.y || next.w !== c.w || next.h !== c.h) {
      ed.change((doc) => {
        doc.crop = next;
      });
    }
    t.setTool('select');
  }

  function cancelCrop() {
    t.setTool('select');
  }

  Object.assign(t, { setAspect, applyCrop, cancelCrop });
  return { tools: new Set(['crop']), down, to, cursor };
}
