// The bar's Recent menu: the newest recordings and snips, and what can be done with each one
// (play or edit, copy, trim, transcribe, rename, pin, show, delete). Actions answer null or
// the sentence of what went wrong, which the menu shows.
import { el, icon, button, keys, text, pixels } from '../lib/dom.js';
import { formatLength, formatSize, formatDate } from '../lib/formats.js';

const bridge = window.vexlo;
let page = null; // the bar's functions, as bar-menus.js hands them on

const R = {
  tab: 'recordings', // kept while the page lives
  recordings: null, // list_recent's answer, null while loading
  snips: null, // list_snips' answer, null while loading
  loads: { recordings: 0, snips: 0 },
  error: null, // the sentence of the last failed action or list
  renaming: null, // the path being renamed
  typed: '', // the new name typed so far
  selectName: false, // the rename box has just opened: its name is selected
  deleting: null, // the path waiting for its "Delete?" answer
  copied: null, // the path just copied, for 2 s
  copiedTimer: null,
  focus: null, // a selector to focus in the next menu drawn
  transcribing: null, // the recording whose transcription was asked for here, until it ends
};

export function attachRecent(bar) {
  page = bar;
}

function send(name, arg) {
  return page.send(name, arg);
}

// --- Lists ---

function load(tab) {
  const asked = ++R.loads[tab];
  const listed = tab === 'snips' ? bridge.invoke('list_snips') : bridge.invoke('list_recent');
  listed.then(
    (list) => {
      if (asked !== R.loads[tab]) return;
      R[tab] = Array.isArray(list) ? list.filter((x) => x && typeof x === 'object' && typeof x.path === 'string') : [];
      if (page.S.menu === 'recent') page.render();
    },
    (sentence) => {
      if (asked !== R.loads[tab]) return;
      R[tab] = [];
      R.error = text(sentence) || null;
      if (page.S.menu === 'recent') page.render();
    },
  );
}

// Opening any menu clears Recent's error; opening Recent forgets both lists and loads its tab.
export function recentOpening(name) {
  R.error = null;
  if (name !== 'recent') return;
  R.recordings = null;
  R.snips = null;
  load(R.tab);
}

// A rename or a delete question ends when the menu closes or another one is drawn.
export function recentSync(menu) {
  if (menu === 'recent') return;
  R.renaming = null;
  R.deleting = null;
}

// When the transcription that ran ends or moves to another recording, its row changes. One asked
// for here mostly ends after the menu closed: its failure shows in the pill, unless the saved
// pill is that recording's and says it itself. A job put back for a recording ends without a
// failure and is waited for again.
export function recentViewChanged(prev, view) {
  const was = prev?.transcribing?.path;
  if (!was || was === view.transcribing?.path) return;
  if (page.S.menu === 'recent') load('recordings');
  if (was !== R.transcribing) return;
  const failed = text(view.transcribeError);
  if (!failed && view.phase !== 'idle') return;
  R.transcribing = null;
  if (failed && view.saved?.path !== was) page.showFailure(failed);
}

export function recentShown(menu) {
  fitNames(menu);
  if (R.focus) menu.querySelector(R.focus)?.focus();
  R.focus = null;
  // The rename box keeps the caret at its end across renders; when it opens, its name is selected.
  const box = menu.querySelector('input.rename');
  if (!box) return;
  box.focus();
  if (R.selectName) box.select();
  else box.setSelectionRange(box.value.length, box.value.length);
  R.selectName = false;
}

// --- Actions on an entry ---

// Sends one action on the entry at `path` of the shown tab and shows what comes of it.
function act(action, path, name) {
  const snip = R.tab === 'snips';
  R.error = null;
  const done = snip
    ? bridge.invoke('recent_snip', { action, path })
    : bridge.invoke('recent', name === undefined ? { action, path } : { action, path, name });
  page.render();
  done.then(
    () => {
      if (action === 'open' || action === 'trim' || action === 'pin') {
        if (page.S.menu === 'recent') page.close();
      } else if (action === 'copy') {
        R.copied = path;
        clearTimeout(R.copiedTimer);
        R.copiedTimer = setTimeout(() => {
          R.copied = null;
          if (page.S.menu === 'recent') page.render();
        }, 2000);
        page.render();
      } else if (action === 'delete' || action === 'rename') {
        if (action === 'rename') R.renaming = null;
        load(R.tab);
      }
    },
    (sentence) => {
      R.error = text(sentence) || null;
      // A failed rename keeps its box, with the sentence under it.
      if (action !== 'rename') load(R.tab);
      page.render();
    },
  );
}

// The transcription of a listed recording; its progress shows through the view, a refusal (the
// recording went away) in the pill, as a refused action's does.
export function transcribeListed(path) {
  R.transcribing = path;
  bridge.invoke('recent', { action: 'transcribe', path }).catch((sentence) => {
    if (R.transcribing === path) R.transcribing = null;
    if (sentence !== 'cancelled') page.showFailure(text(sentence));
  });
}

