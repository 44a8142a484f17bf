// The page side of the web front end (runs inside retrace.js, before the program starts):
// the canvas, the keys, the start gesture and the audio worklet that plays the chip's
// samples. The C++ side (web_frontend.cpp) calls Module.retraceWeb.*.
//
// URL options: ?rate=48000 (default: our resampler, as the native program) or ?rate=chip
// (the AudioContext runs at the chip's 25725 Hz and the browser converts); ?lead=MS, the
// least sound queued ahead of the worklet (default 120; more after the page's thread was held
// longer, see noteWake); ?sound=off, no sound: the page's clock moves the show (as where the
// browser has no audio worklet); ?worker=off, the show on the page's thread (see below).
//
// With the show in its worker (show_worker.js), the C++ side's calls are the worker's: the
// page's half of each (the bar, the notices, the viewer) runs here on its message, and what
// the page's half passed to the show (keys, seeks, the pause, modules) goes to the worker.
//
// A module dropped onto the page or picked with its button is read here and handed to the
// C++ side through the in-memory file system (it goes nowhere else); the C++ side checks it
// with the command line's code and starts the show again with it, or refuses it.
//
// The viewer's controls are the window's: what a key, the bar's buttons and its seek bar do,
// and what the bar writes, is decided by the viewer's own code in C++ (page_viewer.h, called
// through viewer_exports.cpp); the page passes the browser's events in and carries out the
// answers on its elements, its worklet and the show's keyboard. The control bar shows for 2
// seconds when the mouse moves, on a touch or a key. Pausing stops the worklet: it fades out,
// plays silence and no longer counts frames as played, so the timeline (which the C++ side
// moves by what the worklet has played) stands still. #t=SECONDS in the address is where the
// show starts (it seeks there as soon as its script has begun). The bar's machine choice runs
// the show again from its start as a PC of the period (its drawing takes that PC's time), and
// beside it the frames per second it makes.
//
// The habits of a video player around those (a click or a double click on the picture, a drag
// on the seek bar, the keys' help, F12's picture, the module's verdicts kept until dismissed,
// a new #t= in the open page) are the page's own script controls.js, which does what it does
// through Module.retracePage below.
// Where the browser has what it takes (a Worker, an OffscreenCanvas the canvas hands itself
// over to, a WebAssembly module that goes to a worker), the show runs in a worker of its own
// (show_worker.js): retrace.js started again there, on the program this page has compiled.
// This page's own instance then never runs main: it answers for the viewer, at once, while
// the worker plays. ?worker=off, or a browser without those, keeps everything on the page's
// thread, as below, and says so in the console.
Module.retraceWeb = typeof document === 'undefined' ? Module.retraceWeb : (function () {
  'use strict';
  const chipRate = 25725; // 617400 / 24, the embedded module's voice count
  const params = new URLSearchParams(window.location.search);
  const status = document.getElementById('status');
  const rateOption = params.get('rate') ?? '48000';
  const leadOption = params.get('lead') ?? '120';
  const soundOption = params.get('sound') ?? 'on';
  const workerOption = params.get('worker') ?? 'on';
  const wantedRate = rateOption === 'chip' ? chipRate : Number(rateOption);
  const leadMs = Number(leadOption);
  let badOption = null;
  if (!(rateOption === 'chip' || (/^[0-9]+$/.test(rateOption) && wantedRate >= 8000 && wantedRate <= 192000))) {
    badOption = `bad rate option '${rateOption}' (use chip or 8000 to 192000)`;
  } else if (!(/^[0-9]+$/.test(leadOption) && leadMs >= 10 && leadMs <= 1000)) {
    badOption = `bad lead option '${leadOption}' (use 10 to 1000 ms)`;
  } else if (soundOption !== 'on' && soundOption !== 'off') {
    badOption = `bad sound option '${soundOption}' (use on or off)`;
  } else if (workerOption !== 'on' && workerOption !== 'off') {
    badOption = `bad worker option '${workerOption}' (use on or off)`;
  }

  // Everything a person or a test may want to read back.
  const stats = {
    state: 'waiting', // waiting, starting, running, ended; failed
    frames: 0, showMsSum: 0, presentMsSum: 0, drawMsSum: 0, advanceMsSum: 0, showMsMax: 0,
    // The page's whole work per animation frame, timed around it: from the frame's callback
    // (the canvas, the bar) through the show's return from its wait and all it does until it
    // waits again and has unwound back to the browser. Counted over the frames the parts
    // above count (not a seek's landing, nor a run's first frame).
    pageMsSum: 0,
    // Where the show runs: 'worker' or 'page'; with a worker, its own work per frame (the
    // parts above are then the worker's, and pageMsSum the page's thread: its handling of
    // the worker's messages, the bar and the sound's timestamps).
    thread: '', workerMsSum: 0,
    picture: '', // how the canvas draws: 'webgl' (RGB565) or '2d' (RGBA, putImageData)
    presentedShowSeconds: 0, presents: 0, retracesPerFrame: [0, 0, 0, 0], endSeconds: 0, exitCode: null, error: null,
    madeShowSeconds: 0, // of the newest picture the machine made (it runs the sound's lead ahead)
    runs: 0, // shows started: 1 for the first, one more for each module or play again
    controls: { paused: false, volumeDb: 0, muted: false, barShown: false, message: '', seekAsked: null,
      startAt: null, link: null, steps: 0,
      seeks: 0, landed: null }, // seeks landed; the latest: its show time and how long it took
    module: { playing: null, waiting: null, message: '' }, // file names; the last verdict
    machine: { name: 'today', asked: null, fps: 0 }, // the PC the show runs as, its frame rate
    audio: { rate: 0, leadMs: 0, sent: 0, consumed: 0, underrunFrames: 0, peak: 0, sumSquares: 0 },
  };
  window.retraceStats = stats;

  const screen = document.getElementById('screen');
  // The pictures go to the canvas as the show makes them, RGB565, in a WebGL texture of two
  // bytes a pixel that the shader widens to 8 bits a channel by repeating the top bits, as the
  // program's own pictures are widened: this costs the page's thread about half of widening
  // them in wasm and drawing them with putImageData (tests/web/measure_picture_upload.mjs);
  // the texture's own RGB565 format would be cheaper still, but the browser widens that as
  // c / 31 of full scale, a level off in a third of the colours. Without WebGL the show
  // widens them and the page draws them with putImageData.
  function makePictureGl(canvas) {
    const gl = canvas.getContext('webgl', { antialias: false, alpha: false, depth: false,
      preserveDrawingBuffer: true }); // the picture stays readable between frames (the check reads it)
    if (!gl) return null;
    const shader = (type, text) => {
      const made = gl.createShader(type);
      gl.shaderSource(made, text);
      gl.compileShader(made);
      return made;
    };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER, 'attribute vec2 p; varying vec2 t;\n' +
      'void main() { t = vec2(p.x + 1.0, 1.0 - p.y) / 2.0; gl_Position = vec4(p, 0.0, 1.0); }'));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, 'precision highp float; uniform sampler2D s; varying vec2 t;\n' +
      'void main() {\n' +
      '  vec4 c = texture2D(s, t);\n' +
      '  float low = floor(c.r * 255.0 + 0.5), high = floor(c.a * 255.0 + 0.5);\n' +
      '  float r = floor(high / 8.0), g = mod(high, 8.0) * 8.0 + floor(low / 32.0), b = mod(low, 32.0);\n' +
      '  gl_FragColor = vec4((r * 8.0 + floor(r / 4.0)) / 255.0, (g * 4.0 + floor(g / 16.0)) / 255.0,\n' +
      '    (b * 8.0 + floor(b / 4.0)) / 255.0, 1.0);\n' +
      '}'));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    for (const name of ['TEXTURE_MIN_FILTER', 'TEXTURE_MAG_FILTER']) gl.texParameteri(gl.TEXTURE_2D, gl[name], gl.NEAREST);
    for (const name of ['TEXTURE_WRAP_S', 'TEXTURE_WRAP_T']) gl.texParameteri(gl.TEXTURE_2D, gl[name], gl.CLAMP_TO_EDGE);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 2);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.LUMINANCE_ALPHA, canvas.width, canvas.height, 0, gl.LUMINANCE_ALPHA,
      gl.UNSIGNED_BYTE, null);
    return {
      // RGB565 little-endian: the low byte is the texture's luminance, the high its alpha.
      draw(bytes, width, height) {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.LUMINANCE_ALPHA, gl.UNSIGNED_BYTE, bytes);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      },
    };
  }
  const lacking = [];
  if (typeof Worker !== 'function') lacking.push('Worker');
  if (typeof OffscreenCanvas !== 'function' || !screen.transferControlToOffscreen) lacking.push('OffscreenCanvas');
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.Module !== 'function') lacking.push('WebAssembly.Module');
  const inWorker = workerOption === 'on' && lacking.length === 0 && !badOption;
  stats.thread = inWorker ? 'worker' : 'page';
  if (!inWorker && !badOption) {
    console.warn(`retrace: ${workerOption === 'off' ? '?worker=off' : 'no ' + lacking.join(', ') + ' here'}: ` +
      "the show runs on the page's thread");
  }
  const pictureGl = inWorker ? null : makePictureGl(screen);
  if (!inWorker) stats.picture = pictureGl ? 'webgl' : '2d';
  const context2d = pictureGl || inWorker ? null : screen.getContext('2d');
  if (!pictureGl && !inWorker) console.warn('retrace: no WebGL here: the pictures are widened by the show and drawn with putImageData');
  const frameBox = document.getElementById('frame');
  let audio = null;
  let worklet = null;
  const recordings = []; // resolvers of window.retraceRecord, oldest first
  // Sample buffers back from the worklet. Each is handed over (not copied) to the worklet
  // and comes back when played: a new one is made only when a push needs more room.
  const sampleBuffers = [];
  const sampleBufferFloats = 2 * 4096;
  function pushMessage(pointer, floats) {
    let buffer = sampleBuffers.pop();
    if (!buffer || buffer.byteLength < 4 * floats) buffer = new ArrayBuffer(4 * Math.max(floats, sampleBufferFloats));
    const data = new Float32Array(buffer, 0, floats);
    data.set(HEAPF32.subarray(pointer >> 2, (pointer >> 2) + floats));
    worklet.port.postMessage(data, [buffer]);
  }
  // The show's keyboard events (scan code, with 0x100 when down), oldest first.
  const keys = [];

  // The viewer's own code: its C function `name` (viewer_exports.cpp) called with `args`, the
  // strings on the C stack. Not by ccall: this emscripten's ccall takes a call made while the
  // show waits (suspended by Asyncify) for one that suspends, and answers with a promise.
  function callViewer(name, args) {
    const stack = stackSave();
    try {
      const values = args.map((value) => {
        if (typeof value === 'boolean') return Number(value);
        if (typeof value !== 'string') return value;
        const size = lengthBytesUTF8(value) + 1;
        const pointer = stackAlloc(size);
        stringToUTF8(value, pointer, size);
        return pointer;
      });
      return Module['_' + name](...values);
    } finally {
      stackRestore(stack);
    }
  }
  const askViewer = (name, ...args) => JSON.parse(UTF8ToString(callViewer(name, args)));
  const viewerNumber = (name, ...args) => callViewer(name, args);
  const timeOf = (seconds) => UTF8ToString(callViewer('viewer_time_text', [seconds]));
  const wallSeconds = () => performance.now() / 1000;

  // The worklet's code, handed to the browser as a module of its own. It plays what the
  // page queued and reports, every few render quanta, how much it has played; the sample
  // buffers it has played go back with the report, for the page to fill again.
  function workletMain() {
    class ChipPlayer extends AudioWorkletProcessor {
      constructor(options) {
        super();
        this.queue = [];
        this.offset = 0; // frames of queue[0] played
        this.spent = []; // buffers played, to go back to the page
        // Or the shared ring (see makeRing): frames counted from the start, modulo 2^32.
        const ring = options.processorOptions && options.processorOptions.ring;
        if (ring) {
          this.ringHeader = new Int32Array(ring, 0, ringHeaderInts);
          this.ringSamples = new Float32Array(ring, 4 * ringHeaderInts);
          this.ringFrames = this.ringSamples.length / 2;
          this.ringRead = 0;
          this.ringFlushes = 0;
        }
        this.consumed = 0;
        this.underrunFrames = 0;
        this.peak = 0;
        this.sumSquares = 0;
        this.quanta = 0;
        this.record = null; // a recording the page asked for: mono, what is played next
        this.recorded = 0;
        // The viewer's level and pause: the gain moves to its target in 5 ms, and a held
        // (paused) player that has faded out plays silence and counts nothing as played.
        this.level = 1;
        this.hold = false;
        this.gain = 1;
        this.gainStep = 1 / (0.005 * sampleRate);
        this.stepFrames = 0;
        this.port.onmessage = (event) => {
          const m = event.data;
          if (m instanceof Float32Array) {
            this.queue.push(m);
          } else if (m.flush) {
            // The show ended: what it left queued is dropped, counted as played so that the
            // page's timeline stays one with the frames sent.
            for (const chunk of this.queue) this.consumed += chunk.length / 2;
            this.consumed -= this.offset;
            this.queue = [];
            this.offset = 0;
          } else if (m.record) {
            this.record = new Float32Array(m.record);
            this.recorded = 0;
          } else if (m.control) {
            this.level = m.level;
            this.hold = m.hold;
            this.stepFrames = m.hold ? this.stepFrames + (m.step || 0) : 0;
          }
        };
      }
      // The ring's frames not played yet, after any flush the page asked for: what it had
      // written by then is dropped, counted as played (as a flush message does below).
      // The count written is read before the flushes: frames written after a flush come
      // with it. After a flush it is read again, as the page had written at least up to it.
      ringAvailable() {
        const h = this.ringHeader;
        let written = Atomics.load(h, ringWriteAt) >>> 0;
        const flushes = Atomics.load(h, ringFlushCount);
        if (flushes !== this.ringFlushes) {
          this.ringFlushes = flushes;
          const to = Atomics.load(h, ringFlushAt) >>> 0;
          this.consumed += (to - this.ringRead) >>> 0;
          this.ringRead = to;
          Atomics.store(h, ringReadAt, to | 0);
          written = Atomics.load(h, ringWriteAt) >>> 0;
        }
        return (written - this.ringRead) >>> 0;
      }
      // Drops `frames` of the queue unheard, counted as played: one retrace on while paused.
      // Returns what the queue did not hold yet (it comes with the next pushes).
      skip(frames) {
        if (this.ringHeader) {
          const take = Math.min(frames, this.ringAvailable());
          this.ringRead = (this.ringRead + take) >>> 0;
          Atomics.store(this.ringHeader, ringReadAt, this.ringRead | 0);
          this.consumed += take;
          return frames - take;
        }
        while (frames > 0 && this.queue.length > 0) {
          const take = Math.min(this.queue[0].length / 2 - this.offset, frames);
          this.offset += take;
          this.consumed += take;
          frames -= take;
          if (this.offset * 2 >= this.queue[0].length) { this.queue.shift(); this.offset = 0; }
        }
        return frames;
      }
      // `take` interleaved frames of `samples` from `from` into the outputs at `at`, each at
      // the gain as it moves one step towards `target`; the levels measured on the way.
      play(samples, from, take, target, left, right, at) {
        for (let k = 0; k < take; ++k, from += 2) {
          if (this.gain < target) this.gain = Math.min(target, this.gain + this.gainStep);
          else if (this.gain > target) this.gain = Math.max(target, this.gain - this.gainStep);
          const l = samples[from] * this.gain;
          const r = samples[from + 1] * this.gain;
          left[at + k] = l;
          right[at + k] = r;
          this.sumSquares += l * l + r * r;
          const a = Math.max(Math.abs(l), Math.abs(r));
          if (a > this.peak) this.peak = a;
        }
      }
      process(inputs, outputs) {
        const left = outputs[0][0];
        const right = outputs[0][1] || left;
        const n = left.length;
        let i = 0;
        const target = this.hold ? 0 : this.level;
        const still = this.hold && this.gain === 0;
        if (still && this.stepFrames > 0) {
          this.stepFrames = this.skip(this.stepFrames);
        }
        if (this.ringHeader && !still) {
          // From the ring, in at most two runs: its end and its start.
          let available = this.ringAvailable();
          const samples = this.ringSamples;
          while (i < n && available > 0) {
            const at = this.ringRead % this.ringFrames;
            const take = Math.min(available, n - i, this.ringFrames - at);
            this.play(samples, 2 * at, take, target, left, right, i);
            i += take;
            available -= take;
            this.ringRead = (this.ringRead + take) >>> 0;
          }
          Atomics.store(this.ringHeader, ringReadAt, this.ringRead | 0);
        }
        while (!still && i < n && this.queue.length > 0) {
          const chunk = this.queue[0];
          const take = Math.min(chunk.length / 2 - this.offset, n - i);
          this.play(chunk, 2 * this.offset, take, target, left, right, i);
          i += take;
          this.offset += take;
          if (this.offset * 2 >= chunk.length) { this.spent.push(this.queue.shift().buffer); this.offset = 0; }
        }
        // Silence before the first samples arrive, or while paused, is no underrun.
        if (i < n && this.consumed > 0 && !still) this.underrunFrames += n - i;
        this.consumed += i; // frames of real sound: the timeline's clock
        const played = i;
        for (; i < n; ++i) { left[i] = 0; right[i] = 0; }
        for (let k = 0; k < n && this.record && this.recorded < this.record.length; ++k) {
          this.record[this.recorded++] = (left[k] + right[k]) / 2;
        }
        if (this.record && this.recorded === this.record.length) {
          this.port.postMessage({ recorded: this.record }, [this.record.buffer]);
          this.record = null;
        }
        // Whether this quantum was sound throughout: the page carries the count on from the
        // report at the loudspeaker's pace only then.
        const sounding = played === n && !still;
        if (++this.quanta % 4 === 0) {
          const spent = this.spent;
          this.spent = [];
          this.port.postMessage({ consumed: this.consumed, frame: currentFrame + n, sounding,
            underrunFrames: this.underrunFrames, peak: this.peak, sumSquares: this.sumSquares, spent }, spent);
        }
        return true;
      }
    }
    registerProcessor('retrace-chip', ChipPlayer);
  }

  // The shared ring: where the page is isolated from other origins (crossOriginIsolated,
  // which the server's two headers give), the samples go to the worklet through shared
  // memory instead of a message per push. A header of four counts (frames written, frames
  // read, and where and how many times the page flushed), then the ring's stereo frames,
  // a power of two of them: more than the lead and the worklet's report delay can hold.
  // The sound queued ahead of the worklet: the least asked for, and more for a while after
  // the page's thread was held longer than that covers (the show's own long frames, other
  // work on the page): the longest such stall of the last half minute and a margin, up to
  // leadMaxMs. Its cost is the time the show's own keys take to be seen and heard; pause,
  // steps, volume and seeks act on the worklet at once and do not wait for it.
  const leadMaxMs = Math.max(300, leadMs);
  const leadMarginMs = 30;
  const stallMemoryMs = 30000;
  const stalls = []; // { at, ms }, oldest first
  let lastWakeMs = null; // the last frame wake that counts (null: the next one starts afresh)
  function noteWake(now) {
    const gap = lastWakeMs === null ? 0 : now - lastWakeMs;
    lastWakeMs = stats.controls.paused ? null : now;
    while (stalls.length && stalls[0].at < now - stallMemoryMs) stalls.shift();
    // Beyond two frames the lead covers with its margin anyway.
    if (gap > 2 * 1000 * retraceSeconds) stalls.push({ at: now, ms: gap });
    let longest = 0;
    for (const stall of stalls) longest = Math.max(longest, stall.ms);
    const wanted = Math.min(leadMaxMs, Math.max(leadMs, longest + leadMarginMs));
    // Down by at most a millisecond a frame, so that the machine waits for its sound to be
    // heard a little at a time instead of standing for frames.
    stats.audio.leadMs = wanted >= stats.audio.leadMs ? wanted : Math.max(wanted, stats.audio.leadMs - 1);
  }
  const ringHeaderInts = 4, ringWriteAt = 0, ringReadAt = 1, ringFlushAt = 2, ringFlushCount = 3;
  let ring = null;
  function makeRing(rate) {
    if (!window.crossOriginIsolated || typeof SharedArrayBuffer !== 'function') return null;
    let frames = 1 << 14;
    while (frames < 4 * (leadMaxMs / 1000 * rate + 4096)) frames *= 2;
    const buffer = new SharedArrayBuffer(4 * ringHeaderInts + 8 * frames);
    return { buffer, header: new Int32Array(buffer, 0, ringHeaderInts),
      samples: new Float32Array(buffer, 4 * ringHeaderInts), frames, written: 0, flushes: 0 };
  }
  // Drops what is queued for the worklet, counted as played.
  function flushSound() {
    if (!worklet) return;
    if (!ring) {
      worklet.port.postMessage({ flush: true });
      return;
    }
    Atomics.store(ring.header, ringFlushAt, ring.written | 0);
    Atomics.store(ring.header, ringFlushCount, ++ring.flushes);
  }

  async function openAudio() {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (soundOption === 'off' || !AudioContextClass || !window.AudioWorkletNode) return 0;
    // Created inside the gesture, so the browser lets it play.
    audio = new AudioContextClass({ sampleRate: wantedRate, latencyHint: 'interactive' });
    const source = `const ringHeaderInts = ${ringHeaderInts}, ringWriteAt = ${ringWriteAt}, ` +
      `ringReadAt = ${ringReadAt}, ringFlushAt = ${ringFlushAt}, ringFlushCount = ${ringFlushCount};\n` +
      '(' + workletMain.toString() + ')();';
    const url = URL.createObjectURL(new Blob([source], { type: 'application/javascript' }));
    await audio.audioWorklet.addModule(url);
    URL.revokeObjectURL(url);
    ring = makeRing(audio.sampleRate);
    stats.audio.handOver = ring ? 'shared ring' : 'messages';
    worklet = new AudioWorkletNode(audio, 'retrace-chip', { numberOfInputs: 0, outputChannelCount: [2],
      processorOptions: ring ? { ring: ring.buffer } : {} });
    if (inWorker) {
      worklet.connect(audio.destination);
      await audio.resume();
      stats.audio.rate = audio.sampleRate;
      return audio.sampleRate;
    }
    worklet.port.onmessage = (event) => {
      if (event.data.recorded) {
        const done = recordings.shift();
        if (done) done(event.data.recorded);
        return;
      }
      const a = stats.audio;
      a.consumed = event.data.consumed;
      noteReport(event.data);
      a.underrunFrames = event.data.underrunFrames;
      a.peak = event.data.peak;
      a.sumSquares = event.data.sumSquares;
      for (const buffer of event.data.spent) if (sampleBuffers.length < 8) sampleBuffers.push(buffer);
    };
    worklet.connect(audio.destination);
    await audio.resume();
    stats.audio.rate = audio.sampleRate;
    return audio.sampleRate;
  }

  // A page that cannot run says why in its status line, and stays as it is.
  // (The status line shows only then and while loading; the control bar tells the rest.)
  function stop(message) {
    stats.state = 'failed';
    stats.error = message;
    status.textContent = 'retrace: ' + message;
    console.error('retrace: ' + message);
  }
  Module.onAbort = (what) => stop('stopped: ' + what);

  // The start gesture, once; waitStart gives the C++ side the audio rate then. A module that
  // arrives before it wakes the C++ side with moduleWaiting instead, to be checked at once.
  let started = null;
  function waitStart() {
    if (!started) started = startOnce();
    if (modules.waiting) return Promise.resolve(moduleWaiting);
    return new Promise((resolve) => {
      const wake = () => resolve(moduleWaiting);
      modules.wake = wake;
      started.then((rate) => {
        if (modules.wake === wake) modules.wake = null;
        resolve(rate);
      });
    });
  }
  function startOnce() {
    if (badOption) {
      stop(badOption);
      return new Promise(() => {}); // never starts
    }
    return new Promise((resolve) => {
      const overlay = document.getElementById('start');
      const go = (event) => {
        if (stats.state !== 'waiting') return;
        if (event) event.preventDefault();
        stats.state = 'starting';
        overlay.hidden = true;
        openAudio().catch((error) => {
          stats.error = 'no sound: ' + error;
          console.warn('retrace: ' + stats.error);
          return 0;
        }).then((rate) => {
          stats.state = 'running';
          if (inWorker) {
            const port = worklet ? worklet.port : null;
            showWorker.postMessage({ start: rate, port, ring: ring ? ring.buffer : null }, port ? [port] : []);
            sendStamp();
          }
          resolve(rate);
        });
      };
      overlay.addEventListener('click', go);
      window.addEventListener('keydown', go, { once: true });
      if (soundOption === 'off') overlay.textContent = 'Click or press a key to start the show';
      overlay.hidden = false;
      status.textContent = '';
    });
  }

  // --- Modules from the visitor ----------------------------------------------------------
  const moduleWaiting = -1; // web_frontend.cpp's module_waiting
  const moduleNameCapacity = 256; // web_frontend.cpp's module_name_capacity, with the NUL
  const modules = {
    waiting: null, // { name, bytes } read from the file, not yet taken by the C++ side
    wake: null,    // resolves the C++ side's wait when one arrives
    checking: null, // the name being checked, and what the module reader printed meanwhile
    printed: [],
  };
  const moduleMessage = document.getElementById('message');
  // A verdict (`lines`: what the module reader listed of it, maybe none) also goes to the
  // page's notices (controls.js), which keep it until the visitor dismisses it.
  function showModuleMessage(text, lines) {
    stats.module.message = text;
    moduleMessage.textContent = text;
    showBar();
    if (lines) window.dispatchEvent(new CustomEvent('retrace-notice', { detail: { text, lines } }));
  }

  // Every file a visitor gives is read whole: the module reader decides what it makes of it.
  function offerModule(file) {
    if (!file || stats.state === 'failed') return;
    // The name it has on the command line when it lies in the current folder; the module
    // reader opens it under that name and names it in its messages.
    const bad = file.name === '' || file.name === '.' || file.name === '..' || /[\/\0]/.test(file.name) ||
      lengthBytesUTF8(file.name) >= moduleNameCapacity;
    const name = bad ? 'module' : file.name;
    file.arrayBuffer().then((buffer) => {
      stats.module.waiting = name;
      showModuleMessage(name + ': checking...');
      if (inWorker) {
        showWorker.postMessage({ module: { name, bytes: new Uint8Array(buffer) } }, [buffer]);
        return;
      }
      modules.waiting = { name, bytes: new Uint8Array(buffer) };
      const wake = modules.wake;
      modules.wake = null;
      if (wake) wake();
    }, (error) => showModuleMessage('retrace: ' + name + ': cannot read: ' + error.message, []));
  }
  window.addEventListener('dragover', (event) => {
    if (!event.dataTransfer || !Array.from(event.dataTransfer.types).includes('Files')) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('drop', (event) => {
    if (!event.dataTransfer || event.dataTransfer.files.length === 0) return;
    event.preventDefault();
    offerModule(event.dataTransfer.files[0]);
  });
  const picker = document.getElementById('module-file');
  document.getElementById('module').addEventListener('click', () => picker.click());
  picker.addEventListener('change', () => {
    offerModule(picker.files[0]);
    picker.value = ''; // the same file may be picked again
  });

  // The module reader's stderr lines (what of an XM is approximated or not kept) while it checks.
  const shellPrintErr = Module.printErr || ((text) => console.warn(text));
  Module.printErr = (text) => {
    if (modules.checking) modules.printed.push(text);
    shellPrintErr(text);
  };

  function takeModule(namePointer, capacity) {
    const m = modules.waiting;
    if (!m) return 0;
    modules.waiting = null;
    stats.module.waiting = null;
    try {
      if (!FS.analyzePath('/dropped').exists) FS.mkdir('/dropped');
      FS.chdir('/dropped');
      FS.writeFile(m.name, m.bytes);
    } catch (error) {
      showModuleMessage('retrace: ' + m.name + ': cannot read: ' + ((error && error.message) || error), []);
      return 0;
    }
    stringToUTF8(m.name, namePointer, capacity);
    modules.checking = m.name;
    modules.printed = [];
    return 1;
  }

  function moduleChecked(accepted, error, checked) {
    const name = checked ? checked.name : modules.checking;
    if (checked) modules.printed = checked.printed;
    modules.checking = null;
    if (!accepted) {
      showModuleMessage('retrace: ' + error, []);
      return;
    }
    // "approximated: ..." or "not kept: ..." per feature, the first twenty, then
    // "and N more features (A approximated, K not kept)", in the command line's words.
    let approximated = 0, notKept = 0;
    for (const line of modules.printed) {
      const more = / and [0-9]+ more features \(([0-9]+) approximated, ([0-9]+) not kept\)$/.exec(line);
      if (more) {
        approximated += Number(more[1]);
        notKept += Number(more[2]);
      } else if (line.includes(': approximated: ')) {
        ++approximated;
      } else if (line.includes(': not kept: ')) {
        ++notKept;
      }
    }
    stats.module.playing = name;
    const when = stats.state === 'waiting' || stats.state === 'starting' ? 'plays when the show starts' :
      'plays from the beginning';
    const losses = [];
    const features = (n) => `${n} feature${n > 1 ? 's' : ''}`;
    if (approximated) losses.push(`${features(approximated)} approximated`);
    if (notKept) losses.push(`${losses.length ? notKept : features(notKept)} not kept`);
    showModuleMessage(name + ': ' + when +
      (losses.length ? ` (${losses.join(', ')}; the browser's console lists them)` : ''), modules.printed);
  }

  // After the end: resolves with 1 when a module waits, 2 for "play again".
  const moduleArrived = 1, playAgain = 2;
  let againWake = null;
  function waitModule() {
    if (modules.waiting) return Promise.resolve(moduleArrived);
    return new Promise((resolve) => {
      modules.wake = () => resolve(moduleArrived);
      againWake = () => resolve(playAgain);
    });
  }
  const again = document.getElementById('again');
  function startAgain() {
    if (inWorker && stats.state === 'ended') { showWorker.postMessage({ again: true }); return; }
    if (stats.state !== 'ended' || !againWake) return;
    const wake = againWake;
    againWake = null;
    modules.wake = null;
    wake();
  }
  again.addEventListener('click', startAgain);

  function runStarted() {
    ++stats.runs;
    lastWakeMs = null; // the start-up passed before the sound
    again.hidden = true;
    againWake = null;
    if (stats.state === 'ended') {
      stats.state = 'running';
      stats.exitCode = null;
      if (audio) audio.resume();
    }
    carryOut(askViewer('viewer_run_started', wallSeconds())); // not paused
    playButton.textContent = 'Pause';
    seekWaiting = null; // asked of the run that ended
    if (stats.runs === 1 && stats.controls.startAt !== null) seekTo(viewerNumber('viewer_seek_to', stats.controls.startAt), '#t');
  }

  // For tests: resolves with the next `frames` frames the worklet plays, mixed to mono.
  window.retraceRecord = (frames) => new Promise((resolve) => {
    if (!worklet) { resolve(null); return; }
    recordings.push(resolve);
    if (inWorker) showWorker.postMessage({ record: frames });
    else worklet.port.postMessage({ record: frames });
  });

  function toggleFullscreen() {
    // The whole page, so that the control bar is there in full screen too.
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch(() => {});
  }
  document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);

  // --- The viewer's controls ---------------------------------------------------------------
  const controls = document.getElementById('controls');
  const seekBar = document.getElementById('seek');
  const playedBar = seekBar.querySelector('.played');
  const timeText = document.getElementById('time');
  const sceneText = document.getElementById('scene');
  const playButton = document.getElementById('play');
  const muteButton = document.getElementById('mute');
  const volumeSlider = document.getElementById('volume');
  const levelText = document.getElementById('level');
  const barMs = 2000;
  // The show's length, from the C++ side (frontends/viewer/viewer.cpp), for the scenes' marks.
  let endSeconds = 0;

  let barTimer = null;
  let overBar = false;
  function showBar() {
    // The bar is written only while it shows (updateBar): brought up to date as it appears.
    const appearing = !stats.controls.barShown;
    controls.classList.add('shown');
    frameBox.classList.remove('idle');
    stats.controls.barShown = true;
    clearTimeout(barTimer);
    barTimer = setTimeout(hideBar, barMs);
    if (appearing && runtimeInitialized) updateBar();
  }
  function hideBar() {
    // Not from under the pointer, nor while paused (the bar says so).
    if (overBar || stats.controls.paused) { barTimer = setTimeout(hideBar, barMs); return; }
    controls.classList.remove('shown');
    frameBox.classList.add('idle');
    stats.controls.barShown = false;
  }
  controls.addEventListener('pointerenter', () => { overBar = true; });
  controls.addEventListener('pointerleave', () => { overBar = false; showBar(); });
  window.addEventListener('mousemove', showBar);
  window.addEventListener('touchstart', showBar, { passive: true });

  function say(text) {
    stats.controls.message = text;
    moduleMessage.textContent = text;
    showBar();
  }

  // What the viewer says of the picture on show. The viewer answers only when it changes
  // (the time by tenths, the bar by a thousandth of its width), and each element is written
  // only when its own part changes: each write costs the browser a new layout of the page.
  const shownBar = { width: '', time: '', scene: '' };
  function updateBar() {
    const changed = callViewer('viewer_bar', [stats.presentedShowSeconds]);
    if (!changed) return;
    const bar = JSON.parse(UTF8ToString(changed));
    if (bar.played !== shownBar.width) playedBar.style.width = shownBar.width = bar.played;
    if (bar.time !== shownBar.time) timeText.textContent = shownBar.time = bar.time;
    if (bar.scene !== shownBar.scene) sceneText.textContent = shownBar.scene = bar.scene;
  }

  // The PCs the show can run as, from the C++ side (pc/profiles.h); a choice restarts it.
  const machineChoice = document.getElementById('machine');
  const rateText = document.getElementById('rate');
  function setMachines(json) {
    for (const m of JSON.parse(json)) {
      const option = document.createElement('option');
      option.value = m.name;
      option.textContent = m.name;
      option.title = m.title;
      machineChoice.appendChild(option);
    }
    machineChoice.value = stats.machine.name;
  }
  machineChoice.addEventListener('change', () => {
    stats.machine.asked = machineChoice.value;
    if (inWorker) showWorker.postMessage({ machine: machineChoice.value });
    say(`${machineChoice.value}: the show starts again`);
  });
  function takeMachine(namePointer, capacity) {
    const name = stats.machine.asked;
    if (name === null) return 0;
    stats.machine.asked = null;
    if (name === stats.machine.name) return 0;
    stringToUTF8(name, namePointer, capacity);
    return 1;
  }
  function machineStarted(namePointer) {
    stats.machine.name = UTF8ToString(namePointer);
    machineChoice.value = stats.machine.name;
  }
  function setRate(fps) {
    stats.machine.fps = fps;
    const text = fps > 0 ? `${fps.toFixed(1)} fps` : '';
    if (rateText.textContent !== text) rateText.textContent = text;
  }

  function setScenes(json) {
    const table = JSON.parse(json);
    // #t=45, #t=45.2 or #t=1:05: a start time. The bar marks it and the show seeks there.
    const startAt = viewerNumber('viewer_start_time', window.location.hash);
    stats.controls.startAt = startAt >= 0 ? startAt : null;
    endSeconds = table.end;
    stats.endSeconds = endSeconds;
    for (const scene of table.scenes) {
      const mark = document.createElement('div');
      mark.className = 'mark';
      mark.style.left = `${(100 * scene.start) / endSeconds}%`;
      mark.title = `${scene.label} ${scene.name} (${timeOf(scene.start)})`;
      seekBar.appendChild(mark);
    }
    if (stats.controls.startAt !== null) {
      const at = document.createElement('div');
      at.className = 'start-at';
      at.style.left = `${(100 * viewerNumber('viewer_seek_to', stats.controls.startAt)) / endSeconds}%`;
      at.title = `#t=${stats.controls.startAt}`;
      seekBar.appendChild(at);
    }
    updateBar();
  }

  // The sound's level and the pause go to the worklet; without sound the C++ side asks
  // paused() and takeStep() each retrace.
  let stepsWaiting = 0;
  let gain = 1; // the viewer's, for the samples
  function sendControl(step) {
    const c = stats.controls;
    if (worklet && !inWorker) worklet.port.postMessage({ control: true, hold: c.paused, step: step || 0, level: gain });
    muteButton.textContent = c.muted ? 'Sound' : 'Mute';
    volumeSlider.value = String(c.volumeDb);
    levelText.textContent = c.muted ? 'muted' : `${c.volumeDb} dB`;
    playButton.textContent = c.paused ? 'Play' : 'Pause';
  }
  // What the viewer answered to a key, a button or the slider, carried out: its state on the
  // bar and in the worklet, a step, a seek (`why` asked it), its note.
  function carryOut(answer, why) {
    const c = stats.controls;
    c.paused = answer.paused;
    c.volumeDb = answer.volumeDb;
    c.muted = answer.muted;
    gain = answer.gain;
    if (inWorker) {
      // The worker carries the pause, the level and a step to its worklet.
      showWorker.postMessage({ controls: { paused: c.paused, gain, step: answer.step, send: answer.pause || answer.volume } });
      if (answer.step) ++c.steps;
      if (answer.step || answer.pause || answer.volume) sendControl();
    } else if (answer.step) {
      ++c.steps;
      if (worklet) sendControl(Math.round((stats.audio.rate || wantedRate) / 60));
      else ++stepsWaiting;
    } else if (answer.pause || answer.volume) {
      sendControl();
    }
    if (answer.seek !== null) seekTo(answer.seek, why);
    if (answer.note !== null) say(answer.note);
    window.dispatchEvent(new CustomEvent('retrace-controls', { detail: answer }));
  }
  function pressButton(name) {
    carryOut(askViewer('viewer_button', name, stats.presentedShowSeconds, wallSeconds()));
  }
  playButton.addEventListener('click', () => {
    if (stats.state === 'running') pressButton('pause');
    else if (stats.state === 'ended') startAgain();
  });
  muteButton.addEventListener('click', () => pressButton('mute'));
  volumeSlider.addEventListener('input', () => {
    carryOut(askViewer('viewer_volume_level', Number(volumeSlider.value), wallSeconds()));
  });

  // SEEK ENGINE: the one place the page's seeking (keys, the seek bar, #t=) reaches the
  // engine: the show takes the target at its next retrace wait (takeSeek; the latest asked
  // counts) and reports the landing (seekLanded).
  let seekWaiting = null;
  // After a landing the worklet stays held until the sound of the landing has been pushed:
  // then it fades in (unless paused) with sound to play.
  let releaseAfterPush = false;
  let seekAskedMs = 0;
  function seekEngine(target) {
    seekWaiting = target;
    if (inWorker) showWorker.postMessage({ seek: target });
    seekAskedMs = performance.now();
  }
  // A target the viewer gave.
  function seekTo(target, why) {
    stats.controls.seekAsked = { target, why };
    seekEngine(target);
  }

  document.getElementById('link').addEventListener('click', () => {
    const base = window.location.href.split('#')[0];
    const link = `${base}#t=${stats.presentedShowSeconds.toFixed(1)}`;
    stats.controls.link = link;
    const copied = navigator.clipboard ? navigator.clipboard.writeText(link) : Promise.reject(new Error('no clipboard'));
    copied.then(() => say('link copied: ' + link), () => say(link));
  });

  // A key goes to the viewer, which says what it does (page_viewer.h) at the moment on show.
  function onKey(event, down) {
    if (!runtimeInitialized) return; // still loading: the viewer is not there yet
    const answer = askViewer('viewer_key', event.code, event.key, event.shiftKey, event.ctrlKey, event.altKey,
      event.metaKey, down, event.repeat, stats.state, stats.presentedShowSeconds, wallSeconds());
    if (answer.prevent) event.preventDefault();
    if (answer.fullscreen) toggleFullscreen();
    if (answer.again) startAgain();
    carryOut(answer, event.code);
    if (answer.keyboard >= 0) {
      if (inWorker) showWorker.postMessage({ key: answer.keyboard });
      else keys.push(answer.keyboard);
    }
  }
  window.addEventListener('keydown', (event) => onKey(event, true));
  window.addEventListener('keyup', (event) => onKey(event, false));

  // The show time being heard at an animation frame, in the worklet's frames of real sound.
  // The worklet reports every few render quanta how many it has played by the end of which
  // of the context's frames; the audio context says which of its frames the loudspeaker
  // plays at a moment of the page's clock (getOutputTimestamp). From the two, what is heard
  // at the frame's time: the report's count less the frames it is ahead of the loudspeaker,
  // or, when the report is older and its quantum was sound throughout, more by those since
  // (at most a few quanta: a worklet that stopped reporting is not followed further).
  // Jumps of a report at a time would show 0 or 2 retraces in many frames; the count is
  // followed by a clock that runs at the page's pace and is pulled a tenth of the way to
  // the measured count each frame, and set to it outright on a jump (a seek, a pause, a
  // stall). Without sound, the newest picture.
  const report = { consumed: 0, frame: 0, sounding: false };
  const heard = { frames: 0, at: 0, following: false };
  const extrapolatedFramesMax = 2048;
  // The context's frame the loudspeaker plays at `at` on the page's clock.
  function contextFrameHeard(at) {
    let contextSeconds = audio.currentTime - (audio.outputLatency || audio.baseLatency || 0);
    const stamp = audio.getOutputTimestamp ? audio.getOutputTimestamp() : null;
    if (stamp && stamp.performanceTime > 0) contextSeconds = stamp.contextTime + (at - stamp.performanceTime) / 1000;
    return contextSeconds * stats.audio.rate;
  }
  // How far the worklet's playing runs ahead of the loudspeaker, in frames: the reports'
  // frame against the one heard when they arrive, smoothed (a report arrives a little after
  // its quantum: the worklet renders in bursts).
  let latencyFrames = null;
  function noteReport(data) {
    report.consumed = data.consumed;
    report.frame = data.frame;
    report.sounding = data.sounding;
    // A report can only arrive late, which makes the worklet seem less ahead: the estimate
    // follows the largest at once and the smaller slowly.
    const ahead = data.frame - contextFrameHeard(performance.now());
    if (latencyFrames === null || ahead > latencyFrames) latencyFrames = ahead;
    else latencyFrames += 0.01 * (ahead - latencyFrames);
  }
  function measuredFrames(at) {
    const since = contextFrameHeard(at) - report.frame;
    if (since <= 0) return Math.max(0, report.consumed + since);
    return report.consumed + (report.sounding ? Math.min(since, extrapolatedFramesMax) : 0);
  }
  function heardSeconds(at) {
    if (!audio || !stats.audio.rate) return Infinity;
    const rate = stats.audio.rate;
    const measured = measuredFrames(at);
    const followed = heard.frames + ((at - heard.at) / 1000) * rate;
    const error = measured - followed;
    if (heard.following && report.sounding && Math.abs(error) < 0.03 * rate) {
      heard.frames = followed + 0.1 * error;
    } else {
      heard.frames = measured;
    }
    heard.following = report.sounding;
    heard.at = at;
    return heard.frames / rate;
  }
  // Per animation frame while the show plays, how many retraces the picture moved on: 0, 1,
  // 2, more (stats.retracesPerFrame).
  let lastShownSeconds = null;
  function countRetraces(seconds) {
    if (stats.state !== 'running' || stats.controls.paused) { lastShownSeconds = null; return; }
    if (lastShownSeconds !== null && seconds >= lastShownSeconds) {
      const moved = Math.round((seconds - lastShownSeconds) * 60);
      ++stats.retracesPerFrame[Math.min(moved, 3)];
    }
    lastShownSeconds = seconds;
  }
  const pictures = [];
  const maxPictures = Math.ceil((leadMaxMs / 1000) * 60) + 16; // the longest lead's and a quarter second
  // A picture a frame: the next one shows once the sound heard is within three quarters of
  // a retrace of its time, and more than one only when the sound is a quarter of a retrace
  // past the one after (after a stall or a seek, or as the page's frames drift against the
  // show's retraces). Shown the moment each is due, the frames near a retrace's time would
  // show 0 or 2 by the estimate's noise.
  const retraceSeconds = 1 / 60;
  function showDueFrames(heardNow) {
    let due = null;
    if (pictures.length && pictures[0].due <= heardNow + 0.75 * retraceSeconds) due = pictures.shift();
    while (pictures.length && (pictures[0].due <= heardNow - 0.25 * retraceSeconds || pictures.length > maxPictures - 1)) {
      if (due) freePictures.push(due.slot);
      due = pictures.shift();
    }
    if (!due) { countRetraces(stats.presentedShowSeconds); return; }
    countRetraces(due.seconds);
    const begin = performance.now();
    // Drawn from where the show made it (a view made afresh: the heap's buffer changes when
    // the heap grows).
    if (pictureGl) {
      pictureGl.draw(new Uint8Array(HEAPU8.buffer, due.pointer, 2 * due.width * due.height), due.width, due.height);
    } else {
      const bytes = new Uint8ClampedArray(HEAPU8.buffer, due.pointer, 4 * due.width * due.height);
      context2d.putImageData(new ImageData(bytes, due.width, due.height), 0, 0);
    }
    stats.drawMsSum += performance.now() - begin;
    stats.presentedShowSeconds = due.seconds;
    ++stats.presents;
    freePictures.push(due.slot);
    if (stats.controls.barShown) updateBar();
  }
  // The show's picture buffers the page is done with (drawn, passed over or dropped), by
  // number: the show writes its next picture into one of them, or makes one more.
  const freePictures = [];
  let lastQueuedSeconds = -1;
  let landingWaits = false; // a seek landed; its picture is not queued yet
  let frameWorkBegan = null; // when the animation frame's callback began
  let frameCounted = false;  // the show counted the frame's parts (frameDone)
  function frameWorkDone() {
    if (frameWorkBegan !== null && frameCounted) stats.pageMsSum += performance.now() - frameWorkBegan;
    frameWorkBegan = null;
  }

  // The show's wait for the next frame: the animation frame ends it, or the fallback timer
  // once it has lasted frameFallbackMs. The timer is not set and cleared every frame (that
  // costs more than the animation frame itself): one is pending while the show runs, and
  // when it fires early for the wait at hand it is set again for the rest. One animation
  // frame is asked for at a time: one asked for by a wait the timer ended serves the next.
  const frameFallbackMs = 100;
  let frameWaiter = null;
  let frameWaitSince = 0;
  let frameFallback = 0;
  let frameAsked = false;
  function onAnimationFrame(at) {
    frameAsked = false;
    frameWake(at);
  }
  function frameWake(at) {
    const resolve = frameWaiter;
    if (!resolve) return;
    frameWaiter = null;
    frameWorkBegan = performance.now();
    frameCounted = false;
    noteWake(frameWorkBegan);
    showDueFrames(heardSeconds(at === undefined ? frameWorkBegan : at));
    resolve();
  }
  function frameOverdue() {
    frameFallback = 0;
    if (!frameWaiter) return; // the next wait sets it again
    const left = frameWaitSince + frameFallbackMs - performance.now();
    if (left > 0) frameFallback = setTimeout(frameOverdue, left);
    else frameWake();
  }

  // The show has landed on a seek's target: what was queued of the timeline left behind,
  // pictures and sound, is dropped.
  function seekLanded(showSeconds) {
    for (const picture of pictures.splice(0)) freePictures.push(picture.slot);
    lastQueuedSeconds = -1;
    flushSound();
    releaseAfterPush = true;
    landingWaits = true;
    lastWakeMs = null; // the show ran unseen, with the worklet held: no stall of the sound
    pageSeekLanded(showSeconds);
  }

  // What the page's controls (controls.js) may do, the way its keys and bar do: through the
  // viewer. The page tells them what changed by events on window: retrace-controls (the
  // viewer's answer to a control, as carried out), retrace-notice (a module's verdict).
  // --- The show in a worker -------------------------------------------------------------------
  // The worker's messages: what the show tells the page (the C++ side's calls, as they would
  // be made on the page), its counters once a frame, what it printed. Their handling is the
  // page's thread's work per frame (stats.pageMsSum), with the timestamps below.
  let showWorker = null;
  function onShowMessage(event) {
    const begin = performance.now();
    const m = event.data;
    if (m.stats) {
      // As show_worker.js packs them.
      const row = m.stats;
      let at = 0;
      for (const name of ['frames', 'showMsSum', 'presentMsSum', 'drawMsSum', 'advanceMsSum', 'showMsMax', 'workerMsSum',
        'presentedShowSeconds', 'presents', 'madeShowSeconds']) stats[name] = row[at++];
      for (let k = 0; k < 4; ++k) stats.retracesPerFrame[k] = row[at++];
      for (const name of ['leadMs', 'sent', 'consumed', 'underrunFrames', 'peak', 'sumSquares']) stats.audio[name] = row[at++];
      if (stats.controls.barShown && runtimeInitialized) updateBar();
    } else if (m.picture !== undefined) {
      stats.picture = m.picture;
    } else if (m.waitStart) {
      if (!started) started = startOnce();
    } else if (m.scenes !== undefined) {
      setScenes(m.scenes);
    } else if (m.machines !== undefined) {
      setMachines(m.machines);
    } else if (m.machineStarted !== undefined) {
      stats.machine.name = m.machineStarted;
      machineChoice.value = stats.machine.name;
    } else if (m.rate !== undefined) {
      setRate(m.rate);
    } else if (m.runStarted) {
      runStarted();
    } else if (m.seekLanded !== undefined) {
      pageSeekLanded(m.seekLanded);
    } else if (m.showEnded !== undefined) {
      pageShowEnded(m.showEnded);
    } else if (m.moduleTaken !== undefined) {
      stats.module.waiting = null;
    } else if (m.moduleMessage !== undefined) {
      showModuleMessage(m.moduleMessage, []);
    } else if (m.moduleChecked) {
      moduleChecked(m.moduleChecked.accepted, m.moduleChecked.error, m.moduleChecked);
    } else if (m.recorded !== undefined) {
      const done = recordings.shift();
      if (done) done(m.recorded);
    } else if (m.log !== undefined) {
      Module.print(m.log);
    } else if (m.warn !== undefined) {
      Module.printErr(m.warn);
    } else if (m.failed !== undefined) {
      stop(m.failed);
    }
    stats.pageMsSum += performance.now() - begin;
  }
  // The audio context's output timestamp for the worker, which has no audio context: the
  // moment of the page's clock the loudspeaker plays a moment of the context's (the worker
  // follows the context's clock from the newest, so a few a second are enough).
  const stampMs = 100;
  function sendStamp() {
    const begin = performance.now();
    if (!audio || !showWorker) return;
    const stamp = audio.getOutputTimestamp ? audio.getOutputTimestamp() : null;
    if (stamp && stamp.performanceTime > 0) {
      showWorker.postMessage({ stamp: { contextTime: stamp.contextTime, performanceTime: stamp.performanceTime } });
    } else {
      showWorker.postMessage({ stamp: { contextTime: audio.currentTime - (audio.outputLatency || audio.baseLatency || 0),
        performanceTime: begin } });
    }
    stats.pageMsSum += performance.now() - begin;
  }
  if (inWorker) {
    // The page's instance answers for the viewer only; the worker's runs the show.
    Module.noInitialRun = true;
    const canvas = screen.transferControlToOffscreen();
    const script = document.currentScript ? document.currentScript.src : 'retrace.js';
    const shellInstantiate = Module.instantiateWasm;
    Module.instantiateWasm = (imports, done) => shellInstantiate(imports, (instance, module) => {
      showWorker = new Worker(script);
      showWorker.onmessage = onShowMessage;
      showWorker.onerror = (event) => stop("the show's worker failed: " + (event.message || 'an error'));
      showWorker.postMessage({ init: { module, leadMs, wantedRate, pageOrigin: performance.timeOrigin }, canvas }, [canvas]);
      setInterval(sendStamp, stampMs);
      done(instance, module);
    });
  }
  function pageSeekLanded(showSeconds) {
    stats.controls.landed = { showSeconds, ms: performance.now() - seekAskedMs };
    ++stats.controls.seeks;
    say(`${timeOf(showSeconds)}`);
  }
  function pageShowEnded(code) {
    stats.state = 'ended';
    stats.exitCode = code;
    if (audio) audio.suspend();
    again.hidden = false;
    playButton.textContent = 'Play'; // as a video's button at its end: it plays again
    say('The show has ended (exit code ' + code + '). Play it again, or drop a module onto the page.');
  }
  // The picture for a file (controls.js's F12): a canvas handed over to the worker cannot
  // give one itself, a copy of what it shows can.
  const pictureSource = inWorker ? {
    toBlob(done, type) {
      const copy = document.createElement('canvas');
      copy.width = screen.width;
      copy.height = screen.height;
      copy.getContext('2d').drawImage(screen, 0, 0);
      copy.toBlob(done, type);
    },
  } : screen;

  Module.retracePage = {
    stats,
    canvas: pictureSource,
    ready: () => runtimeInitialized,
    button: pressButton, // 'pause' or 'mute'
    seekFraction: (fraction, why) => seekTo(viewerNumber('viewer_seek_fraction', fraction), why),
    seekTime: (seconds) => viewerNumber('viewer_seek_to', seconds), // inside the show
    seekTo,
    startTimeOf: (fragment) => viewerNumber('viewer_start_time', fragment), // -1: none
    timeOf,
    say,
    showBar,
    toggleFullscreen,
  };
  window.dispatchEvent(new Event('retrace-page'));

  return {
    waitStart,
    waitModule,
    setScenes,
    setMachines,
    takeMachine,
    machineStarted,
    setRate,
    paused() { return stats.controls.paused ? 1 : 0; },
    takeStep() { if (!stepsWaiting) return 0; --stepsWaiting; return 1; },
    takeModule,
    moduleChecked,
    runStarted,
    nextFrame() {
      // The show has waited: once it has unwound back to the browser (the microtask runs
      // then), the frame's work is done.
      queueMicrotask(frameWorkDone);
      return new Promise((resolve) => {
        frameWaiter = resolve;
        frameWaitSince = performance.now();
        if (!frameAsked) {
          frameAsked = true;
          window.requestAnimationFrame(onAnimationFrame);
        }
        // Where the browser stops animation frames (a hidden tab), a timer wakes the show.
        if (!frameFallback) frameFallback = setTimeout(frameOverdue, frameFallbackMs);
      });
    },
    freePicture() { return freePictures.length ? freePictures.pop() : -1; },
    picturesPacked() { return pictureGl ? 1 : 0; }, // RGB565 for the texture, else RGBA
    present(slot, pointer, width, height, showSeconds, dueSeconds) {
      // Pictures wait until the sound of their time is heard: the machine runs the audio
      // queue's lead ahead of the loudspeaker. dueSeconds counts the sound of every run.
      // While paused the show waits retrace after retrace at one moment: its picture is
      // queued once, so that the queue does not overflow into pictures ahead of the sound.
      if (stats.controls.paused && showSeconds === lastQueuedSeconds) {
        freePictures.push(slot);
        return;
      }
      lastQueuedSeconds = showSeconds;
      stats.madeShowSeconds = showSeconds;
      pictures.push({ slot, pointer, width, height, seconds: showSeconds, due: dueSeconds });
      // Paused, the sound that would bring the landing's picture is not played: it shows now,
      // and the bar and the next key go from there.
      if (landingWaits) {
        landingWaits = false;
        if (stats.controls.paused) showDueFrames(Infinity);
      }
    },
    takeKey() { return keys.length ? keys.shift() : -1; },
    takeSeek() {
      if (seekWaiting === null) return -1;
      const target = seekWaiting;
      seekWaiting = null;
      // The show now runs unseen, holding the page's thread: the worklet fades out (5 ms of
      // what it has queued) and then waits in silence, as paused, instead of running dry.
      if (worklet) worklet.port.postMessage({ control: true, hold: true, level: 0 });
      return target;
    },
    seekLanded,
    // What the worklet has played by now: what is heard at this frame and what the worklet
    // plays ahead of the loudspeaker (before the first report: what it reported).
    audioConsumed() {
      if (latencyFrames === null || !heard.at) return stats.audio.consumed;
      return heard.frames + latencyFrames;
    },
    audioLeadFrames() { return (Math.max(leadMs, stats.audio.leadMs) / 1000) * (stats.audio.rate || wantedRate); },
    audioPush(pointer, frames) {
      const floats = 2 * frames;
      if (ring) {
        const queued = (ring.written - (Atomics.load(ring.header, ringReadAt) >>> 0)) >>> 0;
        if (queued + frames > ring.frames) {
          stop(`the sound ring is full (${queued} frames queued, ${frames} more)`);
          return;
        }
        const at = ring.written % ring.frames;
        const first = Math.min(frames, ring.frames - at);
        const from = pointer >> 2;
        ring.samples.set(HEAPF32.subarray(from, from + 2 * first), 2 * at);
        if (first < frames) ring.samples.set(HEAPF32.subarray(from + 2 * first, from + floats), 0);
        ring.written = (ring.written + frames) >>> 0;
        Atomics.store(ring.header, ringWriteAt, ring.written | 0);
      } else {
        pushMessage(pointer, floats);
      }
      stats.audio.sent += frames;
      if (releaseAfterPush) {
        releaseAfterPush = false;
        sendControl();
      }
    },
    frameDone(showMs, presentMs, advanceMs) {
      frameCounted = true;
      ++stats.frames;
      stats.showMsSum += showMs;
      stats.presentMsSum += presentMs;
      stats.advanceMsSum += advanceMs;
      if (showMs > stats.showMsMax) stats.showMsMax = showMs;
    },
    showEnded(code) {
      showDueFrames(Infinity); // the last picture stays
      flushSound();
      pageShowEnded(code);
    },
  };
})();
