// The camera bubble: the page opens the camera itself and shows it mirrored in the shape the
// settings name. The user drags the bubble anywhere; once it is dropped the program snaps it
// into the nearest corner. Closing the window ends the camera stream.
import { dragsToCorner } from '../lib/corner.js';
import { followView } from '../lib/view.js';

const bubble = document.getElementById('bubble');
const video = document.getElementById('video');

// A shape name becomes a class name only when it is one of these; anything else is a circle.
const SHAPES = new Set(['circle', 'rounded', 'square']);

function send(name) {
  return window.vexlo.invoke('command', { name });
}

function applyView(view) {
  const shape = view?.settings?.shape;
  bubble.className = `bubble ${SHAPES.has(shape) ? shape : 'circle'}`;
}

function showNote(error) {
  document.getElementById('note-text').textContent =
    error?.name === 'NotAllowedError' ? 'Camera access was refused' : 'No camera found';
  document.getElementById('note').hidden = false;
}

// Once per page: a camera that cannot give 1280 × 720 at 30 frames a second opens at what it
// can, and the picture is cropped to fill the shape. There is no second attempt.
async function openCamera() {
  try {
    if (!navigator.mediaDevices?.getUserMedia) throw new Error('no media devices');
    const stream = await navigator.mediaDevices.getUserMedia({
      audio: false,
      video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } },
    });
    video.addEventListener('loadeddata', () => video.classList.add('on'), { once: true });
    video.srcObject = stream;
  } catch (error) {
    showNote(error);
  }
}

dragsToCorner(bubble, () => send('bubbleDropped'));

followView(applyView);
openCamera();
