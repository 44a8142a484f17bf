// Drives the system chromium through the web build (see run.sh). Fails with a one-line
// reason per fault; prints what it measured.
import { chromium } from 'playwright-core';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['url', 'chromium', 'frames', 'out']) {
  if (!args[name]) { console.error(`check: --${name} is required`); process.exit(2); }
}
// Show time at which the title is at rest (it is from 3.4 s on), and how long to play on.
const titleAt = Number(args['title-at'] ?? 4.5);
const playSeconds = Number(args['play-seconds'] ?? 0);
// Page options, e.g. --query rate=chip.
const url = args.query ? `${args.url}?${args.query}` : args.url;

const failures = [];
const fail = (message) => { failures.push(message); console.error('FAIL: ' + message); };

const launchArgs = ['--autoplay-policy=user-gesture-required'];
if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: args.chromium, headless: true, args: launchArgs });
const page = await browser.newPage({ viewport: { width: 960, height: 720 } });
const consoleLines = [];
page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
page.on('pageerror', (e) => fail(`page error: ${e.message}`));

const stats = () => page.evaluate(() => JSON.parse(JSON.stringify(window.retraceStats)));
async function waitFor(predicate, timeoutMs, what) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const s = await stats();
    if (predicate(s)) return s;
    if (Date.now() > until) { fail(`${what} (after ${timeoutMs} ms; state ${s.state}, show ${s.presentedShowSeconds.toFixed(2)} s)`); return s; }
    await new Promise((r) => setTimeout(r, 50));
  }
}

