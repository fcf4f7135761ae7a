// A helper window snapped to a corner (the camera bubble, the window inlay): the user drags it
// by its page, and once it is dropped `dropped` tells the program, which snaps it into the
// nearest corner. It has no menu of its own.
export function dragsToCorner(element, dropped) {
  element.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    window.vexlo.window
      .startDragging()
      .then(dropped)
      .catch(() => {});
  });
  document.addEventListener('contextmenu', (event) => event.preventDefault());
}
