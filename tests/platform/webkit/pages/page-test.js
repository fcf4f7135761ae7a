'use strict';
// What the program-state test pages share: reporting a check to the host, and waiting for a
// "view" that passes a test. Loaded after bridge.js.
window.pageTest = (() => {
  const views = [];
  vexlo.on('view', (v) => views.push(v));
  return {
    views,
    report: (name, ok, detail = '') => vexlo.invoke('report', { name, ok: !!ok, detail: String(detail) }),
    async waitFor(test, ms) {
      for (let waited = 0; waited < ms; waited += 50) {
        const v = views.find(test);
        if (v) return v;
        await new Promise((r) => setTimeout(r, 50));
      }
      return null;
    },
  };
})();
