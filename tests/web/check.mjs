// Drives the system chromium through the web build (see run.sh). Fails with a one-line
// reason per fault; prints what it measured. --module is the test tone module dropped onto
// the page, --module-notes what the command line prints of it on stderr (what it does not
// keep); --refused-module a file the program refuses, with --refused-message the line the
// command line prints for it.
import { chromium } from 'playwright-core';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['url', 'chromium', 'frames', 'seek-frames', 'out', 'module', 'module-notes', 'refused-module', 'refused-message']) {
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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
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

// The headless program's frames n (its picture at n / 60 s) around the time the picture is
// taken: { n, png }.
const refs = [];

// Drops a file onto the page as a visitor's drag and drop does.
async function dropFile(file) {
  const transfer = await page.evaluateHandle(({ bytes, name }) => {
    const data = Uint8Array.from(atob(bytes), (ch) => ch.charCodeAt(0));
    const t = new DataTransfer();
    t.items.add(new File([data], name));
    return t;
  }, { bytes: readFileSync(file).toString('base64'), name: path.basename(file) });
  await page.dispatchEvent('#screen', 'drop', { dataTransfer: transfer });
}

// What the worklet plays next, mixed to mono: 16384 frames (a third of a second at 48 kHz).
async function record() {
  return page.evaluate((frames) => window.retraceRecord(frames).then((a) => a && Array.from(a)), 16384);
}

// The test tone (make_tone_module.py): A-4, a 32-value cycle at 8363 x 2^(9/12) Hz.
const toneHz = 8363 * 2 ** (9 / 12) / 32;
// The share of a recording's energy within 5% of the tone's frequency (Hann window, Goertzel
// per DFT bin, Parseval for the whole), and its loudest frequency up to 2 kHz.
function spectrum(samples, rate) {
  const n = samples.length;
  const x = samples.map((v, i) => v * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n)));
  const total = n * x.reduce((sum, v) => sum + v * v, 0);
  const power = (k) => {
    const c = 2 * Math.cos((2 * Math.PI * k) / n);
    let s1 = 0, s2 = 0;
    for (const v of x) { const s0 = v + c * s1 - s2; s2 = s1; s1 = s0; }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
  };
  const bin = rate / n;
  let band = 0;
  for (let k = Math.ceil((0.95 * toneHz) / bin); k <= Math.floor((1.05 * toneHz) / bin); ++k) band += 2 * power(k);
  let loudest = 0, loudestPower = -1;
  for (let k = Math.ceil(20 / bin); k <= 2000 / bin; ++k) {
    const p = power(k);
    if (p > loudestPower) { loudestPower = p; loudest = k * bin; }
  }
  const peak = samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  return { share: total > 0 ? band / total : 0, loudest, peak };
}
const describe = (a) => `${(100 * a.share).toFixed(1)}% of the energy at the tone, loudest at ${a.loudest.toFixed(1)} Hz, peak ${a.peak.toFixed(3)}`;

// The seek below lands near this show time; the headless frames around it are in
// --seek-frames.
const seekAt = 65;

// The headless frames in `refs`, decoded by the browser into window.headlessFrames (again
// after each page load).
async function loadRefs() {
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
}

// The seek's landing: its show time names the retrace asked for (floor(target x 60); the
// picture on show after it is that of the next retrace on), and a little later the canvas is
// a headless frame of its moment.
// With sound, the worklet waits in silence while the show runs unseen, rather than running
// dry (a seek holds the page's thread for up to a second on the first pass).
async function checkSeek(label, file, seeksBefore, underrunBefore = null) {
  const s = await waitFor((x) => x.controls.seeks > seeksBefore, 5000, `${label}: the seek did not land`);
  const target = s.controls.seekAsked.target;
  const landed = s.controls.landed.showSeconds;
  console.log(`${label}: asked ${target.toFixed(3)} s, landed at show ${landed.toFixed(4)} s in ${s.controls.landed.ms.toFixed(0)} ms`);
  if (Math.abs(landed - Math.floor(target * 60 + 1e-6) / 60) > 1e-3) fail(`${label}: asked ${target} s, landed at ${landed} s`);
  await sleep(300);
  if (underrunBefore !== null) {
    const grew = (await stats()).audio.underrunFrames - underrunBefore;
    console.log(`${label}: ${grew} underrun frames over the seek`);
    if (grew > 4800) fail(`${label}: the sound ran dry for ${grew} frames over the seek`);
  }
  if (file) await checkTitle(label, file, 0.25);
  return s.controls.landed.ms;
}