function finishRename() {
  const item = (R.recordings ?? []).find((x) => x.path === R.renaming);
  const name = R.typed.trim();
  if (!item || name === text(item.name)) {
    R.renaming = null;
    R.error = null;
    load('recordings');
    page.render();
    return;
  }
  act('rename', item.path, name);
}

function tab(name) {
  R.tab = name;
  R.error = null;
  R.renaming = null;
  R.deleting = null;
  R[name] = null;
  load(name);
  page.render();
}

export const RECENT_PRESS = {
  tab: (arg) => {
    if (arg === 'recordings' || arg === 'snips') tab(arg);
  },
  recentOpen: (path) => act('open', path),
  recentTrim: (path) => act('trim', path),
  recentCopy: (path) => act('copy', path),
  recentShow: (path) => act('show', path),
  recentPin: (path) => act('pin', path),
  recentTranscribe: (path) => page.askTranscribe(path),
  recentRename: (path) => {
    const item = (R.recordings ?? []).find((x) => x.path === path);
    if (!item) return;
    R.error = null;
    R.deleting = null;
    R.renaming = path;
    R.typed = text(item.name);
    R.selectName = true;
    page.render();
  },
  renameTyped: (value) => {
    R.typed = value;
  },
  recentDelete: (path) => {
    R.error = null;
    R.renaming = null;
    R.deleting = path;
    R.focus = '[data-act=keep]';
    page.render();
  },
  keep: () => {
    R.deleting = null;
    page.render();
  },
  deleteYes: (path) => {
    R.deleting = null;
    act('delete', path);
  },
  openRecordings: () => send('openFolder'),
  openSnips: () => send('openSnipsFolder'),
};

// Esc ends a rename or a delete question; Enter in the rename box saves the name.
export function recentKey(event) {
  if (page.S.menu !== 'recent') return false;
  if (R.renaming && event.target.matches?.('input.rename')) {
    if (event.key === 'Enter') {
      event.preventDefault();
      finishRename();
      return true;
    }
  }
  if (event.key !== 'Escape' || !(R.renaming || R.deleting)) return false;
  event.preventDefault();
  R.renaming = null;
  R.deleting = null;
  R.error = null;
  page.render();
  return true;
}

// --- Drawing ---

const small = (icon_, title, act_, arg) =>
  button({ class: 'icon mini', act: act_, arg, title, 'aria-label': title }, icon(icon_));
const copiedMark = () => el('span', { class: 'copied' }, icon('check'), 'Copied');

function thumb(item, symbol) {
  const t = Array.isArray(item.thumb) ? item.thumb : null;
  return el('span', { class: 'thumb' }, (t && pixels(t[0], t[1], t[2])) ?? icon(symbol));
}

// How each name shows in the two lines of its row: whole when it fits, else with letters left
// out of its middle, so that its start and its end, where a recording and its copies differ
// ("(trimmed 2)"), both show. Measured once a row is on the screen (fitNames), then kept, so
// that a row drawn again is drawn the same.
const shownNames = new Map();

function middleCut(chars, keep) {
  const tail = Math.ceil(keep / 2);
  return `${chars.slice(0, keep - tail).join('')}…${chars.slice(chars.length - tail).join('')}`;
}

function fitNames(menu) {
  for (const label of menu.querySelectorAll('.lbl.two[data-name]')) {
    const name = label.dataset.name;
    if (shownNames.has(name)) continue;
    const fits = (shown) => {
      label.replaceChildren(...unbroken(shown));
      return label.scrollHeight <= label.clientHeight + 1;
    };
    let shown = name;
    if (!fits(name)) {
      const chars = Array.from(name);
      let [fit, over] = [1, chars.length];
      while (over - fit > 1) {
        const keep = Math.floor((fit + over) / 2);
        if (fits(middleCut(chars, keep))) fit = keep;
        else over = keep;
      }
      shown = middleCut(chars, fit);
      fits(shown);
    }
    shownNames.set(name, shown);
  }
}

// A name as its words, each kept whole (a time stamp's hyphens are no place to break a line),
// with the spaces between them where lines may break. A word longer than the row still wraps.
function unbroken(name) {
  return name
    .split(/( +)/)
    .filter(Boolean)
    .map((part) => (part.trim() ? el('span', { class: 'whole' }, part) : part));
}

