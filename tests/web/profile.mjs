// Profiles the page in the system chromium (the DevTools protocol's sampling profiler, on
// the page's main thread): starts the show, records --seconds S of it (from show time 1 s
// on), and prints the page's own work per frame over that time and the functions by their
// own time per frame. --out keeps the profile (.cpuprofile, for DevTools). Function names
// need a build linked with --profiling-funcs; serve its site/ folder as run.sh does, then
//   node tests/web/profile.mjs --url http://127.0.0.1:PORT/retrace.html --chromium /usr/bin/chromium
// [--seconds S] [--query rate=chip] [--top N] [--out FILE]
import { chromium } from 'playwright-core';
import { writeFileSync } from 'node:fs';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const seconds = Number(args.seconds ?? 20);
const url = args.query ? `${args.url}?${args.query}` : args.url;
const launchArgs = ['--autoplay-policy=no-user-gesture-required'];
if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: args.chromium, headless: true, args: launchArgs });
const page = await browser.newPage({ viewport: { width: 960, height: 720 } });
await page.goto(url);
await page.waitForSelector('#start:not([hidden])', { timeout: 20000 });
const cdp = await page.context().newCDPSession(page);
await cdp.send('Profiler.enable');
await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
await page.click('#start');
await page.waitForFunction(() => window.retraceStats.presentedShowSeconds > 1, null, { timeout: 30000 });
await cdp.send('Profiler.start');
const before = await page.evaluate(() => JSON.parse(JSON.stringify(window.retraceStats)));
await page.waitForTimeout(seconds * 1000);
const { profile } = await cdp.send('Profiler.stop');
const after = await page.evaluate(() => JSON.parse(JSON.stringify(window.retraceStats)));
if (args.out) writeFileSync(args.out, JSON.stringify(profile));

// Self time per function, and the share of the sampled time.
const dt = new Map();
const ids = new Map(profile.nodes.map((n) => [n.id, n]));
for (let i = 0; i < profile.samples.length; ++i) {
  const node = ids.get(profile.samples[i]);
  const f = node.callFrame;
  const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
  dt.set(name, (dt.get(name) ?? 0) + profile.timeDeltas[i]);
}
const total = [...dt.values()].reduce((a, b) => a + b, 0);
const frames = after.frames - before.frames;
console.log(`profiled ${(total / 1e6).toFixed(2)} s, ${frames} frames, show ${before.presentedShowSeconds.toFixed(1)} to ${after.presentedShowSeconds.toFixed(1)} s`);
const per = (k) => ((after[k] - before[k]) / frames).toFixed(3);
console.log(`per frame: show ${per('showMsSum')} ms, picture ${per('presentMsSum')}, machine and sound ${per('advanceMsSum')}, canvas ${per('drawMsSum')}, ` +
  `all the page does ${per('pageMsSum')}`);
for (const [name, us] of [...dt.entries()].sort((a, b) => b[1] - a[1]).slice(0, Number(args.top ?? 40))) {
  console.log(`${(us / 1000 / frames).toFixed(4).padStart(8)} ms/frame ${(100 * us / total).toFixed(1).padStart(5)}%  ${name}`);
}
await browser.close();