async function checkTitle(label, file, within = 1.5) {
  // The picture and its show time, read in one go between two frames, against the headless
  // frames of the 1.5 s before that time; the best match counts. The title freezes on the
  // last frame it drew before its clock reached the hold, and which frame that is depends on
  // where the frames fell: the page's animation frames are not the headless program's 60 Hz.
  // The comparisons run one frame per call, so the page's main thread is never held up
  // for long (that would starve the audio worklet).
  const shot = await page.evaluate(() => {
    // Copied through a 2D canvas: the page's may be a WebGL one.
    const c = document.getElementById('screen');
    const copy = new OffscreenCanvas(c.width, c.height).getContext('2d');
    copy.drawImage(c, 0, 0);
    const data = copy.getImageData(0, 0, c.width, c.height).data;
    window.checkShot = data;
    let lit = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 48) ++lit;
    return { seconds: window.retraceStats.presentedShowSeconds, lit, pixels: data.length / 4 };
  });
  let best = null;
  for (const { n } of refs) {
    if (n / 60 < shot.seconds - within || n / 60 > shot.seconds + 0.1) continue;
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
  writeFileSync(path.join(args.out, file), Buffer.from(shot.picture, 'base64'));
  const { lit, pixels } = shot;
  console.log(`${label}: show ${shot.seconds.toFixed(3)} s; best headless frame ${best ? best.n : 'none'}, ` +
    `${best ? best.differing : pixels} of ${pixels} pixels differ (largest channel difference ${best ? best.worst : '-'}); ${lit} pixels lit`);
  if (!best) fail(`no headless frame near show time ${shot.seconds.toFixed(3)} s in ${args.frames}`);
  else if (best.differing > 0) fail(`${label}: the canvas differs from the headless title in ${best.differing} pixels`);
  if (lit < pixels / 4) fail(`${label}: the canvas is nearly black (${lit} lit pixels)`);
}

