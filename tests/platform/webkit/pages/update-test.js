'use strict';
// Stands in for the bar while a test checks for and installs updates: every change of the
// view's updateNote or updateReady is reported as "update-N" (N from 1) with both as JSON, and
// each "drive" event {name} is sent as the bar's "…" menu sends its update rows.
(() => {
  const { report } = window.pageTest;
  let shown = JSON.stringify([null, null]);
  let changes = 0;
  vexlo.on('view', (v) => {
    const now = JSON.stringify([v.updateNote, v.updateReady]);
    if (now === shown) return;
    shown = now;
    report(`update-${(changes += 1)}`, true, now);
  });
  vexlo.on('drive', (step) => vexlo.invoke('command', { name: step.name }));
  report('ready', true);
})();
