// The camera bubble: the page opens the camera itself and shows it mirrored in the shape the
// settings name. The user drags the bubble anywhere; once it is dropped the program snaps it
// into the nearest corner. Closing the window ends the camera stream.
import { dragsToCorner } from '../lib/corner.js';
import { sender } from '../lib/send.js';
import { followView } from '../lib/view.js';

const bubble = document.getElementById('bubble');
const video = document.getElementById('video');

// A shape name becomes a class name only when it is one of these; anything else is a circle.
const SHAPES = new Set(['circle', 'rounded', 'square']);

// The note is the bubble's one line of text: a refused action says why there.
const send = sender(note);

function note(sentence) {
  document.getElementById('note-text').textContent = sentence;
  document.getElementById('note').hidden = false;
}

function applyView(view) {
  const shape = view?.settings?.shape;
  bubble.className = `bubble ${SHAPES.has(shape) ? shape : 'circle'}`;
}

// The program keeps a bubble without a picture out of recordings and says why in the bar.
function showNote(error) {
  const refused = error?.name === 'NotAllowedError';
  note(refused ? 'Camera access was refused' : 'No camera found');
  send('bubbleNoCamera', refused ? 'refused' : 'missing');
}

// A camera that ends while shown (unplugged, taken by the system) leaves a frozen or black
// picture: the bubble says so and the program takes it out of recordings again.
function cameraEnded() {
  video.classList.remove('on');
  note('The camera stopped');
  send('bubbleNoCamera', 'ended');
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
    let ended = false;
    for (const track of stream.getVideoTracks()) {
      track.addEventListener('ended', () => {
        if (ended) return;
        ended = true;
        cameraEnded();
      });
    }
    // Recorded only from its first picture on: until then the program keeps it out of captures.
    video.addEventListener(
      'loadeddata',
      () => {
        if (ended) return;
        video.classList.add('on');
        send('bubbleLive');
      },
      { once: true },
    );
    video.srcObject = stream;
  } catch (error) {
    showNote(error);
  }
}

dragsToCorner(bubble, () => send('bubbleDropped'));

followView(applyView);
openCamera();
