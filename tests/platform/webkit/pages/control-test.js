'use strict';
// Stands in for the bar while shortcuts and the tray drive recordings: it begins each
// countdown as the bar does when its count reaches 0, and reports, numbered from 1 for each
// name, every phase the program enters ("countdown-1", "idle-1" with the saved file or the
// error), each recording once it has run 1.5 s ("recorded-1"), each start of recognition
// ("recognising-1" with the file and the phase) and each "transcript" event ("transcript-1").
(async () => {
  const { report } = window.pageTest;
  const counts = {};
  const next = (name) => `${name}-${(counts[name] = (counts[name] ?? 0) + 1)}`;
  let phase = 'idle';
  let recognising = false;

  async function reportWhenRecorded(name) {
    for (;;) {
      const v = await vexlo.invoke('get_view');
      if (v.phase !== 'recording') return;
      if (v.elapsedMs >= 1500) return report(name, true, v.elapsedMs);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  vexlo.on('view', (v) => {
    if (v.phase !== phase) {
      phase = v.phase;
      const detail = phase === 'idle' ? (v.saved ? v.saved.path : `error: ${v.error}`) : '';
      report(next(phase), true, detail);
      if (phase === 'countdown') vexlo.invoke('command', { name: 'begin' });
      if (phase === 'recording') reportWhenRecorded(next('recorded'));
    }
    const now = v.transcribing?.stage === 'transcribe';
    if (now && !recognising) report(next('recognising'), true, `${v.transcribing.path} ${v.phase}`);
    recognising = now;
  });
  vexlo.on('transcript', (path) => report(next('transcript'), true, path));

  try {
    await vexlo.invoke('set', { key: 'transcribeAuto', value: true });
    await report('ready', true);
  } catch (e) {
    await report('control-page-error', false, e);
  }
})();
