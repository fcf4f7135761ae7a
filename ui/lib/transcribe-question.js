// What the question asked before a first transcription says, wherever it is asked (the bar's
// menu, the review window): what happens to the speech, the choices of model, and the download.
// Choices are [value as text, label, tooltip].
import { num } from './dom.js';

export const ASK_TITLE = 'Transcribe this recording?';
export const ASK_NOTE = 'Vexlo turns the speech into text right here on this computer. Nothing is uploaded.';
export const ACCURACY = [
  ['false', 'Standard', 'Standard: quick, good for clear speech'],
  ['true', 'Accurate', 'Accurate: better with names and accents, about 3× slower'],
];
export const LANGUAGE = [
  ['true', 'English', 'English only, the most accurate for English'],
  ['false', 'Any', 'Any language, detected by itself'],
];
export const EVERY_RECORDING = ['Transcribe every recording', 'After each save, in the background'];
export const modelNote = (mb) => `Its speech model downloads once (${num(mb)} MB), then it works offline.`;
export const askYes = (modelReady) => (modelReady ? 'Transcribe' : 'Download and transcribe');
