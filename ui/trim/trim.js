// The review window: plays one recording, shows and fixes its transcript, and saves a trimmed
// copy or one with captions drawn in. What it shows comes from `trim_info` and the events
// "trim-file", "transcript", "burn-progress" and "view"; every text goes in as text.
import { el, button, icon, num, text } from '../lib/dom.js';
import {
  formatLong,
  formatShort,
  placeStart,
  stepStart,
  clampEnd,
  labelsInward,
  playFrom,
  adoptLength,
  keepPicked,
  outsideKept,
  searchPattern,
  splitHits,
  countHitsInSlices,
  matchText,
  pickedText,
  lineAt,
  markPlaces,
  captionFontPx,
  pictureBox,
  saveButton,
  fixLine,
  percent,
} from './trim-model.js';
import { EVENTS } from '../lib/names.js';
import { sender } from '../lib/send.js';
import { attachList, newList, redrawRows, scrollToLine } from './trim-list.js';

const bridge = window.vexlo;
const $ = (id) => document.getElementById(id);
const video = $('video');

const CANT_PLAY = 'This recording can’t be played here. It may have been moved or deleted.';
const DROP_FIX = 'The transcript was just updated. Drop your fix to this line?';

// Page state, lost when the window closes.
const S = {
  info: null,
  duration: 0,
  start: 0,
  end: 0,
  starts: [], // where a trimmed copy can begin (the video's key frames), ascending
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
  primed: null, // the muted start of the player's sound output, once per load
  priming: false,
  textCopied: false,
};

// --- Commands ---

const send = sender(showMessage);

function showMessage(sentence) {
  const m = $('message');
  const t = text(sentence);
  m.textContent = t === 'cancelled' ? '' : t;
  m.hidden = !m.textContent;
}

// --- Loading ---

function load() {
  S.loading = (async () => {
    let info;
    try {
      info = await bridge.invoke('trim_info');
    } catch (e) {
      showMessage(e);
      return;
    }
    if (!info || typeof info !== 'object') return;
    S.info = info;
    if (typeof info.name === 'string') bridge.window.setTitle(`Review · ${info.name}`);
    S.duration = Number.isFinite(info.seconds) && info.seconds > 0 ? info.seconds : 0;
    S.starts = Array.isArray(info.copyStarts)
      ? info.copyStarts.filter((t) => Number.isFinite(t)).sort((a, b) => a - b)
      : [];
    S.start = 0;
    S.end = S.duration;
    S.time = 0;
    S.shown = 0;
    S.primed = null;
    S.copy = null;
    S.edited.clear();
    S.picked.clear();
    S.editing = null;
    S.pending = null;
    takeLines(info);
    showMessage('');
    $('saved').hidden = true;
    renderAll();
    try {
      video.src = await bridge.fileUrl(info.path);
      video.load();
    } catch {
      showMessage(CANT_PLAY);
    }
  })();
  return S.loading;
}

video.addEventListener('loadedmetadata', () => {
  const adopted = adoptLength(video.duration, S.duration, S.end);
  if (adopted) {
    S.duration = adopted.duration;
    S.end = adopted.end;
    S.start = Math.min(S.start, S.end);
  }
  placePreview();
  renderAll();
});
// A seek is done when the player says so: until then its currentTime already reads the time
// asked for while the picture still shows the one before. Once no seek is left under way the
// picture is at the playhead, as near as its frames go.
video.addEventListener('seeked', () => {
  if (video.seeking) return;
  S.shown = S.time;
  renderTime();
});
video.addEventListener('error', () => {
  if (video.getAttribute('src')) showMessage(CANT_PLAY);
});
video.addEventListener('canplay', () => {
  if (!S.primed) S.primed = primeSound();
});
video.addEventListener('play', () => {
  if (!S.priming) {
    renderPlay();
    tick();
  }
});
// The video can end before a frame or a time update sees it at the end: the playhead goes there.
video.addEventListener('ended', () => {
  if (!S.priming) follow();
});
video.addEventListener('pause', () => {
  if (!S.priming) renderPlay();
});
// Animation frames can stall where the page isn't composited; the player's own time updates
// keep the clock and the end stop going there.
video.addEventListener('timeupdate', () => {
  if (!video.paused && !S.drag && !S.priming) follow();
});

