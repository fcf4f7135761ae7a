// The canvas's pointer: a press starts the current tool's drag (or a pan with the middle
// button or the space bar held), moves carry it on, the release ends it; the wheel scrolls
// and, with Ctrl, zooms. Each tool is an object { down, to, finish, hover, cursor }.
export function installPointer(t, handlers) {
  const { ed, canvas } = t;
  canvas.style.touchAction = 'none';
  const handlerOf = (tool) => handlers.find((h) => h.tools.has(tool)) ?? null;

  canvas.addEventListener('pointerdown', (e) => {
    const r = t.rt();
    // The press that opens the typing box must not take the focus back from it.
    e.preventDefault();
    if (t.typing) t.commitText();
    canvas.focus();
    if (!r) return;
    if (e.button === 1 || (e.button === 0 && t.space)) {
      t.drag = { kind: 'pan', from: [e.clientX, e.clientY], view: { ...r.view } };
    } else if (e.button !== 0) {
      return;
    } else {
      const h = handlerOf(ed.tool);
      t.drag = h?.down(r, t.source(e), e) ?? null;
      if (t.drag) t.drag.tool = h;
    }
    if (t.drag) canvas.setPointerCapture?.(e.pointerId);
    last = e;
    ed.redraw();
  });

  canvas.addEventListener('pointermove', (e) => {
    const r = t.rt();
    if (!r) return;
    if (!t.drag) {
      handlerOf(ed.tool)?.hover?.(r, e);
      updateCursor(r, e);
      return;
    }
    last = e;
    const events = t.drag.kind === 'create' && e.getCoalescedEvents ? e.getCoalescedEvents() : [];
    for (const c of events.length ? events : [e]) dragTo(r, t.source(c), c);
    ed.redraw();
  });

  const release = (e) => {
    const r = t.rt(),
      d = t.drag;
    t.drag = null;
    ed.state.guides = null;
    ed.state.marquee = null;
    if (r && d) {
      if (d.kind !== 'pan') d.tool.finish?.(r, d, e);
      updateCursor(r, e);
      ed.redraw();
    }
    for (const done of ended.splice(0)) done();
  };
  canvas.addEventListener('pointerup', release);
  canvas.addEventListener('pointercancel', release);

  // The drag's last pointer event, and who waits for the drag to end.
  let last = null;
  const ended = [];
  // Resolves once no drag is on. A close asked for right after the button was let go may reach
  // the page before the release does (WebKit hands the page a window's input apart from the
  // program's messages), and the mark drawn must be in the document that is saved: so it waits
  // for the release. A button still held after `limitMs` ends the drag where it stands.
  t.dragEnded = (limitMs) => {
    if (!t.drag) return Promise.resolve();
    const drag = t.drag;
    setTimeout(() => {
      if (t.drag === drag) release(last);
    }, limitMs);
    return new Promise((done) => ended.push(done));
  };

  canvas.addEventListener(
    'wheel',
    (e) => {
      const r = t.rt();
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

  function dragTo(r, p, e) {
    const d = t.drag;
    d.moved ||= p[0] !== d.from[0] || p[1] !== d.from[1];
    if (d.kind !== 'pan') {
      d.tool.to(r, d, p, e);
      return;
    }
    const dpr = window.devicePixelRatio || 1;
    r.view.x = d.view.x + (e.clientX - d.from[0]) * dpr;
    r.view.y = d.view.y + (e.clientY - d.from[1]) * dpr;
    r.view.fitted = false;
    d.moved = true;
  }

  function cursorAt(r, p) {
    if (t.space) return 'grab';
    return handlerOf(ed.tool)?.cursor?.(r, p) ?? 'crosshair';
  }

  function updateCursor(r, e) {
    canvas.style.cursor = cursorAt(r, e ? t.source(e) : null);
  }

  Object.assign(t, { cursorAt, updateCursor });
}
