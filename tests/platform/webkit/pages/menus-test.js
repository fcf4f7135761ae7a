'use strict';
// The calls the bar's menus make, as the bar makes them: a setting from the "…" menu, an action
// only the tray has, a window picked in the source menu and recorded, a snip shortcut captured
// from keys the test presses, and a recordings folder chosen in the folder chooser.
(async () => {
  const { report, views, waitFor } = window.pageTest;
  const command = (name, arg) => vexlo.invoke('command', arg === undefined ? { name } : { name, arg });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  try {
    await vexlo.invoke('set', { key: 'fps', value: 60 });
    const set = await waitFor((v) => v.settings.fps === 60, 5000);
    await report('set', set, set ? 'fps 60' : 'no view with fps 60');

    let refused = '';
    await command('toggleMic').catch((e) => { refused = String(e); });
    const mic = (await vexlo.invoke('get_view')).settings.mic;
    await report('refused', refused !== '' && mic === true, `${refused} mic ${mic}`);

    const id = await vexlo.invoke('test_window');
    const sources = await vexlo.invoke('list_sources');
    const item = sources.find((s) => s.id === `window:${id}`);
    await report('listed', item && item.kind === 'window' && item.title === 'Menu pick' &&
      typeof item.icon === 'string' && atob(item.icon).length === 32 * 32 * 4,
    JSON.stringify(sources.map((s) => [s.id, s.title, s.icon ? s.icon.length : null])));

    views.length = 0;
    await command('start', item.id);
    const countdown = await waitFor((v) => v.phase === 'countdown', 5000);
    await command('begin');
    const recording = await waitFor((v) => v.phase === 'recording', 10000);
    await report('recording', countdown && recording && recording.source === 'Menu pick',
      recording ? recording.source : 'never recording');
    await sleep(1500);
    await command('stop');
    const saved = await waitFor((v) => v.phase === 'idle' && (v.saved || v.error), 20000);
    await report('saved', saved && saved.saved, saved ? JSON.stringify(saved.saved ?? saved.error) : 'no end');
    if (saved && saved.saved) await report('file', true, saved.saved.path);

    let refusals = 0;
    const captured = new Promise((resolve) => vexlo.on('shortcut-capture', (e) => {
      if (e.state === 'refused') {
        refusals += 1;
        report('capture-refused', true);
      } else resolve(e);
    }));
    await vexlo.invoke('capture_shortcut', { key: 'snipHotkey' });
    await report('capturing', true);
    const step = await Promise.race([captured, sleep(60000).then(() => null)]);
    const shown = await waitFor((v) => v.snipHotkey === 'Ctrl+Alt+Shift+9', 5000);
    await report('captured', step && step.key === 'snipHotkey' && step.state === 'done' &&
      step.text === 'ctrl+alt+shift+9' && refusals === 1 && shown, `${JSON.stringify(step)} ${refusals}`);

    views.length = 0;
    await command('chooseFolder');
    await report('choosing', true);
    const chosen = await waitFor((v) => v.settings.outputDir !== null, 20000);
    await report('chosen', chosen, chosen ? chosen.settings.outputDir : 'no folder');
  } catch (e) {
    await report('menus-page-error', false, e);
  }
})();