// The sound library's clock runs from the moment the player opens its sound output, even
// before that output ever plays, and the player then holds its first picture on Play for as
// long as the page sat loaded. Muted play as soon as the video can play, until its clock
// moves, starts the output while that gap is still short; once it has played, pauses keep
// time properly.
async function primeSound() {
  S.priming = true;
  const muted = video.muted;
  video.muted = true;
  try {
    await video.play();
    await clockMoved(2000);
  } catch {
    /* no media to play: nothing to start */
  }
  video.pause();
  video.muted = muted;
  S.priming = false;
  seek(S.time);
}

// --- Playback ---

// Resolves once the video's time has moved on, or after `ms`.
function clockMoved(ms) {
  const from = video.currentTime;
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      video.removeEventListener('timeupdate', check);
      resolve();
    };
    const check = () => {
      if (video.currentTime > from) done();
    };
    const timer = setTimeout(done, ms);
    video.addEventListener('timeupdate', check);
  });
}

// The player is never sent to its very end: WebKitGTK's player takes a seek there as done at
// once, keeps the picture it had, and finishes no later seek. A millisecond before, it shows the
// last frame.
function playerTime(t) {
  const end = video.duration;
  return Number.isFinite(end) && end > 0.001 ? Math.min(t, end - 0.001) : t;
}

function seek(t) {
  S.time = Math.min(Math.max(num(t), 0), S.duration || num(t));
  try {
    video.currentTime = playerTime(S.time);
  } catch {
    /* no media yet */
  }
  renderTime();
}

async function togglePlay() {
  await S.primed;
  if (!video.paused) {
    video.pause();
    return;
  }
  if (!(S.duration > 0)) return;
  seek(playFrom(S.time, S.start, S.end));
  video.play().catch(() => {});
}

// The playhead follows the video and stops it at the end of the kept part.
function follow() {
  S.time = S.shown = video.currentTime;
  if (S.time >= S.end) {
    video.pause();
    seek(S.end);
  }
  renderTime();
}

function tick() {
  if (video.paused) return;
  follow();
  requestAnimationFrame(tick);
}

// --- Handles, track and keys ---

// The start keeps to where the copy will really begin, so what the page shows is the copy.
function setStart(t) {
  S.start = placeStart(t, S.end, S.duration, S.starts);
}
function setEnd(t) {
  S.end = clampEnd(t, S.start, S.duration);
}

function trackTime(event) {
  const r = $('track').getBoundingClientRect();
  return r.width > 0 ? Math.min(Math.max((event.clientX - r.left) / r.width, 0), 1) * S.duration : 0;
}

// While dragging, the video shows the frame under what is dragged.
function dragTo(event) {
  const t = trackTime(event);
  if (S.drag === 'start') setStart(t);
  else if (S.drag === 'end') setEnd(t);
  const shown = S.drag === 'start' ? S.start : S.drag === 'end' ? S.end : t;
  seek(shown);
  renderRange();
}

function onTrackDown(event) {
  if (event.button !== 0 || !(S.duration > 0)) return;
  video.pause();
  S.drag = event.target.dataset?.handle ?? 'playhead';
  $('track').setPointerCapture?.(event.pointerId);
  dragTo(event);
  event.preventDefault();
}

function onTrackMove(event) {
  if (S.drag) dragTo(event);
}
function onTrackUp() {
  if (!S.drag) return;
  S.drag = null;
  renderAll();
}

const typing = (target) => target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;

function onKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey || typing(event.target)) return;
  const key = event.key;
  if (key === ' ') {
    if (event.target instanceof HTMLButtonElement) return;
    event.preventDefault();
    togglePlay();
  } else if (key === 'i' || key === 'I') {
    startHere();
  } else if (key === 'o' || key === 'O') {
    endHere();
  } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
    event.preventDefault();
    const by = (key === 'ArrowLeft' ? -1 : 1) * (event.shiftKey ? 0.1 : 1);
    const handle = event.target.dataset?.handle;
    if (handle === 'start') {
      S.start = stepStart(S.start, by, S.end, S.duration, S.starts);
      seek(S.start);
    } else if (handle === 'end') {
      setEnd(S.end + by);
      seek(S.end);
    } else {
      seek(Math.min(Math.max(S.time + by, 0), S.duration));
    }
    renderRange();
  }
}

function startHere() {
  setStart(S.time);
  renderAll();
}
function endHere() {
  setEnd(S.time);
  renderAll();
}

// --- Rendering: player ---

