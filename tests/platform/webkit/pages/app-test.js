'use strict';
// Runs in a real window of the program's own state: "view" after "set", and get_view alike.
(async () => {
  const { report, views, waitFor } = window.pageTest;
  try {
    const first = await vexlo.invoke('get_view');
    await report('view-keys', Object.keys(first).length === 45 && Object.keys(first.settings).length === 56 &&
      first.phase === 'idle', Object.keys(first).join(','));
    // The host compares the version with the program's own.
    await report('view-version', typeof first.version === 'string', first.version);
    // Once the encoder choice is known nothing else changes on its own.
    if (!(await vexlo.invoke('get_view')).softwareEncoder) await waitFor((v) => v.softwareEncoder, 15000);

    views.length = 0;
    await vexlo.invoke('set', { key: 'fps', value: 45 });
    await new Promise((r) => setTimeout(r, 600));
    await report('refused-set-sends-nothing', views.length === 0, JSON.stringify(views.map((v) => v.settings.fps)));

    await vexlo.invoke('set', { key: 'fps', value: 60 });
    const pushed = await waitFor((v) => v.settings.fps === 60, 5000);
    const asked = await vexlo.invoke('get_view');
    await report('view-after-set', pushed && JSON.stringify(pushed) === JSON.stringify(asked),
      pushed ? JSON.stringify(pushed).length : 'no view');
  } catch (e) {
    await report('app-page-error', false, e);
  }
})();
