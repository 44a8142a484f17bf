// How well the browser converts a page's sound from the chip's rate (25725 Hz) to 48000 Hz,
// the conversion the page leaves to it with ?rate=chip. The output device cannot be
// listened to from a page, so the sound goes from a context at 25725 Hz through a media
// stream into a context at 48000 Hz, where it is recorded: the browser's own resampler for
// a context whose rate differs from its output's. Printed: the image of each test tone
// (at 25725 - f) below the tone, and the gain of the tone itself. Our own
// resampler's figures for the same tones come from test_web (sound_path_test.cpp).
//   node measure_browser_resampler.mjs --chromium /usr/bin/chromium
import { chromium } from 'playwright-core';

const at = process.argv.indexOf('--chromium');
const executablePath = at > 0 ? process.argv[at + 1] : 'chromium';
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath, headless: true, args: [...args, '--autoplay-policy=no-user-gesture-required'] });
const page = await browser.newPage();
const result = await page.evaluate(async () => {
  const inRate = 25725;
  const tones = [4000, 10000, 11500];
  const source = new AudioContext({ sampleRate: inRate });
  const sink = new AudioContext({ sampleRate: 48000 });
  const seconds = 3;
  const buffer = source.createBuffer(1, inRate * seconds, inRate);
  const d = buffer.getChannelData(0);
  for (let n = 0; n < d.length; ++n) {
    let v = 0;
    for (let i = 0; i < tones.length; ++i) v += 0.2 * Math.sin(2 * Math.PI * tones[i] * n / inRate + i);
    d[n] = v;
  }
  const player = source.createBufferSource();
  player.buffer = buffer;
  const stream = source.createMediaStreamDestination();
  player.connect(stream);
  const input = sink.createMediaStreamSource(stream.stream);
  const recorder = sink.createScriptProcessor(4096, 1, 1);
  const recorded = [];
  recorder.onaudioprocess = (e) => recorded.push(new Float32Array(e.inputBuffer.getChannelData(0)));
  input.connect(recorder);
  recorder.connect(sink.destination);
  await source.resume();
  await sink.resume();
  player.start();
  await new Promise((r) => setTimeout(r, (seconds + 0.5) * 1000));
  const all = new Float32Array(recorded.reduce((n, b) => n + b.length, 0));
  let o = 0;
  for (const b of recorded) { all.set(b, o); o += b.length; }
  // The recording's middle second, where the tones are steady.
  let first = 0;
  while (first < all.length && Math.abs(all[first]) < 1e-4) ++first;
  const from = first + 24000;
  const n = 48000;
  const level = (hz) => {
    let re = 0, im = 0;
    for (let k = 0; k < n; ++k) {
      const w = 0.5 - 0.5 * Math.cos(2 * Math.PI * k / n); // Hann window against leakage
      re += w * all[from + k] * Math.cos(2 * Math.PI * hz * k / 48000);
      im += w * all[from + k] * Math.sin(2 * Math.PI * hz * k / 48000);
    }
    return Math.hypot(re, im);
  };
    // A steady tone of amplitude a projects to a x n / 4 over the Hann window.
  return { recorded: all.length, from, tones: tones.map((hz) => ({ hz, image: inRate - hz, db: 20 * Math.log10(level(inRate - hz) / level(hz)), gain: 20 * Math.log10(level(hz) / (0.2 * n / 4)) })) };
});
console.log(`recorded ${result.recorded} frames at 48000 Hz (sound from frame ${result.from - 24000})`);
for (const t of result.tones) console.log(`tone ${t.hz} Hz: passed at ${t.gain.toFixed(2)} dB; image at ${t.image} Hz ${(-t.db).toFixed(1)} dB below the tone`);
await browser.close();
