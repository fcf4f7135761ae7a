// The one bridge between a page and the program. Every page loads it first; it defines the
// global `vexlo`:
//   vexlo.invoke(name, args)            → null | JSON value | ArrayBuffer; rejects with the sentence
//   vexlo.invokeRaw(name, bytes, hdrs)  → the same, sending raw bytes with extra headers
//   vexlo.on(event, handler)            → a function that stops listening
//   vexlo.emit(event, payload)          → sends an event to every window
//   vexlo.window.startDragging() / setTitle(t) / close() / destroy() / drawn() / dragPath()
//                / onCloseRequested(fn)
//   vexlo.menu.popup(items)             → the chosen item's id, or null
//   vexlo.fileUrl(path)                 → the address of an allowed local file
'use strict';
(() => {
  const listeners = new Map();

  async function answer(response) {
    const kind = response.headers.get('X-Vexlo-Kind');
    if (kind === 'null') return null;
    if (kind === 'json') return response.json();
    if (kind === 'bytes') return response.arrayBuffer();
    const text = await response.text();
    throw kind === 'error' ? text : `The program gave no answer (${response.status}).`;
  }

  // Whatever goes wrong on the way (no connection, an answer that can't be read), the page
  // gets a sentence it can show.
  function post(path, body, headers) {
    return fetch(path, { method: 'POST', body, headers })
      .then(answer)
      .catch((e) => {
        throw typeof e === 'string' ? e : 'The program gave no answer.';
      });
  }

  function invoke(name, args = {}) {
    return post('/__ipc/' + encodeURIComponent(name), JSON.stringify(args ?? {}), {
      'Content-Type': 'application/json',
    });
  }

  // Header values travel percent-encoded so any text survives.
  function invokeRaw(name, bytes, headers = {}) {
    const sent = { 'Content-Type': 'application/octet-stream' };
    for (const [key, value] of Object.entries(headers)) {
      sent['X-Vexlo-Arg-' + key] = encodeURIComponent(String(value));
    }
    return post('/__ipc/' + encodeURIComponent(name), bytes, sent);
  }

  function op(name, args = {}) {
    return post('/__fw/' + name, JSON.stringify(args), { 'Content-Type': 'application/json' });
  }

  function on(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event)?.delete(handler);
  }

  // The program calls this with the event's name and its payload as JSON text.
  function deliver(event, payloadText) {
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch {
      return;
    }
    for (const handler of [...(listeners.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }
  Object.defineProperty(window, '__vexloEvent', { value: deliver });

  let closeHandlers = null;
  const windowApi = {
    startDragging: () => op('start_dragging'),
    setTitle: (title) => op('set_title', { title: String(title) }),
    close: () => op('close'),
    destroy: () => op('destroy'),
    // The page has drawn what it first shows: a window that waits for it shows now. A window
    // mapped unseen (paint_unseen) answers once it is seen.
    drawn: () => op('drawn'),
    // The pointer's path from the last press of the first button to its release (or so far), in
    // the page's coordinates, every move the program saw: [[x, y], ...].
    dragPath: () => op('drag_path'),
    // The handler runs when the user closes the window; unless it calls preventDefault() on
    // its argument, the window is destroyed afterwards.
    async onCloseRequested(handler) {
      if (!closeHandlers) {
        closeHandlers = new Set();
        on('vexlo:close-requested', async () => {
          let prevented = false;
          const event = {
            preventDefault() {
              prevented = true;
            },
          };
          for (const h of closeHandlers) await h(event);
          if (!prevented) await windowApi.destroy();
        });
        await op('on_close_requested');
      }
      closeHandlers.add(handler);
      return () => closeHandlers.delete(handler);
    },
  };

  const api = Object.freeze({
    invoke,
    invokeRaw,
    on,
    emit: (event, payload = null) => op('emit', { event, payload }),
    window: Object.freeze(windowApi),
    menu: Object.freeze({ popup: (items) => op('menu_popup', { items }) }),
    fileUrl: (path) => op('file_url', { path }),
  });
  Object.defineProperty(window, 'vexlo', { value: api });
})();
