// Prints where Chromium draws the bar's pill for the View of a program just started, as "left top width
// height" in window pixels, for the comparison with the real WebKitGTK window (display tests).
// Given a CSS selector, prints the box of the element it picks instead (where a test clicks).
import { openHarness, programView } from './harness.js';
import { opaqueBox } from './pixels.js';
import { drawn } from './display.js';

const view = programView();
const harness = await openHarness({ stub: true });
try {
  const page = await harness.page('bar/bar.html');
  await page.setViewport({ width: 1000, height: 540 });
  await page.evaluate((v) => window.__stub.emit('view', v), view);
  const selector = process.argv[2];
  // The view is drawn at once; the pill's own animations, if any, are waited out.
  await page.waitForSelector(selector ?? '[data-act=menu][data-arg=source]');
  await drawn(page);
  if (selector) {
    const box = await page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height].map(Math.round);
    });
    console.log(box.join(' '));
  } else {
    const png = await page.screenshot({ omitBackground: true });
    const { box } = await opaqueBox(page, png, 220);
    console.log(box.join(' '));
  }
} finally {
  await harness.close();
}
