// The live parts of the bar's microphone menu: the list of microphones, the level meter that
// runs while the menu is open ("meterStart" and "meterStop"; the program sends "mic-level"),
// and the volume slider, whose changes go to the program one at a time. The menu's rows are
// drawn by bar-menus.js from `MIC`; the bar (bar.js) hands this module its functions with
// attachMic().
const bridge = window.vexlo;
let page = null; // { S, send, render }

// Lost when the window closes.
export const MIC = {
  list: null, // list_mics' answer, null while loading
  loads: 0, // counts list requests: only the answer to the last one is used
  meter: false, // "meterStart" was sent and no "meterStop" since
  level: 0, // the meter's shown level, 0 to 1
  failed: false, // the meter's microphone can't be opened
  volume: { busy: false, next: null, shown: null },
  sliding: false, // the volume slider is held
};

export function attachMic(bar) {
  page = bar;
}

function send(name, arg) {
  return page.send(name, arg);
}

// The meter's next level from a peak (linear) and the level shown before: -60 dB to 0 dB
// span the bar, and it falls back slowly. A negative peak means the microphone can't be opened.
export function meterLevel(previous, peak) {
  if (peak < 0) return { level: 0, failed: true, tone: '' };
  const db = 20 * Math.log10(Math.max(peak, 0.000001));
  const level = Math.max(Math.min(1, Math.max(0, (db + 60) / 60)), previous * 0.8);
  return { level, failed: false, tone: db > -3 ? 'clip' : db > -12 ? 'hot' : '' };
}

// The list's answer is used only when it is the last one asked for and the menu is still open.
function loadMics() {
  const asked = ++MIC.loads;
  bridge.invoke('list_mics').then(
    (list) => {
      if (asked !== MIC.loads || page.S.menu !== 'mic') return;
      MIC.list = list && typeof list === 'object' ? list : { mics: [] };
      MIC.volume.shown = null;
      page.render();
    },
    () => {},
  );
}

// The menu opens: its list is read afresh.
export function micOpening() {
  MIC.list = null;
  MIC.volume.shown = null;
  loadMics();
}

// Before every render: the meter runs while the menu is open.
export function micSync(menu) {
  if (menu === 'mic' && !MIC.meter) {
    MIC.meter = true;
    MIC.level = 0;
    MIC.failed = false;
    send('meterStart');
  } else if (menu !== 'mic' && MIC.meter) {
    MIC.meter = false;
    send('meterStop');
  }
}

// The meter follows a newly chosen microphone.
export function micChosen() {
  if (page.S.menu !== 'mic') return;
  MIC.level = 0;
  MIC.failed = false;
  send('meterStart');
  page.render();
}

export function onMicLevel(peak) {
  if (page.S.menu !== 'mic' || !MIC.meter || typeof peak !== 'number' || Number.isNaN(peak)) return;
  const next = meterLevel(MIC.level, peak);
  MIC.level = next.level;
  const bar = document.querySelector('.menu .meter .level');
  if (bar) {
    bar.style.width = `${Math.round(next.level * 100)}%`;
    bar.className = `level ${next.tone}`.trim();
  }
  if (next.failed !== MIC.failed) {
    MIC.failed = next.failed;
    page.render();
  }
}

// One volume change at a time: a value asked for while one is under way waits, and only the
// last one waiting is sent. When the last change has been made the list is read again, so the
// menu shows the volume the system now has.
export function askVolume(value) {
  MIC.volume.next = value;
  if (!MIC.volume.busy) nextVolume();
}

function nextVolume() {
  const v = MIC.volume;
  if (v.next === null) {
    v.busy = false;
    if (page.S.menu === 'mic') loadMics();
    return;
  }
  const value = v.next;
  v.next = null;
  v.busy = true;
  send('micVolume', value).then(nextVolume);
}

// The slider moved: its value shows at once and goes to the program.
export function volumeInput(slider) {
  const percent = Number(slider.value);
  MIC.volume.shown = percent / 100;
  const shown = slider.parentElement.querySelector('.value');
  if (shown) shown.textContent = `${percent}%`;
  askVolume(percent / 100);
}

// While the volume slider is held the menu is not drawn again: a new slider would drop the drag.
export const menuHeld = () => MIC.sliding;

export function menuPointer(down, event) {
  if (down) {
    MIC.sliding = event.target.classList?.contains('slider') ?? false;
    return;
  }
  if (!MIC.sliding) return;
  MIC.sliding = false;
  page.render();
}
