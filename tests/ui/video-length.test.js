// The program's finished files in Chromium's <video>: served whole, with no byte ranges, as a
// file that plays while it downloads, the player has only the header to learn the length from.
// It must be the length ffprobe counts from every sample.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openHarness } from './harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const writer = process.env.VEXLO_WRITE_RECORDING;

const probedSeconds = (file) =>
  Number(
    execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).toString(),
  );

test(
  'a recording and its trimmed copy tell the player their length',
  { skip: !writer && 'no recording writer' },
  async () => {
    const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'vexlo-video-'));
    const files = { 'recording.mp4': path.join(dir, 'recording.mp4'), 'trimmed.mp4': path.join(dir, 'trimmed.mp4') };
    execFileSync(writer, [files['recording.mp4'], '8.9', files['trimmed.mp4'], '2.5', '7.9']);
    const h = await openHarness({
      extraFiles: { ...files, 'video-page.html': path.join(here, 'fixtures/video-page.html') },
    });
    try {
      const page = await h.page('video-page.html');
      for (const name of Object.keys(files)) {
        const seconds = await page.evaluate(
          (src) =>
            new Promise((resolve) => {
              const video = document.createElement('video');
              video.muted = true;
              video.preload = 'metadata';
              video.onloadedmetadata = () => resolve(video.duration);
              video.onerror = () => resolve(`error ${video.error?.code}`);
              video.src = src;
              document.body.append(video);
            }),
          name,
        );
        const probed = probedSeconds(files[name]);
        assert.ok(Math.abs(seconds - probed) <= 0.1, `${name}: the player read ${seconds} s, ffprobe ${probed} s`);
      }
    } finally {
      await h.close();
      await fs.rm(dir, { recursive: true, force: true });
    }
  },
);
