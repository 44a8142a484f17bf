// The show's half of the page when it runs in a worker (runs inside retrace.js, before the
// program starts, and only in a dedicated worker; on the page this file does nothing). The
// page (page.js) starts retrace.js a second time as this worker, hands it the program it
// has compiled, the canvas (an OffscreenCanvas) and, at the start gesture, the audio
// worklet's port and the shared ring: from then on the show, the machine, the card, the
// resampler, the pictures and the sound run here, and the page's thread keeps the bar, the
// keys, the pointer and the viewer (its own instance of the program, whose main never runs).
// The C++ side calls Module.retraceWeb.* as on the page; what the page must see or do goes
// to it as a message, and what the visitor does comes from it as messages.
//
// The sound's timing is the page's (page.js, heardSeconds): a worker has no audio context,
// so the page sends the context's output timestamp every few frames, and the worker follows
// the context's clock from the newest one.
if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) Module.retraceWeb = (function () {
  'use strict';
  const post = (message, transfer) => self.postMessage(message, transfer || []);
  let options = null; // { leadMs, wantedRate, pageOrigin } from the page
  let pending = null; // the runtime's request for its program, until the page sends it
  let canvas = null;
  // The program the page compiled: the worker instantiates it rather than fetching it again.
  Module.instantiateWasm = (imports, done) => {
    pending = { imports, done };
    return {};
  };
  Module.print = (text) => post({ log: text });
  Module.printErr = (text) => {
    if (modules.checking) modules.printed.push(text);
    post({ warn: text });
  };
  Module.onAbort = (what) => post({ failed: 'stopped: ' + what });

  // What the page shows of the worker's counters, sent once a frame.
  const stats = {
    frames: 0, showMsSum: 0, presentMsSum: 0, drawMsSum: 0, advanceMsSum: 0, showMsMax: 0, workerMsSum: 0,
    picture: '', presentedShowSeconds: 0, presents: 0, retracesPerFrame: [0, 0, 0, 0], madeShowSeconds: 0,
    audio: { leadMs: 0, sent: 0, consumed: 0, underrunFrames: 0, peak: 0, sumSquares: 0 },
  };
  let state = 'waiting'; // as the page's: running once started, ended after the show
  const controls = { paused: false, gain: 1 };
  let port = null; // the worklet's
  let ring = null;
  let rate = 0;
  const retraceSeconds = 1 / 60;

  // The pictures: as on the page (page.js, makePictureGl), on the transferred canvas.
  function makePictureGl(target) {
    const gl = target.getContext('webgl', { antialias: false, alpha: false, depth: false, preserveDrawingBuffer: true });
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
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.LUMINANCE_ALPHA, target.width, target.height, 0, gl.LUMINANCE_ALPHA,
      gl.UNSIGNED_BYTE, null);
    return {
      draw(bytes, width, height) {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.LUMINANCE_ALPHA, gl.UNSIGNED_BYTE, bytes);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      },
    };
  }
  let pictureGl = null;
  let context2d = null;

  // --- Messages from the page ---------------------------------------------------------------
  const keys = [];
  let stepsWaiting = 0;
  let seekWaiting = null;
  let machineAsked = null;
  let machineName = 'today';
  const recordings = [];
  const moduleWaiting = -1, moduleArrived = 1, playAgain = 2;
  const modules = { waiting: null, wake: null, checking: null, printed: [] };
  let startWake = null;
  let startRate = null;
  let againWake = null;
  // The context's output timestamp, on the worker's clock.
  let stamp = null;
  self.onmessage = (event) => {
    const m = event.data;
    if (m.init) {
      options = m.init;
      canvas = m.canvas;
      pictureGl = makePictureGl(canvas);
      stats.picture = pictureGl ? 'webgl' : '2d';
      post({ picture: stats.picture });
      if (!pictureGl) {
        context2d = canvas.getContext('2d');
        post({ warn: 'retrace: no WebGL here: the pictures are widened by the show and drawn with putImageData' });
      }
      WebAssembly.instantiate(m.init.module, pending.imports).then((instance) => pending.done(instance, m.init.module),
        (error) => post({ failed: 'cannot start the show: ' + error.message }));
    } else if (m.start !== undefined) {
      rate = m.start;
      port = m.port || null;
      if (m.ring) {
        ring = { buffer: m.ring, header: new Int32Array(m.ring, 0, ringHeaderInts),
          samples: new Float32Array(m.ring, 4 * ringHeaderInts), written: 0, flushes: 0 };
        ring.frames = ring.samples.length / 2;
      }
      if (port) port.onmessage = onWorklet;
      state = 'running';
      startRate = rate;
      if (startWake) startWake();
    } else if (m.stamp) {
      stamp = { contextTime: m.stamp.contextTime, performanceTime: m.stamp.performanceTime + options.pageOrigin - performance.timeOrigin };
    } else if (m.key !== undefined) {
      keys.push(m.key);
    } else if (m.controls) {
      controls.paused = m.controls.paused;
      controls.gain = m.controls.gain;
      if (m.controls.step) {
        if (port) sendControl(Math.round((rate || options.wantedRate) / 60));
        else ++stepsWaiting;
      } else if (m.controls.send) {
        sendControl();
      }
    } else if (m.seek !== undefined) {
      seekWaiting = m.seek;
    } else if (m.machine !== undefined) {
      machineAsked = m.machine;
    } else if (m.module) {
      modules.waiting = m.module;
      const wake = modules.wake;
      modules.wake = null;
      if (wake) wake();
    } else if (m.again) {
      if (state !== 'ended' || !againWake) return;
      const wake = againWake;
      againWake = null;
      modules.wake = null;
      wake();
    } else if (m.record) {
      if (!port) { post({ recorded: null }); return; }
      recordings.push(true);
      port.postMessage({ record: m.record });
    }
  };

  // --- The sound ----------------------------------------------------------------------------
  const ringHeaderInts = 4, ringWriteAt = 0, ringReadAt = 1, ringFlushAt = 2, ringFlushCount = 3;
  const sampleBuffers = [];
  const sampleBufferFloats = 2 * 4096;
  function pushMessage(pointer, floats) {
    let buffer = sampleBuffers.pop();
    if (!buffer || buffer.byteLength < 4 * floats) buffer = new ArrayBuffer(4 * Math.max(floats, sampleBufferFloats));
    const data = new Float32Array(buffer, 0, floats);
    data.set(HEAPF32.subarray(pointer >> 2, (pointer >> 2) + floats));
    port.postMessage(data, [buffer]);
  }
  function flushSound() {
    if (!port) return;
    if (!ring) {
      port.postMessage({ flush: true });
      return;
    }
    Atomics.store(ring.header, ringFlushAt, ring.written | 0);
    Atomics.store(ring.header, ringFlushCount, ++ring.flushes);
  }
  function sendControl(step) {
    if (port) port.postMessage({ control: true, hold: controls.paused, step: step || 0, level: controls.gain });
  }
  function onWorklet(event) {
    if (event.data.recorded) {
      recordings.shift();
      post({ recorded: event.data.recorded }, [event.data.recorded.buffer]);
      return;
    }
    const a = stats.audio;
    a.consumed = event.data.consumed;
    noteReport(event.data);
    a.underrunFrames = event.data.underrunFrames;
    a.peak = event.data.peak;
    a.sumSquares = event.data.sumSquares;
    for (const buffer of event.data.spent) if (sampleBuffers.length < 8) sampleBuffers.push(buffer);
  }

  // The lead (page.js, noteWake): here the stalls are the worker's own.
  const leadMaxMs = () => Math.max(300, options.leadMs);
  const leadMarginMs = 30;
  const stallMemoryMs = 30000;
  const stalls = [];
  let lastWakeMs = null;
  function noteWake(now) {
    const gap = lastWakeMs === null ? 0 : now - lastWakeMs;
    lastWakeMs = controls.paused ? null : now;
    while (stalls.length && stalls[0].at < now - stallMemoryMs) stalls.shift();
    if (gap > 2 * 1000 * retraceSeconds) stalls.push({ at: now, ms: gap });
    let longest = 0;
    for (const stall of stalls) longest = Math.max(longest, stall.ms);
    const wanted = Math.min(leadMaxMs(), Math.max(options.leadMs, longest + leadMarginMs));
    stats.audio.leadMs = wanted >= stats.audio.leadMs ? wanted : Math.max(wanted, stats.audio.leadMs - 1);
  }

  // The time heard (page.js, heardSeconds), from the page's timestamps.
  const report = { consumed: 0, frame: 0, sounding: false };
  const heard = { frames: 0, at: 0, following: false };
  const extrapolatedFramesMax = 2048;
  function contextFrameHeard(at) {
    if (!stamp) return 0;
    return (stamp.contextTime + (at - stamp.performanceTime) / 1000) * rate;
  }
  let latencyFrames = null;
  function noteReport(data) {
    report.consumed = data.consumed;
    report.frame = data.frame;
    report.sounding = data.sounding;
    if (!stamp) return;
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
    if (!port || !rate || !stamp) return Infinity;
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

  // --- The pictures (page.js, showDueFrames) ---------------------------------------------------
  let lastShownSeconds = null;
  function countRetraces(seconds) {
    if (state !== 'running' || controls.paused) { lastShownSeconds = null; return; }
    if (lastShownSeconds !== null && seconds >= lastShownSeconds) {
      const moved = Math.round((seconds - lastShownSeconds) * 60);
      ++stats.retracesPerFrame[Math.min(moved, 3)];
    }
    lastShownSeconds = seconds;
  }
  const pictures = [];
  const freePictures = [];
  const maxPictures = () => Math.ceil((leadMaxMs() / 1000) * 60) + 16;
  function showDueFrames(heardNow) {
    let due = null;
    if (pictures.length && pictures[0].due <= heardNow + 0.75 * retraceSeconds) due = pictures.shift();
    while (pictures.length && (pictures[0].due <= heardNow - 0.25 * retraceSeconds || pictures.length > maxPictures() - 1)) {
      if (due) freePictures.push(due.slot);
      due = pictures.shift();
    }
    if (!due) { countRetraces(stats.presentedShowSeconds); return; }
    countRetraces(due.seconds);
    const begin = performance.now();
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
  }
  let lastQueuedSeconds = -1;
  let landingWaits = false;
  let releaseAfterPush = false;
  let frameWorkBegan = null;
  let frameCounted = false;
  function frameWorkDone() {
    if (frameWorkBegan !== null && frameCounted) stats.workerMsSum += performance.now() - frameWorkBegan;
    frameWorkBegan = null;
    postStats();
  }
  // The counters, as numbers in a row (statNames, in page.js too): a message the page's
  // thread reads back in a few microseconds, where an object of them takes several times that.
  const statNames = ['frames', 'showMsSum', 'presentMsSum', 'drawMsSum', 'advanceMsSum', 'showMsMax', 'workerMsSum',
    'presentedShowSeconds', 'presents', 'madeShowSeconds'];
  const audioNames = ['leadMs', 'sent', 'consumed', 'underrunFrames', 'peak', 'sumSquares'];
  function postStats() {
    const row = new Float64Array(statNames.length + 4 + audioNames.length);
    let at = 0;
    for (const name of statNames) row[at++] = stats[name];
    for (const n of stats.retracesPerFrame) row[at++] = n;
    for (const name of audioNames) row[at++] = stats.audio[name];
    post({ stats: row }, [row.buffer]);
  }

  // The frame waits (page.js, nextFrame): the worker's animation frames, a timer where
  // they stop.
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
    if (!frameWaiter) return;
    const left = frameWaitSince + frameFallbackMs - performance.now();
    if (left > 0) frameFallback = setTimeout(frameOverdue, left);
    else frameWake();
  }

  function waitStart() {
    if (startRate === null) post({ waitStart: true });
    if (modules.waiting) return Promise.resolve(moduleWaiting);
    if (startRate !== null) return Promise.resolve(startRate);
    return new Promise((resolve) => {
      modules.wake = () => { startWake = null; resolve(moduleWaiting); };
      startWake = () => { startWake = null; modules.wake = null; resolve(startRate); };
    });
  }

  return {
    waitStart,
    waitModule() {
      if (modules.waiting) return Promise.resolve(moduleArrived);
      return new Promise((resolve) => {
        modules.wake = () => resolve(moduleArrived);
        againWake = () => resolve(playAgain);
      });
    },
    setScenes(json) { post({ scenes: json }); },
    setMachines(json) { post({ machines: json }); },
    takeMachine(namePointer, capacity) {
      const name = machineAsked;
      if (name === null) return 0;
      machineAsked = null;
      if (name === machineName) return 0;
      stringToUTF8(name, namePointer, capacity);
      return 1;
    },
    machineStarted(namePointer) {
      machineName = UTF8ToString(namePointer);
      post({ machineStarted: machineName });
    },
    setRate(fps) { post({ rate: fps }); },
    paused() { return controls.paused ? 1 : 0; },
    takeStep() { if (!stepsWaiting) return 0; --stepsWaiting; return 1; },
    takeModule(namePointer, capacity) {
      const m = modules.waiting;
      if (!m) return 0;
      modules.waiting = null;
      post({ moduleTaken: m.name });
      try {
        if (!FS.analyzePath('/dropped').exists) FS.mkdir('/dropped');
        FS.chdir('/dropped');
        FS.writeFile(m.name, m.bytes);
      } catch (error) {
        post({ moduleMessage: 'retrace: ' + m.name + ': cannot read: ' + ((error && error.message) || error) });
        return 0;
      }
      stringToUTF8(m.name, namePointer, capacity);
      modules.checking = m.name;
      modules.printed = [];
      return 1;
    },
    moduleChecked(accepted, error) {
      const name = modules.checking;
      modules.checking = null;
      post({ moduleChecked: { name, accepted, error, printed: modules.printed } });
    },
    runStarted() {
      lastWakeMs = null;
      againWake = null;
      seekWaiting = null; // asked of the run that ended; the page asks again after this
      state = 'running';
      post({ runStarted: true });
    },
    nextFrame() {
      queueMicrotask(frameWorkDone);
      return new Promise((resolve) => {
        frameWaiter = resolve;
        frameWaitSince = performance.now();
        if (!frameAsked) {
          frameAsked = true;
          self.requestAnimationFrame(onAnimationFrame);
        }
        if (!frameFallback) frameFallback = setTimeout(frameOverdue, frameFallbackMs);
      });
    },
    freePicture() { return freePictures.length ? freePictures.pop() : -1; },
    picturesPacked() { return pictureGl ? 1 : 0; },
    present(slot, pointer, width, height, showSeconds, dueSeconds) {
      if (controls.paused && showSeconds === lastQueuedSeconds) {
        freePictures.push(slot);
        return;
      }
      lastQueuedSeconds = showSeconds;
      stats.madeShowSeconds = showSeconds;
      pictures.push({ slot, pointer, width, height, seconds: showSeconds, due: dueSeconds });
      if (landingWaits) {
        landingWaits = false;
        if (controls.paused) showDueFrames(Infinity);
      }
    },
    takeKey() { return keys.length ? keys.shift() : -1; },
    takeSeek() {
      if (seekWaiting === null) return -1;
      const target = seekWaiting;
      seekWaiting = null;
      if (port) port.postMessage({ control: true, hold: true, level: 0 });
      return target;
    },
    seekLanded(showSeconds) {
      for (const picture of pictures.splice(0)) freePictures.push(picture.slot);
      lastQueuedSeconds = -1;
      flushSound();
      releaseAfterPush = true;
      landingWaits = true;
      lastWakeMs = null;
      post({ seekLanded: showSeconds });
    },
    audioConsumed() {
      if (latencyFrames === null || !heard.at) return stats.audio.consumed;
      return heard.frames + latencyFrames;
    },
    audioLeadFrames() { return (Math.max(options.leadMs, stats.audio.leadMs) / 1000) * (rate || options.wantedRate); },
    audioPush(pointer, frames) {
      const floats = 2 * frames;
      if (ring) {
        const queued = (ring.written - (Atomics.load(ring.header, ringReadAt) >>> 0)) >>> 0;
        if (queued + frames > ring.frames) {
          post({ failed: `the sound ring is full (${queued} frames queued, ${frames} more)` });
          return;
        }
        const at = ring.written % ring.frames;
        const first = Math.min(frames, ring.frames - at);
        const from = pointer >> 2;
        ring.samples.set(HEAPF32.subarray(from, from + 2 * first), 2 * at);
        if (first < frames) ring.samples.set(HEAPF32.subarray(from + 2 * first, from + floats), 0);
        ring.written = (ring.written + frames) >>> 0;
        Atomics.store(ring.header, ringWriteAt, ring.written | 0);
      } else if (port) {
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
      showDueFrames(Infinity);
      state = 'ended';
      flushSound();
      postStats();
      post({ showEnded: code });
    },
  };
})();
