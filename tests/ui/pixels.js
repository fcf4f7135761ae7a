// Reads a page screenshot back in the page: the bounding box [left, top, width, height] of the
// pixels at least `minAlpha` opaque, and the alpha of the four corners and of (0, 300).
export async function opaqueBox(page, png, minAlpha) {
  return page.evaluate(
    async (b64, min) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = new OffscreenCanvas(img.width, img.height);
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const { data } = g.getImageData(0, 0, img.width, img.height);
      const a = (x, y) => data[(y * img.width + x) * 4 + 3];
      let [l, t, r, b] = [img.width, img.height, -1, -1];
      for (let y = 0; y < img.height; y++)
        for (let x = 0; x < img.width; x++)
          if (a(x, y) >= min) {
            l = Math.min(l, x);
            t = Math.min(t, y);
            r = Math.max(r, x);
            b = Math.max(b, y);
          }
      return {
        box: [l, t, r - l + 1, b - t + 1],
        corners: [a(0, 0), a(img.width - 1, 0), a(0, img.height - 1), a(img.width - 1, img.height - 1), a(0, 300)],
      };
    },
    Buffer.from(png).toString('base64'),
    minAlpha,
  );
}
