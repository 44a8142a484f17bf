// The page's controls as a video player's, in chromium (see run.sh): the keyboard help, the
// browser's own keys left to it, a seek while paused (its picture and the bar), Page Down
// twice, a drag on the seek bar, a click and a double click on the picture, F12, the pause
// that stays shown, a module's verdict that stays, #t=1m05s and a new #t= in the open page,
// the loading's progress, and the page on a phone. Fails with a one-line reason per fault.
// --seek-frames holds the headless program's frames around 65 s; --shots is where the
// pictures of the help and of the phone-sized page go (docs/ takes them from there).
import { chromium } from 'playwright-core';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['url', 'chromium', 'seek-frames', 'out', 'module', 'refused-module', 'refused-message']) {
  if (!args[name]) { console.error(`controls check: --${name} is required`); process.exit(2); }
}

const failures = [];
const fail = (message) => { failures.push(message); console.error('FAIL: ' + message); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const launchArgs = ['--autoplay-policy=user-gesture-required'];
if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: args.chromium, headless: true, args: launchArgs });

// A page of its own context (a phone is one with touch), its errors counted as faults.
async function openPage(options) {
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  const page = await context.newPage();
  page.on('pageerror', (e) => fail(`page error: ${e.message}`));
  return page;
}

const statsOf = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.retraceStats)));
async function waitFor(page, predicate, timeoutMs, what) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const s = await statsOf(page);
    if (predicate(s)) return s;
    if (Date.now() > until) { fail(`${what} (after ${timeoutMs} ms; state ${s.state}, show ${s.presentedShowSeconds.toFixed(2)} s)`); return s; }
    await sleep(50);
  }
}
const barSays = (page) => page.evaluate(() => ({ time: document.getElementById('time').textContent,
  scene: document.getElementById('scene').textContent, width: parseFloat(document.querySelector('#seek .played').style.width) }));

// The headless frames around 65 s, decoded in the page: the canvas against the best of those
// within `within` s of the show time on show.
const refs = [];
for (let n = 64.5 * 60; n <= 67.5 * 60; ++n) {
  const file = path.join(args['seek-frames'], `frame_${String(n).padStart(6, '0')}.png`);
  if (existsSync(file)) refs.push({ n, png: readFileSync(file).toString('base64') });
}
if (!refs.length) fail(`no headless frames in ${args['seek-frames']}`);
async function loadRefs(page) {
  await page.evaluate(async (list) => {
    window.headlessFrames = [];
    for (const { n, png } of list) {
      const bytes = Uint8Array.from(atob(png), (ch) => ch.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      c.getContext('2d').drawImage(bitmap, 0, 0);
      window.headlessFrames.push({ n, data: c.getContext('2d').getImageData(0, 0, c.width, c.height).data });
    }
  }, refs);
}
async function canvasAgainstHeadless(page, label, within) {
  const r = await page.evaluate((within) => {
    // Through a 2D copy: the page's canvas may hold a WebGL context.
    const screen = document.getElementById('screen');
    const c = new OffscreenCanvas(screen.width, screen.height).getContext('2d');
    c.drawImage(screen, 0, 0);
    const data = c.getImageData(0, 0, screen.width, screen.height).data;
    const seconds = window.retraceStats.presentedShowSeconds;
    let best = null;
    for (const f of window.headlessFrames) {
      if (Math.abs(f.n / 60 - seconds) > within) continue;
      let differing = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (f.data[i] !== data[i] || f.data[i + 1] !== data[i + 1] || f.data[i + 2] !== data[i + 2]) ++differing;
      }
      if (!best || differing < best.differing) best = { n: f.n, differing };
    }
    return { seconds, best };
  }, within);
  console.log(`${label}: show ${r.seconds.toFixed(3)} s; best headless frame ${r.best ? r.best.n : 'none'}, ` +
    `${r.best ? r.best.differing : '-'} pixels differ`);
  if (!r.best || r.best.differing > 0) fail(`${label}: the canvas at ${r.seconds.toFixed(3)} s is not the headless picture of its moment`);
}
// A digest of the canvas, to tell whether the picture changed.
const canvasDigest = (page) => page.evaluate(() => {
  const copy = new OffscreenCanvas(320, 240).getContext('2d');
  copy.drawImage(document.getElementById('screen'), 0, 0);
  const d = copy.getImageData(0, 0, 320, 240).data;
  let h = 0;
  for (let i = 0; i < d.length; i += 7) h = (h * 31 + d[i]) >>> 0;
  return h;
});

