// A helper window snapped to a corner (the camera bubble, the window inlay): the user drags it
// by its page, and once it is dropped the program, told by the command `dropped`, snaps it
// into the nearest corner. It has no menu of its own.
export function dragsToCorner(element, dropped) {
  const bridge = window.vexlo;
  element.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    bridge.window
      .startDragging()
      .then(() => bridge.invoke('command', { name: dropped }))
      .catch(() => {});
  });
  document.addEventListener('contextmenu', (event) => event.preventDefault());
}
