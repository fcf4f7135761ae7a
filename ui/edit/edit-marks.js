// How each kind of mark looks: drawn in source pixels under the context's transform, by
// drawMark, for the snip drawing's scene (edit-draw.js).
import * as m from './edit-model.js';
import {
  makeCanvas,
  layoutOf,
  roundRect,
  polygon,
  polyline,
  smoothPath,
  clipToPicture,
  turn,
  rotated,
  stroke,
  fill,
  validPts,
} from './edit-canvas.js';

const DARK_BOX = 'rgba(17, 17, 19, 0.88)';

const outlined = (o) => m.styleValue(o, 'outline') !== false;

function drawArrow(ctx, o, c) {
  const g = m.arrowGeometry(o, c.s),
    color = m.styleValue(o, 'color'),
    halo = m.haloFor(color);
  const shaftPath = () => {
    ctx.beginPath();
    if (g.band) polygon(ctx, g.band);
    else polyline(ctx, g.shaft);
  };
  const headPath = (h) => {
    ctx.beginPath();
    polygon(ctx, [h.tip, h.left, h.right]);
  };
  if (outlined(o)) {
    shaftPath();
    stroke(ctx, halo, g.band ? 3 * c.s : g.w + 3 * c.s);
    for (const h of g.heads) {
      headPath(h);
      stroke(ctx, halo, 3 * c.s);
    }
  }
  shaftPath();
  if (g.band) fill(ctx, color);
  else stroke(ctx, color, g.w);
  for (const h of g.heads) {
    headPath(h);
    fill(ctx, color);
    stroke(ctx, color, 1.2 * c.s);
  }
}

function drawLine(ctx, o, c) {
  const w = m.strokeWidth(o, c.s),
    color = m.styleValue(o, 'color');
  const dash = m.styleValue(o, 'dash') === true;
  const cap = dash ? 'butt' : 'round';
  ctx.beginPath();
  polyline(ctx, m.sampleCurve(o.from, o.to, o.bend, 32));
  if (dash) ctx.setLineDash([2.4 * w, 1.8 * w]);
  if (outlined(o)) stroke(ctx, m.haloFor(color), w + 3 * c.s, cap);
  stroke(ctx, color, w, cap);
  ctx.setLineDash([]);
}

function drawPen(ctx, o, c) {
  const pts = validPts(o.pts);
  if (!pts.length) return;
  const w = m.strokeWidth(o, c.s),
    color = m.styleValue(o, 'color');
  const path = (extra) => {
    ctx.beginPath();
    if (pts.length === 1) ctx.arc(pts[0][0], pts[0][1], (w + extra) / 2, 0, 2 * Math.PI);
    else smoothPath(ctx, pts);
  };
  const paint = (colour, width) => (pts.length === 1 ? fill(ctx, colour) : stroke(ctx, colour, width));
  if (outlined(o)) {
    path(3 * c.s);
    paint(m.haloFor(color), w + 3 * c.s);
  }
  path(0);
  paint(color, w);
}

function drawHighlight(ctx, o, c) {
  const pts = validPts(o.pts);
  if (!pts.length) return;
  const snapped = o.snapped === true && Number.isFinite(o.height) && o.height > 0;
  const w = snapped ? o.height : m.strokeWidth(o, c.s);
  ctx.globalAlpha = 0.42;
  ctx.globalCompositeOperation = 'multiply';
  ctx.beginPath();
  if (pts.length === 1) {
    ctx.arc(pts[0][0], pts[0][1], w / 2, 0, 2 * Math.PI);
    fill(ctx, m.styleValue(o, 'color'));
  } else {
    smoothPath(ctx, pts);
    stroke(ctx, m.styleValue(o, 'color'), w, snapped ? 'butt' : 'round');
  }
}

