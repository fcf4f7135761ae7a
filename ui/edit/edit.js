// The snip editor: the editor context, the actions on a whole snip (copy, pin, save as, undo,
// revert, delete, a new snip, the frame, the text panel), the page's buttons and keys, and
// start-up and closing. Every snip of the editor's session has a runtime, and each change of a
// snip's document goes through `ed.change`, which records it for undo and saves the snip one
// second after its last change: the page draws the finished picture itself and hands it to the
// program (`snip_save`), then the document (`snip_doc`). The runtimes and their saving are in
// edit-session.js, the view on the snip on screen in edit-view.js, and the styles remembered
// across runs in edit-remembered.js.
//
// The tools, the style strip and the text panel work on the editor context `ed` exported here:
//   ed.rt()                 the runtime on screen, or null:
//                           { meta, doc, history, sel, src, pointer, bounds, view: {zoom, x, y,
//                             fitted}, version, savedVersion, status, error, ocr, cropDraft,
//                             tipShowing, cache, images, thumb }
//   ed.change(fn)           one undoable change: record, fn(doc), mark changed; gives fn's result
//   ed.markChanged(rt)      marks a change made without `change` (history recorded by the caller)
//   ed.redraw()             one redraw at the next animation frame
//   ed.toSource(cx, cy)     client pixels → source pixels; ed.toScreen(x, y) the reverse
//   ed.canvas, ed.stage, ed.textBox, ed.panel, ed.strip, ed.toolbar (#tools)
//   ed.tool, ed.setTool(name), ed.styles, ed.setStyle(tool, key, value), ed.rememberStyles()
//   ed.toast(text, isError), ed.invoke(name, args) (the bridge), ed.menu (openMenu, closeMenu)
//   ed.state                what the overlays read: guides, marquee, hover, showWords
//   ed.onKey                a key handler run before the page's own; true when it took the key
//   ed.on(event, fn)        'switch' (another snip on screen), 'change', 'tool', 'session',
//                           'runtime' (a runtime was built), 'revert', 'panel', 'paint'
//   ed.commitText           set by the typing box: commits text being typed
//   ed.fit(), ed.zoomBy(factor, clientX?, clientY?)
import { el, button } from '../lib/dom.js';
import * as m from './edit-model.js';
import { glyph, openMenu, closeMenu, confirmDialog, dialogOpen, toast as showToast } from './edit-ui.js';
import { installRemembered, restoreStyles } from './edit-remembered.js';
import {
  installSession,
  flush,
  flushAll,
  reload,
  step,
  refresh,
  showStatus,
  fetchWholes,
  releaseAll,
} from './edit-session.js';
import { installView, zoomTo, paint } from './edit-view.js';
import { installTools } from './edit-tools.js';
import { installStyle } from './edit-style.js';
import { installText } from './edit-text.js';
import { EVENTS } from '../lib/names.js';

const bridge = window.vexlo;
const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const stage = $('stage');
const toastBox = $('toast');
// A text mark is no longer than a stored one may be (a huge paste would hold the page).
$('typing').maxLength = m.TEXT_MAX;

const copy = (v) => JSON.parse(JSON.stringify(v));

// ---- Page-wide state ----

let closeWarned = false;
const listeners = new Map();

export const ed = {
  canvas,
  stage,
  textBox: $('typing'),
  panel: $('panel'),
  strip: $('strip'),
  toolbar: $('tools'),
  tool: 'arrow',
  cropAspect: null,
  eyedropperFor: null,
  lastInGroup: {},
  recentColors: [],
  state: { guides: null, marquee: null, hover: null, showWords: false },
  onKey: null,
  commitText: () => {},
  invoke: bridge.invoke,
  menu: { openMenu, closeMenu },
  on(event, fn) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    return () => listeners.get(event).delete(fn);
  },
  emit(event, ...args) {
    for (const fn of [...(listeners.get(event) ?? [])]) {
      try {
        fn(...args);
      } catch (e) {
        console.error(e);
      }
    }
  },
  toast: (text, isError = false) => showToast(toastBox, text, isError),
  dialogOpen,
};
installRemembered(ed);
installSession(ed);
installView(ed);

// ---- Whole-snip actions ----

async function copySnip() {
  const rt = ed.rt();
  if (!rt) return;
  try {
    const answer = await flush(rt, true);
    if (answer?.copied) ed.toast('Copied');
    else ed.toast('Couldn’t copy. Try again.', true);
  } catch (e) {
    ed.toast(e, true);
  }
}

