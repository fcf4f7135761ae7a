// The review window's transcript panel: the lines with search, picking and fixing, the
// transcript arriving while the window is open, and transcribing and copying its text.
import { el, button, icon, num, text } from '../lib/dom.js';
import {
  formatShort,
  keepPicked,
  outsideKept,
  searchPattern,
  splitHits,
  countHitsInSlices,
  matchText,
  pickedText,
  fixLine,
  percent,
} from './trim-model.js';
import { newList, redrawRows } from './trim-list.js';
import { S, $, bridge, video, redraw, showMessage } from './trim-state.js';
import { seek, renderCaption } from './trim-player.js';
import { askCard } from './trim-ask.js';

const DROP_FIX = 'The transcript was just updated. Drop your fix to this line?';

// --- Rendering: transcript ---

export function renderTranscript() {
  const panel = $('transcript');
  const lines = S.lines;
  const copy = lines?.length ? button({ class: 'copy-text' }, S.textCopied ? 'Copied' : 'Copy text') : null;
  copy?.addEventListener('click', copyText);
  const head = el('div', { class: 't-head' }, el('h2', {}, 'Transcript'), copy);
  // Until the recording's answer is in, the page doesn't know whether a transcript exists: it
  // says nothing rather than call one missing.
  if (lines === null) {
    panel.replaceChildren(head, S.info ? emptyPanel() : '');
    return;
  }
  if (!lines.length) {
    panel.replaceChildren(head, el('div', { class: 'empty' }, el('p', {}, 'No speech was found in this recording.')));
    return;
  }
  const search = el('input', {
    type: 'search',
    placeholder: 'Search what was said',
    'aria-label': 'Search what was said',
  });
  search.value = S.query;
  const count = el('span', { class: 'count' });
  search.addEventListener('input', () => {
    S.query = search.value;
    renderLines();
  });
  const picked = S.picked.size ? pickedBar() : null;
  const box = newList();
  panel.replaceChildren(
    head,
    el('div', { class: 'search' }, search, count),
    picked ?? '',
    box,
    el(
      'p',
      { class: 't-foot' },
      'Also saved next to the video as captions (.srt) and plain text (.txt). Fixes you make here update both.',
    ),
  );
  renderLines();
}

function pickedBar() {
  const clear = button({}, 'Clear');
  clear.addEventListener('click', () => {
    S.picked.clear();
    renderTranscript();
  });
  const keep = button({}, 'Keep these');
  keep.addEventListener('click', keepThese);
  return el('div', { class: 'picked' }, el('span', {}, pickedText(S.picked.size)), clear, keep);
}

function keepThese() {
  const range = keepPicked(S.lines ?? [], S.picked, S.duration, S.starts);
  if (!range) return;
  S.start = range.start;
  S.end = range.end;
  S.picked.clear();
  video.pause();
  seek(S.start);
  redraw.all();
}

let pattern = null; // the search's, for the rows drawn
let counting = 0; // the search's hits counted last

// Draws the rows again from the page state (the rows in view only: trim-list.js) and counts the
// search's hits.
function renderLines() {
  const box = document.querySelector('#transcript .lines');
  if (!box) return;
  const count = document.querySelector('#transcript .count');
  const asked = ++counting;
  count.textContent = '';
  countHitsInSlices(
    S.lines,
    S.query,
    (n) => {
      count.textContent = searchPattern(S.query) ? matchText(n) : '';
    },
    { stale: () => asked !== counting },
  );
  pattern = searchPattern(S.query);
  redrawRows();
  S.current = -2;
  renderCaption();
  box.querySelector('.row.editing input')?.focus();
}

export function rowFor(i) {
  const line = S.lines[i];
  return i === S.editing ? editRow(line, i) : lineRow(line, i);
}

function lineRow(line, i) {
  const parts = splitHits(line.text, pattern);
  const hit = parts.some((p) => p.hit);
  const pickedNow = S.picked.has(i);
  const classes = [
    'row',
    pattern && !hit ? 'dim' : '',
    outsideKept(line, S.start, S.end) ? 'outside' : '',
    i === S.current ? 'current' : '',
  ];
  const pick = button(
    {
      class: 'pick',
      title: 'Pick lines, then Keep these',
      'aria-pressed': String(pickedNow),
      'aria-label': `${pickedNow ? 'Unpick' : 'Pick'} this line`,
    },
    icon('check'),
  );
  pick.addEventListener('click', () => {
    if (S.picked.has(i)) S.picked.delete(i);
    else S.picked.add(i);
    renderTranscript();
  });
  const words = el(
    'span',
    { class: 'text' },
    ...parts.map((p) => (p.hit ? el('mark', {}, p.text) : p.text)),
    S.edited.has(i) ? el('span', { class: 'edited' }, 'edited') : null,
  );
  words.addEventListener('click', () => seek(num(line.start)));
  const fix = button({ class: 'fix', title: 'Fix this line', 'aria-label': 'Fix this line' }, icon('rename'));
  fix.addEventListener('click', () => startFix(i));
  return el(
    'div',
    { class: classes.filter(Boolean).join(' '), 'data-index': i },
    pick,
    el('span', { class: 'at' }, formatShort(line.start)),
    words,
    fix,
  );
}

