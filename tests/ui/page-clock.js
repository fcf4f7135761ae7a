// A page's own clock, stepped by the test: behaviour about time (a countdown, a save a second
// after the last change, a toast's life) is checked at exact page times, however busy the
// machine is.
//
//   await page.evaluateOnNewDocument(steppedClock, { frames: true, now: true });
//   ...
//   await advance(page, 999);   // every timer due by then has run, in order
//   await until(page, () => document.querySelector('#toast').hidden);
//
// Timers run only in window.__advance(ms). With `frames`, animation frames run only in
// window.__drawFrame() (counted in window.__frames); the browser's own stay in
// window.__rawFrame. With `now`, performance.now(), Date.now() and events' timeStamp move with
// the stepped clock too.
export function steppedClock({ frames = false, now: stepNow = false } = {}) {
  let now = 0;
  let next = 1;
  const timers = new Map();
  const add = (f, d, every, a) => {
    timers.set(next, { f, at: now + Math.max(0, Number(d) || 0), every, a });
    return next++;
  };
  window.setTimeout = (f, d = 0, ...a) => add(f, d, 0, a);
  window.setInterval = (f, d = 0, ...a) => add(f, d, Math.max(1, Number(d) || 0), a);
  window.clearTimeout = window.clearInterval = (id) => timers.delete(id);
  window.__advance = (ms) => {
    const end = now + ms;
    for (;;) {
      const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
      if (!due) break;
      const [id, t] = due;
      now = t.at;
      if (t.every) t.at += t.every;
      else timers.delete(id);
      if (typeof t.f === 'function') t.f(...t.a);
    }
    now = end;
  };
  if (stepNow) {
    const [perf, date] = [performance.now(), Date.now()];
    performance.now = () => perf + now;
    Date.now = () => date + now;
    // An event happens at the stepped time it is handled at, on performance.now()'s scale.
    Object.defineProperty(Event.prototype, 'timeStamp', { get: () => perf + now, configurable: true });
  }
  if (frames) {
    window.__rawFrame ??= window.requestAnimationFrame.bind(window);
    const waiting = new Map();
    window.requestAnimationFrame = (f) => {
      window.__frames = (window.__frames ?? 0) + 1;
      waiting.set(next, f);
      return next++;
    };
    window.cancelAnimationFrame = (id) => waiting.delete(id);
    window.__drawFrame = () => {
      const due = [...waiting.values()];
      waiting.clear();
      for (const f of due) f(performance.now());
    };
  }
}

// Runs the page's stepped clock `ms` on, then lets the promises the timers began settle.
export async function advance(page, ms) {
  await page.evaluate((m) => window.__advance(m), ms);
  await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}

// Waits until `fn` (run in the page with `args`) returns something true, and returns it; fails
// only after a minute, which no working page needs. Polled from here, so it works whatever the
// page's clock is doing.
export async function until(page, fn, ...args) {
  const end = Date.now() + 60_000;
  for (;;) {
    const got = await page.evaluate(fn, ...args);
    if (got) return got;
    if (Date.now() > end) throw new Error(`the page never got there: ${fn}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
