// The eyedropper: the colour under the pointer is shown while it hovers and, on a click, given
// to the tool it was chosen from (and that tool's selected marks).
import * as m from '../edit-model.js';

export function installEyedropper(t) {
  const { ed } = t;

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

  // A click picks; it starts no drag.
  function down(r, p) {
    const colour = colourAt(r, p);
    if (!colour) return null;
    const tool = ed.eyedropperFor ?? 'arrow';
    ed.recentColors = m.addRecent(ed.recentColors, colour);
    setColour(tool, colour);
    t.setTool(tool);
    ed.toast(`Picked ${colour}`);
    return null;
  }

  function hover(r, e) {
    const colour = colourAt(r, t.source(e));
    if (colour !== ed.state.hoverColor) {
      ed.state.hoverColor = colour;
      ed.renderStrip?.();
    }
  }

  // The colour goes to the tool's style and to its selected marks.
  function setColour(tool, colour) {
    const r = t.rt();
    const marks = r ? t.selected(r).filter((o) => o.type === tool) : [];
    if (marks.length)
      ed.change(() => {
        for (const o of marks) o.style = { ...o.style, color: colour };
      });
    ed.setStyle(tool, 'color', colour);
  }

  Object.assign(t, { setColour });
  return { tools: new Set(['eyedropper']), down, hover, cursor: () => 'crosshair' };
}
