// The snip editor's style strip: the options of whatever is being drawn or is selected, of
// the frame, of the crop tool or of the eyedropper.
//
//   const style = installStyle(ed, { strip });   // after installTools
//   style.render(); style.applyStyle('size', 'L'); style.setFrame('pad', 'S');
import * as m from './edit-model.js';
import { el, button, iconButton } from '../lib/dom.js';
import { BACKGROUNDS } from './edit-draw.js';

const SIZES = [
  ['S', 'S'],
  ['M', 'M'],
  ['L', 'L'],
];
const COLOURED = new Set(['arrow', 'line', 'rect', 'ellipse', 'pen', 'highlight', 'text', 'callout', 'step']);
const OUTLINED = new Set(['arrow', 'line', 'rect', 'ellipse', 'pen', 'text', 'callout']);
const NO_CONTEXT = new Set(['select', 'crop', 'eyedropper']);
const TYPED = new Set(['text', 'callout']);

// Option rows by context type: a style choice { key, label?, values: [[value, text, title?]] },
// a tool pair { tools }, a note, or a special part drawn by its own function.
const choice = (key, values, label = null) => ({ key, values, label });
const size = choice('size', SIZES, 'Size');
const pair = (...tools) => ({ tools });
const note = (text) => ({ note: text });
const covers = { covers: true };
// Rectangles and ellipses share these rows.
const shapeRows = [
  pair('rect', 'ellipse'),
  choice('fill', [
    ['outline', 'Outline'],
    ['fill', 'Fill'],
    ['both', 'Both'],
  ]),
];
// Text and callouts share these rows, in front of their looks.
const typedRows = [
  pair('text', 'callout'),
  choice('size', [...SIZES, ['XL', 'XL']], 'Size'),
  { bold: true },
  choice('align', [
    ['left', '⇤', 'Left'],
    ['center', '↔', 'Centre'],
    ['right', '⇥', 'Right'],
  ]),
];
const OPTIONS = {
  arrow: [
    size,
    pair('arrow', 'line'),
    choice('curved', [
      [false, 'Straight'],
      [true, 'Curved'],
    ]),
    choice('heads', [
      [1, 'One head'],
      [2, 'Two'],
    ]),
    choice('taper', [
      [false, 'Even'],
      [true, 'Tapered'],
    ]),
  ],
  line: [
    size,
    pair('arrow', 'line'),
    choice('dash', [
      [false, 'Solid'],
      [true, 'Dashed'],
    ]),
  ],
  rect: [
    size,
    ...shapeRows,
    choice('round', [
      [false, 'Square'],
      [true, 'Rounded'],
    ]),
  ],
  ellipse: [size, ...shapeRows],
  pen: [size, pair('pen', 'highlight'), note('Shift draws a straight stroke')],
  highlight: [
    size,
    pair('pen', 'highlight'),
    note('Snaps to lines of text · Alt draws freehand · Shift draws straight'),
  ],
  text: [
    ...typedRows,
    choice('look', [
      ['plain', 'Plain'],
      ['outline', 'Outline'],
      ['dark', 'Dark box'],
      ['box', 'Colour box'],
    ]),
  ],
  callout: [
    ...typedRows,
    choice('look', [
      ['box', 'Colour box'],
      ['dark', 'Dark box'],
    ]),
  ],
  step: [size, { nextStep: true }, note('Deleting a step renumbers the rest')],
  pixelate: [
    covers,
    choice(
      'strength',
      [
        ['L', 'Low'],
        ['M', 'Medium'],
        ['H', 'High'],
      ],
      'Strength',
    ),
    { blurNote: true },
  ],
  redact: [
    covers,
    choice('color', [
      ['#111113', 'Black'],
      ['#FFFFFF', 'White'],
    ]),
  ],
  spotlight: [
    pair('spotlight', 'magnify'),
    choice('shape', [
      ['box', 'Box'],
      ['oval', 'Oval'],
    ]),
    choice(
      'dim',
      [
        [0.3, '30%'],
        [0.5, '50%'],
        [0.7, '70%'],
      ],
      'Dim',
    ),
  ],
  magnify: [
    pair('spotlight', 'magnify'),
    choice(
      'zoom',
      [
        [2, '2×'],
        [3, '3×'],
      ],
      'Zoom',
    ),
  ],
  stamp: [
    choice('kind', [
      ['check', '✓', 'Tick'],
      ['cross', '✕', 'Cross'],
      ['warn', '!', 'Exclamation'],
      ['question', '?', 'Question'],
      ['star', '★', 'Star'],
      ['arrowPointer', '➚', 'Pointer'],
      ['hand', '☝', 'Hand'],
    ]),
    size,
  ],
  image: [note('Drag a corner to resize · the top handle rotates')],
  pointer: [note('The pointer, where it was when you snipped')],
};
const FRAME_OPTIONS = [
  choice(
    'pad',
    [
      ['none', 'None'],
      ['S', 'S'],
      ['M', 'M'],
      ['L', 'L'],
    ],
    'Padding',
  ),
  { backgrounds: true },
  choice(
    'radius',
    [
      [0, '0'],
      [10, '10'],
      [20, '20'],
    ],
    'Corners',
  ),
  { shadow: true },
  choice(
    'fit',
    [
      ['free', 'Free'],
      ['16:9', '16:9'],
      ['1:1', '1:1'],
      ['4:5', '4:5'],
    ],
    'Fit to',
  ),
];
const ASPECT_LABELS = { free: 'Free', original: 'Original', '1:1': '1:1', '4:3': '4:3', '16:9': '16:9' };
const HINT =
  'Click to select · Shift+click to add · Drag a box around several · Alt+drag duplicates · Ctrl+A selects everything';

