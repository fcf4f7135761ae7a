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
    await waitFor((v) => v.phase === 'countdown', 5000);
    await command('begin');
    return waitFor((v) => v.phase === 'recording', 10000);
  };
  try {
    // Started over after 2 s, the tone still playing; the bar counts down 1.5 s before "begin".
    await recordingAfter('start');
    await vexlo.invoke('tone', TONE);
    await sleep(2000);
    views.length = 0;
    await command('restart');
    const again = await waitFor((v) => v.phase === 'countdown', 5000);
    await sleep(1500);
    await command('begin');
    await waitFor((v) => v.phase === 'recording', 10000);
    await sleep(2000);
    await command('stop');
    const restarted = await waitFor((v) => v.phase === 'idle' && (v.saved || v.error), 20000);
    await report('restarted', again && restarted && restarted.saved,
      restarted ? JSON.stringify(restarted.saved ?? restarted.error) : 'no end');
    if (restarted && restarted.saved) await report('restart-file', true, restarted.saved.path);

    const hidden = await vexlo.invoke('test_window');
    views.length = 0;
    await command('start', `window:${hidden}`);
    const countdown = await waitFor((v) => v.phase === 'countdown', 5000);
    await report('window-source', countdown && countdown.windowSource, countdown ? countdown.source : 'no countdown');
    await command('begin');
    await sleep(1500);
    await command('stop');
    const ended = await waitFor((v) => v.phase === 'idle' && (v.saved || v.error), 20000);
    await report('unmapped', ended && !ended.saved &&
      ended.error === 'Nothing was recorded. A minimized window shows no picture.',
    ended ? JSON.stringify(ended.saved ?? ended.error) : 'no end');

    const recording = await recordingAfter('start');
    await report('recording', recording, recording ? recording.source : 'never recording');
    await vexlo.invoke('tone', TONE);
    await sleep(2500);
    await report('quitting', true);
    command('quit'); // the program ends before it answers
  } catch (e) {
    await report('record-end-page-error', false, e);
  }
})();
