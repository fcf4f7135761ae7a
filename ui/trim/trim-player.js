// The review window's player and its handles: playing the recording, the track with the kept
// range, its handles and the playhead, the keys, and the caption preview over the picture.
import { el, button, icon, num, text } from '../lib/dom.js';
import {
  formatLong,
  placeStart,
  stepStart,
  clampEnd,
  labelsInward,
  playFrom,
  adoptLength,
  lineAt,
  markPlaces,
  captionFontPx,
  pictureBox,
} from './trim-model.js';
import { scrollToLine } from './trim-list.js';
import { S, $, video, CANT_PLAY, redraw, showMessage } from './trim-state.js';

video.addEventListener('loadedmetadata', () => {
  const adopted = adoptLength(video.duration, S.duration, S.end);
  if (adopted) {
    S.duration = adopted.duration;
    S.end = adopted.end;
    S.start = Math.min(S.start, S.end);
  }
  placePreview();
  redraw.all();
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
  if (video.getAttribute('src') && !S.fileError) showMessage(CANT_PLAY);
});
video.addEventListener('play', () => {
  renderPlay();
  tick();
});
// The video can end before a frame or a time update sees it at the end: the playhead goes there.
video.addEventListener('ended', () => {
  follow();
});
video.addEventListener('pause', renderPlay);
// Animation frames can stall where the page isn't composited; the player's own time updates
// keep the clock and the end stop going there.
video.addEventListener('timeupdate', () => {
  if (!video.paused && !S.drag) follow();
});

// --- Playback ---

// The player is never sent to its very end: WebKitGTK's player takes a seek there as done at
// once, keeps the picture it had, and finishes no later seek. A millisecond before, it shows the
// last frame.
function playerTime(t) {
  const end = video.duration;
  return Number.isFinite(end) && end > 0.001 ? Math.min(t, end - 0.001) : t;
}

export function seek(t) {
  S.time = Math.min(Math.max(num(t), 0), S.duration || num(t));
  try {
    video.currentTime = playerTime(S.time);
  } catch {
    /* no media yet */
  }
  renderTime();
}

export function togglePlay() {
  if (!video.paused) {
    video.pause();
    return;
  }
  if (!(S.duration > 0)) return;
  // Played from where the picture already is (the playhead lags the player by a time update at
  // most), the player is asked for no seek: a seek flushes what it has read ahead, and the
  // picture would wait for the file again.
  const from = playFrom(S.time, S.start, S.end);
  if (from !== S.time || video.seeking || Math.abs(video.currentTime - playerTime(from)) > 0.3) seek(from);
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
  const handle = event.target.dataset?.handle;
  S.drag = handle ?? 'playhead';
  // The press is kept from moving the focus (it would select text): the handle pressed takes
  // the arrow keys, and a press elsewhere on the track gives them back to the playhead.
  if (handle) event.target.focus({ preventScroll: true });
  else if (document.activeElement?.dataset?.handle) document.activeElement.blur();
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
  redraw.all();
}

const typing = (target) => target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;

export function onKey(event) {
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

export function startHere() {
  setStart(S.time);
  redraw.all();
}
export function endHere() {
  setEnd(S.time);
  redraw.all();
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

export function renderControls() {
  // Nothing to play in a file that can't be read as a recording.
  const play = button({ id: 'play', disabled: !!S.fileError });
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
  // Drawn again, the track keeps the arrow keys with the handle that had them.
  const focused = document.activeElement?.dataset?.handle;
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
  if (focused) track.querySelector(`[data-handle=${focused}]`).focus({ preventScroll: true });
  renderPlay();
  renderRange();
}

// The parts that move with the handles and the playhead.
export function renderRange() {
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
  redraw.tools();
}

// The clock and the caption tell the picture's time: while the player is still getting to the
// playhead they stay at the picture it shows, dimmed, and take the playhead's time once the
// picture is there. The playhead itself stays where it was put.
export function renderTime() {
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
export function renderCaption() {
  const at = lineAt(S.lines, pictureTime());
  $('caption').textContent = S.preview && at >= 0 ? text(S.lines[at].text) : '';
  if (at === S.current) return;
  S.current = at;
  for (const row of document.querySelectorAll('.row'))
    row.classList.toggle('current', Number(row.dataset.index) === at);
  // Only the user's playing scrolls the list, not the muted play that starts the sound output.
  if (at >= 0 && !video.paused) scrollToLine(at);
}

export function placePreview() {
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
export function renderCC() {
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