// The seek that follows `seeksBefore` landed: returns the stats then.
async function landed(page, label, seeksBefore) {
  const s = await waitFor(page, (x) => x.controls.seeks > seeksBefore && x.controls.landed, 5000, `${label}: the seek did not land`);
  return s;
}

// A key as the browser delivers it, and whether the page took it from the browser.
const keyTaken = (page, init) => page.evaluate((init) => {
  const down = new KeyboardEvent('keydown', { ...init, cancelable: true, bubbles: true });
  window.dispatchEvent(down);
  window.dispatchEvent(new KeyboardEvent('keyup', { ...init, cancelable: true, bubbles: true }));
  return down.defaultPrevented;
}, init);

try {
  // --- On a computer, with sound ---------------------------------------------------------
  const page = await openPage({ viewport: { width: 960, height: 720 } });
  await page.goto(args.url);
  await page.waitForSelector('#start:not([hidden])', { timeout: 20000 });
  // The loading showed how much of the program had come, and all of it came.
  const loading = await page.evaluate(() => window.retraceLoading);
  console.log(`loading: ${JSON.stringify(loading)}`);
  if (!loading || !(loading.total > 0) || loading.got !== loading.total) fail(`the loading's progress: ${JSON.stringify(loading)}`);
  await loadRefs(page);
  await page.click('#start');
  let s = await waitFor(page, (x) => x.presentedShowSeconds >= 2, 30000, 'the show did not reach 2 s');

  // The help: on ?, and its button; Esc closes it without ending the show.
  await page.keyboard.press('Shift+Slash');
  await sleep(100);
  if (!(await page.isVisible('#help'))) fail('? did not show the help');
  await page.screenshot({ path: path.join(args.out, 'page-help.png') });
  await page.keyboard.press('Escape');
  await sleep(300);
  s = await statsOf(page);
  if (await page.isVisible('#help')) fail('Esc did not close the help');
  if (s.state !== 'running') fail(`Esc on the help ended the show (state ${s.state})`);
  await page.mouse.move(300, 300);
  await page.click('#help-button');
  if (!(await page.isVisible('#help'))) fail('the ? button did not show the help');
  await page.click('#help .close');
  if (await page.isVisible('#help')) fail("the help's close button did not close it");

  // The browser's own keys stay the browser's: Ctrl+= zooms, the volume stays.
  s = await statsOf(page);
  const asked = JSON.stringify(s.controls.seekAsked);
  for (const init of [{ code: 'Equal', key: '=', ctrlKey: true }, { code: 'Minus', key: '-', ctrlKey: true },
    { code: 'Digit0', key: '0', ctrlKey: true }, { code: 'KeyL', key: 'l', ctrlKey: true },
    { code: 'KeyR', key: 'r', metaKey: true }, { code: 'ArrowLeft', key: 'ArrowLeft', altKey: true },
    { code: 'Tab', key: 'Tab' }]) {
    if (await keyTaken(page, init)) fail(`${JSON.stringify(init)} is taken from the browser`);
  }
  await sleep(100);
  s = await statsOf(page);
  if (s.controls.volumeDb !== 0 || s.controls.paused || JSON.stringify(s.controls.seekAsked) !== asked) {
    fail(`the browser's keys moved the viewer: ${s.controls.volumeDb} dB, paused ${s.controls.paused}, seek ${JSON.stringify(s.controls.seekAsked)}`);
  }
  if (!(await keyTaken(page, { code: 'Equal', key: '=' }))) fail('= alone is left to the browser');
  if ((await statsOf(page)).controls.volumeDb !== 0) fail('= alone did not go back to 0 dB');

  // Paused, a click on the bar shows the landed picture and the bar says its moment.
  await page.keyboard.press('Space');
  s = await waitFor(page, (x) => x.controls.paused, 2000, 'Space did not pause');
  await sleep(200);
  const before = await canvasDigest(page);
  const bar = await page.locator('#seek').boundingBox();
  await page.mouse.click(bar.x + (bar.width * 65.5) / s.endSeconds, bar.y + bar.height / 2);
  s = await landed(page, 'a paused click on the bar', s.controls.seeks);
  await waitFor(page, (x) => Math.abs(x.presentedShowSeconds - x.controls.landed.showSeconds) < 0.02, 2000,
    'paused, the landed picture is not shown');
  let says = await barSays(page);
  console.log(`paused seek: landed at ${s.controls.landed.showSeconds.toFixed(4)} s; the bar says ${says.time}, ${says.scene}`);
  if (!says.time.startsWith('1:05.') || says.scene !== 'S10 ring and discs') fail(`after a paused seek to 1:05.5 the bar says ${JSON.stringify(says)}`);
  if ((await canvasDigest(page)) === before) fail('a paused seek did not change the picture');
  await canvasAgainstHeadless(page, 'paused seek', 0.1);
  if (!(await statsOf(page)).controls.paused) fail('the seek ended the pause');

  // A paused page says so: the bar stays, and a mark over the picture.
  await page.mouse.move(480, 200);
  await sleep(2600);
  s = await statsOf(page);
  if (!s.controls.barShown || !(await page.isVisible('#pause-mark'))) fail(`paused, the bar (${s.controls.barShown}) or the mark is gone after 2.6 s`);

  // Page Down twice, paused: two scenes on, each landing's picture and scene on show.
  const scenes = [];
  for (let i = 0; i < 2; ++i) {
    const seeksBefore = (await statsOf(page)).controls.seeks;
    const shown = await canvasDigest(page);
    await page.keyboard.press('PageDown');
    s = await landed(page, `Page Down ${i + 1}`, seeksBefore);
    await waitFor(page, (x) => Math.abs(x.presentedShowSeconds - x.controls.landed.showSeconds) < 0.02, 2000,
      `Page Down ${i + 1}: the landed picture is not shown`);
    says = await barSays(page);
    scenes.push(says.scene);
    console.log(`Page Down ${i + 1}: asked ${s.controls.seekAsked.target.toFixed(4)} s, landed ${s.controls.landed.showSeconds.toFixed(4)} s; ${says.time}, ${says.scene}`);
    if ((await canvasDigest(page)) === shown) fail(`Page Down ${i + 1} did not change the picture`);
  }
  if (!scenes[0].startsWith('S11 ')) fail(`the first Page Down from S10 went to ${scenes[0]}`);
  if (!scenes[1].startsWith('S12 ')) fail(`the second Page Down went to ${scenes[1]}, not S12`);

  // A drag on the bar: the time under the pointer shows, the show seeks on the way (the
  // picture follows) and lands where the pointer is let go.
  s = await statsOf(page);
  const dragFrom = 0.2, dragTo = 0.4;
  const seeksBeforeDrag = s.controls.seeks;
  await page.mouse.move(bar.x + bar.width * dragFrom, bar.y + bar.height / 2);
  await page.mouse.down();
  const seen = new Set();
  for (let k = 1; k <= 10; ++k) {
    await page.mouse.move(bar.x + bar.width * (dragFrom + ((dragTo - dragFrom) * k) / 10), bar.y + bar.height / 2);
    await sleep(120);
    seen.add((await statsOf(page)).presentedShowSeconds.toFixed(2));
  }
  const tip = await page.textContent('#seek-tip');
  const tipShown = await page.isVisible('#seek-tip');
  const expectTip = await page.evaluate((f) => Module.retracePage.timeOf(f * window.retraceStats.endSeconds), dragTo);
  await page.mouse.up();
  s = await waitFor(page, (x) => x.controls.landed && Math.abs(x.controls.landed.showSeconds - dragTo * x.endSeconds) < 0.05 &&
    Math.abs(x.presentedShowSeconds - x.controls.landed.showSeconds) < 0.02, 5000, 'the drag did not land where it was let go');
  console.log(`drag: ${s.controls.seeks - seeksBeforeDrag} seeks, ${seen.size} pictures on the way, tip '${tip}', landed at ${s.controls.landed.showSeconds.toFixed(3)} s`);
  if (!tipShown || tip !== expectTip) fail(`while dragging the bar the time under the pointer says '${tip}' (shown ${tipShown}), not '${expectTip}'`);
  if (s.controls.seeks - seeksBeforeDrag < 3) fail(`a drag over a fifth of the bar made ${s.controls.seeks - seeksBeforeDrag} seeks`);
  if (seen.size < 3) fail(`the picture did not follow the drag (${[...seen].join(', ')})`);

  // F12 saves the picture, twice in a second under two names.
  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  await page.keyboard.press('F12');
  await page.keyboard.press('F12');
  await waitFor(page, () => downloads.length >= 2, 3000, 'F12 twice did not save two pictures');
  const names = downloads.map((d) => d.suggestedFilename());
  console.log(`F12: ${names.join(', ')}`);
  if (names.length < 2 || !/^retrace-[0-9]{8}-[0-9]{6}\.png$/.test(names[0]) || names[1] === names[0] ||
      !/^retrace-[0-9]{8}-[0-9]{6}(-2)?\.png$/.test(names[1])) fail(`F12 twice saved ${names.join(', ')}`);
  if (downloads.length) {
    const file = path.join(args.out, 'f12.png');
    await downloads[0].saveAs(file);
    const png = readFileSync(file);
    if (png.readUInt32BE(16) !== 320 || png.readUInt32BE(20) !== 240) fail(`F12's picture is ${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`);
  }

  // A click on the picture plays (and pauses); a double click toggles full screen and leaves
  // the pause as it was.
  await page.mouse.click(480, 300);
  s = await waitFor(page, (x) => !x.controls.paused, 2000, 'a click on the picture did not play');
  await sleep(400);
  if (await page.isVisible('#pause-mark')) fail('playing, the pause mark stays');
  await page.mouse.click(480, 300);
  s = await waitFor(page, (x) => x.controls.paused, 2000, 'a click on the picture did not pause');
  await page.mouse.dblclick(480, 300);
  await sleep(600);
  const full = await page.evaluate(() => document.fullscreenElement !== null);
  s = await statsOf(page);
  if (!full) fail('a double click did not go to full screen');
  if (!s.controls.paused) fail('a double click changed the pause');
  await page.mouse.dblclick(480, 300);
  await sleep(600);
  if (await page.evaluate(() => document.fullscreenElement !== null)) fail('a second double click did not leave full screen');

  // A new #t= in the open page seeks there.
  s = await statsOf(page);
  await page.evaluate(() => { window.location.hash = '#t=1m05s'; });
  s = await landed(page, 'a new #t=', s.controls.seeks);
  await waitFor(page, (x) => Math.abs(x.presentedShowSeconds - x.controls.landed.showSeconds) < 0.02, 2000,
    'after a new #t= the landed picture is not shown');
  console.log(`#t=1m05s in the open page: asked ${JSON.stringify(s.controls.seekAsked)}, landed ${s.controls.landed.showSeconds.toFixed(4)} s`);
  if (s.controls.seekAsked.why !== '#t' || s.controls.seekAsked.target !== 65) fail(`a new #t=1m05s asked ${JSON.stringify(s.controls.seekAsked)}`);
  await canvasAgainstHeadless(page, 'a new #t=', 0.1);

  // A module's verdicts stay until dismissed, whatever is said after them.
  await page.setInputFiles('#module-file', args['refused-module']);
  await waitFor(page, (x) => x.ui.notices === 1, 10000, 'a refused module left no notice');
  await page.keyboard.press('ArrowLeft'); // a seek's note after it
  await sleep(2500);
  const notice = await page.textContent('#notices .notice');
  if (!notice.includes(args['refused-message'])) fail(`the refusal's notice says '${notice}'`);
  await page.mouse.move(700, 100);
  await page.click('#notices .close');
  if ((await page.locator('#notices .notice').count()) !== 0) fail('a dismissed notice stays');
  await page.setInputFiles('#module-file', args.module);
  await waitFor(page, (x) => x.ui.notices === 1 && x.runs === 2, 10000, 'a taken module left no notice');
  const items = await page.locator('#notices .notice li').allTextContents();
  console.log(`taken: '${await page.textContent('#notices .notice div')}'; listed: ${items.join(' | ')}`);
  if (items.length !== 1 || !items[0].startsWith('not kept: ')) fail(`the taken module's notice lists ${JSON.stringify(items)}`);
  await page.context().close();

  // --- #t=1m05s in the address, without sound ---------------------------------------------
  const quiet = await openPage({ viewport: { width: 960, height: 720 } });
  await quiet.goto(`${args.url}?sound=off#t=1m05s`);
  await loadRefs(quiet);
  await quiet.click('#start');
  s = await landed(quiet, '#t=1m05s', 0);
  console.log(`#t=1m05s: start ${s.controls.startAt}, asked ${JSON.stringify(s.controls.seekAsked)}, landed ${s.controls.landed.showSeconds.toFixed(4)} s`);
  if (s.controls.startAt !== 65 || s.controls.seekAsked.target !== 65) fail(`#t=1m05s: start ${s.controls.startAt}, asked ${JSON.stringify(s.controls.seekAsked)}`);
  await quiet.context().close();

  // --- On a phone: the controls for fingers, the picture over the whole screen -----------
  for (const [width, height, name] of [[844, 390, 'page-phone-landscape.png'], [390, 844, 'page-phone-portrait.png']]) {
    const phone = await openPage({ viewport: { width, height }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await phone.goto(`${args.url}?sound=off`);
    await phone.waitForSelector('#start:not([hidden])', { timeout: 20000 });
    await phone.tap('#start');
    await waitFor(phone, (x) => x.presentedShowSeconds >= 4.5, 30000, `${width}x${height}: the show did not reach 4.5 s`);
    await phone.evaluate(() => window.dispatchEvent(new Event('mousemove')));
    await sleep(400);
    const sizes = await phone.evaluate(() => {
      const box = (e) => { const r = e.getBoundingClientRect(); return { id: e.id || e.className || e.tagName, w: r.width, h: r.height }; };
      const screen = document.getElementById('screen').getBoundingClientRect();
      return { controls: [...document.querySelectorAll('#row button, #row select, #row input[type=range], #seek')]
        .filter((e) => e.offsetParent !== null).map(box),
      screen: { w: screen.width, h: screen.height, top: screen.top, left: screen.left },
      scrolls: document.scrollingElement.scrollHeight > window.innerHeight || document.scrollingElement.scrollWidth > window.innerWidth };
    });
    await phone.screenshot({ path: path.join(args.out, name) });
    const small = sizes.controls.filter((c) => c.h < 44);
    console.log(`${width}x${height}: picture ${sizes.screen.w}x${sizes.screen.h}; ${sizes.controls.length} controls, the lowest ${Math.min(...sizes.controls.map((c) => c.h))} px high`);
    if (small.length) fail(`${width}x${height}: controls under 44 px: ${JSON.stringify(small)}`);
    const fills = width > height ? Math.abs(sizes.screen.h - height) < 1 : Math.abs(sizes.screen.w - width) < 1;
    if (!fills || sizes.scrolls) fail(`${width}x${height}: the picture is ${sizes.screen.w}x${sizes.screen.h} (the page scrolls: ${sizes.scrolls})`);
    await phone.context().close();
  }
} catch (error) {
  fail(String(error && error.stack || error));
} finally {
  await browser.close();
}
writeFileSync(path.join(args.out, 'controls-failures.txt'), failures.join('\n') + '\n');
if (failures.length) process.exit(1);
console.log('controls check: passed');
