'use strict';
// Stands in for the bar while a test drives the program: each "drive" event {command, args}
// is invoked as the bar would and its answer reported as "step-N" (N from 1), the answer as
// JSON or the refusal's sentence. It begins each countdown at once, as the bar does at 0, and
// reports every phase the program enters, numbered for each name ("recording-1"), and each new
// clips error ("clips-error-1", ok while no clips ring runs).
(() => {
  const { report } = window.pageTest;
  const counts = {};
  const next = (name) => `${name}-${(counts[name] = (counts[name] ?? 0) + 1)}`;
  let phase = 'idle';
  let steps = 0;

  let clipsError = null;
  vexlo.on('view', (v) => {
    // What the bar's clips pill shows: a new error text, with whether a ring runs.
    if (v.clipsError && v.clipsError !== clipsError) report(next('clips-error'), !v.clipsOn, v.clipsError);
    clipsError = v.clipsError;
    if (v.phase === phase) return;
    phase = v.phase;
    report(next(phase), true, JSON.stringify({ canDraw: v.canDraw }));
    if (phase === 'countdown') vexlo.invoke('command', { name: 'begin' });
  });
  vexlo.on('drive', async (step) => {
    const name = `step-${(steps += 1)}`;
    try {
      const answer = await vexlo.invoke(step.command, step.args ?? {});
      await report(name, true, JSON.stringify(answer));
    } catch (e) {
      await report(name, false, e);
    }
  });
  report('ready', true);
})();