try {
  await page.goto(url);
  await page.waitForSelector('#start:not([hidden])', { timeout: 20000 });
  let s = await stats();
  if (s.state !== 'waiting' || s.presents !== 0) fail(`the show ran before the start click (state ${s.state})`);
  // The headless program's frames n (its picture at n / 60 s) around the time the picture
  // is taken, decoded by the browser ahead of the start.
  const refs = [];
  for (let n = Math.round(titleAt * 60) - 120; n <= Math.round(titleAt * 60) + 90; ++n) {
    const file = path.join(args.frames, `frame_${String(n).padStart(6, '0')}.png`);
    if (existsSync(file)) refs.push({ n, png: readFileSync(file).toString('base64') });
  }
  await page.evaluate(async (list) => {
    window.headlessFrames = [];
    for (const { n, png } of list) {
      const bytes = Uint8Array.from(atob(png), (ch) => ch.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = c.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      window.headlessFrames.push({ n, data: g.getImageData(0, 0, c.width, c.height).data });
    }
  }, refs);

  await page.click('#start');
  s = await waitFor((x) => x.presentedShowSeconds >= titleAt, 30000, `the show did not reach ${titleAt} s`);

  // The picture and its show time, read in one go between two frames, against the headless
  // frames of the 1.5 s before that time; the best match counts. The title freezes on the
  // last frame it drew before its clock reached the hold, and which frame that is depends on
  // where the frames fell: the page's animation frames are not the headless program's 60 Hz.
  // The comparisons run one frame per call, so the page's main thread is never held up
  // for long (that would starve the audio worklet).
  const shot = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    window.checkShot = data;
    let lit = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 48) ++lit;
    return { seconds: window.retraceStats.presentedShowSeconds, lit, pixels: data.length / 4 };
  });
  let best = null;
  for (const { n } of refs) {
    if (n / 60 < shot.seconds - 1.5 || n / 60 > shot.seconds + 0.1) continue;
    const r = await page.evaluate((n) => {
      const data = window.checkShot;
      const ref = window.headlessFrames.find((f) => f.n === n).data;
      let differing = 0;
      let worst = 0;
      for (let i = 0; i < data.length; i += 4) {
        const d = Math.max(Math.abs(ref[i] - data[i]), Math.abs(ref[i + 1] - data[i + 1]), Math.abs(ref[i + 2] - data[i + 2]));
        if (d > 0) ++differing;
        if (d > worst) worst = d;
      }
      return { n, differing, worst };
    }, n);
    if (!best || r.differing < best.differing) best = r;
  }
  shot.picture = await page.evaluate(() => {
    const c = new OffscreenCanvas(320, 240);
    c.getContext('2d').putImageData(new ImageData(window.checkShot, 320, 240), 0, 0);
    return c.convertToBlob().then((b) => b.arrayBuffer()).then((a) => btoa(String.fromCharCode(...new Uint8Array(a))));
  });
  await page.screenshot({ path: path.join(args.out, 'page.png') });
  writeFileSync(path.join(args.out, 'canvas.png'), Buffer.from(shot.picture, 'base64'));
  const { lit, pixels } = shot;
  console.log(`picture: show ${shot.seconds.toFixed(3)} s; best headless frame ${best ? best.n : 'none'}, ` +
    `${best ? best.differing : pixels} of ${pixels} pixels differ (largest channel difference ${best ? best.worst : '-'}); ${lit} pixels lit`);
  if (!best) fail(`no headless frame near show time ${shot.seconds.toFixed(3)} s in ${args.frames}`);
  else if (best.differing > 0) fail(`the canvas differs from the headless title in ${best.differing} pixels`);
  if (lit < pixels / 4) fail(`the canvas is nearly black (${lit} lit pixels)`);

  // The picture keeps 4:3 in windows of other shapes, as large as they allow.
  for (const [width, height] of [[1280, 600], [600, 900]]) {
    await page.setViewportSize({ width, height });
    const box = await page.evaluate(() => { const r = document.getElementById('screen').getBoundingClientRect(); return { w: r.width, h: r.height }; });
    const fits = Math.abs(box.w / box.h - 4 / 3) < 0.01 && (Math.abs(box.w - width) < 1 || Math.abs(box.h - height) < 1);
    if (!fits) fail(`in a ${width}x${height} window the picture is ${box.w}x${box.h}`);
  }
  await page.screenshot({ path: path.join(args.out, 'page-tall.png') });
  await page.setViewportSize({ width: 960, height: 720 });

  // Sound: the worklet played the chip's samples, not silence.
  s = await stats();
  const a = s.audio;
  const rms = a.consumed ? Math.sqrt(a.sumSquares / (2 * a.consumed)) : 0;
  console.log(`sound: context at ${a.rate} Hz, ${a.consumed} frames played (${(a.consumed / (a.rate || 1)).toFixed(2)} s), ` +
    `${a.sent} sent, ${a.underrunFrames} underrun frames, peak ${a.peak.toFixed(3)}, rms ${rms.toFixed(4)}` + (s.error ? `; ${s.error}` : ''));
  if (!a.rate) fail('no AudioContext ran');
  if (a.consumed < a.rate * 2) fail(`the worklet played only ${a.consumed} frames`);
  if (!(a.peak > 0.01 && rms > 0.001)) fail(`the sound is silence (peak ${a.peak}, rms ${rms})`);

  if (playSeconds > 0) {
    s = await waitFor((x) => x.state === 'ended' || x.presentedShowSeconds >= titleAt + playSeconds,
      (playSeconds + 30) * 1000, `the show did not play ${playSeconds} s more`);
    await page.screenshot({ path: path.join(args.out, 'page-later.png') });
  }
  s = await stats();
  const per = (sum) => (s.frames ? sum / s.frames : 0).toFixed(3);
  console.log(`frames: ${s.frames} to show ${s.presentedShowSeconds.toFixed(2)} s; work per frame: show ${per(s.showMsSum)} ms ` +
    `(longest ${s.showMsMax.toFixed(2)} ms), picture ${per(s.presentMsSum)} ms, machine and sound ${per(s.advanceMsSum)} ms, ` +
    `canvas ${per(s.drawMsSum)} ms, all ${per(s.showMsSum + s.presentMsSum + s.advanceMsSum + s.drawMsSum)} ms; ` +
    `underrun frames ${s.audio.underrunFrames}`);
  writeFileSync(path.join(args.out, 'stats.json'), JSON.stringify(s, null, 2));

  // ESC reaches the show's key-state table and ends it with code 0.
  if (s.state !== 'ended') {
    await page.keyboard.press('Escape');
    s = await waitFor((x) => x.state === 'ended', 5000, 'ESC did not end the show');
    if (s.state === 'ended' && s.exitCode !== 0) fail(`the show ended with code ${s.exitCode} after ESC`);
  }

  // Without sound the page's clock moves the show: it reaches the title's hold in time.
  await page.goto(`${args.url}?sound=off`);
  await page.click('#start');
  const t0 = Date.now();
  s = await waitFor((x) => x.presentedShowSeconds >= 4, 20000, 'without sound the show did not reach 4 s');
  const wall = (Date.now() - t0) / 1000;
  console.log(`without sound: show ${s.presentedShowSeconds.toFixed(2)} s after ${wall.toFixed(2)} s, context ${s.audio.rate} Hz`);
  if (s.audio.rate !== 0) fail('sound=off still opened the sound');
  if (wall < 3.5) fail(`without sound the show ran ahead of the clock (${s.presentedShowSeconds.toFixed(2)} s in ${wall.toFixed(2)} s)`);

  // A bad page option is named in the status line, and the show does not start.
  await page.goto(`${args.url}?rate=fast`);
  await page.waitForFunction(() => window.retraceStats && window.retraceStats.state === 'failed', null, { timeout: 20000 })
    .catch(() => fail('a bad rate option did not stop the page'));
  const line = await page.textContent('#status');
  if (!/bad rate option 'fast'/.test(line)) fail(`a bad rate option says: ${line}`);
  if (await page.isVisible('#start')) fail('a bad rate option still offers to start');
} catch (error) {
  fail(String(error && error.stack || error));
} finally {
  writeFileSync(path.join(args.out, 'console.txt'), consoleLines.join('\n') + '\n');
  await browser.close();
}
if (failures.length) process.exit(1);
console.log('web check: passed');