export function installStyle(ed, { strip = ed.strip } = {}) {
  const rt = () => ed.rt();
  const selected = (r) => r.sel.map((id) => m.getObject(r.doc, id)).filter(Boolean);

  // The type the strip is about: the selected marks' one type, or the drawing tool's.
  function contextType(r) {
    if (r?.sel.length) {
      const types = new Set(selected(r).map((o) => o.type));
      return types.size === 1 ? [...types][0] : null;
    }
    return NO_CONTEXT.has(ed.tool) ? null : ed.tool;
  }

  function valueOf(r, type, key) {
    const mark = r?.sel.length ? selected(r).find((o) => o.type === type) : null;
    if (mark) return key === 'color' ? (mark.style?.color ?? m.styleValue(mark, 'color')) : m.styleValue(mark, key);
    return ed.styles[type]?.[key] ?? m.STYLE_DEFAULTS[key];
  }

  // ---- Changing styles ----

  function applyStyle(key, value) {
    const r = rt(),
      type = contextType(r);
    if (!type) return;
    const marks = r ? selected(r).filter((o) => o.type === type) : [];
    const restyle = () => {
      const s = m.scaleOf(r.doc);
      for (const o of marks) {
        o.style = { ...o.style, [key]: value };
        if (TYPED.has(o.type)) ed.tools.fitText(o, s, r.doc);
        if (o.type === 'arrow' && key === 'curved') {
          o.bend = value ? 0.25 * Math.hypot(o.to[0] - o.from[0], o.to[1] - o.from[1]) : 0;
        }
      }
    };
    // A text being typed takes the style as part of the typing's own change.
    if (marks.length && ed.tools.typing()) restyle();
    else if (marks.length) ed.change(restyle);
    if (ed.styles[type]) ed.setStyle(type, key, value);
    ed.tools.layTypingBox();
    render(true);
    ed.redraw();
  }

  // An option that names another tool ("Pixelate", "Blur") chooses it first.
  function option(tool, key, value) {
    if (tool && tool !== contextType(rt())) ed.tools.setTool(tool);
    applyStyle(key, value);
  }

  function choosePair(tool) {
    const r = rt();
    if (r) r.sel = [];
    ed.tools.setTool(tool);
  }

  function setColour(colour) {
    const c = m.normaliseHex(colour);
    const type = contextType(rt());
    if (!c || !type) return render(true);
    ed.recentColors = m.addRecent(ed.recentColors, c);
    ed.rememberStyles();
    return applyStyle('color', c);
  }

  // ---- The frame ----

  function setFrame(key, value) {
    const r = rt();
    if (!r?.doc.frame) return;
    ed.change((doc) => {
      doc.frame = { ...doc.frame, [key]: value };
    });
    for (const [k, v] of Object.entries(r.doc.frame)) ed.setStyle('frame', k, v);
    ed.fit?.();
    render();
    ed.redraw();
  }

  function togglePointer() {
    const r = rt(),
      p = r?.meta?.pointer;
    if (!r || !p) return;
    const mark = (r.doc.objects ?? []).find((o) => o.type === 'pointer');
    ed.change((doc) => {
      if (mark) m.removeObjects(doc, [mark.id]);
      else m.addObject(doc, { type: 'pointer', x: p.x, y: p.y, w: p.w, h: p.h, rot: 0, style: {} });
    });
    if (mark) r.sel = r.sel.filter((id) => id !== mark.id);
    render();
    ed.redraw();
  }

  // ---- Drawing the strip ----

  const group = (label, ...children) =>
    el(
      'div',
      { class: 'group', role: 'group', 'aria-label': label ?? null },
      label ? el('span', { class: 'label' }, label) : null,
      ...children,
    );

  function seg(text, pressed, title, run) {
    const b = button(
      { class: 'seg', 'aria-pressed': String(!!pressed), title: title ?? null, 'aria-label': title ?? null },
      text,
    );
    b.addEventListener('click', run);
    return b;
  }

  function switchRow(label, on, title, run) {
    const b = button(
      { class: 'switch', role: 'switch', 'aria-checked': String(!!on), title: title ?? null },
      el('span', { class: 'knob', 'aria-hidden': 'true' }),
      label,
    );
    b.addEventListener('click', run);
    return b;
  }

  function colours(r, type) {
    const current = String(valueOf(r, type, 'color')).toUpperCase();
    const swatch = (name, c) => {
      const b = button({ class: 'swatch', title: name, 'aria-label': name, 'aria-pressed': String(c === current) });
      b.style.setProperty('--swatch', c);
      b.addEventListener('click', () => setColour(c));
      return b;
    };
    const picker = el('input', { type: 'color', class: 'chooser', tabindex: '-1', 'aria-hidden': 'true' });
    picker.value = /^#[0-9A-F]{6}$/.test(current) ? current.toLowerCase() : '#ff3b30';
    picker.addEventListener('change', () => setColour(picker.value));
    const custom = button({ class: 'seg', title: 'Custom colour', 'aria-label': 'Custom colour' }, '+');
    custom.addEventListener('click', () => (picker.showPicker ? picker.showPicker() : picker.click()));
    const dropper = button(
      { class: 'seg', title: 'Pick a colour from the picture (I)', 'aria-label': 'Pick a colour from the picture (I)' },
      '⌖',
    );
    dropper.addEventListener('click', () => ed.tools.setTool('eyedropper'));
    const hex = el('input', {
      class: 'hex',
      type: 'text',
      maxlength: '7',
      spellcheck: 'false',
      'aria-label': 'Colour as hex',
      title: 'Colour as hex',
    });
    hex.value = current;
    hex.addEventListener('change', () => setColour(hex.value));
    hex.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') hex.blur();
    });
    return group(
      null,
      ...m.PALETTE.map((p) => swatch(p.name, p.color)),
      ...(ed.recentColors ?? []).map((c) => swatch(c, c)),
      custom,
      picker,
      dropper,
      hex,
    );
  }

  function part(r, type, row) {
    if (row.note) return el('span', { class: 'note' }, row.note);
    if (row.tools) {
      return group(null, ...row.tools.map((t) => seg(m.toolInfo(t).label, t === type, null, () => choosePair(t))));
    }
    if (row.covers) {
      const mode = valueOf(r, 'pixelate', 'mode');
      return group(
        null,
        seg('Pixelate', type === 'pixelate' && mode === 'pixelate', null, () => option('pixelate', 'mode', 'pixelate')),
        seg('Blur', type === 'pixelate' && mode === 'blur', null, () => option('pixelate', 'mode', 'blur')),
        seg('Redact', type === 'redact', null, () => choosePair('redact')),
      );
    }
    if (row.blurNote) {
      return valueOf(r, 'pixelate', 'mode') === 'blur'
        ? el(
            'span',
            { class: 'note' },
            'A light blur on text can sometimes be read back. Use Redact for passwords and numbers.',
          )
        : null;
    }
    if (row.bold) {
      const on = valueOf(r, type, 'bold') !== false;
      return seg('B', on, 'Bold', () => applyStyle('bold', !on));
    }
    if (row.nextStep) {
      const colour = String(valueOf(r, 'step', 'color'));
      const chip = el('span', { class: 'chip' }, String(m.nextStep(r.doc)));
      chip.style.background = colour;
      chip.style.color = m.inkOn(colour);
      return group('Next number', chip);
    }
    const now = valueOf(r, type, row.key);
    return group(
      row.label,
      ...row.values.map(([v, text, title]) =>
        seg(text, now === v || (row.key === 'color' && String(now).toUpperCase() === v), title, () =>
          applyStyle(row.key, v),
        ),
      ),
    );
  }

  function frameParts(r) {
    const f = r.doc.frame;
    return FRAME_OPTIONS.map((row) => {
      if (row.shadow)
        return switchRow('Shadow', f.shadow !== false, null, () => setFrame('shadow', f.shadow === false));
      if (row.backgrounds) {
        return group(
          'Background',
          ...Object.entries(BACKGROUNDS).map(([name, bg]) => {
            const b = button({
              class: `swatch bg${name === 'none' ? ' clear' : ''}`,
              title: bg.label,
              'aria-label': bg.label,
              'aria-pressed': String(f.bg === name),
            });
            if (bg.from) b.style.setProperty('--swatch', `linear-gradient(135deg, ${bg.from}, ${bg.to})`);
            b.addEventListener('click', () => setFrame('bg', name));
            return b;
          }),
        );
      }
      return group(
        row.label,
        ...row.values.map(([v, text]) => seg(text, f[row.key] === v, null, () => setFrame(row.key, v))),
      );
    });
  }

  function cropParts(r) {
    const whole =
      r.bounds &&
      r.bounds.x === 0 &&
      r.bounds.y === 0 &&
      r.bounds.w === r.doc.source.w &&
      r.bounds.h === r.doc.source.h;
    const now = ed.cropAspect ?? 'free';
    const cancel = button({ class: 'pill' }, 'Cancel', el('kbd', {}, 'Esc'));
    cancel.addEventListener('click', () => ed.tools.cancelCrop());
    const apply = button({ class: 'pill primary' }, 'Apply', el('kbd', {}, 'Enter'));
    apply.addEventListener('click', () => ed.tools.applyCrop());
    return [
      group(null, ...m.ASPECTS.map((a) => seg(ASPECT_LABELS[a], a === now, null, () => ed.tools.setAspect(a)))),
      el(
        'span',
        { class: 'note' },
        whole ? 'Drag past the edges to take in more of the screen' : 'Drag the edges to crop',
      ),
      el('div', { class: 'spacer' }),
      cancel,
      apply,
    ];
  }

  function eyedropperParts() {
    const tool = m.toolInfo(ed.eyedropperFor ?? 'arrow')?.label.toLowerCase() ?? 'arrow';
    const out = [el('span', { class: 'note' }, `Click the picture to pick a colour for the ${tool}`)];
    const c = ed.state?.hoverColor;
    if (c) {
      const chip = el('span', { class: 'swatch', 'aria-hidden': 'true' });
      chip.style.setProperty('--swatch', c);
      out.push(chip, el('b', {}, c));
    }
    return out;
  }

  function selectionActions() {
    return [
      el('div', { class: 'spacer' }),
      ...[
        ['copy', 'Duplicate (Ctrl+D)', 'duplicate'],
        ['chevron', 'Bring forward (Ctrl+])', 'forward'],
        ['chevron', 'Send back (Ctrl+[)', 'backward', 'down'],
        ['bin', 'Delete (Del)', 'delete'],
      ].map(([name, title, action, extra]) => {
        const b = iconButton(name, { class: `seg ${extra ?? ''}`.trim(), title });
        b.addEventListener('click', () => ed.tools.actions[action]());
        return b;
      }),
    ];
  }

  function parts(r) {
    if (!r) return [];
    if (ed.tool === 'crop') return cropParts(r);
    if (ed.tool === 'eyedropper') return eyedropperParts();
    const type = contextType(r);
    if (!type && r.doc.frame && !r.sel.length) return frameParts(r);
    const out = [];
    if (!type) {
      out.push(el('span', { class: 'note' }, r.sel.length ? `${r.sel.length} marks selected` : HINT));
    } else {
      if (COLOURED.has(type)) out.push(colours(r, type));
      for (const row of OPTIONS[type] ?? []) out.push(part(r, type, row));
      const stampy = type === 'stamp' || (ed.tool === 'stamp' && !r.sel.length);
      if (stampy && r.pointer && r.meta?.pointer) {
        const on = (r.doc.objects ?? []).some((o) => o.type === 'pointer');
        out.push(switchRow('Show pointer', on, 'Show the pointer where it was', togglePointer));
      }
      if (OUTLINED.has(type)) {
        const on = valueOf(r, type, 'outline') !== false;
        out.push(
          switchRow(
            'Outline, so it reads on any background',
            on,
            'A thin contrasting edge, so it reads on any background',
            () => applyStyle('outline', !on),
          ),
        );
      }
    }
    if (r.sel.length) out.push(...selectionActions());
    return out;
  }

  function render(force = false) {
    if (!strip) return;
    // A redraw while the hex field is being typed into would throw the typing away.
    if (!force && strip.contains(document.activeElement) && document.activeElement.matches('input.hex')) return;
    strip.replaceChildren(...parts(rt()).filter(Boolean));
  }

  // Pressing the strip's buttons leaves the focus where it was, so typing goes on.
  strip?.addEventListener('mousedown', (e) => {
    if (ed.tools.typing() && !e.target.closest('input')) e.preventDefault();
  });

  ed.renderStrip = render;
  for (const event of ['tool', 'switch', 'session', 'change']) ed.on(event, () => render());
  const api = { render, applyStyle, option, setFrame, togglePointer, contextType: () => contextType(rt()) };
  ed.style = api;
  render();
  return api;
}
