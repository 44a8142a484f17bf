// How the page plays, from its own counters (window.retraceStats), in the system chromium (see
// run.sh): a start time in the address with sound on lands and plays on; a picture for every
// retrace, one per animation frame; the sound unbroken while the page's thread is held by
// other work and while the processor is slowed down. Fails with a one-line reason per fault;
// prints what it measured. --show-seconds S: how long the pictures are counted (60).
import { chromium } from 'playwright-core';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['url', 'chromium']) {
  if (!args[name]) { console.error(`playback: --${name} is required`); process.exit(2); }
}
const showSeconds = Number(args['show-seconds'] ?? 60);

const failures = [];
const fail = (message) => { failures.push(message); console.error('FAIL: ' + message); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const launchArgs = ['--autoplay-policy=user-gesture-required'];
if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: args.chromium, headless: true, args: launchArgs });

// A fresh page at `query` and `hash`, started by a click: { page, stats() }. `before(page)`
// runs ahead of the load (the DevTools protocol's settings).
async function open(query, hash = '', before = null, from = browser) {
  const page = await from.newPage({ viewport: { width: 960, height: 720 } });
  page.on('pageerror', (e) => fail(`${query}${hash}: page error: ${e.message}`));
  page.consoleLines = [];
  page.on('console', (m) => page.consoleLines.push(`${m.type()}: ${m.text()}`));
  if (before) await before(page);
  await page.goto(`${args.url}${query ? '?' + query : ''}${hash}`);
  await page.waitForSelector('#start:not([hidden])', { timeout: 20000 });
  await page.click('#start');
  // The counters and the page's clock, read together.
  const stats = () => page.evaluate(() => ({ ...JSON.parse(JSON.stringify(window.retraceStats)), now: performance.now() }));
  return { page, stats };
}
async function waitFor(stats, predicate, timeoutMs, what) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const s = await stats();
    if (predicate(s)) return s;
    if (Date.now() > until) {
      fail(`${what} (after ${timeoutMs} ms; state ${s.state}, show ${s.presentedShowSeconds.toFixed(2)} s)`);
      return null;
    }
    await sleep(50);
  }
}

