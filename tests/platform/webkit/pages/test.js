'use strict';
// Runs in a real WebKitGTK window and reports each check to the host program.
(async () => {
  const report = (name, ok, detail = '') => vexlo.invoke('report', { name, ok: !!ok, detail: String(detail) });
  const check = async (name, fn) => {
    try {
      const [ok, detail] = await fn();
      await report(name, ok, detail);
    } catch (e) {
      await report(name, false, e);
    }
  };
  const rejection = (p) => p.then(() => null, (e) => e);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const { label } = await vexlo.invoke('whoami');

  if (label === 'bubble2') {
    await check('ungranted-window-commands', async () => {
      const a = await vexlo.invoke('echo_json', { x: 1 });
      return [a.x === 1, JSON.stringify(a)];
    });
    await check('ungranted-window-drag', async () => {
      const e = await rejection(vexlo.window.startDragging());
      return [typeof e === 'string' && e.length > 0, e];
    });
    // Commands sent without pause: past the program's limit they are refused at once, and
    // every one is answered.
    vexlo.on('flood', async () => {
      const busy = 'Vexlo is busy; try again.';
      const settle = (name, n) => Promise.all(Array.from({ length: n }, () => vexlo.invoke(name).then(() => 'ok', (e) => e)));
      const tally = (answers) => {
        const count = { ok: 0, busy: 0, other: [] };
        for (const a of answers) {
          if (a === 'ok' || a === busy) count[a === 'ok' ? 'ok' : 'busy']++;
          else count.other.push(a);
        }
        return count;
      };
      const limit = await vexlo.invoke('waiting_limit');
      // Held by the program until the test lets them go. Those past the limit are refused while
      // the rest are held; no command can get through then, so the title tells the host.
      let refused = 0;
      const parks = Array.from({ length: limit + 36 }, () => vexlo.invoke('park').then(() => 'ok', (e) => {
        if (++refused === 36) document.title = 'flood-refused';
        return e;
      }));
      const parked = tally(await Promise.all(parks));
      await report('flood-parked', parked.busy > 0 && parked.ok + parked.busy === limit + 36 && !parked.other.length,
        JSON.stringify(parked));
      const quick = tally(await settle('echo_json', 10000));
      await report('flood-quick', quick.ok > 0 && quick.ok + quick.busy === 10000 && !quick.other.length, JSON.stringify(quick));
      const a = await vexlo.invoke('echo_json', { x: 2 });
      await report('after-flood', a.x === 2, JSON.stringify(a));
    });
    return;
  }

  if (label === 'pin-1') {
    vexlo.on('ping', (p) => report('event-to-one', p && p.from === 'bar', JSON.stringify(p)));
    let asked = 0;
    await vexlo.window.onCloseRequested(async (event) => {
      asked++;
      await report('close-requested', true, String(asked));
      if (asked === 1) event.preventDefault(); // the first request is turned down
    });
    await vexlo.invoke('listening');
    return;
  }

  // label === 'bar'
  await check('json', async () => {
    const a = await vexlo.invoke('echo_json', { a: [1, 'é'], n: null });
    return [JSON.stringify(a) === JSON.stringify({ a: [1, 'é'], n: null }), JSON.stringify(a)];
  });
  await check('async-json', async () => {
    const a = await vexlo.invoke('async_json', { k: 'v' });
    return [a.thread !== a.main && a.k === 'v', JSON.stringify(a)];
  });
  await check('big-bytes', async () => {
    const buf = new Uint8Array(await vexlo.invoke('big'));
    let sum = 0;
    let ok = buf.length === 33 * 1000 * 1000;
    for (let i = 0; i < buf.length; i++) {
      sum = (sum + buf[i]) >>> 0;
      if (ok && i % 997 === 0 && buf[i] !== ((i * 31 + 7) & 255)) ok = false;
    }
    const expected = await vexlo.invoke('big_sum');
    return [ok && sum === expected, `${buf.length} ${sum} ${expected}`];
  });
  await check('raw-body', async () => {
    const bytes = new Uint8Array(256).map((_, i) => i);
    const a = await vexlo.invokeRaw('echo_raw', bytes, { id: 'snip 7', w: 16, name: 'Grüße → 你好' });
    const ok = a.size === 256 && a.sum === 32640 && a.headers.id === 'snip 7' && a.headers.w === '16' &&
      a.headers.name === 'Grüße → 你好';
    return [ok, JSON.stringify(a)];
  });
  await check('error', async () => {
    const e = await rejection(vexlo.invoke('fail'));
    return [e === "That snip isn't there any more.", e];
  });
  await check('unknown-command', async () => {
    const e = await rejection(vexlo.invoke('no_such_command'));
    return [typeof e === 'string' && e.includes('no_such_command'), e];
  });
  await check('inline-script-blocked', async () => [window.inlineRan !== true, String(window.inlineRan)]);
  await check('placement-refused', async () => {
    const r = await fetch('/__fw/set_position', { method: 'POST', body: '{"x":5,"y":5}', headers: { 'Content-Type': 'application/json' } });
    return [r.headers.get('X-Vexlo-Kind') === 'error', await r.text()];
  });
  await check('event-not-to-others', async () => {
    let got = 0;
    vexlo.on('ping', () => got++);
    await vexlo.invoke('ping_other');
    await sleep(1000);
    return [got === 0, `got ${got}`];
  });
  await check('video-plays', async () => {
    const url = await vexlo.invoke('allow_video');
    const v = document.createElement('video');
    v.muted = true;
    document.body.append(v);
    v.src = url;
    await v.play();
    const t0 = v.currentTime;
    // It plays on as long as it is let to; a busy machine only makes it slower.
    for (const end = Date.now() + 60000; v.currentTime <= t0 + 0.3 && Date.now() < end;) await sleep(100);
    return [v.currentTime > t0 + 0.3, `${t0} → ${v.currentTime}`];
  });
  // A recording whose name isn't text is named by the key the program gave for it.
  await check('video-by-key', async () => {
    const key = await vexlo.invoke('allow_unreadable_name');
    const v = document.createElement('video');
    v.muted = true;
    document.body.append(v);
    v.src = await vexlo.fileUrl(key);
    const loaded = new Promise((r) => { v.onloadedmetadata = () => r(true); v.onerror = () => r(false); });
    return [(await loaded) && v.duration > 3, `${key}: ${v.src} ${v.duration}`];
  });
  await check('video-unlisted-refused', async () => {
    const e = await rejection(vexlo.fileUrl(await vexlo.invoke('unlisted_video')));
    return [typeof e === 'string' && e.length > 0, String(e)];
  });
  // A page may show a local file only as media: it can't read it, nor load it as anything else.
  await check('local-file-only-as-media', async () => {
    const url = await vexlo.invoke('allow_video');
    const read = await fetch(url).then(() => 'read', () => 'refused');
    const img = new Image();
    const shown = await new Promise((r) => { img.onload = () => r('loaded'); img.onerror = () => r('refused'); img.src = url; });
    return [url.startsWith('file:') && read === 'refused' && shown === 'refused', `${url}: fetch ${read}, image ${shown}`];
  });

  document.getElementById('handle').addEventListener('mousedown', () => {
    report('drag-started', true);
    vexlo.window.startDragging().then(() => report('drag-answered', true), (e) => report('drag-answered', false, e));
  });
  await report('ready-for-drag', true);

  // The handle's tooltip changes while the pointer rests on it.
  const handle = document.getElementById('handle');
  handle.title = 'Before';
  vexlo.on('retitle', () => { handle.title = 'After'; });

  vexlo.on('menu', async () => {
    const pick = vexlo.menu.popup([{ id: 'a', text: 'Alpha' }, { separator: true }, { id: 'b', text: 'Beta', checked: true }]);
    await report('menu-open', true);
    const chosen = await pick;
    await report('menu-chosen', chosen === 'b', JSON.stringify(chosen));
  });

  vexlo.on('navigate', async () => {
    setTimeout(() => report('navigation-refused', location.href.startsWith('vexlo://localhost/'), location.href), 1500);
    location.href = 'https://example.invalid/';
  });
  await vexlo.invoke('navigate_ready');
})();
