// Following the program's View: a page applies every "view" event, and the View it asks for at
// load only when no event came while it was asked, as an event is newer than that answer.
import { EVENTS } from './names.js';

export function followView(apply, failed = () => {}) {
  const bridge = window.vexlo;
  let views = 0;
  bridge.on(EVENTS.view, (view) => {
    views += 1;
    apply(view);
  });
  const asked = views;
  bridge.invoke('get_view').then(
    (view) => {
      if (views === asked) apply(view);
    },
    (sentence) => {
      if (views === asked) failed(sentence);
    },
  );
}
