// Stands in for ui/bridge.js in page tests: the same global `vexlo`, recording every call.
//   window.__stub.calls            [{ name, args }] in order
//   window.__stub.answers[name]    a value, or a function (args) => value; a thrown string rejects
//   window.__stub.pending          how many calls wait for their answer
//   window.__stub.emit(event, p)   delivers an event as the program would
//   window.__stub.handled(event, p)   the same, resolving once its handlers have finished
'use strict';
(() => {
  const listeners = new Map();
  const stub = { calls: [], answers: {}, pending: 0 };

  async function call(name, args) {
    stub.calls.push({ name, args });
    stub.pending += 1;
    try {
      const answer = stub.answers[name];
      return await (typeof answer === 'function' ? answer(args) : (answer ?? null));
    } finally {
      stub.pending -= 1;
    }
  }

  function on(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event)?.delete(handler);
  }

  stub.emit = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };
  // As emit, resolving once every handler has finished, async ones included.
  stub.handled = (event, payload) =>
    Promise.all([...(listeners.get(event) ?? [])].map((handler) => handler(payload))).then(() => undefined);

  const api = Object.freeze({
    invoke: (name, args = {}) => call(name, args),
    // A copy, as fetch takes its body: the page may let go of its bytes once sent.
    invokeRaw: (name, bytes, headers = {}) => call(name, { bytes: bytes.slice(), headers }),
    on,
    emit: (event, payload = null) => call('fw:emit', { event, payload }),
    window: Object.freeze({
      startDragging: () => call('fw:start_dragging', {}),
      setTitle: (title) => call('fw:set_title', { title }),
      close: () => call('fw:close', {}),
      destroy: () => call('fw:destroy', {}),
      drawn: () => call('fw:drawn', {}),
      dragPath: () => call('fw:drag_path', {}),
      onCloseRequested: async (handler) => {
        on('vexlo:close-requested', handler);
        return () => {};
      },
    }),
    menu: Object.freeze({ popup: (items) => call('fw:menu_popup', { items }) }),
    fileUrl: (p) => call('fw:file_url', { path: p }),
  });
  Object.defineProperty(window, 'vexlo', { value: api });
  Object.defineProperty(window, '__stub', { value: stub });
})();