const pct = (t) => `${S.duration > 0 ? (Math.min(Math.max(t, 0), S.duration) / S.duration) * 100 : 0}%`;

// The button says what a press does now.
function renderPlay() {
  const b = $('play');
  if (!b) return;
  const label = video.paused ? 'Play (Space)' : 'Pause (Space)';
  b.setAttribute('title', label);
  b.setAttribute('aria-label', label);
  b.replaceChildren(icon(video.paused ? 'play' : 'pause'));
}

function renderControls() {
  const play = button({ id: 'play' });
  play.addEventListener('click', togglePlay);
  const track = el(
    'div',
    { id: 'track' },
    el('div', { class: 'dim left' }),
    el('div', { class: 'dim right' }),
    el('div', { class: 'kept' }),
    ...markPlaces(S.lines, S.duration).map((at) => el('div', { class: 'mark', style: `left:${at * 100}%` })),
    el('div', {
      class: 'handle',
      role: 'slider',
      tabindex: 0,
      'aria-label': 'Start',
      'data-handle': 'start',
    }),
    el('div', {
      class: 'handle',
      role: 'slider',
      tabindex: 0,
      'aria-label': 'End',
      'data-handle': 'end',
    }),
    el('div', { class: 'playhead' }),
  );
  track.addEventListener('pointerdown', onTrackDown);
  track.addEventListener('pointermove', onTrackMove);
  track.addEventListener('pointerup', onTrackUp);
  track.addEventListener('pointercancel', onTrackUp);
  $('controls').replaceChildren(
    play,
    el('span', { class: 'clock' }, el('span', { class: 'now' }), ' / ', el('span', { class: 'total' })),
    el('span', { class: 'keeping' }),
    track,
    el('div', { class: 'times' }, el('span', { class: 'start' }), el('span', { class: 'end' })),
  );
  renderPlay();
  renderRange();
}

// The parts that move with the handles and the playhead.
function renderRange() {
  const c = $('controls');
  if (!c.firstChild) return;
  c.querySelector('.dim.left').style.cssText = `left:0;width:${pct(S.start)}`;
  c.querySelector('.dim.right').style.cssText = `left:${pct(S.end)};right:0`;
  c.querySelector('.kept').style.cssText = `left:${pct(S.start)};width:calc(${pct(S.end)} - ${pct(S.start)})`;
  for (const [name, t] of [
    ['start', S.start],
    ['end', S.end],
  ]) {
    const h = c.querySelector(`[data-handle=${name}]`);
    h.style.left = pct(t);
    h.setAttribute('aria-valuemin', '0');
    h.setAttribute('aria-valuemax', String(S.duration));
    h.setAttribute('aria-valuenow', String(t));
    h.setAttribute('aria-valuetext', formatLong(t));
  }
  const inward = labelsInward(S.start, S.end, S.duration);
  const startLabel = c.querySelector('.times .start');
  const endLabel = c.querySelector('.times .end');
  startLabel.textContent = formatLong(S.start);
  startLabel.style.left = pct(S.start);
  startLabel.classList.toggle('inward', inward.start);
  endLabel.textContent = formatLong(S.end);
  endLabel.style.left = pct(S.end);
  endLabel.classList.toggle('inward', inward.end);
  c.querySelector('.total').textContent = formatLong(S.duration);
  c.querySelector('.keeping').textContent = `Keeping ${formatLong(Math.max(0, S.end - S.start))}`;
  renderTime();
  renderTools();
}

// The clock and the caption tell the picture's time: while the player is still getting to the
// playhead they stay at the picture it shows, dimmed, and take the playhead's time once the
// picture is there. The playhead itself stays where it was put.
function renderTime() {
  const c = $('controls');
  if (!c.firstChild) return;
  const behind = catchingUp();
  const now = c.querySelector('.now');
  now.textContent = formatLong(behind ? S.shown : S.time);
  now.classList.toggle('catching-up', behind);
  now.toggleAttribute('aria-busy', behind);
  c.querySelector('.playhead').style.left = pct(S.time);
  renderCaption();
}

// The picture is behind the playhead: a seek not yet done, on a video that has a picture.
const catchingUp = () => video.readyState >= HTMLMediaElement.HAVE_METADATA && Math.abs(S.time - S.shown) > 0.001;

// The time the picture shows, where it has one.
const pictureTime = () => (catchingUp() ? S.shown : S.time);

