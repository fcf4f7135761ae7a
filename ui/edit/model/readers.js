// Small safe readers for the model's modules: a stored document may hold anything.

// ---- Small safe readers: a stored document may hold anything ----

export function finite(v, fallback = 0) {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

export function positive(v, fallback) {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : fallback;
}

export function point(p) {
  return Array.isArray(p) ? [finite(p[0]), finite(p[1])] : [0, 0];
}

export function points(list) {
  return Array.isArray(list) ? list.map(point) : [];
}

export function rect(r) {
  return { x: finite(r?.x), y: finite(r?.y), w: finite(r?.w), h: finite(r?.h) };
}

export function objectsOf(doc) {
  return Array.isArray(doc?.objects) ? doc.objects : [];
}

export function idSet(ids) {
  return new Set(ids instanceof Set ? ids : Array.isArray(ids) ? ids : []);
}

// A plain deep copy with JSON's rules: what JSON can't hold is left out or becomes null.
export function copyJson(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) {
    const out = new Array(value.length);
    for (let i = 0; i < value.length; i++) out[i] = jsonless(value[i]) ? null : copyJson(value[i]);
    return out;
  }
  const out = {};
  for (const k of Object.keys(value)) if (!jsonless(value[k])) out[k] = copyJson(value[k]);
  return out;
}

export function jsonless(v) {
  return v === undefined || typeof v === 'function' || typeof v === 'symbol';
}
