// The outline around the window or area being recorded. The window lets every click through
// and is kept out of the recording; the page only colours the outline by the phase.
import { followView } from '../lib/view.js';

const frame = document.getElementById('frame');

// Only the phases the page knows become class names; any other shows the faint outline.
const PHASES = new Set(['idle', 'countdown', 'recording', 'paused', 'saving']);

function apply(view) {
  if (!view || typeof view !== 'object') return;
  const classes = [];
  if (PHASES.has(view.phase)) classes.push(view.phase);
  if (view.windowSource === true) classes.push('window');
  frame.className = classes.join(' ');
}

followView(apply);
