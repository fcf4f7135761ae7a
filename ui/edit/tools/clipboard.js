// Copying and pasting marks (within a snip and between snips), pasting text as a text mark,
// and pictures pasted or dropped as image marks.
import * as m from '../edit-model.js';
import { OBJECTS_TEXT, asPoint, deep } from './shared.js';

export function installClipboard(t) {
  const { ed, scale, selected } = t;
  ed.markClip = null; // { marks, from: snip id, pastes }

  function copyMarks() {
    const r = t.rt();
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
      t.fitText(o, s);
      o.x = c[0] - o.w / 2;
      o.y = c[1] - o.h / 2;
      m.keepInside(o, m.frameLayout(doc));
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
    if (t.fieldHasFocus() || !t.rt()?.sel.length) return;
    copyPending = false;
    copyMarks();
    e.preventDefault();
    e.clipboardData?.setData('text/plain', OBJECTS_TEXT);
  });

  // The key goes on to make the copy event, which does the copying when it comes.
  function copyKey() {
    const r = t.rt();
    copyPending = true;
    setTimeout(() => {
      if (!copyPending) return;
      copyPending = false;
      if (!copyMarks()) return;
      // A refusal (another app holds the clipboard) replaces the "Copied" toast with its sentence.
      ed.invoke('snip_action', { id: r.meta?.id ?? null, action: 'copyText', text: OBJECTS_TEXT }).catch((e) => {
        if (e !== 'cancelled') ed.toast(String(e), true);
      });
    }, 0);
  }

  document.addEventListener('paste', (e) => {
    const r = t.rt();
    if (!r || t.typing || t.fieldHasFocus()) return;
    const data = e.clipboardData;
    e.preventDefault();
    const file = imageFile(data);
    if (file) return void addImage(file, null);
    const text = data?.getData('text/plain') ?? '';
    if (text === OBJECTS_TEXT && ed.markClip?.marks.length) pasteMarks(r);
    else if (text.trim()) pasteText(r, text);
    else return;
    t.setTool('select');
  });

  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    const file = imageFile(e.dataTransfer);
    if (file && t.rt()) addImage(file, asPoint(ed.toSource(e.clientX, e.clientY)));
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
    const r = t.rt();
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
    t.setTool('select');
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

  Object.assign(t, { copyKey });
}
