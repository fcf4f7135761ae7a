'use strict';
// How takes end, through the actions the bar sends: a take started over while a tone plays
// keeps none of it; a window that stays unmapped records nothing; "quit" in the middle of a
// take of the screen, with the tone playing, keeps that take.
(async () => {
  const { report, views, waitFor } = window.pageTest;
  const command = (name, arg) => vexlo.invoke('command', arg === undefined ? { name } : { name, arg });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const TONE = { hz: 1500, seconds: 2 };
  const recordingAfter = async (name, arg) => {
    views.length = 0;
    await command(name, arg);
    await waitFor((v) => v.phase === 'countdown', 60000);
    await command('begin');
    return waitFor((v) => v.phase === 'recording', 60000);
  };
  try {
    // Started over after 1 s, the tone still playing; "begin" once it has ended, so that the new
    // take can hear none of it, however late a busy machine played it.
    await recordingAfter('start');
    await vexlo.invoke('tone', TONE);
    await sleep(1000);
    const playing = await vexlo.invoke('tones_playing');
    views.length = 0;
    await command('restart');
    const again = await waitFor((v) => v.phase === 'countdown', 60000);
    while (await vexlo.invoke('tones_playing') > 0) await sleep(100);
    const begun = Date.now();
    await command('begin');
    await waitFor((v) => v.phase === 'recording', 60000);
    await sleep(2000);
    await command('stop');
    // The longest the take after the restart can be: from "begin" sent to "stop" answered.
    const span = Date.now() - begun;
    const restarted = await waitFor((v) => v.phase === 'idle' && (v.saved || v.error), 60000);
    await report('restarted', playing > 0 && again && restarted && restarted.saved,
      restarted ? JSON.stringify(restarted.saved ?? restarted.error) : 'no end');
    if (restarted && restarted.saved) {
      await report('restart-span', true, (span / 1000).toFixed(3));
      await report('restart-file', true, restarted.saved.path);
    }

    const hidden = await vexlo.invoke('test_window');
    views.length = 0;
    await command('start', `window:${hidden}`);
    const countdown = await waitFor((v) => v.phase === 'countdown', 60000);
    await report('window-source', countdown && countdown.windowSource, countdown ? countdown.source : 'no countdown');
    await command('begin');
    await sleep(1500);
    await command('stop');
    const ended = await waitFor((v) => v.phase === 'idle' && (v.saved || v.error), 60000);
    await report('unmapped', ended && !ended.saved &&
      ended.error === 'Nothing was recorded. A minimized window shows no picture.',
    ended ? JSON.stringify(ended.saved ?? ended.error) : 'no end');

    const recording = await recordingAfter('start');
    await report('recording', recording, recording ? recording.source : 'never recording');
    await vexlo.invoke('tone', TONE);
    // Quit once the tone has played out, however late a busy machine started it.
    while ((await vexlo.invoke('tones_playing')) === 0) await sleep(20);
    while ((await vexlo.invoke('tones_playing')) > 0) await sleep(100);
    await sleep(500);
    await report('quitting', true);
    command('quit'); // the program ends before it answers
  } catch (e) {
    await report('record-end-page-error', false, e);
  }
})();