// Saves the snip, then asks the program to do `action` with it.
async function snipAction(action) {
  const rt = ed.rt();
  if (!rt) return;
  try {
    await flush(rt);
  } catch (e) {
    ed.toast(e, true);
    return;
  }
  try {
    await bridge.invoke('snip_action', { id: rt.meta.id, action });
  } catch (e) {
    ed.toast(e, true);
  }
}

function saveNow() {
  const rt = ed.rt();
  if (rt) flush(rt).catch(() => {});
}

function undo(redo = false) {
  const rt = ed.rt();
  if (!rt) return;
  const doc = redo ? rt.history.redo(rt.doc) : rt.history.undo(rt.doc);
  if (!doc) return;
  rt.doc = doc;
  const ids = new Set((doc.objects ?? []).map((o) => o.id));
  rt.sel = rt.sel.filter((id) => ids.has(id));
  ed.markChanged(rt);
}

function revert() {
  const rt = ed.rt();
  if (!rt) return;
  const fresh = m.newDoc(rt.meta);
  fresh.source = { ...rt.doc.source };
  if (!Array.isArray(fresh.mask) && rt.original.mask) fresh.mask = copy(rt.original.mask);
  for (const mark of rt.original.pointer) m.addObject(fresh, copy(mark));
  if (rt.doc.tipDone) fresh.tipDone = true;
  rt.history.record(rt.doc);
  rt.doc = fresh;
  rt.sel = [];
  rt.cropDraft = ed.tool === 'crop' ? { ...fresh.crop } : null;
  rt.view.fitted = true;
  ed.markChanged(rt);
  ed.emit('revert', rt);
}

async function deleteSnip() {
  const rt = ed.rt();
  if (!rt) return;
  const answer = await confirmDialog({
    title: 'Delete snip',
    message: ['Move ', { bold: rt.meta.name }, ' to the Trash? Its markup goes too.'],
    buttons: [
      { label: 'Cancel', value: false },
      { label: 'Delete', value: true, danger: true },
    ],
  });
  canvas.focus();
  if (!answer) return;
  clearTimeout(rt.timer);
  rt.timer = null;
  try {
    await bridge.invoke('snip_action', { id: rt.meta.id, action: 'delete' });
    rt.savedVersion = rt.version;
    rt.status = 'saved';
    showStatus();
  } catch (e) {
    ed.toast(e, true);
  }
}

async function newSnip() {
  ed.commitText();
  const id = ed.rt()?.meta.id ?? null;
  await flushAll();
  try {
    await bridge.invoke('snip_action', { id, action: 'new' });
  } catch (e) {
    ed.toast(e, true);
  }
}

function toggleFrame() {
  const rt = ed.rt();
  if (!rt) return;
  const adding = !rt.doc.frame;
  ed.change((doc) => {
    doc.frame = adding ? copy(ed.styles.frame) : null;
  });
  rt.sel = [];
  rt.view.fitted = true;
  if (ed.tool === 'crop' || adding) {
    rt.cropDraft = null;
    ed.setTool('select');
  }
  ed.redraw();
}

ed.togglePanel = (open = ed.panel.hidden) => {
  ed.panel.hidden = !open;
  $('text').setAttribute('aria-pressed', open ? 'true' : 'false');
  if (open && ed.tool === 'crop') {
    if (ed.rt()) ed.rt().cropDraft = null;
    ed.setTool('select');
  }
  ed.state.showWords = open;
  if (ed.rt()) ed.rt().view.fitted = true;
  ed.emit('panel', open);
  ed.redraw();
};

// ---- Static buttons ----

function pill(id, label, title, run, extra = '') {
  const b = button({ id, class: `pill ${extra}`.trim(), title }, label);
  b.addEventListener('click', run);
  return b;
}

function glyphButton(id, name, title, run) {
  const b = button({ id, class: 'tool', title, 'aria-label': title }, glyph(name));
  b.addEventListener('click', run);
  return b;
}

function moreMenu(anchor) {
  openMenu(
    anchor,
    [
      { label: 'Copy file', run: () => snipAction('copyFile') },
      { label: 'Show in folder', run: () => snipAction('show') },
      { label: 'Revert to original', run: revert },
      'sep',
      { label: 'Delete snip…', run: deleteSnip, warn: true },
    ],
    { align: 'right' },
  );
}