try {
  // A start time in the address, with sound: the show lands there and the picture then moves
  // on with the sound, at its pace (the sound path was made at the landing, not at 0).
  for (const [query, at] of [['', 5], ['', 45], ['', 90], ['rate=chip', 45]]) {
    const label = `#t=${at}${query ? ' ?' + query : ''}`;
    const { page, stats } = await open(query, `#t=${at}`);
    const landed = await waitFor(stats, (x) => x.controls.seeks > 0 && x.presentedShowSeconds >= at, 10000,
      `${label}: did not land`);
    if (landed) {
      await sleep(2000);
      const later = await stats();
      const moved = later.presentedShowSeconds - landed.presentedShowSeconds;
      const wall = (later.now - landed.now) / 1000;
      const heard = (later.audio.consumed - landed.audio.consumed) / later.audio.rate;
      console.log(`${label}: landed at ${landed.presentedShowSeconds.toFixed(2)} s; in ${wall.toFixed(2)} s the picture ` +
        `moved ${moved.toFixed(2)} s and ${heard.toFixed(2)} s of sound played (${later.audio.handOver}, ${later.audio.rate} Hz, ` +
        `${later.audio.underrunFrames - landed.audio.underrunFrames} underrun frames)`);
      if (!(later.audio.rate > 0)) fail(`${label}: no sound`);
      if (Math.abs(moved - wall) > 0.2 || Math.abs(heard - wall) > 0.2) {
        fail(`${label}: in ${wall.toFixed(2)} s after the landing the picture moved ${moved.toFixed(2)} s, the sound ${heard.toFixed(2)} s`);
      }
    }
    await page.close();
  }

  // A picture for every retrace: over `showSeconds` of the show, as many distinct pictures a
  // second as the show has retraces (60), within half a picture; and the page's own work per
  // animation frame over that time.
  {
    const { page, stats } = await open('');
    const from = await waitFor(stats, (x) => x.presentedShowSeconds >= 1, 20000, 'the show did not reach 1 s');
    if (from) {
      await sleep(showSeconds * 1000);
      const to = await stats();
      const wall = (to.now - from.now) / 1000;
      const pictures = (to.presents - from.presents) / wall;
      const perFrame = to.retracesPerFrame.map((n, i) => n - from.retracesPerFrame[i]);
      const frames = perFrame.reduce((a, b) => a + b, 0);
      const share = (n) => `${((100 * n) / (frames || 1)).toFixed(1)} %`;
      const pageMs = (to.pageMsSum - from.pageMsSum) / (to.frames - from.frames || 1);
      console.log(`pictures: ${pictures.toFixed(2)} distinct a second over ${wall.toFixed(1)} s (show ` +
        `${from.presentedShowSeconds.toFixed(1)} to ${to.presentedShowSeconds.toFixed(1)} s); per animation frame the ` +
        `picture moved 0 retraces ${share(perFrame[0])}, 1 ${share(perFrame[1])}, 2 ${share(perFrame[2])}, more ` +
        `${share(perFrame[3])}; the page's thread ${pageMs.toFixed(3)} ms a frame; ` +
        `underrun frames ${to.audio.underrunFrames - from.audio.underrunFrames}`);
      if (!(pictures >= 59.5)) fail(`${pictures.toFixed(2)} distinct pictures a second, not 60`);
      // The show runs in its worker: the page's thread only hears from it.
      if (to.thread !== 'worker') fail(`the show runs on the ${to.thread}'s thread, not in a worker`);
      if (!(pageMs < 0.1)) fail(`the page's thread spends ${pageMs.toFixed(3)} ms a frame, not under 0.1 ms`);
    }
    await page.close();
  }

  // The canvas by WebGL, and where the browser has none, by putImageData (said in the
  // console): both a picture for every retrace; what each costs the page's thread a frame.
  // And the show on the page's thread (?worker=off, as where the browser cannot give it a
  // worker): the same, and what it costs the page's thread. (The switch that takes WebGL
  // from chromium's pages leaves it to a worker's OffscreenCanvas: the 2D canvas is checked
  // on the page's thread.)
  {
    const plain = await chromium.launch({ executablePath: args.chromium, headless: true,
      args: [...launchArgs, '--disable-3d-apis'] });
    for (const [picture, from, query] of [['webgl', browser, ''], ['2d', plain, 'worker=off'], ['webgl', browser, 'worker=off']]) {
      const { page, stats } = await open(query, '', null, from);
      const start = await waitFor(stats, (x) => x.presentedShowSeconds >= 1, 20000, `${picture}: the show did not reach 1 s`);
      if (start) {
        await sleep(10000);
        const end = await stats();
        const per = (name) => ((end[name] - start[name]) / (end.frames - start.frames || 1)).toFixed(3);
        const pictures = (end.presents - start.presents) / ((end.now - start.now) / 1000);
        const thread = query ? 'page' : 'worker';
        console.log(`canvas by ${end.picture}, the show on the ${end.thread}'s thread: ${pictures.toFixed(2)} pictures ` +
          `a second; a frame: the page's thread ${per('pageMsSum')} ms, the worker's ${per('workerMsSum')} ms; the ` +
          `picture's scanout and hand-over ${per('presentMsSum')} ms and its drawing ${per('drawMsSum')} ms`);
        if (end.thread !== thread) fail(`${query || picture}: the show runs on the ${end.thread}'s thread, not the ${thread}'s`);
        const onPage = page.consoleLines.some((line) => line.includes("the show runs on the page's thread"));
        if (onPage !== (thread === 'page')) fail(`${query || picture}: the console ${onPage ? 'says' : 'does not say'} the show runs on the page's thread`);
        if (end.picture !== picture) fail(`the canvas draws by ${end.picture} where it should by ${picture}`);
        if (!(pictures >= 59.5)) fail(`canvas by ${picture}${query ? ' ?' + query : ''}: ${pictures.toFixed(2)} pictures a second`);
        const said = page.consoleLines.some((line) => line.includes('no WebGL here'));
        if (said !== (picture === '2d')) fail(`canvas by ${picture}: the console ${said ? 'says' : 'does not say'} there is no WebGL`);
      }
      await page.close();
    }
    await plain.close();
  }

  // The sound goes on while the page's thread is held by other work: a busy loop of
  // `busyMs` every `everyMs`, for `seconds`.
  for (const [busyMs, everyMs, seconds] of [[50, 500, 20], [100, 2000, 20]]) {
    const label = `busy ${busyMs} ms every ${everyMs} ms`;
    const { page, stats } = await open('');
    const from = await waitFor(stats, (x) => x.presentedShowSeconds >= 1, 20000, `${label}: the show did not reach 1 s`);
    if (from) {
      await page.evaluate(({ busyMs, everyMs }) => {
        window.busyTimer = setInterval(() => { const end = performance.now() + busyMs; while (performance.now() < end); }, everyMs);
      }, { busyMs, everyMs });
      await sleep(seconds * 1000);
      await page.evaluate(() => clearInterval(window.busyTimer));
      const to = await stats();
      const underrun = to.audio.underrunFrames - from.audio.underrunFrames;
      console.log(`${label}: ${underrun} underrun frames in ${((to.now - from.now) / 1000).toFixed(1)} s ` +
        `(${to.audio.handOver}, lead ${to.audio.leadMs.toFixed(0)} ms at the end)`);
      if (underrun > 0) fail(`${label}: the sound ran dry for ${underrun} frames`);
      // The lead the stalls left does not hold up a pause: the sound stops counting within
      // 100 ms of the key (the worklet reports every 11 ms or so), and goes on as soon again.
      // `what` answered: paused, the count's last move (after which it stands still for 50 ms);
      // playing again, its first move. From before the key is pressed.
      const answer = (what) => page.evaluate((what) => new Promise((resolve) => {
        const began = performance.now();
        let last = window.retraceStats.audio.consumed;
        let movedAt = began;
        (function poll() {
          const now = performance.now();
          const consumed = window.retraceStats.audio.consumed;
          if (consumed !== last) {
            last = consumed;
            movedAt = now;
            if (what === 'play') { resolve(now - began); return; }
          }
          if (what === 'pause' && window.retraceStats.controls.paused && now - movedAt > 50) { resolve(movedAt - began); return; }
          if (now - began > 2000) resolve(Infinity);
          else setTimeout(poll, 1);
        })();
      }), what);
      for (const what of ['pause', 'play']) {
        const waiting = answer(what);
        await page.keyboard.press('Space');
        const ms = await waiting;
        console.log(`${label}: ${what} answered in ${ms.toFixed(0)} ms at a lead of ${(await stats()).audio.leadMs.toFixed(0)} ms`);
        if (!(ms < 100)) fail(`${label}: ${what} took ${ms.toFixed(0)} ms to answer`);
        await sleep(500);
      }
    }
    await page.close();
  }

  // And while the processor runs 4 times slower (from the page's load on, so that its
  // start-up and the scenes' first frames are slowed too).
  {
    const label = 'processor 4 times slower';
    const { page, stats } = await open('', '', async (p) => {
      const cdp = await p.context().newCDPSession(p);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    });
    const from = await waitFor(stats, (x) => x.presentedShowSeconds >= 0.5, 30000, `${label}: the show did not start`);
    if (from) {
      await sleep(20000);
      const to = await stats();
      const underrun = to.audio.underrunFrames;
      console.log(`${label}: ${underrun} underrun frames to show ${to.presentedShowSeconds.toFixed(1)} s ` +
        `(lead ${to.audio.leadMs.toFixed(0)} ms at the end)`);
      if (underrun > 0) fail(`${label}: the sound ran dry for ${underrun} frames`);
    }
    await page.close();
  }
} catch (error) {
  fail(String((error && error.stack) || error));
} finally {
  await browser.close();
}
if (failures.length) process.exit(1);
console.log('playback check: passed');