function drawShape(ctx, o, c) {
  const b = m.box(o, c.s),
    w = m.strokeWidth(o, c.s),
    color = m.styleValue(o, 'color');
  const kind = m.styleValue(o, 'fill');
  rotated(ctx, o, b, () => {
    const path = () => {
      ctx.beginPath();
      if (o.type === 'ellipse') {
        ctx.ellipse(b.x + b.w / 2, b.y + b.h / 2, Math.abs(b.w) / 2, Math.abs(b.h) / 2, 0, 0, 2 * Math.PI);
      } else {
        roundRect(ctx, b.x, b.y, b.w, b.h, m.styleValue(o, 'round') === true ? 6 * c.s : 0);
      }
    };
    if (kind === 'fill' || kind === 'both') {
      path();
      ctx.globalAlpha = kind === 'both' ? 0.25 : 1;
      fill(ctx, color);
      ctx.globalAlpha = 1;
    }
    if (kind === 'fill') return;
    path();
    if (outlined(o)) stroke(ctx, m.haloFor(color), w + 3 * c.s);
    stroke(ctx, color, w);
  });
}

function drawRedact(ctx, o) {
  const b = m.box(o);
  ctx.fillStyle = m.styleValue(o, 'color');
  ctx.fillRect(b.x, b.y, b.w, b.h);
}

// Paints the source into a new canvas covering `area`, showing only what the picture shows.
function sample(c, area) {
  const canvas = makeCanvas(Math.max(1, area.w), Math.max(1, area.h));
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.translate(-area.x, -area.y);
  clipToPicture(g, c.pic);
  g.drawImage(c.src, 0, 0);
  return g.getImageData(0, 0, canvas.width, canvas.height);
}

function pixelResult(c, o) {
  const b = m.pixelBox(o);
  const mode = m.styleValue(o, 'mode') === 'blur' ? 'blur' : 'pixelate';
  const key = JSON.stringify([
    b,
    mode,
    m.styleValue(o, 'strength'),
    c.s,
    c.pic.rect,
    c.pic.rad,
    c.pic.mask?.length ?? 0,
  ]);
  const cached = c.cache?.get(o.id);
  if (cached?.key === key) return cached;
  let result;
  const within = { w: c.src.width, h: c.src.height };
  if (mode === 'pixelate') {
    const block = m.pixelBlock(o, c.s),
      area = m.blockArea(b, block, within);
    const small = m.solidify(m.blockAverage(sample(c, area).data, area.w, area.h, block));
    const canvas = makeCanvas(area.cols, area.rows);
    canvas.getContext('2d').putImageData(new ImageData(small, area.cols, area.rows), 0, 0);
    result = { key, canvas, area, smooth: false };
  } else {
    const area = m.blurArea(b, m.blurRadius(o, c.s), within);
    const blurred = m.solidify(m.blurRGBA(sample(c, area).data, area.w, area.h, m.blurRadius(o, c.s)));
    const canvas = makeCanvas(area.w, area.h);
    canvas.getContext('2d').putImageData(new ImageData(blurred, area.w, area.h), 0, 0);
    result = { key, canvas, area, smooth: true };
  }
  c.cache?.set(o.id, result);
  return result;
}

function drawPixelate(ctx, o, c) {
  if (!c.src) return;
  const b = m.pixelBox(o),
    r = pixelResult(c, o);
  clipToPicture(ctx, c.pic);
  ctx.beginPath();
  ctx.rect(b.x, b.y, b.w, b.h);
  ctx.clip();
  ctx.imageSmoothingEnabled = r.smooth;
  ctx.drawImage(r.canvas, r.area.x, r.area.y, r.area.w, r.area.h);
}

// All spotlights as one layer: the picture dimmed once, with every spotlight cut out of it.
function drawSpotlights(ctx, doc, c) {
  const layer = m.spotlightLayer(doc, c.s);
  if (!layer) return;
  clipToPicture(ctx, c.pic);
  const out = c.out;
  for (const h of layer.holes) {
    // Each clip keeps what lies outside one hole; together they keep what lies outside all.
    ctx.beginPath();
    ctx.rect(out.x - 1, out.y - 1, out.w + 2, out.h + 2);
    if (h.oval) ctx.ellipse(h.x + h.w / 2, h.y + h.h / 2, h.w / 2, h.h / 2, 0, 0, 2 * Math.PI);
    else roundRect(ctx, h.x, h.y, h.w, h.h, h.radius);
    ctx.clip('evenodd');
  }
  ctx.fillStyle = `rgba(0, 0, 0, ${layer.dim})`;
  ctx.fillRect(c.pic.rect.x, c.pic.rect.y, c.pic.rect.w, c.pic.rect.h);
}

