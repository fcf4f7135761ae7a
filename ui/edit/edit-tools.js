// The snip editor's tools: what the pointer, the keys, the clipboard and dropped files do to
// the current snip's document. Everything works on the editor context `ed` (see edit.js) and
// every change goes through `ed.change`, so it is recorded for undo and saved. Each tool has
// its installer in tools/, all sharing one context (tools/shared.js).
//
//   const tools = installTools(ed, { toolbar });   // toolbar: the element for the group buttons
//   tools.setTool('rect'); tools.commitText(); tools.renderToolbar();
import { toolContext } from './tools/shared.js';
import { installToolbar } from './tools/toolbar.js';
import { installPointer } from './tools/pointer.js';
import { installSelect } from './tools/select.js';
import { installDraw } from './tools/draw.js';
import { installText } from './tools/text.js';
import { installCrop } from './tools/crop.js';
import { installEyedropper } from './tools/eyedropper.js';
import { installClipboard } from './tools/clipboard.js';
import { installKeys } from './tools/keys.js';

export { OBJECTS_TEXT } from './tools/shared.js';
export { toolIcon } from './tools/toolbar.js';

export function installTools(ed, { toolbar = ed.toolbar } = {}) {
  const t = toolContext(ed, toolbar);
  installToolbar(t);
  installText(t);
  const handlers = [installSelect(t), installDraw(t), installCrop(t), installEyedropper(t)];
  installPointer(t, handlers);
  installClipboard(t);
  installKeys(t);

  ed.onKey = t.onKey;
  ed.commitText = t.commitText;
  ed.dragEnded = t.dragEnded;
  ed.setTool = t.setTool;
  const tools = {
    setTool: t.setTool,
    commitText: t.commitText,
    renderToolbar: t.renderToolbar,
    onKey: t.onKey,
    setAspect: t.setAspect,
    applyCrop: t.applyCrop,
    cancelCrop: t.cancelCrop,
    setColour: t.setColour,
    fitText: t.fitText,
    layTypingBox: t.layTypingBox,
    actions: t.actions,
    selectAll: t.selectAll,
    cursorAt: (p) => {
      const r = t.rt();
      return r ? t.cursorAt(r, p) : 'default';
    },
    typing: () => t.typing !== null,
  };
  ed.tools = tools;
  t.renderToolbar();
  return tools;
}