function recordingRow(v, item) {
  const path = item.path;
  const name = text(item.name);
  if (R.deleting === path) {
    return el(
      'div',
      { class: 'entry asking' },
      el(
        'span',
        { class: 'words' },
        el('span', { class: 'lbl' }, `Delete “${name}”?`),
        el('span', { class: 'sub' }, 'It goes to the Trash.'),
      ),
      button({ class: 'text', act: 'keep' }, 'Cancel'),
      button({ class: 'text danger', act: 'deleteYes', arg: path }, 'Delete'),
    );
  }
  const job = v.transcribing && v.transcribing.path === path ? v.transcribing : null;
  const percent = job ? `${Math.floor(Math.min(1, Math.max(0, Number(job.progress) || 0)) * 100)}%` : '';
  const doing = job ? (job.stage === 'download' ? 'Downloading model' : 'Transcribing') : '';
  if (R.renaming === path) {
    return el(
      'div',
      { class: 'entry renaming' },
      thumb(item, 'video'),
      el(
        'span',
        { class: 'words' },
        el('input', { class: 'rename', type: 'text', value: R.typed, 'aria-label': 'New name', spellcheck: 'false' }),
        R.error
          ? el('span', { class: 'sub error' }, R.error)
          : el('span', { class: 'sub' }, 'Enter to save · Esc to cancel'),
      ),
    );
  }
  const facts = [
    typeof item.seconds === 'number' ? formatLength(item.seconds) : null,
    formatSize(item.megabytes),
  ].filter(Boolean);
  const when = job ? el('span', { class: 'amber' }, `${doing} ${percent}`) : formatDate(item.modified);
  const transcript = job
    ? el(
        'span',
        {
          class: 'icon mini busy',
          title: `${job.stage === 'download' ? 'Downloading the speech model' : 'Transcribing'} ${percent}`,
        },
        el('span', { class: 'spinner' }),
      )
    : item.transcript === true
      ? small('text', 'Open the transcript', 'recentTrim', path)
      : small('text', 'Transcribe', 'recentTranscribe', path);
  return el(
    'div',
    { class: 'entry', role: 'button', tabindex: '0', act: 'recentOpen', arg: path, title: name },
    thumb(item, 'video'),
    el(
      'span',
      { class: 'words' },
      el('span', { class: 'lbl two', 'data-name': name }, ...unbroken(shownNames.get(name) ?? name)),
      el('span', { class: 'sub' }, `${facts.join(' · ')} · `, when),
    ),
    el(
      'span',
      { class: 'tools' },
      transcript,
      R.copied === path
        ? copiedMark()
        : small('copy', 'Copy the file, then paste it into a chat or email', 'recentCopy', path),
      small('trim', 'Trim', 'recentTrim', path),
      small('rename', 'Rename', 'recentRename', path),
      small('folder', 'Show in folder', 'recentShow', path),
      small('bin', 'Move to the Trash', 'recentDelete', path),
    ),
  );
}

function snipTile(item) {
  const path = item.path;
  const asking = R.deleting === path;
  return el(
    'div',
    { class: `tile snip${asking ? ' asking' : ''}` },
    el(
      'div',
      {
        class: 'shot',
        role: 'button',
        tabindex: '0',
        act: asking ? null : 'recentOpen',
        arg: path,
        title: `Edit ${text(item.name)}`,
      },
      thumb(item, 'picture'),
    ),
    asking
      ? el(
          'span',
          { class: 'tools shown' },
          button({ class: 'text', act: 'keep' }, 'Keep'),
          button({ class: 'text danger', act: 'deleteYes', arg: path }, 'Delete'),
        )
      : el(
          'span',
          { class: 'tools' },
          R.copied === path ? copiedMark() : small('copy', 'Copy', 'recentCopy', path),
          small('pin', 'Pin to the screen', 'recentPin', path),
          small('folder', 'Show in folder', 'recentShow', path),
          small('bin', 'Move to the Trash', 'recentDelete', path),
        ),
    el('span', { class: 'sub' }, formatDate(item.modified)),
  );
}

export function recentMenu(v) {
  const snips = R.tab === 'snips';
  const list = R[R.tab];
  const tabButton = (name, label) =>
    button(
      {
        class: R.tab === name ? 'seg on' : 'seg',
        act: 'tab',
        arg: name,
        role: 'tab',
        'aria-selected': String(R.tab === name),
      },
      label,
    );
  let body;
  if (!list) body = el('p', { class: 'hint' }, snips ? 'Finding snips…' : 'Finding recordings…');
  else if (list.length === 0) {
    body = snips
      ? el('p', { class: 'hint' }, 'No snips yet. ', keys(v.snipHotkey), ' takes one.')
      : el('p', { class: 'hint' }, 'Nothing recorded yet. Your recordings show up here.');
  } else
    body = snips
      ? el('div', { class: 'snips' }, ...list.map(snipTile))
      : el('div', { class: 'entries' }, ...list.map((x) => recordingRow(v, x)));
  return [
    el(
      'div',
      { class: 'head' },
      el(
        'span',
        { class: 'tabs segs', role: 'tablist' },
        tabButton('recordings', 'Recordings'),
        tabButton('snips', 'Snips'),
      ),
      button({ class: 'text', act: snips ? 'openSnips' : 'openRecordings' }, icon('folder'), 'Open folder'),
    ),
    R.error && !R.renaming ? el('p', { class: 'hint error' }, R.error) : null,
    body,
  ];
}
