// The window inlay's frame: the program draws the live copy of the chosen window inside it,
// 6 px in from every edge. The page only lets the user drag the inlay; when it is dropped the
// program snaps it into the nearest corner.
const bridge = window.vexlo;

function send(name) {
  return bridge.invoke('command', { name });
}

document.getElementById('inlay').addEventListener('mousedown', (event) => {
  if (event.button !== 0) return;
  event.preventDefault();
  bridge.window
    .startDragging()
    .then(() => send('inlayDropped'))
    .catch(() => {});
});
document.addEventListener('contextmenu', (event) => event.preventDefault());