// The caption preview and the line marked in the list follow the playhead.
function renderCaption() {
  const at = lineAt(S.lines, pictureTime());
  $('caption').textContent = S.preview && at >= 0 ? text(S.lines[at].text) : '';
  if (at === S.current) return;
  S.current = at;
  for (const row of document.querySelectorAll('.row'))
    row.classList.toggle('current', Number(row.dataset.index) === at);
  // Only the user's playing scrolls the list, not the muted play that starts the sound output.
  if (at >= 0 && !video.paused && !S.priming) scrollToLine(at);
}

function placePreview() {
  const stage = $('stage');
  const box = pictureBox(stage.clientWidth, stage.clientHeight, video.videoWidth, video.videoHeight);
  const settings = S.view?.settings ?? {};
  const p = $('preview');
  const pad = box.height * 0.06;
  p.style.cssText =
    `left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;` +
    `padding:${pad}px 0;font-size:${captionFontPx(box.height, settings.captionSize)}px`;
  p.classList.toggle('top', settings.captionTop === true);
  $('caption').classList.toggle('outline', settings.captionOutline === true);
  p.hidden = !S.preview;
  renderCC();
}

// Without lines the captions button would do nothing: it is off, and its tooltip says why.
function renderCC() {
  const cc = $('cc');
  const why = S.lines?.length
    ? ''
    : S.lines
      ? 'No speech was found, so there are no captions.'
      : S.linesError
        ? 'The transcript can’t be opened, so there are no captions.'
        : 'No transcript yet. Transcribe this recording to see captions.';
  cc.disabled = why !== '';
  cc.title = why || 'Show captions';
  cc.setAttribute('aria-pressed', String(S.preview && !why));
}

// --- Rendering: captions box, tools, saved row ---

function option(key, value, label, current) {
  const b = button({ 'aria-pressed': String(current === value) }, label);
  b.addEventListener('click', () => bridge.invoke('set', { key, value }).catch(showMessage));
  return b;
}

function renderCaptionsBox() {
  const box = $('captions');
  if (!S.lines?.length) {
    box.replaceChildren();
    return;
  }
  const sw = button({
    class: 'switch',
    role: 'switch',
    'aria-checked': String(S.burn),
    'aria-label': 'Captions in the video',
  });
  sw.addEventListener('click', () => {
    S.burn = !S.burn;
    if (S.burn) S.preview = true;
    placePreview();
    renderCaptionsBox();
    renderTools();
    renderCaption();
  });
  const s = S.view?.settings ?? {};
  box.replaceChildren(
    el('div', { class: 'captions-head' }, el('h2', {}, 'Captions in the video'), sw),
    el(
      'p',
      { class: 'note' },
      'Burned into the picture, so they show everywhere: Slack, LinkedIn, any player. Uses your fixed transcript.',
    ),
    !S.burn
      ? ''
      : el(
          'div',
          { class: 'groups' },
          el(
            'div',
            { class: 'group', role: 'group', 'aria-label': 'Size' },
            el('span', {}, 'Size'),
            option('captionSize', 'S', 'Small', s.captionSize),
            option('captionSize', 'M', 'Medium', s.captionSize),
            option('captionSize', 'L', 'Large', s.captionSize),
          ),
          el(
            'div',
            { class: 'group', role: 'group', 'aria-label': 'Position' },
            el('span', {}, 'Position'),
            option('captionTop', false, 'Bottom', s.captionTop === true),
            option('captionTop', true, 'Top', s.captionTop === true),
          ),
          el(
            'div',
            { class: 'group', role: 'group', 'aria-label': 'Look' },
            el('span', {}, 'Look'),
            option('captionOutline', false, 'Box', s.captionOutline === true),
            option('captionOutline', true, 'Outline', s.captionOutline === true),
          ),
        ),
  );
}

function renderTools() {
  const state = saveButton({
    saving: S.saving,
    duration: S.duration,
    start: S.start,
    end: S.end,
    captions: S.burn && !!S.lines?.length,
  });
  const startHereButton = button({ title: 'I' }, 'Start here');
  startHereButton.addEventListener('click', startHere);
  const endHereButton = button({ title: 'O' }, 'End here');
  endHereButton.addEventListener('click', endHere);
  let last;
  if (S.burning) {
    const cancel = button({ class: 'cancel' }, 'Cancel');
    cancel.addEventListener('click', () => send('burnCancel'));
    last = [el('span', { class: 'status' }, `Adding captions ${percent(S.burnFraction)}`), cancel];
  } else {
    const save = button({ class: 'save', disabled: state.disabled, title: state.title || null }, state.label);
    save.addEventListener('click', saveCopy);
    last = [save];
  }
  $('tools').replaceChildren(
    startHereButton,
    endHereButton,
    el(
      'span',
      { class: 'hint' },
      'Drag the red handles, or pick lines in the transcript. The start snaps to where a copy can begin, about a second apart.',
    ),
    ...last,
  );
}

