'use strict';
// Records the screen through the actions the bar sends: start, begin, 3 s, stop. Each saved
// take is reported with the span of real time its recording can have run in, from "begin" sent
// to "stop" answered less the time it was surely paused, so that the test can bound the file's
// length by what happened rather than by how long the sleeps took.
(async () => {
  const { report, views, waitFor } = window.pageTest;
  const command = (name, arg) => vexlo.invoke('command', arg === undefined ? { name } : { name, arg });
  const seconds = (ms) => (ms / 1000).toFixed(3);
  try {
    await command('start', 42); // not a source id: the last source (the main screen)
    const countdown = await waitFor((v) => v.phase === 'countdown', 60000);
    await report('countdown', countdown, countdown ? countdown.phase : 'no countdown');
    await new Promise((r) => setTimeout(r, 500));
    let begun = Date.now();
    await command('begin');
    const recording = await waitFor((v) => v.phase === 'recording', 60000);
    await report('recording', recording, recording ? recording.phase : 'never recording');
    await new Promise((r) => setTimeout(r, 2900));
    const mid = await vexlo.invoke('get_view');
    // The take's clock has run at least the 2.9 s waited since it showed, and no longer than
    // since "begin" was sent.
    const most = Date.now() - begun;
    await report('elapsed', mid.elapsedMs >= 2500 && mid.elapsedMs <= most + 100 && typeof mid.source === 'string' &&
      !mid.windowSource, `${mid.elapsedMs} of at most ${most} ms, ${mid.source}`);
    await new Promise((r) => setTimeout(r, 100));
    await command('stop');
    let span = Date.now() - begun;
    const saved = await waitFor((v) => v.phase === 'idle' && (v.saved || v.error), 60000);
    await report('saved', saved && saved.saved, saved ? JSON.stringify(saved.saved ?? saved.error) : 'no end');
    if (saved && saved.saved) {
      await vexlo.invoke('report', { name: 'span', ok: true, detail: seconds(span) });
      await vexlo.invoke('report', { name: 'file', ok: true, detail: saved.saved.path });
    }

    // A take cancelled in its countdown leaves no file.
    views.length = 0;
    await command('start');
    await waitFor((v) => v.phase === 'countdown', 60000);
    await new Promise((r) => setTimeout(r, 800));
    await command('cancel');
    const cancelled = await waitFor((v) => v.phase === 'idle', 60000);
    await report('cancelled', cancelled && !cancelled.saved, cancelled ? cancelled.phase : 'no idle');

    // One second paused in the middle is cut out.
    views.length = 0;
    await command('start');
    await waitFor((v) => v.phase === 'countdown', 60000);
    begun = Date.now();
    await command('begin');
    await waitFor((v) => v.phase === 'recording', 60000);
    await new Promise((r) => setTimeout(r, 1000));
    await command('pause');
    const paused = await waitFor((v) => v.phase === 'paused', 60000);
    const pausedAt = Date.now();
    await new Promise((r) => setTimeout(r, 1000));
    const held = Date.now() - pausedAt;
    await command('resume');
    await waitFor((v) => v.phase === 'recording' && views.indexOf(v) > views.indexOf(paused), 60000);
    await new Promise((r) => setTimeout(r, 1000));
    await command('stop');
    span = Date.now() - begun - held;
    const second = await waitFor((v) => v.phase === 'idle' && v.saved, 60000);
    await report('paused-take', second && paused, second ? JSON.stringify(second.saved) : 'no end');
    if (second) {
      await vexlo.invoke('report', { name: 'span2', ok: true, detail: seconds(span) });
      await vexlo.invoke('report', { name: 'file2', ok: true, detail: second.saved.path });
    }

    // Start over after 1.5 s: the file holds only the second take.
    views.length = 0;
    await command('start');
    await waitFor((v) => v.phase === 'countdown', 60000);
    await command('begin');
    await waitFor((v) => v.phase === 'recording', 60000);
    await new Promise((r) => setTimeout(r, 1500));
    views.length = 0;
    await command('restart');
    const again = await waitFor((v) => v.phase === 'countdown', 60000);
    begun = Date.now();
    await command('begin');
    await waitFor((v) => v.phase === 'recording', 60000);
    await new Promise((r) => setTimeout(r, 2000));
    await command('stop');
    span = Date.now() - begun;
    const third = await waitFor((v) => v.phase === 'idle' && v.saved, 60000);
    await report('restarted-take', again && third, third ? JSON.stringify(third.saved) : 'no end');
    if (third) {
      await vexlo.invoke('report', { name: 'span3', ok: true, detail: seconds(span) });
      await vexlo.invoke('report', { name: 'file3', ok: true, detail: third.saved.path });
    }
  } catch (e) {
    await report('record-page-error', false, e);
  }
})();
