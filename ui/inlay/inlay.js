// The window inlay's frame: the program draws the live copy of the chosen window inside it,
// 6 px in from every edge. The page only lets the user drag the inlay; when it is dropped the
// program snaps it into the nearest corner.
import { dragsToCorner } from '../lib/corner.js';

function send(name) {
  return window.vexlo.invoke('command', { name });
}

dragsToCorner(document.getElementById('inlay'), () => send('inlayDropped'));
