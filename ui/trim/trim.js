// The review window: plays one recording, shows and fixes its transcript, and saves a trimmed
// copy or one with captions drawn in. What it shows comes from `trim_info` and the events
// "trim-file", "transcript", "burn-progress" and "view"; every text goes in as text.
// The player and its handles are trim-player.js, the transcript panel trim-transcript.js (its
// rows trim-list.js), and the rules that need no page trim-model.js; what they share is in
// trim-state.js. This module loads the recording, draws the captions box, the tool row and the
// saved row, saves, and takes the events.
import { el, button, num, text } from '../lib/dom.js';
import { saveButton, percent, placeStart } from './trim-model.js';
import { EVENTS } from '../lib/names.js';
import { attachList } from './trim-list.js';
import { S, $, bridge, video, CANT_PLAY, redraw, showMessage, send } from './trim-state.js';
import { renderCC, renderControls, renderCaption, placePreview, startHere, endHere, onKey } from './trim-player.js';
import { renderTranscript, rowFor, takeLines, transcriptArrived } from './trim-transcript.js';

// --- Loading ---

// The window shows once the page has drawn what it first knows (the window waits for it), so
// it never opens blank or with a state it has yet to learn.
let drawnSaid = false;
function sayDrawn() {
  if (drawnSaid) return;
  drawnSaid = true;
  bridge.window.drawn().catch(() => {});
}

function load() {
  S.loading = (async () => {
    let info;
    try {
      info = await bridge.invoke('trim_info');
    } catch (e) {
      showMessage(e);
      sayDrawn();
      return;
    }
    if (!info || typeof info !== 'object') {
      sayDrawn();
      return;
    }
    S.info = info;
    if (typeof info.name === 'string') bridge.window.setTitle(`Review · ${info.name}`);
    S.duration = Number.isFinite(info.seconds) && info.seconds > 0 ? info.seconds : 0;
    S.starts = Array.isArray(info.copyStarts)
      ? info.copyStarts.filter((t) => Number.isFinite(t)).sort((a, b) => a - b)
      : [];
    S.end = S.duration;
    // A copy can't begin before the first key frame: where that is after 0, the start is there.
    S.start = placeStart(0, S.end, S.duration, S.starts);
    S.time = 0;
    S.shown = 0;
    S.copy = null;
    S.edited.clear();
    S.picked.clear();
    S.editing = null;
    S.pending = null;
    S.asking = false;
    takeLines(info);
    S.fileError = text(info.fileError);
    showMessage('');
    $('saved').hidden = true;
    const unreadable = $('unreadable');
    unreadable.textContent = S.fileError;
    unreadable.hidden = !S.fileError;
    renderAll();
    sayDrawn();
    // What can't be read as a recording isn't given to the player: it would show nothing, or a
    // picture as if it were one.
    if (S.fileError) {
      video.removeAttribute('src');
      video.load();
      return;
    }
    try {
      video.src = await bridge.fileUrl(info.path);
      video.load();
    } catch {
      showMessage(CANT_PLAY);
    }
  })();
  return S.loading;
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
  const startHereButton = button({ title: 'I', disabled: !!S.fileError }, 'Start here');
  startHereButton.addEventListener('click', startHere);
  const endHereButton = button({ title: 'O', disabled: !!S.fileError }, 'End here');
  endHereButton.addEventListener('click', endHere);
  let last;
  if (S.burning) {
    const cancel = button({ class: 'cancel' }, 'Cancel');
    cancel.addEventListener('click', () => send('burnCancel'));
    last = [el('span', { class: 'status' }, `Adding captions ${percent(S.burnFraction)}`), cancel];
  } else {
    const save = button(
      { class: 'save', disabled: state.disabled || !!S.fileError, title: S.fileError || state.title || null },
      state.label,
    );
    save.addEventListener('click', saveCopy);
    last = [save];
  }
  $('tools').replaceChildren(
    startHereButton,
    endHereButton,
    // A file that can't be read has nothing to trim: no word on how to trim it.
    el(
      'span',
      { class: 'hint' },
      S.fileError
        ? ''
        : 'Drag the red handles, or pick lines in the transcript. The start snaps to where a copy can begin, about a second apart.',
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

function renderAll() {
  renderCC();
  renderControls();
  renderCaptionsBox();
  renderTranscript();
  renderSaved();
  renderCaption();
}

// --- Start ---

redraw.all = renderAll;
redraw.tools = renderTools;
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
  if (view.transcribing && typeof view.transcribing.path === 'string') {
    S.jobWasMine = view.transcribing.path === S.info?.path;
    // Started from elsewhere (the bar), the job answers the question.
    if (S.jobWasMine) S.asking = false;
  }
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
