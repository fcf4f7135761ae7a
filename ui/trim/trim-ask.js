// The question the review window asks before a first transcription, as the bar asks it: what
// happens to the speech, which model, the download, and whether every recording is transcribed.
// Its choices are the settings themselves, sent with `set`; the View shows them back.
import { el, button } from '../lib/dom.js';
import {
  ASK_TITLE,
  ASK_NOTE,
  ACCURACY,
  LANGUAGE,
  EVERY_RECORDING,
  modelNote,
  askYes,
} from '../lib/transcribe-question.js';

// `set(key, value)` changes a setting; `no()` and `yes()` answer the question.
export function askCard(view, { set, no, yes }) {
  const s = view?.settings ?? {};
  const choices = (key, label, named) =>
    el(
      'div',
      { class: 'group', role: 'radiogroup', 'aria-label': label },
      el('span', {}, label),
      ...named.map(([value, name, tip]) => {
        const on = String(s[key] === true) === value;
        const b = button({ role: 'radio', 'aria-checked': String(on), 'aria-pressed': String(on), title: tip }, name);
        b.addEventListener('click', () => set(key, value === 'true'));
        return b;
      }),
    );
  const auto = s.transcribeAuto === true;
  const every = button({
    class: 'switch',
    role: 'switch',
    'aria-checked': String(auto),
    'aria-label': EVERY_RECORDING[0],
  });
  every.addEventListener('click', () => set('transcribeAuto', !auto));
  const notNow = button({ class: 'not-now' }, 'Not now');
  notNow.addEventListener('click', no);
  const go = button({ class: 'go' }, askYes(view?.modelReady === true));
  go.addEventListener('click', yes);
  const card = el(
    'div',
    { class: 'ask', role: 'dialog', 'aria-label': ASK_TITLE },
    el('h3', {}, ASK_TITLE),
    el('p', { class: 'note' }, ASK_NOTE),
    choices('transcribeAccurate', 'Accuracy', ACCURACY),
    choices('transcribeEnglish', 'Language', LANGUAGE),
    view?.modelReady === true ? null : el('p', { class: 'note' }, modelNote(view?.modelMb)),
    el('div', { class: 'ask-switch' }, el('span', {}, EVERY_RECORDING[0], el('small', {}, EVERY_RECORDING[1])), every),
    el('div', { class: 'ask-buttons' }, notNow, go),
  );
  card.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    no();
  });
  return card;
}
