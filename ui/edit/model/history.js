// Undo history.
import { copyJson, jsonless } from './readers.js';

// ---- Undo history ----

function sharePlain(value, like) {
  if (typeof value === 'number' && !Number.isFinite(value)) return null;
  return value === like ? like : value;
}

// Builds a frozen snapshot of `value` that reuses every part of the earlier snapshot `like`
// that is unchanged, so a history of a document with large pictures or long strokes costs
// little more than one copy. Marks are matched by id, so reordering still shares them.
function share(value, like) {
  if (value === null || typeof value !== 'object') return sharePlain(value, like);
  const old = like !== null && typeof like === 'object' ? like : null;
  if (Array.isArray(value)) {
    const prior = Array.isArray(old) ? old : [];
    let byId = null,
      out = null;
    for (let i = 0; i < value.length; i++) {
      const v = jsonless(value[i]) ? null : value[i];
      let match = prior[i];
      if (v !== null && typeof v === 'object' && !Array.isArray(v) && Object.hasOwn(v, 'id')) {
        byId ??= new Map(prior.filter((o) => o !== null && typeof o === 'object').map((o) => [o.id, o]));
        if (byId.has(v.id)) match = byId.get(v.id);
      }
      // Long strokes are thousands of number pairs, so plain values take the short way.
      const s = v === null || typeof v !== 'object' ? sharePlain(v, match) : share(v, match);
      // Nothing is allocated while the array matches the earlier one.
      if (!out && s !== prior[i]) out = prior.slice(0, i);
      if (out) out.push(s);
    }
    if (!out && value.length === prior.length) return prior;
    return Object.freeze(out ?? prior.slice(0, value.length));
  }
  const prior = old && !Array.isArray(old) ? old : {};
  const out = {};
  let count = 0,
    same = true;
  for (const [k, v] of Object.entries(value)) {
    if (jsonless(v)) continue;
    out[k] = share(v, prior[k]);
    same &&= Object.hasOwn(prior, k) && out[k] === prior[k];
    count++;
  }
  return same && count === Object.keys(prior).length ? prior : Object.freeze(out);
}

export class History {
  #cap;
  #past = [];
  #future = [];
  #last = null; // the snapshot most like the document now, to share from

  constructor(cap = 200) {
    this.#cap = Number.isInteger(cap) && cap > 0 ? cap : 200;
  }

  #snap(doc) {
    this.#last = share(doc === undefined ? null : doc, this.#last);
    return this.#last;
  }

  // Call before a change.
  record(doc) {
    this.#past.push(this.#snap(doc));
    if (this.#past.length > this.#cap) this.#past.shift();
    this.#future.length = 0;
  }

  // Forgets the last record, for a change that came to nothing.
  drop() {
    this.#past.pop();
  }

  undo(doc) {
    return this.#step(this.#past, this.#future, doc);
  }

  redo(doc) {
    return this.#step(this.#future, this.#past, doc);
  }

  #step(from, to, doc) {
    if (!from.length) return null;
    to.push(this.#snap(doc));
    this.#last = from.pop();
    return copyJson(this.#last);
  }

  canUndo() {
    return this.#past.length > 0;
  }
  canRedo() {
    return this.#future.length > 0;
  }
}
