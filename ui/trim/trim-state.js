// The review window's state and what all of its parts share: the bridge, the player element,
// the message line, and the redraws that the page's other parts ask of trim.js.
import { text } from '../lib/dom.js';
import { sender } from '../lib/send.js';

export const bridge = window.vexlo;
export const $ = (id) => document.getElementById(id);
export const video = $('video');

export const CANT_PLAY = 'This recording can’t be played here. It may have been moved or deleted.';

// Page state, lost when the window closes.
export const S = {
  info: null,
  duration: 0,
  start: 0,
  end: 0,
  starts: [], // where a trimmed copy can begin (the key frames shown, or the first picture), ascending
  time: 0, // the playhead
  shown: 0, // the time of the picture the player shows: the playhead once the player has got there
  copy: null, // the last saved copy {path, name}
  copied: false,
  saving: false,
  burning: false,
  burnFraction: 0,
  lines: null, // the transcript, null while there is none
  jobWasMine: false, // the last transcription seen running was this recording's
  linesError: '', // why a transcript that exists can't be shown
  fileError: '', // why the file can't be read as a recording
  asking: false, // the question before a first transcription is shown
  pending: null, // a newer transcript that came while a fix was being typed
  view: null,
  edited: new Set(),
  picked: new Set(),
  editing: null, // the index of the line being fixed
  draft: '',
  query: '',
  preview: true, // the caption preview (CC)
  burn: false, // captions in the saved copy
  current: -1, // the line at the playhead
  drag: null, // 'start', 'end' or 'playhead' while the track is dragged
  loading: null, // the load under way
  textCopied: false,
};

// Filled in by trim.js: everything drawn again, and the tool row with the save button.
export const redraw = { all: () => {}, tools: () => {} };

export function showMessage(sentence) {
  const m = $('message');
  const t = text(sentence);
  m.textContent = t === 'cancelled' ? '' : t;
  m.hidden = !m.textContent;
}

export const send = sender(showMessage);
