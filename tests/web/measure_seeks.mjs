// Measures the page's seeks in the system chromium: for a point in each part of the show,
// the first seek there (a click on the bar) and at once the same seek again, as the page
// times them (stats.controls.landed.ms: from the click to the landing reported). The show
// plays for --warm seconds first, as a viewer's would before seeking. Served as run.sh serves
// the page (python's server with the isolation headers), e.g.
//   node tests/web/measure_seeks.mjs --url http://127.0.0.1:PORT/retrace.html \
//     --chromium /usr/bin/chromium [--warm 15] [--query sound=off] [--targets 90,30]
// (--targets: those show times in that order, instead of one every 8.2 s from 4 s on).
import { chromium } from 'playwright-core';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const warmSeconds = Number(args.warm ?? 15);
const url = args.query ? `${args.url}?${args.query}` : args.url;
const launchArgs = ['--autoplay-policy=no-user-gesture-required'];
if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: args.chromium ?? 'chromium', headless: true, args: launchArgs });
const page = await browser.newPage({ viewport: { width: 960, height: 720 } });
const stats = () => page.evaluate(() => JSON.parse(JSON.stringify(window.retraceStats)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(predicate, timeoutMs, what) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const s = await stats();
    if (predicate(s)) return s;
    if (Date.now() > until) throw new Error(what);
    await sleep(20);
  }
}

await page.goto(url);
await page.waitForSelector('#start:not([hidden])', { timeout: 20000 });
await page.click('#start');
await waitFor((s) => s.presentedShowSeconds > 1, 30000, 'the show did not start');
await sleep(warmSeconds * 1000);
let s = await stats();
const end = s.endSeconds;
const bar = await page.locator('#seek').boundingBox();
async function seek(target) {
  const before = (await stats()).controls.seeks;
  await page.mouse.move(bar.x + 10, bar.y + bar.height / 2);
  await page.mouse.click(bar.x + bar.width * target / end, bar.y + bar.height / 2);
  const landed = await waitFor((x) => x.controls.seeks > before, 10000, `the seek to ${target} s did not land`);
  await sleep(400);
  return landed.controls.landed;
}
const targets = [];
if (args.targets) targets.push(...args.targets.split(',').map(Number));
else for (let target = 4; target < end - 2; target += 8.2) targets.push(target);
const rows = [];
for (const target of targets) {
  const first = await seek(target);
  const again = await seek(target);
  rows.push({ target, at: first.showSeconds, first: first.ms, again: again.ms });
  console.log(`${target.toFixed(1).padStart(6)} s (landed ${first.showSeconds.toFixed(2)} s): first ${first.ms.toFixed(1).padStart(6)} ms, again ${again.ms.toFixed(1).padStart(6)} ms`);
}
const median = (a) => { const b = [...a].sort((x, y) => x - y); return b[Math.floor(b.length / 2)]; };
const firsts = rows.map((r) => r.first), agains = rows.map((r) => r.again);
console.log(`first: median ${median(firsts).toFixed(1)} ms, worst ${Math.max(...firsts).toFixed(1)} ms; ` +
  `again: median ${median(agains).toFixed(1)} ms, worst ${Math.max(...agains).toFixed(1)} ms; ` +
  `first over again: median ${median(rows.map((r) => r.first / r.again)).toFixed(2)}, sum ${(firsts.reduce((a, b) => a + b) / agains.reduce((a, b) => a + b)).toFixed(2)}`);
await browser.close();
