// Reads a page screenshot back in the page, where it is decoded into window.__shot (ImageData).
async function decodeInPage(page, png) {
  await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    window.__shot = g.getImageData(0, 0, img.width, img.height);
  }, Buffer.from(png).toString('base64'));
}

// The bounding box [left, top, width, height] of the screenshot's pixels at least `minAlpha`
// opaque, and the alpha of the four corners and of (0, 300).
export async function opaqueBox(page, png, minAlpha) {
  await decodeInPage(page, png);
  return page.evaluate((min) => {
    const { data, width, height } = window.__shot;
    const a = (x, y) => data[(y * width + x) * 4 + 3];
    let [l, t, r, b] = [width, height, -1, -1];
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++)
        if (a(x, y) >= min) {
          l = Math.min(l, x);
          t = Math.min(t, y);
          r = Math.max(r, x);
          b = Math.max(b, y);
        }
    return {
      box: [l, t, r - l + 1, b - t + 1],
      corners: [a(0, 0), a(width - 1, 0), a(0, height - 1), a(width - 1, height - 1), a(0, 300)],
    };
  }, minAlpha);
}

// The screenshot's [r, g, b] at each [x, y] of `points`.
export async function colours(page, png, points) {
  await decodeInPage(page, png);
  return page.evaluate((points) => {
    const { data, width } = window.__shot;
    return points.map(([x, y]) => [...data.slice((y * width + x) * 4, (y * width + x) * 4 + 3)]);
  }, points);
}
