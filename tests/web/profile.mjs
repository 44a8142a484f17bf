// Profiles the page in the system chromium (the DevTools protocol's sampling profiler, on
// the page's main thread): starts the show, records --seconds S of it (from show time 1 s
// on), and prints the page's own work per frame over that time and the functions by their
// own time per frame. --out keeps the profile (.cpuprofile, for DevTools). Function names
// need a build linked with --profiling-funcs; serve its site/ folder as run.sh does, then
//   node tests/web/profile.mjs --url http://127.0.0.1:PORT/retrace.html --chromium /usr/bin/chromium
// [--seconds S] [--query rate=chip] [--top N] [--out FILE] [--count-invokes 1]
// --count-invokes 1 also counts, over the same time, the calls the program makes through the
// page's exception trampolines (the invoke_* imports: each call out of a scope that has
// something to clean up when an exception passes), per frame by callee. Only here: the page
// is served to this run with a counter put into each trampoline; the site is not changed.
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
const countInvokes = args['count-invokes'] === '1';
if (countInvokes) {
  await page.route(/\/retrace\.js(\?.*)?$/, async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace(/function (invoke_\w+)\(index([^)]*)\)\{/g,
      (all) => `${all}{const c=window.retraceInvokes;c.set(index,(c.get(index)||0)+1);}`);
    await route.fulfill({ response, body });
  });
  await page.addInitScript(() => { window.retraceInvokes = new Map(); });
}
await page.goto(url);
await page.waitForSelector('#start:not([hidden])', { timeout: 20000 });
const cdp = await page.context().newCDPSession(page);
await cdp.send('Profiler.enable');
await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
await page.click('#start');
await page.waitForFunction(() => window.retraceStats.presentedShowSeconds > 1, null, { timeout: 30000 });
await cdp.send('Profiler.start');
const before = await page.evaluate(() => {
  if (window.retraceInvokes) window.retraceInvokes.clear();
  return JSON.parse(JSON.stringify(window.retraceStats));
});
await page.waitForTimeout(seconds * 1000);
const { profile } = await cdp.send('Profiler.stop');
const after = await page.evaluate(() => JSON.parse(JSON.stringify(window.retraceStats)));
// Table index, the wasm function's index (its name in the browser) and the count.
const invokes = countInvokes ? await page.evaluate(() =>
  [...window.retraceInvokes].map(([index, count]) => [index, Number(wasmTable.get(index).name), count])) : [];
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
if (countInvokes) {
  const names = wasmFunctionNames(new Uint8Array(await (await fetch(url.replace(/\.html(\?.*)?$/, '.wasm'))).arrayBuffer()));
  const all = invokes.reduce((a, [, , n]) => a + n, 0);
  console.log(`calls through the exception trampolines: ${(all / frames).toFixed(1)} a frame`);
  for (const [index, func, n] of invokes.sort((a, b) => b[2] - a[2]).slice(0, Number(args.top ?? 40))) {
    console.log(`${(n / frames).toFixed(2).padStart(9)} a frame  ${names.get(func) ?? `table ${index}, function ${func}`}`);
  }
}
await browser.close();

// The function names of a wasm module (its "name" section, which --profiling-funcs keeps).
function wasmFunctionNames(bytes) {
  let at = 8;
  const leb = () => {
    let value = 0, shift = 0, byte;
    do { byte = bytes[at++]; value += (byte & 0x7f) * 2 ** shift; shift += 7; } while (byte & 0x80);
    return value;
  };
  const text = (length) => new TextDecoder().decode(bytes.subarray(at, (at += length)));
  const names = new Map();
  while (at < bytes.length) {
    const id = bytes[at++];
    const end = leb() + at;
    if (id === 0 && text(leb()) === 'name') {
      while (at < end) {
        const kind = bytes[at++];
        const subEnd = leb() + at;
        if (kind === 1) for (let n = leb(); n > 0; --n) { const func = leb(); names.set(func, text(leb())); }
        at = subEnd;
      }
    }
    at = end;
  }
  return names;
}