async function saveCopy() {
  if (!S.info || S.saving) return;
  const captions = S.burn && !!S.lines?.length;
  video.pause();
  S.saving = true;
  S.burning = captions;
  S.burnFraction = 0;
  showMessage('');
  renderTools();
  const args = { path: S.info.path, start: S.start, end: S.end };
  try {
    const copy = captions ? await bridge.invoke('captions_save', args) : await bridge.invoke('trim_save', args);
    S.copy = { path: text(copy?.path), name: text(copy?.name) };
    S.copied = false;
    renderSaved();
  } catch (e) {
    showMessage(e);
  } finally {
    S.saving = false;
    S.burning = false;
    renderTools();
  }
}

function renderSaved() {
  const row = $('saved');
  if (!S.copy) {
    row.hidden = true;
    return;
  }
  const act = (action, label) => {
    const b = button({}, label);
    b.addEventListener('click', async () => {
      try {
        await bridge.invoke('recent', { action, path: S.copy.path });
        if (action === 'copy') b.textContent = 'Copied';
      } catch (e) {
        showMessage(e);
      }
    });
    return b;
  };
  row.replaceChildren(
    el('span', { class: 'name' }, `Saved “${S.copy.name}”`),
    act('open', 'Play'),
    act('copy', 'Copy'),
    act('show', 'Show in folder'),
  );
  row.hidden = false;
}

// --- Rendering: transcript ---

function renderTranscript() {
  const panel = $('transcript');
  const lines = S.lines;
  const copy = lines?.length ? button({ class: 'copy-text' }, S.textCopied ? 'Copied' : 'Copy text') : null;
  copy?.addEventListener('click', copyText);
  const head = el('div', { class: 't-head' }, el('h2', {}, 'Transcript'), copy);
  if (lines === null) {
    panel.replaceChildren(head, emptyPanel());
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
  renderAll();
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

function rowFor(i) {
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
  renderAll();
}

async function commitFix() {
  const i = S.editing;
  const draft = S.draft;
  endFix();
  const changed = fixLine(S.lines, i, draft);
  if (!changed) {
    renderAll();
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
  renderAll();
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

async function transcribe() {
  await S.loading;
  if (!S.info) return;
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
async function transcriptArrived(path) {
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
  renderAll();
}

// The transcript of a `trim_info` answer, or why it can't be shown.
function takeLines(info) {
  S.lines = Array.isArray(info.transcript) ? info.transcript : null;
  S.linesError = S.lines === null ? text(info.transcriptError) : '';
}

function renderAll() {
  renderCC();
  renderControls();
  renderCaptionsBox();
  renderTranscript();
  renderSaved();
  renderCaption();
}

// --- Start ---

attachList({ lines: () => S.lines, info: () => S.info, row: rowFor });

$('cc').addEventListener('click', () => {
  S.preview = !S.preview;
  placePreview();
  renderCaption();
});
document.addEventListener('keydown', onKey);
new ResizeObserver(placePreview).observe($('stage'));

bridge.on(EVENTS.trimFile, () => load());
bridge.on(EVENTS.transcript, (path) => transcriptArrived(path));
bridge.on(EVENTS.burnProgress, (fraction) => {
  if (!S.burning) return;
  S.burnFraction = num(fraction);
  const status = document.querySelector('#tools .status');
  if (status) status.textContent = `Adding captions ${percent(S.burnFraction)}`;
});
bridge.on(EVENTS.view, (view) => {
  if (!view || typeof view !== 'object') return;
  S.view = view;
  if (view.transcribing && typeof view.transcribing.path === 'string')
    S.jobWasMine = view.transcribing.path === S.info?.path;
  placePreview();
  renderCaptionsBox();
  if (S.lines === null) renderTranscript();
});

bridge.invoke('get_view').then(
  (view) => {
    if (!S.view && view) {
      S.view = view;
      placePreview();
      renderCaptionsBox();
    }
  },
  () => {},
);
renderAll();
load();
