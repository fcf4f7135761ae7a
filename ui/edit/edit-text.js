// The snip editor's text panel and tip: the words text recognition found in the snip
// (`snip_text`), picking and copying them, covering sensitive text in one click, and the bar
// that warns once when something is covered in a snip that was already copied. Recognised
// text reaches the page only as text nodes.
//
//   const text = installText(ed, { panel, tip });   // after installTools
//   text.read(rt);       // reads a snip's text (when its runtime is built)
//   text.cropChanged();  // after the crop changed: reads again when needed
import * as m from './edit-model.js';
import { el, button } from '../lib/dom.js';

const TIP =
  'This snip was copied before you covered this. The uncovered picture may still be on the clipboard: copy again to replace it.';

export function installText(ed, { panel = ed.panel, tip = document.getElementById('tip') } = {}) {
  const rt = () => ed.rt();
  const open = () => !panel.hidden;
  let readings = 0; // only the newest reading's answer is kept

  // ---- Reading ----

  async function read(r) {
    if (!r) return;
    const t = r.ocr;
    const crop = { ...r.doc.crop };
    const mine = ++readings;
    t.reading = mine;
    Object.assign(t, { crop, result: null, error: null });
    t.picked.clear();
    renderPanel();
    try {
      const answer = await ed.invoke('snip_text', { id: r.meta.id, crop });
      if (t.reading !== mine) return;
      t.result = answer && typeof answer === 'object' ? answer : { lines: [], found: [] };
    } catch (e) {
      if (t.reading !== mine) return;
      t.error = String(e);
    }
    if (r === rt()) {
      renderPanel();
      ed.redraw();
    }
  }

  function cropChanged(r = rt()) {
    if (!r) return;
    if (m.needsReading(r.doc.crop, r.ocr.crop)) read(r);
  }

  // ---- Picking words ----

  const known = (r) => !!r?.ocr?.result;
  const picking = () => open() && known(rt());

  function setPicked(r, keys, add) {
    const t = r.ocr;
    if (!add) t.picked.clear();
    for (const k of keys) t.picked.add(k);
    renderPanel();
  }

  // A word box: picks every word it overlaps; false when it caught none.
  function pickRect(rect, add) {
    const r = rt();
    if (!known(r)) return false;
    const keys = m.wordsIn(r.ocr.result, r.doc.crop, rect);
    if (!keys.length && !add) return false;
    setPicked(r, keys, add);
    return keys.length > 0;
  }

  function pickAt(p, add) {
    return pickRect({ x: p[0], y: p[1], w: 0.01, h: 0.01 }, add);
  }

  function clearPicked() {
    const r = rt();
    if (!r?.ocr?.picked.size) return false;
    r.ocr.picked.clear();
    renderPanel();
    ed.redraw();
    return true;
  }

  function toggleLine(r, line) {
    const t = r.ocr,
      keys = line.words.map((i) => m.wordKey(line.index, i));
    const all = keys.every((k) => t.picked.has(k));
    for (const k of keys) all ? t.picked.delete(k) : t.picked.add(k);
    renderPanel();
    ed.redraw();
  }

  // ---- Copying ----

  async function copyText(text) {
    const r = rt();
    if (!text) {
      ed.toast('There’s no text to copy.', true);
      return;
    }
    try {
      await ed.invoke('snip_action', { id: r?.meta.id ?? null, action: 'copyText', text });
      ed.toast('Text copied');
    } catch (e) {
      ed.toast(String(e), true);
    }
  }

  function copyAll() {
    const r = rt();
    if (!known(r)) return copyText('');
    return copyText(
      m
        .linesInCrop(r.ocr.result, r.doc.crop)
        .map((l) => l.text)
        .join('\n'),
    );
  }

  function copyPicked() {
    const r = rt();
    if (!known(r)) return copyText('');
    return copyText(m.pickedText(r.ocr.result, r.doc.crop, r.ocr.picked));
  }

  // ---- Covering ----

  function cover(kind) {
    const r = rt();
    if (!known(r)) return;
    const marks = m.coverMarks(m.foundInCrop(r.ocr.result, r.doc.crop, kind), kind, m.scaleOf(r.doc));
    if (!marks.length) return;
    ed.change((doc) => {
      for (const o of marks) m.addObject(doc, o);
    });
    covered();
    renderPanel();
    ed.redraw();
  }

  function coverPicked() {
    const r = rt();
    if (!known(r) || !r.ocr.picked.size) return;
    const marks = m.coverMarks(m.pickedBoxes(r.ocr.result, r.doc.crop, r.ocr.picked), 'picked', m.scaleOf(r.doc));
    ed.change((doc) => {
      for (const o of marks) m.addObject(doc, o);
    });
    r.ocr.picked.clear();
    covered();
    renderPanel();
    ed.redraw();
  }

  function uncover(kind) {
    const r = rt();
    if (!r) return;
    const ids = (r.doc.objects ?? []).filter((o) => o.type === 'redact' && o.auto === kind).map((o) => o.id);
    if (!ids.length) return;
    ed.change((doc) => m.removeObjects(doc, ids));
    r.sel = r.sel.filter((id) => !ids.includes(id));
    ed.renderStrip?.();
    renderPanel();
    ed.redraw();
  }

  // ---- The tip ----

  // Something was just covered in a snip that was copied. Saving it puts the covered picture on
  // the clipboard in place of the earlier copy while the clipboard still holds that copy, so the
  // warning shows only when the save says it couldn't (or the save failed).
  async function covered() {
    const r = rt();
    if (!r || !r.meta?.copied || r.doc.tipDone) return;
    const answer = await ed.flush(r).catch(() => ({ olderOnClipboard: true }));
    if (answer?.olderOnClipboard !== true || r.doc.tipDone) return;
    r.tipShowing = true;
    renderTip();
  }

  function renderTip() {
    if (!tip) return;
    const r = rt();
    const show = !!r?.tipShowing && !r.doc.tipDone;
    tip.hidden = !show;
    if (!show) return;
    const ok = button({ class: 'pill' }, 'Got it');
    ok.addEventListener('click', () => {
      r.doc.tipDone = true;
      r.tipShowing = false;
      ed.markChanged?.(r);
      renderTip();
    });
    tip.replaceChildren(el('span', {}, TIP), ok);
  }

  // ---- The panel ----

  // The page opens and closes the panel; an open panel reads a snip not read yet.
  ed.on('panel', (shown) => {
    const r = rt();
    if (shown && r && !r.ocr.result && !r.ocr.error && !r.ocr.reading) read(r);
    renderPanel();
  });
  ed.on('runtime', (r) => read(r));
  // Every change may have moved the crop (applying one, undo, redo, revert): a crop that
  // reaches past what was read makes the reading stale.
  ed.on('change', (r) => {
    if (r?.ocr?.crop) cropChanged(r);
  });
  for (const event of ['switch', 'session', 'change'])
    ed.on(event, () => {
      renderPanel();
      renderTip();
    });

  function renderPanel() {
    if (!open()) return;
    const r = rt(),
      t = r?.ocr;
    const allButton = button({ class: 'pill', disabled: !t?.result }, 'Copy all');
    allButton.addEventListener('click', copyAll);
    const out = [
      el('div', { class: 'head' }, el('h2', {}, 'Text in this snip'), allButton),
      el(
        'p',
        { class: 'note' },
        'Found on this computer by text recognition. Drag across words on the picture to pick some.',
      ),
    ];
    if (t?.error) {
      out.push(el('p', { class: 'warn' }, t.error));
    } else if (!t?.result) {
      out.push(el('p', { class: 'note' }, 'Reading the text…'));
    } else {
      out.push(...body(r));
    }
    panel.replaceChildren(...out);
  }

  function body(r) {
    const result = r.ocr.result,
      crop = r.doc.crop,
      picked = r.ocr.picked;
    const lines = m.linesInCrop(result, crop);
    const list = el('div', { class: 'lines' });
    for (const line of lines) {
      const all = line.words.every((i) => picked.has(m.wordKey(line.index, i)));
      const b = button({ class: 'line', title: line.text, 'aria-pressed': String(all) }, line.text);
      b.addEventListener('click', () => toggleLine(r, line));
      list.append(b);
    }
    if (!lines.length) list.append(el('p', { class: 'note' }, 'No text found in this snip.'));

    const count = [...picked].filter((k) => lines.some((l) => l.words.some((i) => m.wordKey(l.index, i) === k))).length;
    const copy = button({ class: 'pill', disabled: !count }, 'Copy');
    copy.addEventListener('click', copyPicked);
    const pickedRow = el(
      'div',
      { class: 'row' },
      el('span', {}, count ? `${count} word${count === 1 ? '' : 's'} picked` : 'Nothing picked'),
      copy,
    );

    const kinds = m.REDACT_KINDS.map(({ kind, label }) => {
      const n = m.foundInCrop(result, crop, kind).length;
      const done = (r.doc.objects ?? []).some((o) => o.type === 'redact' && o.auto === kind);
      let end = null;
      if (done) {
        const undo = button({ class: 'link' }, 'Undo');
        undo.addEventListener('click', () => uncover(kind));
        end = el(
          'span',
          { class: 'covered' },
          el('span', { class: 'tick', 'aria-hidden': 'true' }, '✓'),
          'Covered',
          undo,
        );
      } else if (n) {
        end = button({ class: 'pill' }, 'Cover');
        end.addEventListener('click', () => cover(kind));
      }
      return el(
        'div',
        { class: 'row', 'data-kind': kind },
        el('span', { class: 'kind' }, label),
        el('span', { class: 'count' }, n ? `${n} found` : 'None found'),
        el('span', { class: 'spacer' }),
        end,
      );
    });

    const first = m.pickedText(result, crop, picked).split('\n')[0] ?? '';
    const coverButton = button(
      { class: 'pill cover', disabled: !count },
      'Cover the picked words',
      count ? el('span', { class: 'what' }, first.slice(0, 24)) : null,
    );
    coverButton.addEventListener('click', coverPicked);

    return [list, pickedRow, el('h3', {}, 'Quick redact'), ...kinds, coverButton];
  }

  const api = {
    read,
    cropChanged,
    picking,
    pickRect,
    pickAt,
    clearPicked,
    copyAll,
    covered,
    lines: () =>
      known(rt()) ? m.linesInCrop(rt().ocr.result, rt().doc.crop).map((l) => rt().ocr.result.lines[l.index]) : null,
    render: () => {
      renderPanel();
      renderTip();
    },
  };
  ed.textTools = api;
  return api;
}