function drawText(ctx, o, c) {
  const L = layoutOf(o, c.s);
  const b = { x: Number.isFinite(o.x) ? o.x : 0, y: Number.isFinite(o.y) ? o.y : 0, w: L.w, h: L.h };
  const color = m.styleValue(o, 'color'),
    halo = m.haloFor(color),
    bubble = L.look === 'box' || L.look === 'dark';
  // The tail points at a place in the picture, so it isn't turned with the bubble; both go
  // into one path so a see-through bubble isn't darker where they overlap.
  const tail = o.type === 'callout' ? m.calloutTail(o, b) : null;
  if (bubble) {
    const path = () => {
      ctx.beginPath();
      ctx.save();
      turn(ctx, o, b);
      roundRect(ctx, b.x, b.y, b.w, b.h, 0.42 * L.px);
      ctx.restore();
      if (tail) polygon(ctx, tail);
    };
    if (outlined(o)) {
      path();
      stroke(ctx, halo, 3 * c.s);
    }
    path();
    fill(ctx, L.look === 'dark' ? DARK_BOX : color);
  }
  if (c.editingTextId === o.id) return;
  ctx.save();
  turn(ctx, o, b);
  ctx.font = L.font;
  ctx.textBaseline = 'middle';
  const align = m.styleValue(o, 'align');
  ctx.textAlign = align === 'center' || align === 'right' ? align : 'left';
  const x = align === 'center' ? b.x + b.w / 2 : align === 'right' ? b.x + b.w - L.padX : b.x + L.padX;
  L.lines.forEach((line, i) => {
    const y = b.y + L.padY + L.lineH * (i + 0.5);
    if (L.look === 'outline' && outlined(o)) {
      ctx.strokeStyle = halo;
      ctx.lineWidth = 0.2 * L.px;
      ctx.lineJoin = 'round';
      ctx.strokeText(line, x, y);
    }
    ctx.fillStyle = L.ink;
    ctx.fillText(line, x, y);
  });
  ctx.restore();
}

function disc(ctx, x, y, r, color, c, blur) {
  ctx.save();
  ctx.shadowColor = 'rgba(0, 0, 0, 0.3)';
  ctx.shadowBlur = blur * c.s * c.k;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI);
  fill(ctx, color);
  ctx.restore();
  ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI);
  stroke(ctx, '#FFFFFF', 2 * c.s);
}