function fillButtons() {
  $('history').append(
    glyphButton('undo', 'undo', 'Undo (Ctrl+Z)', () => undo()),
    glyphButton('redo', 'redo', 'Redo (Ctrl+Y)', () => undo(true)),
  );
  const more = pill('more', '⋯', 'Copy file, Show in folder, Revert to original, Delete snip', () => moreMenu(more));
  more.setAttribute('aria-haspopup', 'menu');
  $('actions').append(
    pill('text', 'Text', 'Text in this snip (Ctrl+Shift+T)', () => ed.togglePanel()),
    pill('frame', 'Frame', 'Frame: a background for posting', toggleFrame),
    el('div', { class: 'sep' }),
    pill('pin', 'Pin', 'Pin to the screen (Ctrl+P)', () => snipAction('pin')),
    pill('save-as', 'Save as…', 'Save as (Ctrl+Shift+S)', () => snipAction('saveAs')),
    more,
    pill('copy', 'Copy', 'Copy (Ctrl+C)', copySnip, 'primary'),
  );
  $('text').setAttribute('aria-pressed', 'false');
  $('frame').setAttribute('aria-pressed', 'false');
  $('footer-new').append(pill('new', 'New snip', 'New snip (Ctrl+N)', newSnip));
  $('zoom').append(
    glyphButton('zoom-out', 'minus', 'Zoom out (Ctrl+-)', () => ed.zoomBy(0.8)),
    el('span', { id: 'zoom-level' }),
    glyphButton('zoom-in', 'plus', 'Zoom in (Ctrl+=)', () => ed.zoomBy(1.25)),
    pill('fit', 'Fit', 'Fit (Ctrl+0)', () => ed.fit()),
  );
}

// ---- Keys ----

const inField = (t) => t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || !!t?.isContentEditable;

// The page's own shortcuts, by the model's key table; the tools take theirs first (ed.onKey).
const PAGE_KEYS = {
  undo: () => undo(),
  redo: () => undo(true),
  save: () => saveNow(),
  saveAs: () => snipAction('saveAs'),
  pin: () => snipAction('pin'),
  newSnip: () => newSnip(),
  textPanel: () => ed.togglePanel(),
  copy: () => ed.rt()?.sel.length === 0 && copySnip(),
  fit: () => ed.fit(),
  actual: () => zoomTo(1),
  zoomIn: () => ed.zoomBy(1.25),
  zoomOut: () => ed.zoomBy(0.8),
  nextSnip: () => step(1),
  prevSnip: () => step(-1),
};

const FIELD_KEYS = new Set(['undo', 'redo', 'copy']);

window.addEventListener('keydown', (e) => {
  if (dialogOpen() || ed.onKey?.(e)) return;
  const action = m.keyAction(e)?.action;
  const run = PAGE_KEYS[action];
  // In a field the keys that edit text are the field's own.
  if (!run || (inField(e.target) && FIELD_KEYS.has(action))) return;
  e.preventDefault();
  run(e);
});

// ---- Start-up and closing ----

bridge.window
  .onCloseRequested(async (event) => {
    ed.commitText();
    const failed = await flushAll();
    if (failed.length && !closeWarned) {
      // Closing now would lose those changes without a word.
      event.preventDefault();
      closeWarned = true;
      const names = failed.map((rt) => rt.meta.name).join(', ');
      ed.toast(
        `Couldn’t save ${names}, so the editor stays open; close it again to leave without those changes.`,
        true,
      );
      return;
    }
    // The window goes next: what the page holds goes now, not once the collector finds it.
    ed.closed = true;
    releaseAll();
    canvas.width = canvas.height = 0;
  })
  .catch(() => {});

// After each load the page is painted at once and says so once WebKit has taken that frame (two
// frames on): a window waiting to show (new, or made ahead) shows with the snip on it. The window
// is mapped unseen while it waits, so frames come. A load that a newer one overtook says nothing,
// and so does the first one of an empty session in a hidden window: that is an editor made ahead,
// which shows once the program has sent it the session it is for. The rest of a new snip's source
// comes once the window is seen (when the program answers), so that moving it doesn't hold up
// what the window shows first.
const FRAMES_TAKEN = 2;
let loads = 0;
async function loadAndShow(asked) {
  const load = ++loads;
  const listed = await reload();
  paint();
  if (!asked && !listed && document.visibilityState === 'hidden') return;
  const frame = (left) => {
    if (load !== loads) return;
    if (left === 0)
      bridge.window
        .drawn()
        .catch(() => {})
        .finally(fetchWholes);
    else requestAnimationFrame(() => frame(left - 1));
  };
  frame(FRAMES_TAKEN);
}

bridge.on(EVENTS.editSession, () => {
  loadAndShow(true);
});

new ResizeObserver(() => ed.redraw()).observe(stage);

async function start() {
  fillButtons();
  try {
    const view = await bridge.invoke('get_view');
    restoreStyles(view?.settings?.snipStyles);
  } catch {
    /* the defaults stay */
  }
  ed.emit('tool', ed.tool);
  refresh();
  await loadAndShow(false);
}

installTools(ed);
installStyle(ed);
installText(ed);
export const ready = start();
