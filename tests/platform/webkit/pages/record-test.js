'use strict';
// Records the screen through the actions the bar sends: start, begin, 3 s, stop.
(async () => {
  const { report, views, waitFor } = window.pageTest;
  const command = (name, arg) => vexlo.invoke('command', arg === undefined ? { name } : { name, arg });
  try {
    await command('start', 42); // not a source id: the last source (the main screen)
    const countdown = await waitFor((v) => v.phase === 'countdown', 5000);
    await report('countdown', countdown, countdown ? countdown.phase : 'no countdown');
    await new Promise((r) => setTimeout(r, 500));
    await command('begin');
    const recording = await waitFor((v) => v.phase === 'recording', 10000);
    await report('recording', recording, recording ? recording.phase : 'never recording');
    await new Promise((r) => setTimeout(r, 2900));
    const mid = await vexlo.invoke('get_view');
    await report('elapsed', mid.elapsedMs >= 2500 && mid.elapsedMs < 4000 && typeof mid.source === 'string' &&
      !mid.windowSource, `${mid.elapsedMs} ${mid.source}`);
    await new Promise((r) => setTimeout(r, 100));
    await command('stop');
    const saved = await waitFor((v) => v.phase === 'idle' && (v.saved || v.error), 20000);
    await report('saved', saved && saved.saved, saved ? JSON.stringify(saved.saved ?? saved.error) : 'no end');
    if (saved && saved.saved) await vexlo.invoke('report', { name: 'file', ok: true, detail: saved.saved.path });

    // A take cancelled in its countdown leaves no file.
    views.length = 0;
    await command('start');
    await waitFor((v) => v.phase === 'countdown', 5000);
    await new Promise((r) => setTimeout(r, 800));
    await command('cancel');
    const cancelled = await waitFor((v) => v.phase === 'idle', 5000);
    await report('cancelled', cancelled && !cancelled.saved, cancelled ? cancelled.phase : 'no idle');

    // One second paused in the middle is cut out.
    views.length = 0;
    await command('start');
    await waitFor((v) => v.phase === 'countdown', 5000);
    await command('begin');
    await waitFor((v) => v.phase === 'recording', 10000);
    await new Promise((r) => setTimeout(r, 1000));
    await command('pause');
    const paused = await waitFor((v) => v.phase === 'paused', 5000);
    await new Promise((r) => setTimeout(r, 1000));
    await command('resume');
    await waitFor((v) => v.phase === 'recording' && views.indexOf(v) > views.indexOf(paused), 5000);
    await new Promise((r) => setTimeout(r, 1000));
    await command('stop');
    const second = await waitFor((v) => v.phase === 'idle' && v.saved, 20000);
    await report('paused-take', second && paused, second ? JSON.stringify(second.saved) : 'no end');
    if (second) await vexlo.invoke('report', { name: 'file2', ok: true, detail: second.saved.path });

    // Start over after 1.5 s: the file holds only the second take.
    views.length = 0;
    await command('start');
    await waitFor((v) => v.phase === 'countdown', 5000);
    await command('begin');
    await waitFor((v) => v.phase === 'recording', 10000);
    await new Promise((r) => setTimeout(r, 1500));
    views.length = 0;
    await command('restart');
    const again = await waitFor((v) => v.phase === 'countdown', 5000);
    await command('begin');
    await waitFor((v) => v.phase === 'recording', 10000);
    await new Promise((r) => setTimeout(r, 2000));
    await command('stop');
    const third = await waitFor((v) => v.phase === 'idle' && v.saved, 20000);
    await report('restarted-take', again && third, third ? JSON.stringify(third.saved) : 'no end');
    if (third) await vexlo.invoke('report', { name: 'file3', ok: true, detail: third.saved.path });
  } catch (e) {
    await report('record-page-error', false, e);
  }
})();