function glyph(ctx, text, x, y, size, weight, color) {
  ctx.font = `${weight} ${size}px ${m.PAGE_FONT}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillStyle = color;
  ctx.fillText(text, x, y);
}

function drawStep(ctx, o, c) {
  const r = m.stepRadius(o, c.s),
    [x, y] = validPts([o.at])[0] ?? [0, 0];
  const color = m.styleValue(o, 'color');
  disc(ctx, x, y, r, color, c, 4);
  glyph(ctx, String(Number.isFinite(o.n) ? o.n : ''), x, y + 0.05 * r, 1.1 * r, 700, m.inkOn(color));
}

function drawStamp(ctx, o, c) {
  const S = m.stampSize(o, c.s),
    r = S / 2,
    b = m.box(o, c.s);
  const x = b.x + r,
    y = b.y + r;
  const kind =
    Object.hasOwn(m.STAMP_COLORS, o.style?.kind) || o.style?.kind === 'arrowPointer' || o.style?.kind === 'hand'
      ? o.style.kind
      : 'check';
  rotated(ctx, o, b, () => {
    if (kind === 'star') {
      ctx.beginPath();
      polygon(
        ctx,
        m.starPoints(r).map(([px, py]) => [x + px, y + py]),
      );
      fill(ctx, m.STAMP_COLORS.star);
      stroke(ctx, 'rgba(0, 0, 0, 0.55)', 1.6 * c.s);
    } else if (kind === 'arrowPointer' || kind === 'hand') {
      ctx.save();
      const units = kind === 'hand' ? 24 : 22;
      ctx.translate(x, y);
      ctx.scale(S / units, S / units);
      if (kind === 'hand') {
        ctx.translate(-12, -12);
        const path = new Path2D(m.HAND_PATH);
        ctx.lineJoin = 'round';
        ctx.lineCap = 'round';
        ctx.strokeStyle = '#FFFFFF';
        ctx.lineWidth = 5;
        ctx.stroke(path);
        ctx.strokeStyle = '#000000';
        ctx.lineWidth = 2;
        ctx.stroke(path);
      } else {
        ctx.translate(-7, -11);
        ctx.beginPath();
        polygon(ctx, m.POINTER_SHAPE);
        fill(ctx, '#FFFFFF');
        ctx.lineJoin = 'round';
        stroke(ctx, '#000000', 1.3);
      }
      ctx.restore();
    } else {
      disc(ctx, x, y, r, m.STAMP_COLORS[kind], c, 5);
      const mark = (pts) => {
        ctx.beginPath();
        polyline(ctx, pts);
        stroke(ctx, '#FFFFFF', 0.22 * r);
      };
      if (kind === 'check') {
        mark([
          [x - 0.45 * r, y + 0.02 * r],
          [x - 0.12 * r, y + 0.33 * r],
          [x + 0.48 * r, y - 0.3 * r],
        ]);
      } else if (kind === 'cross') {
        const d = 0.36 * r;
        mark([
          [x - d, y - d],
          [x + d, y + d],
        ]);
        mark([
          [x + d, y - d],
          [x - d, y + d],
        ]);
      } else {
        glyph(ctx, kind === 'warn' ? '!' : '?', x, y + 0.05 * r, 1.3 * r, 800, kind === 'warn' ? '#1A1407' : '#FFFFFF');
      }
    }
  });
}

function ring(ctx, x, y, r, width, s) {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI);
  stroke(ctx, 'rgba(0, 0, 0, 0.4)', width + 3 * s);
  stroke(ctx, '#FFFFFF', width);
}

function drawMagnify(ctx, o, c) {
  const g = m.lensGeometry(o),
    { src, lens } = g;
  if (g.connector) {
    ctx.beginPath();
    polyline(ctx, g.connector);
    stroke(ctx, 'rgba(0, 0, 0, 0.4)', 5 * c.s);
    stroke(ctx, '#FFFFFF', 2 * c.s);
  }
  ctx.save();
  ctx.beginPath();
  ctx.arc(lens.x, lens.y, Math.max(0, lens.r), 0, 2 * Math.PI);
  fill(ctx, '#FFFFFF');
  ctx.clip();
  if (c.src) {
    // Enlarged about the source centre, and only what the picture shows.
    ctx.translate(lens.x, lens.y);
    ctx.scale(g.zoom, g.zoom);
    ctx.translate(-src.x, -src.y);
    clipToPicture(ctx, c.pic);
    ctx.drawImage(c.src, 0, 0);
  }
  ctx.restore();
  ring(ctx, lens.x, lens.y, Math.max(0, lens.r), 3 * c.s, c.s);
  ring(ctx, src.x, src.y, Math.max(0, src.r), 2 * c.s, c.s);
}

function drawPicture(ctx, o, picture) {
  if (!picture) return;
  const b = m.box(o);
  rotated(ctx, o, b, () => ctx.drawImage(picture, b.x, b.y, b.w, b.h));
}

// Draws mark `o`, number `i` of `doc`'s marks, with the drawing context `c`: { s (the scale),
// k (device pixels per source pixel), src, pointer, images, cache, pic (the picture's shape:
// {rect, rad, mask}), out (the finished picture's rectangle), firstSpot (the index of the
// first spotlight), editingTextId }.
export function drawMark(ctx, doc, o, i, c) {
  switch (o?.type) {
    case 'arrow':
      return drawArrow(ctx, o, c);
    case 'line':
      return drawLine(ctx, o, c);
    case 'pen':
      return drawPen(ctx, o, c);
    case 'highlight':
      return drawHighlight(ctx, o, c);
    case 'rect':
    case 'ellipse':
      return drawShape(ctx, o, c);
    case 'redact':
      return drawRedact(ctx, o);
    case 'pixelate':
      return drawPixelate(ctx, o, c);
    case 'spotlight':
      return i === c.firstSpot ? drawSpotlights(ctx, doc, c) : undefined;
    case 'text':
    case 'callout':
      return drawText(ctx, o, c);
    case 'step':
      return drawStep(ctx, o, c);
    case 'stamp':
      return drawStamp(ctx, o, c);
    case 'magnify':
      return drawMagnify(ctx, o, c);
    case 'image':
      return drawPicture(ctx, o, c.images?.get(o.id));
    case 'pointer':
      return drawPicture(ctx, o, c.pointer);
    default:
      return undefined;
  }
}