try {
  await page.goto(url);
  await page.waitForSelector('#start:not([hidden])', { timeout: 20000 });
  let s = await stats();
  if (s.state !== 'waiting' || s.presents !== 0) fail(`the show ran before the start click (state ${s.state})`);
  // The headless program's frames n (its picture at n / 60 s) around the time the picture
  // is taken, decoded by the browser ahead of the start.
  for (let n = Math.round(titleAt * 60) - 120; n <= Math.round(titleAt * 60) + 90; ++n) {
    const file = path.join(args.frames, `frame_${String(n).padStart(6, '0')}.png`);
    if (existsSync(file)) refs.push({ n, png: readFileSync(file).toString('base64') });
  }
  for (let n = (seekAt - 0.5) * 60; n <= (seekAt + 2.5) * 60; ++n) {
    const file = path.join(args['seek-frames'], `frame_${String(n).padStart(6, '0')}.png`);
    if (existsSync(file)) refs.push({ n, png: readFileSync(file).toString('base64') });
  }
  await loadRefs();

  // A file dropped before the start is checked at once; refused, it leaves the show to start
  // with the embedded module (the sound below is the soundtrack's).
  await dropFile(args['refused-module']);
  s = await waitFor((x) => x.module.message.startsWith('retrace: '), 10000, 'a module dropped before the start got no message');
  if (s.module.message !== args['refused-message']) fail(`before the start a refused module says '${s.module.message}'`);
  if (s.state !== 'waiting' || s.runs !== 0) fail(`a module dropped before the start started the show (state ${s.state})`);

  await page.click('#start');
  s = await waitFor((x) => x.presentedShowSeconds >= titleAt, 30000, `the show did not reach ${titleAt} s`);

  await checkTitle('picture', 'canvas.png');
  await page.screenshot({ path: path.join(args.out, 'page.png') });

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
    `${a.sent} sent (by ${a.handOver}), ${a.underrunFrames} underrun frames, peak ${a.peak.toFixed(3)}, rms ${rms.toFixed(4)}` + (s.error ? `; ${s.error}` : ''));
  if (!a.rate) fail('no AudioContext ran');
  if (a.consumed < a.rate * 2) fail(`the worklet played only ${a.consumed} frames`);
  if (!(a.peak > 0.01 && rms > 0.001)) fail(`the sound is silence (peak ${a.peak}, rms ${rms})`);

  // The viewer's controls. The bar shows on a key, and when the mouse moves, and hides 2 s
  // later.
  const barOpacity = () => page.evaluate(() => Number(getComputedStyle(document.getElementById('controls')).opacity));
  await page.keyboard.press('Minus');
  await sleep(400);
  if (!(await stats()).controls.barShown || (await barOpacity()) < 0.99) fail('a key did not show the bar');
  await page.screenshot({ path: path.join(args.out, 'page-bar.png') }); // docs/page-controls.png
  await page.keyboard.press('Equal');
  await waitFor((x) => !x.controls.barShown, 3000, 'the bar did not hide after a key');
  await page.mouse.move(200, 200);
  await page.mouse.move(400, 300);
  await sleep(400);
  s = await stats();
  if (!s.controls.barShown || (await barOpacity()) < 0.99) fail(`the bar did not show on a mouse move (opacity ${await barOpacity()})`);
  s = await waitFor((x) => !x.controls.barShown, 3000, 'the bar did not hide after 2 s');
  await sleep(400);
  if ((await barOpacity()) > 0.01) fail(`the hidden bar is still seen (opacity ${await barOpacity()})`);

  // Space pauses: the sound stops at once and the show's time stands still.
  const peakOf = (samples) => samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  await page.keyboard.press('Space');
  s = await waitFor((x) => x.controls.paused, 2000, 'Space did not pause');
  if (!s.controls.barShown) fail('a key did not show the bar');
  await sleep(150); // the 5 ms fade, and the pictures queued ahead of the sound
  const paused = await stats();
  const pausedSound = await record();
  await sleep(500);
  const stillPaused = await stats();
  const pausedPeak = peakOf(pausedSound);
  console.log(`paused at show ${paused.presentedShowSeconds.toFixed(3)} s: peak ${pausedPeak}, ` +
    `${stillPaused.audio.consumed - paused.audio.consumed} frames played in 0.8 s`);
  if (pausedPeak !== 0) fail(`paused, the page still sounds (peak ${pausedPeak})`);
  if (stillPaused.presentedShowSeconds !== paused.presentedShowSeconds) fail('paused, the show time moved on');
  if (stillPaused.audio.consumed !== paused.audio.consumed) fail('paused, the worklet went on counting frames as played');
  // The period steps one retrace on: six of them, a tenth of a second. The machine's newest
  // picture moves exactly so; the one on show (which follows the sound being heard, and the
  // browser's estimate of what it holds) about so.
  for (let i = 0; i < 6; ++i) await page.keyboard.press('Period');
  s = await waitFor((x) => x.madeShowSeconds >= paused.madeShowSeconds + 0.099, 3000, 'six steps did not move the show on');
  await sleep(300);
  s = await stats();
  const stepped = s.madeShowSeconds - paused.madeShowSeconds;
  const shownStep = s.presentedShowSeconds - paused.presentedShowSeconds;
  console.log(`six steps: ${stepped.toFixed(4)} s on (the picture on show ${shownStep.toFixed(3)} s); underrun frames ${s.audio.underrunFrames}`);
  if (Math.abs(stepped - 0.1) > 0.002) fail(`six steps moved the show ${stepped.toFixed(4)} s on`);
  if (!(shownStep > 0.06 && shownStep < 0.12)) fail(`after six steps the picture on show moved ${shownStep.toFixed(3)} s on`);
  await page.keyboard.press('Space');
  s = await waitFor((x) => !x.controls.paused && x.presentedShowSeconds > paused.presentedShowSeconds + 0.6, 5000,
    'Space did not resume the show');
  console.log(`resumed: underrun frames ${s.audio.underrunFrames}`);
  // The level: three steps down, then mute (silence), then the sound again.
  for (let i = 0; i < 3; ++i) await page.keyboard.press('Minus');
  s = await stats();
  if (s.controls.volumeDb !== -6 || (await page.textContent('#level')) !== '-6 dB') fail(`three steps down gave ${s.controls.volumeDb} dB`);
  await page.keyboard.press('KeyM');
  await sleep(100);
  const mutedPeak = peakOf(await record());
  if (mutedPeak !== 0 || !(await stats()).controls.muted) fail(`muted, the page still sounds (peak ${mutedPeak})`);
  console.log(`muted: underrun frames ${(await stats()).audio.underrunFrames}`);
  await page.keyboard.press('KeyM');
  await page.keyboard.press('Equal');
  await page.keyboard.press('Equal');
  await page.keyboard.press('Equal');
  await sleep(100);
  const backPeak = peakOf(await record());
  s = await stats();
  console.log(`volume: muted peak ${mutedPeak}; back at ${s.controls.volumeDb} dB, peak ${backPeak.toFixed(3)}; underrun frames ${s.audio.underrunFrames}`);
  if (s.controls.volumeDb !== 0 || s.controls.muted || !(backPeak > 0.01)) fail(`the sound did not come back (${s.controls.volumeDb} dB, peak ${backPeak})`);
  // The viewer reads a key's label where the layout places it (M beside L on a French
  // keyboard), and leaves the browser the keys that are neither its own nor the show's.
  const keyTaken = (init) => page.evaluate((init) => {
    const down = new KeyboardEvent('keydown', { ...init, cancelable: true });
    window.dispatchEvent(down);
    window.dispatchEvent(new KeyboardEvent('keyup', { ...init, cancelable: true }));
    return down.defaultPrevented;
  }, init);
  const frenchM = await keyTaken({ code: 'Semicolon', key: 'm' });
  s = await stats();
  if (!frenchM || !s.controls.muted || (await page.textContent('#level')) !== 'muted') {
    fail(`M by its label: taken ${frenchM}, muted ${s.controls.muted}`);
  }
  await keyTaken({ code: 'Semicolon', key: 'm' });
  if ((await stats()).controls.muted) fail('M by its label did not bring the sound back');
  for (const [code, key, taken] of [['F12', 'F12', true], ['Semicolon', ';', false], ['KeyA', 'a', true]]) {
    if ((await keyTaken({ code, key })) !== taken) fail(`${code} is ${taken ? 'left to' : 'taken from'} the browser`);
  }
  // Seeking keys name their target; until the engine is there they say it is not available.
  // Seeking: the Right arrow 5 s on, then a click on the bar near seekAt, whose picture is
  // the headless one of its moment.
  s = await stats();
  const before = s.presentedShowSeconds;
  await page.keyboard.press('ArrowRight');
  if (!(await stats()).controls.seekAsked || Math.abs((await stats()).controls.seekAsked.target - (before + 5)) > 0.5) {
    fail(`Right arrow: ${JSON.stringify((await stats()).controls.seekAsked)}`);
  }
  await checkSeek('Right arrow', null, s.controls.seeks, s.audio.underrunFrames);
  s = await stats();
  const bar = await page.locator('#seek').boundingBox();
  await page.mouse.move(bar.x + 10, bar.y + bar.height / 2);
  await page.mouse.click(bar.x + bar.width * (seekAt + 0.5) / s.endSeconds, bar.y + bar.height / 2);
  const firstMs = await checkSeek('a click on the bar', 'canvas-seek.png', s.controls.seeks, s.audio.underrunFrames);
  // The bar says what the viewer says of the picture on show: its time and its scene.
  const barSays = await page.evaluate(() => ({ time: document.getElementById('time').textContent,
    scene: document.getElementById('scene').textContent, width: document.querySelector('#seek .played').style.width }));
  console.log(`the bar after the click: ${barSays.time}, ${barSays.scene}, played ${barSays.width}`);
  if (!/^1:0[5-6]\.[0-9] \/ 1:50\.3$/.test(barSays.time) || barSays.scene !== 'S10 ring and discs' ||
      Math.abs(parseFloat(barSays.width) - 100 * 65.7 / 110.25) > 1) {
    fail(`after a click at 1:05.5 the bar says ${JSON.stringify(barSays)}`);
  }
  // The same click again goes back, from a snapshot the first seek took on its way.
  s = await stats();
  await page.mouse.click(bar.x + bar.width * (seekAt + 0.5) / s.endSeconds, bar.y + bar.height / 2);
  const againMs = await checkSeek('the same click again', 'canvas-seek-again.png', s.controls.seeks, s.audio.underrunFrames);
  // The first seek there found a snapshot the run ahead took, as the second found one: no
  // slower than it (a margin for a busy machine's noise; without the run ahead the first ran
  // on from the Right arrow's landing, five times as long).
  if (!(firstMs <= 1.2 * againMs + 25)) {
    fail(`the first click at ${seekAt + 0.5} s took ${firstMs.toFixed(0)} ms, the same again ${againMs.toFixed(0)} ms`);
  }
  await page.click('#link');
  s = await stats();
  if (!/#t=[0-9]+\.[0-9]$/.test(s.controls.link || '')) fail(`the link to this moment is '${s.controls.link}'`);
  console.log(`controls: ${s.controls.message}; link ${s.controls.link}`);

  // A module from the visitor. A file the program refuses, picked with the button, is refused
  // with the command line's own line and the show goes on; the test tone, dropped onto the
  // page, starts the show again from the beginning, and the loudspeaker plays the tone where
  // it played the soundtrack.
  const embedded = spectrum(await record(), a.rate);
  console.log(`sound of the embedded module: ${describe(embedded)}`);
  const beforeRefusal = await stats();
  await page.evaluate(() => { window.retraceStats.module.message = ''; });
  await page.setInputFiles('#module-file', args['refused-module']);
  s = await waitFor((x) => x.module.message.startsWith('retrace: '), 10000, 'a refused module got no message');
  console.log(`refused: ${s.module.message}`);
  if (s.module.message !== args['refused-message']) {
    fail(`a refused module says '${s.module.message}' where the command line says '${args['refused-message']}'`);
  }
  if ((await page.textContent('#message')) !== args['refused-message']) fail('the refusal is not on the page');
  if (s.runs !== 1) fail(`a refused module started the show again (${s.runs} runs)`);
  await waitFor((x) => x.presentedShowSeconds > beforeRefusal.presentedShowSeconds + 0.5, 5000,
    'the show did not go on after a refused module');

  const consoleBefore = consoleLines.length;
  await dropFile(args.module);
  s = await waitFor((x) => x.runs === 2, 10000, 'the dropped module did not start the show again');
  s = await waitFor((x) => x.presentedShowSeconds < 1, 5000, 'after the drop the show did not start from the beginning');
  console.log(`dropped: ${s.module.message}; show at ${s.presentedShowSeconds.toFixed(2)} s`);
  // The converter's reports reach the browser's console as on the command line's stderr, and
  // the page counts them.
  const notes = readFileSync(args['module-notes'], 'utf8').split('\n').filter((line) => line);
  const printed = consoleLines.slice(consoleBefore).filter((line) => line.startsWith('warning: retrace: ')).map((line) => line.slice(9));
  if (printed.join('\n') !== notes.join('\n')) fail(`the page printed '${printed.join(' | ')}' where the command line prints '${notes.join(' | ')}'`);
  // The test tone has one feature the converter does not keep and none it approximates.
  const notKept = notes.filter((line) => line.includes(': not kept: ')).length;
  if (notKept !== notes.length) fail(`the test tone's notes are not all "not kept": '${notes.join(' | ')}'`);
  const said = `${path.basename(args.module)}: plays from the beginning (${notKept} feature${notKept > 1 ? 's' : ''} not kept; ` +
    "the browser's console lists them)";
  if (s.module.message !== said) fail(`the dropped module says '${s.module.message}', not '${said}'`);
  s = await waitFor((x) => x.presentedShowSeconds >= titleAt, 30000, `after the drop the show did not reach ${titleAt} s`);
  await checkTitle('picture after the drop', 'canvas-module.png');
  const dropped = spectrum(await record(), a.rate);
  console.log(`sound of the dropped module: ${describe(dropped)}`);
  if (!(dropped.share > 0.9 && Math.abs(dropped.loudest - toneHz) < 0.02 * toneHz && dropped.peak > 0.01)) {
    fail(`the dropped module is not what plays (${describe(dropped)})`);
  }
  if (!(embedded.share < 0.5)) fail(`the embedded module sounds like the test tone (${describe(embedded)})`);

  if (playSeconds > 0) {
    s = await waitFor((x) => x.state === 'ended' || x.presentedShowSeconds >= titleAt + playSeconds,
      (playSeconds + 30) * 1000, `the show did not play ${playSeconds} s more`);
    await page.screenshot({ path: path.join(args.out, 'page-later.png') });
  }
  s = await stats();
  const per = (sum) => (s.frames ? sum / s.frames : 0).toFixed(3);
  console.log(`frames: ${s.frames} to show ${s.presentedShowSeconds.toFixed(2)} s; work per frame: show ${per(s.showMsSum)} ms ` +
    `(longest ${s.showMsMax.toFixed(2)} ms), picture ${per(s.presentMsSum)} ms, machine and sound ${per(s.advanceMsSum)} ms, ` +
    `canvas ${per(s.drawMsSum)} ms (those together ${per(s.showMsSum + s.presentMsSum + s.advanceMsSum + s.drawMsSum)} ms), ` +
    `all the page does ${per(s.pageMsSum)} ms; ` +
    `underrun frames ${s.audio.underrunFrames}`);
  writeFileSync(path.join(args.out, 'stats.json'), JSON.stringify(s, null, 2));

  // ESC reaches the show's key-state table and ends it with code 0.
  if (s.state !== 'ended') {
    await page.keyboard.press('Escape');
    s = await waitFor((x) => x.state === 'ended', 5000, 'ESC did not end the show');
    if (s.state === 'ended' && s.exitCode !== 0) fail(`the show ended with code ${s.exitCode} after ESC`);
  }
  // Then "play again" starts it from the beginning; Esc ends it again, paused as it is.
  if (!(await page.isVisible('#again'))) fail('after the end there is no "play again"');
  if ((await page.textContent('#play')) !== 'Play') fail(`after the end the bar's button says "${await page.textContent('#play')}"`);
  await page.click('#again');
  s = await waitFor((x) => x.runs === 3 && x.state === 'running' && x.presentedShowSeconds > 0.5, 15000,
    '"play again" did not start the show again');
  if (await page.isVisible('#again')) fail('"play again" stays after the show started again');
  if ((await page.textContent('#play')) !== 'Pause') fail(`playing again, the bar's button says "${await page.textContent('#play')}"`);
  await page.keyboard.press('Space');
  await waitFor((x) => x.controls.paused, 2000, 'Space did not pause');
  await page.keyboard.press('Escape');
  s = await waitFor((x) => x.state === 'ended', 5000, 'ESC did not end the paused show');

  // After the end, a dropped module starts the show again, with sound.
  await dropFile(args.module);
  await waitFor((x) => x.runs === 4 && x.state === 'running' && x.presentedShowSeconds < 1, 15000,
    'a module dropped after the end did not start the show again from the beginning');
  s = await waitFor((x) => x.presentedShowSeconds > 1.5, 15000, 'after the end the dropped module did not play on');
  const again = spectrum(await record(), a.rate);
  console.log(`after the end, dropped again: show at ${s.presentedShowSeconds.toFixed(2)} s; ${describe(again)}`);
  if (!(again.share > 0.9 && again.peak > 0.01)) fail(`after the end the dropped module is not what plays (${describe(again)})`);

  // The bar's machine: a PC of the period runs the show again from its start (its start-up
  // taking that PC's time), and the bar gives the frames it makes a second.
  await page.selectOption('#machine', 'pentium-166');
  s = await waitFor((x) => x.runs === 5 && x.machine.name === 'pentium-166', 10000,
    'choosing the Pentium 166 did not start the show again as one');
  s = await waitFor((x) => x.machine.fps > 0 && x.presentedShowSeconds > 3, 20000,
    'the bar gives no frame rate for the Pentium 166');
  console.log(`pentium-166: show at ${s.presentedShowSeconds.toFixed(2)} s, ${s.machine.fps} fps`);
  if (!(s.machine.fps > 10 && s.machine.fps <= 61)) fail(`the Pentium 166 makes ${s.machine.fps} frames a second in the title`);

  // A start time in the address: marked on the bar, the show seeks there once its script has
  // begun, and shows the headless picture of that moment. Without sound the page's clock
  // moves the show on from there.
  await page.goto(`${args.url}?sound=off#t=1:05`);
  await loadRefs();
  await page.click('#start');
  await checkSeek('#t=1:05', 'canvas-start-at.png', 0);
  s = await stats();
  if (s.controls.startAt !== 65 || !s.controls.seekAsked || s.controls.seekAsked.target !== 65 ||
      s.controls.seekAsked.why !== '#t' || (await page.locator('#seek .start-at').count()) !== 1) {
    fail(`#t=1:05: start ${s.controls.startAt}, asked ${JSON.stringify(s.controls.seekAsked)}`);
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
  // Paused without sound, the page's clock stands still too, and a step moves it one retrace.
  await page.keyboard.press('Space');
  await sleep(300);
  const quietPause = (await stats()).presentedShowSeconds;
  await sleep(600);
  await page.keyboard.press('Period');
  await sleep(300);
  const quietStep = (await stats()).presentedShowSeconds - quietPause;
  console.log(`paused without sound: one step ${quietStep.toFixed(4)} s on`);
  if (Math.abs(quietStep - 1 / 60) > 0.002) fail(`paused without sound a step moved the show ${quietStep.toFixed(4)} s on`);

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
