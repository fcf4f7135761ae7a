// Documents and their marks: a new document, a stored one checked, marks added, removed,
// copied and reordered.
import { familyOf } from './style.js';
import { finite, positive, rect, objectsOf, idSet, copyJson } from './readers.js';
import { move } from './geometry.js';

// ---- Documents and objects ----

export function newDoc(snip) {
  const w = finite(snip?.source?.w),
    h = finite(snip?.source?.h);
  return {
    v: 1,
    source: { w, h, scale: positive(snip?.scale, 1) },
    crop: snip?.crop && typeof snip.crop === 'object' ? rect(snip.crop) : { x: 0, y: 0, w, h },
    mask: Array.isArray(snip?.mask) ? copyJson(snip.mask) : null,
    objects: [],
    frame: null,
    nextId: 1,
  };
}

// ---- Checking a stored document ----

// A stored document comes from a file a person or another program may have changed. What the
// editor can't draw, or could only draw by holding the page (which shares its process with the
// bar), is left out; a text is cut to TEXT_MAX characters and a stroke to POINTS_MAX points.
// Coordinates lie within COORD_REACH source sizes of the source: marks may sit off the
// picture, but not so far that drawing them overflows.
export const TEXT_MAX = 10000;
export const POINTS_MAX = 20000;
export const MARKS_MAX = 5000;
export const COORD_REACH = 4;
const ID_MAX = 2 ** 31;
const STYLE_NUMBERS = { zoom: [2, 3], dim: [0.3, 0.5, 0.7], heads: [1, 2] };

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A copy of `stored` that the editor can use, for a snip whose source is `snip.source`; `cut`
// tells whether anything was left out or shortened. Ids are made unique and `nextId` follows them.
export function checkDoc(stored, snip) {
  const fresh = newDoc(snip);
  const reach = COORD_REACH * Math.max(fresh.source.w, fresh.source.h, 1000);
  const near = (v) => typeof v === 'number' && Number.isFinite(v) && Math.abs(v) <= reach;
  const at = (p) => Array.isArray(p) && p.length >= 2 && near(p[0]) && near(p[1]);
  const angle = (v) => v === undefined || (typeof v === 'number' && Number.isFinite(v));
  let cut = false;
  const doc = { ...copyJson(stored), source: fresh.source };

  const crop = doc.crop;
  if (!(isRecord(crop) && ['x', 'y', 'w', 'h'].every((k) => near(crop[k])))) {
    cut ||= crop !== undefined;
    doc.crop = fresh.crop;
  }
  if (doc.mask !== null && !(Array.isArray(doc.mask) && doc.mask.length >= 3 && doc.mask.every(at))) {
    cut ||= doc.mask !== undefined;
    doc.mask = fresh.mask;
  }
  if (doc.frame !== null && !isRecord(doc.frame)) {
    cut ||= doc.frame !== undefined;
    doc.frame = null;
  }
  if (doc.tipDone !== undefined && typeof doc.tipDone !== 'boolean') delete doc.tipDone;

  // Whether a mark's own fields can be drawn; texts and strokes are shortened on the way.
  const usable = (o) => {
    if (!isRecord(o) || !familyOf(o.type)) return false;
    if (o.style !== undefined && !isRecord(o.style)) return false;
    o.style ??= {};
    // The style's numbers scale what is drawn: one outside its choices counts as unset.
    for (const [key, choices] of Object.entries(STYLE_NUMBERS)) {
      if (o.style[key] !== undefined && !choices.includes(o.style[key])) delete o.style[key];
    }
    switch (familyOf(o.type)) {
      case 'boxed':
        if (!['x', 'y', 'w', 'h'].every((k) => near(o[k])) || !angle(o.rot)) return false;
        if (o.type === 'text' || o.type === 'callout') {
          if (o.text !== undefined && typeof o.text !== 'string') return false;
          if (o.text?.length > TEXT_MAX) {
            o.text = o.text.slice(0, TEXT_MAX);
            cut = true;
          }
          if (o.type === 'callout' && o.tail !== undefined && !at(o.tail)) return false;
        }
        return o.type !== 'image' || typeof o.src === 'string';
      case 'line':
        return at(o.from) && at(o.to) && (o.bend === undefined || near(o.bend));
      case 'stroke': {
        if (!Array.isArray(o.pts) || !o.pts.length || !o.pts.every(at)) return false;
        if (o.pts.length > POINTS_MAX) {
          o.pts = o.pts.slice(0, POINTS_MAX);
          cut = true;
        }
        return o.height === undefined || near(o.height);
      }
      case 'point':
        return at(o.at) && angle(o.rot) && (o.n === undefined || (Number.isInteger(o.n) && o.n > 0));
      case 'lens':
        return (
          isRecord(o.src) &&
          near(o.src.x) &&
          near(o.src.y) &&
          near(o.src.r) &&
          o.src.r >= 0 &&
          isRecord(o.lens) &&
          near(o.lens.x) &&
          near(o.lens.y)
        );
      default:
        return false;
    }
  };
  const listed = Array.isArray(doc.objects) ? doc.objects : [];
  cut ||= doc.objects !== undefined && !Array.isArray(doc.objects);
  const kept = listed.filter(usable);
  cut ||= kept.length < listed.length || kept.length > MARKS_MAX;
  doc.objects = kept.slice(0, MARKS_MAX);
  // Ids stay far below where adding one would no longer give a new number.
  const idOk = (id) => Number.isInteger(id) && id > 0 && id < ID_MAX;
  const ids = new Set();
  for (const o of doc.objects) {
    if (!idOk(o.id) || ids.has(o.id)) delete o.id;
    else ids.add(o.id);
  }
  let next = idOk(stored?.nextId) ? stored.nextId : 1;
  for (const id of ids) next = Math.max(next, id + 1);
  for (const o of doc.objects) o.id ??= next++;
  doc.nextId = next;
  for (const o of doc.objects) if (o.type === 'step' && o.n === undefined) o.n = nextStep(doc);
  return { doc, cut };
}