function editRow(line, i) {
  const input = el('input', { type: 'text', 'aria-label': 'Fix this line' });
  input.value = S.draft;
  input.addEventListener('input', () => {
    S.draft = input.value;
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      commitFix();
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      dropFix();
    }
  });
  const cancel = button({}, 'Cancel');
  cancel.addEventListener('click', dropFix);
  const save = button({}, 'Save');
  save.addEventListener('click', commitFix);
  return el('div', { class: 'row editing', 'data-index': i }, input, cancel, save);
}

function startFix(i) {
  video.pause();
  S.editing = i;
  S.draft = text(S.lines[i].text);
  renderLines();
}

// A newer transcript that came during the fix is taken once the fix ends.
function endFix() {
  S.editing = null;
  if (S.pending) {
    S.lines = S.pending;
    S.pending = null;
    S.edited.clear();
  }
}

function dropFix() {
  endFix();
  redraw.all();
}

async function commitFix() {
  const i = S.editing;
  const draft = S.draft;
  endFix();
  const changed = fixLine(S.lines, i, draft);
  if (!changed) {
    redraw.all();
    return;
  }
  try {
    await bridge.invoke('transcript_save', {
      path: S.info.path,
      lines: changed,
    });
    S.lines = changed;
    S.edited.add(i);
  } catch (e) {
    showMessage(e);
  }
  redraw.all();
}

function emptyPanel() {
  const v = S.view ?? {};
  const job = v.transcribing && v.transcribing.path === S.info?.path ? v.transcribing : null;
  if (job) {
    return el(
      'div',
      { class: 'empty' },
      el('p', {}, `${job.stage === 'download' ? 'Downloading speech model' : 'Transcribing'} ${percent(job.progress)}`),
    );
  }
  if (S.linesError) return el('div', { class: 'empty' }, el('p', { class: 'error' }, S.linesError));
  if (S.fileError) return el('div', { class: 'empty' }, el('p', {}, 'No transcript yet.'));
  if (S.asking) return el('div', { class: 'empty' }, askCard(v, { set: setSetting, no: answerNo, yes: answerYes }));
  const go = button({ class: 'transcribe' }, 'Transcribe');
  go.addEventListener('click', transcribe);
  return el(
    'div',
    { class: 'empty' },
    el('p', {}, 'No transcript yet.'),
    v.modelReady === false
      ? el(
          'p',
          { class: 'note' },
          `The first time, Vexlo downloads its speech model (${num(v.modelMb)} MB). After that it works offline and nothing leaves this computer.`,
        )
      : null,
    go,
    // The program keeps the last failure only; it is this recording's when its job was the last seen.
    typeof v.transcribeError === 'string' && S.jobWasMine ? el('p', { class: 'error' }, v.transcribeError) : null,
  );
}

// Without a speech model, the first transcription asks first, as the bar does: what it
// downloads, and that nothing leaves this computer.
async function transcribe() {
  await S.loading;
  if (!S.info) return;
  if (S.view?.modelReady === true) {
    sendTranscribe();
    return;
  }
  S.asking = true;
  renderTranscript();
  document.querySelector('#transcript .ask .go')?.focus({ preventScroll: true });
}

function answerNo() {
  S.asking = false;
  renderTranscript();
  document.querySelector('#transcript .transcribe')?.focus({ preventScroll: true });
}

function answerYes() {
  S.asking = false;
  renderTranscript();
  sendTranscribe();
}

function setSetting(key, value) {
  bridge.invoke('set', { key, value }).catch(showMessage);
}

async function sendTranscribe() {
  try {
    await bridge.invoke('recent', { action: 'transcribe', path: S.info.path });
  } catch (e) {
    showMessage(e);
  }
}

async function copyText() {
  if (!S.info) return;
  try {
    await bridge.invoke('recent', { action: 'copyText', path: S.info.path });
  } catch (e) {
    showMessage(e);
    return;
  }
  S.textCopied = true;
  renderTranscript();
  setTimeout(() => {
    S.textCopied = false;
    renderTranscript();
  }, 1600);
}

// A transcript came for this recording: taken at once, unless it would throw away a fix being
// typed, which is asked first.
export async function transcriptArrived(path) {
  if (!S.info || path !== S.info.path) return;
  let info;
  try {
    info = await bridge.invoke('trim_info');
  } catch {
    return;
  }
  if (!info || info.path !== S.info.path) return;
  const lines = Array.isArray(info.transcript) ? info.transcript : null;
  const typed = S.editing !== null && S.draft !== text(S.lines?.[S.editing]?.text);
  if (typed && !window.confirm(DROP_FIX)) {
    S.pending = lines;
    return;
  }
  S.editing = null;
  S.pending = null;
  takeLines(info);
  S.edited.clear();
  for (const i of [...S.picked]) if (!lines?.[i]) S.picked.delete(i);
  redraw.all();
}

// The transcript of a `trim_info` answer, or why it can't be shown.
export function takeLines(info) {
  S.lines = Array.isArray(info.transcript) ? info.transcript : null;
  S.linesError = S.lines === null ? text(info.transcriptError) : '';
}
