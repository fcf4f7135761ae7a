// The window inlay's frame: the program draws the live copy of the chosen window inside it,
// 6 px in from every edge. The page only lets the user drag the inlay; when it is dropped the
// program snaps it into the nearest corner.
import { dragsToCorner } from '../lib/corner.js';
import { sender } from '../lib/send.js';

const frame = document.getElementById('inlay');
// The live copy covers all but the frame's edge, so the frame's tooltip is the one place the
// page can say why a drop was refused.
const send = sender((sentence) => frame.setAttribute('title', sentence));

dragsToCorner(frame, () => send('inlayDropped'));