export function addObject(doc, obj) {
  if (!Array.isArray(doc.objects)) doc.objects = [];
  // A stored nextId that lags behind the ids in use would hand out a second copy of an id.
  let id = Number.isInteger(doc.nextId) && doc.nextId > 0 ? doc.nextId : 1;
  for (const o of doc.objects) if (Number.isInteger(o?.id) && o.id >= id) id = o.id + 1;
  obj.id = id;
  doc.nextId = id + 1;
  if (obj.type === 'step' && !Number.isFinite(obj.n)) obj.n = nextStep(doc);
  doc.objects.push(obj);
  return obj;
}

export function getObject(doc, id) {
  return objectsOf(doc).find((o) => o?.id === id) ?? null;
}

export function nextStep(doc) {
  let top = 0;
  for (const o of objectsOf(doc)) if (o?.type === 'step') top = Math.max(top, finite(o.n));
  return top + 1;
}

export function removeObjects(doc, ids) {
  const gone = idSet(ids);
  doc.objects = objectsOf(doc).filter((o) => !gone.has(o?.id));
  const steps = doc.objects.filter((o) => o?.type === 'step');
  steps.sort((a, b) => finite(a.n) - finite(b.n));
  steps.forEach((o, i) => {
    o.n = i + 1;
  });
  return doc;
}

export function copyObjects(doc, objs, offset = 0) {
  const marks = (Array.isArray(objs) ? objs : []).filter((o) => o !== null && typeof o === 'object');
  return marks.map((o) => {
    const copy = copyJson(o);
    delete copy.id;
    if (copy.type === 'step') delete copy.n;
    move(copy, offset, offset);
    return addObject(doc, copy);
  });
}

export function zorder(doc, ids, dir) {
  const picked = idSet(ids);
  const list = objectsOf(doc).slice();
  const isPicked = (o) => picked.has(o?.id);
  if (dir === 'front' || dir === 'back') {
    const chosen = list.filter(isPicked),
      rest = list.filter((o) => !isPicked(o));
    doc.objects = dir === 'front' ? [...rest, ...chosen] : [...chosen, ...rest];
    return doc;
  }
  const swap = (i, j) => {
    [list[i], list[j]] = [list[j], list[i]];
  };
  if (dir === 'up') {
    for (let i = list.length - 2; i >= 0; i--) {
      if (isPicked(list[i]) && !isPicked(list[i + 1])) swap(i, i + 1);
    }
  } else if (dir === 'down') {
    for (let i = 1; i < list.length; i++) {
      if (isPicked(list[i]) && !isPicked(list[i - 1])) swap(i, i - 1);
    }
  } else {
    return doc;
  }
  doc.objects = list;
  return doc;
}
