// Choosing a tool, and the toolbar's group buttons with their flyouts.
import * as m from '../edit-model.js';
import { el, button } from '../../lib/dom.js';
import { openMenu, closeMenu } from '../edit-ui.js';

export function installToolbar(t) {
  const { ed, toolbar } = t;
  const pageSetTool = ed.setTool;

  function setTool(name) {
    if (!m.toolInfo(name)) return;
    const r = t.rt();
    t.commitText();
    closeMenu();
    if (name === ed.tool) return;
    const was = ed.tool;
    if (was === 'crop' && name !== 'crop' && r) {
      r.cropDraft = null;
      ed.fit?.();
    }
    if (name === 'eyedropper' && was !== 'eyedropper') {
      ed.eyedropperFor = was === 'select' || was === 'crop' ? 'arrow' : was;
    }
    ed.lastInGroup[m.groupOf(name)] = name;
    if (name === 'crop' && r) {
      r.cropDraft = { ...r.doc.crop };
      ed.fit?.();
    }
    if (name !== 'select' && r) r.sel = [];
    ed.state.hoverColor = null;
    pageSetTool(name);
    ed.rememberStyles();
    renderToolbar();
    ed.renderStrip?.();
    ed.redraw();
  }

  function shownTool(group) {
    const tools = m.groupTools(group);
    if (tools.includes(ed.tool)) return ed.tool;
    return tools.includes(ed.lastInGroup[group]) ? ed.lastInGroup[group] : tools[0];
  }

  function renderToolbar() {
    if (!toolbar) return;
    toolbar.replaceChildren();
    const groups = [...new Set(m.TOOLS.map((tool) => tool.group))];
    for (const group of groups) {
      const tool = shownTool(group),
        pair = m.groupTools(group).length > 1;
      const title = m.toolTitle(tool);
      const b = button(
        {
          class: 'tool',
          title,
          'aria-label': title,
          'aria-pressed': String(ed.tool === tool),
          'aria-haspopup': pair ? 'menu' : null,
          'data-tool': tool,
        },
        toolIcon(tool),
      );
      b.addEventListener('click', () => {
        if (pair && ed.tool === tool) openFlyout(b, group);
        else setTool(tool);
      });
      b.addEventListener('keydown', (e) => {
        if (pair && e.key === 'ArrowDown') {
          e.preventDefault();
          openFlyout(b, group);
        }
      });
      toolbar.append(b);
      if (group === 2 || group === 7) toolbar.append(el('div', { class: 'sep' }));
    }
  }

  function openFlyout(anchor, group) {
    openMenu(
      anchor,
      m.groupTools(group).map((tool) => {
        const info = m.toolInfo(tool);
        return {
          content: [
            toolIcon(tool),
            el('span', { class: 'label' }, info.label),
            el('kbd', {}, info.key),
            ed.tool === tool ? el('span', { class: 'mark', 'aria-label': 'Chosen' }, '✓') : null,
          ],
          title: `${info.label} (${info.key})`,
          run: () => setTool(tool),
        };
      }),
      { label: m.toolInfo(shownTool(group)).label },
    );
  }

  Object.assign(t, { setTool, renderToolbar });
  for (const event of ['tool', 'switch', 'session']) ed.on(event, () => renderToolbar());
}

// Small pictures of the tools in a 24-unit box.
const TOOL_PATHS = {
  select: ['M6 4l12 8-5 1.5L10.5 19z'],
  crop: ['M7 3v14h14', 'M3 7h14v14'],
  arrow: ['M5 19L19 5', 'M10 5h9v9'],
  line: ['M5 19L19 5'],
  rect: ['M4 6h16v12H4z'],
  ellipse: ['M12 5c4.4 0 8 3.1 8 7s-3.6 7-8 7-8-3.1-8-7 3.6-7 8-7z'],
  pen: ['M4 20l1-5L16 4l4 4L9 19z'],
  highlight: ['M4 20h8', 'M8 16l-1-4 9-8 4 4-8 9z'],
  text: ['M5 6V4h14v2', 'M12 4v16', 'M9 20h6'],
  callout: ['M4 5h16v10H10l-4 4v-4H4z'],
  step: ['M12 3a9 9 0 1 1 0 18a9 9 0 1 1 0-18z', 'M11 9l2-1v8'],
  pixelate: ['M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h6v6h-6z'],
  redact: ['M3 8h18v8H3z', 'M6 12h12'],
  spotlight: ['M12 3a9 9 0 1 1 0 18a9 9 0 1 1 0-18z', 'M12 8a4 4 0 1 1 0 8a4 4 0 1 1 0-8z'],
  magnify: ['M10 4a6 6 0 1 1 0 12a6 6 0 1 1 0-12z', 'M15 15l5 5'],
  stamp: ['M5 12.5l4.5 4.5L19 7.5'],
  eyedropper: ['M14 4l6 6', 'M17 7L7 17l-3 3', 'M12 6l6 6'],
};

export function toolIcon(tool) {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of TOOL_PATHS[tool] ?? []) {
    const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    p.setAttribute('d', d);
    p.setAttribute('class', 'line');
    svg.append(p);
  }
  return svg;
}
