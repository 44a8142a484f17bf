// The page side of the web front end (runs inside retrace.js, before the program starts):
// the canvas, the keys, the start gesture and the audio worklet that plays the chip's
// samples. The C++ side (web_frontend.cpp) calls Module.retraceWeb.*.
//
// URL options: ?rate=48000 (default: our resampler, as the native program) or ?rate=chip
// (the AudioContext runs at the chip's 25725 Hz and the browser converts); ?lead=MS, the
// sound queued ahead of the worklet (default 50); ?sound=off, no sound: the page's clock
// moves the show (as where the browser has no audio worklet).
Module.retraceWeb = (function () {
  'use strict';
  const chipRate = 25725; // 617400 / 24, the embedded module's voice count
  const params = new URLSearchParams(window.location.search);
  const status = document.getElementById('status');
  const rateOption = params.get('rate') ?? '48000';
  const leadOption = params.get('lead') ?? '50';
  const soundOption = params.get('sound') ?? 'on';
  const wantedRate = rateOption === 'chip' ? chipRate : Number(rateOption);
  const leadMs = Number(leadOption);
  let badOption = null;
  if (!(rateOption === 'chip' || (/^[0-9]+$/.test(rateOption) && wantedRate >= 8000 && wantedRate <= 192000))) {
    badOption = `bad rate option '${rateOption}' (use chip or 8000 to 192000)`;
  } else if (!(/^[0-9]+$/.test(leadOption) && leadMs >= 10 && leadMs <= 1000)) {
    badOption = `bad lead option '${leadOption}' (use 10 to 1000 ms)`;
  } else if (soundOption !== 'on' && soundOption !== 'off') {
    badOption = `bad sound option '${soundOption}' (use on or off)`;
  }

  // Everything a person or a test may want to read back.
  const stats = {
    state: 'waiting', // waiting, starting, running, ended; failed
    frames: 0, showMsSum: 0, presentMsSum: 0, drawMsSum: 0, advanceMsSum: 0, showMsMax: 0,
    presentedShowSeconds: 0, presents: 0, exitCode: null, error: null,
    audio: { rate: 0, sent: 0, consumed: 0, underrunFrames: 0, peak: 0, sumSquares: 0 },
  };
  window.retraceStats = stats;

  const screen = document.getElementById('screen');
  const context2d = screen.getContext('2d');
  const frameBox = document.getElementById('frame');
  let audio = null;
  let worklet = null;
  const keys = [];
  const pressedAt = {};
  const keyHoldMs = 100;

  // PC keyboard scan codes (set 1), by KeyboardEvent.code.
  const scanCodes = { Escape: 0x01, Enter: 0x1C, Space: 0x39, Backspace: 0x0E, Tab: 0x0F,
    ShiftLeft: 0x2A, ShiftRight: 0x36, ControlLeft: 0x1D, AltLeft: 0x38,
    ArrowUp: 0x48, ArrowDown: 0x50, ArrowLeft: 0x4B, ArrowRight: 0x4D };
  const letters = [0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C];
  letters.forEach((scan, i) => { scanCodes['Key' + String.fromCharCode(65 + i)] = scan; });
  for (let d = 1; d <= 9; ++d) scanCodes['Digit' + d] = 0x01 + d;
  scanCodes.Digit0 = 0x0B;

  // The worklet's code, handed to the browser as a module of its own. It plays what the
  // page queued and reports, every few render quanta, how much it has played.
  function workletMain() {
    class ChipPlayer extends AudioWorkletProcessor {
      constructor() {
        super();
        this.queue = [];
        this.offset = 0; // frames of queue[0] played
        this.consumed = 0;
        this.underrunFrames = 0;
        this.peak = 0;
        this.sumSquares = 0;
        this.quanta = 0;
        this.port.onmessage = (event) => { this.queue.push(event.data); };
      }
      process(inputs, outputs) {
        const left = outputs[0][0];
        const right = outputs[0][1] || left;
        const n = left.length;
        let i = 0;
        while (i < n && this.queue.length > 0) {
          const chunk = this.queue[0];
          const take = Math.min(chunk.length / 2 - this.offset, n - i);
          let from = 2 * this.offset;
          for (let k = 0; k < take; ++k, from += 2) {
            const l = chunk[from];
            const r = chunk[from + 1];
            left[i + k] = l;
            right[i + k] = r;
            this.sumSquares += l * l + r * r;
            const a = Math.max(Math.abs(l), Math.abs(r));
            if (a > this.peak) this.peak = a;
          }
          i += take;
          this.offset += take;
          if (this.offset * 2 >= chunk.length) { this.queue.shift(); this.offset = 0; }
        }
        // Silence before the first samples arrive is no underrun.
        if (i < n && this.consumed > 0) this.underrunFrames += n - i;
        this.consumed += i; // frames of real sound: the timeline's clock
        for (; i < n; ++i) { left[i] = 0; right[i] = 0; }
        if (++this.quanta % 4 === 0) {
          this.port.postMessage({ consumed: this.consumed, underrunFrames: this.underrunFrames,
            peak: this.peak, sumSquares: this.sumSquares });
        }
        return true;
      }
    }
    registerProcessor('retrace-chip', ChipPlayer);
  }

  async function openAudio() {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (soundOption === 'off' || !AudioContextClass || !window.AudioWorkletNode) return 0;
    // Created inside the gesture, so the browser lets it play.
    audio = new AudioContextClass({ sampleRate: wantedRate, latencyHint: 'interactive' });
    const source = '(' + workletMain.toString() + ')();';
    const url = URL.createObjectURL(new Blob([source], { type: 'application/javascript' }));
    await audio.audioWorklet.addModule(url);
    URL.revokeObjectURL(url);
    worklet = new AudioWorkletNode(audio, 'retrace-chip', { numberOfInputs: 0, outputChannelCount: [2] });
    worklet.port.onmessage = (event) => {
      const a = stats.audio;
      a.consumed = event.data.consumed;
      a.underrunFrames = event.data.underrunFrames;
      a.peak = event.data.peak;
      a.sumSquares = event.data.sumSquares;
    };
    worklet.connect(audio.destination);
    await audio.resume();
    stats.audio.rate = audio.sampleRate;
    return audio.sampleRate;
  }

  // A page that cannot run says why in its status line, and stays as it is.
  function stop(message) {
    stats.state = 'failed';
    stats.error = message;
    status.textContent = 'retrace: ' + message;
    console.error('retrace: ' + message);
  }
  Module.onAbort = (what) => stop('stopped: ' + what);

  let started = null;
  function waitStart() {
    if (started) return started;
    if (badOption) {
      stop(badOption);
      started = new Promise(() => {}); // never starts
      return started;
    }
    started = new Promise((resolve) => {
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
          resolve(rate);
        });
      };
      overlay.addEventListener('click', go);
      window.addEventListener('keydown', go, { once: true });
      overlay.hidden = false;
      status.textContent = 'Ready.';
    });
    return started;
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else frameBox.requestFullscreen().catch(() => {});
  }
  document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);

  function onKey(event, down) {
    if (event.code === 'F11' || (event.code === 'Enter' && event.altKey)) {
      event.preventDefault();
      if (down && !event.repeat) toggleFullscreen();
      return;
    }
    if (stats.state !== 'running') return;
    const scan = scanCodes[event.code];
    if (scan === undefined) return;
    event.preventDefault();
    if (event.repeat) return;
    // The show looks at the key-state table once per frame of its own, which can span
    // several retraces: a tap shorter than that would go unseen, so a key stays down for
    // at least keyHoldMs.
    const now = performance.now();
    if (down) {
      pressedAt[scan] = now;
      keys.push(scan | 0x100);
    } else {
      const held = now - (pressedAt[scan] ?? -Infinity);
      if (held >= keyHoldMs) keys.push(scan);
      else setTimeout(() => keys.push(scan), keyHoldMs - held);
    }
  }
  window.addEventListener('keydown', (event) => onKey(event, true));
  window.addEventListener('keyup', (event) => onKey(event, false));

  // The show time being heard now, as far as the page knows: what the worklet has played,
  // less what the browser still holds before the loudspeaker. Without sound, the newest.
  const pictures = [];
  const maxPictures = 16; // 0.27 s at 60 Hz, far more than the lead
  function heardSeconds() {
    if (!audio || !stats.audio.rate) return Infinity;
    const held = audio.outputLatency || audio.baseLatency || 0;
    return stats.audio.consumed / stats.audio.rate - held;
  }
  function showDueFrames(heard) {
    let due = null;
    while (pictures.length && (pictures[0].seconds <= heard || pictures.length > maxPictures - 1)) {
      if (due) spare.push(due);
      due = pictures.shift();
    }
    if (!due) return;
    const begin = performance.now();
    context2d.putImageData(due.image, 0, 0);
    stats.drawMsSum += performance.now() - begin;
    stats.presentedShowSeconds = due.seconds;
    ++stats.presents;
    spare.push(due);
    showStatus();
  }
  const spare = [];

  let statusShown = 0;
  function showStatus() {
    const now = performance.now();
    if (now - statusShown < 1000) return;
    statusShown = now;
    const mean = stats.frames ? (stats.showMsSum + stats.presentMsSum + stats.advanceMsSum + stats.drawMsSum) / stats.frames : 0;
    status.textContent = 'show ' + stats.presentedShowSeconds.toFixed(1) + ' s, ' + mean.toFixed(2) +
      ' ms of work per frame' + (stats.audio.rate ? ', sound at ' + stats.audio.rate + ' Hz' : ', no sound');
  }

  return {
    waitStart,
    nextFrame() {
      // The animation frame, or a timer where the browser stops those (a hidden tab).
      return new Promise((resolve) => {
        let done = false;
        const wake = () => {
          if (done) return;
          done = true;
          showDueFrames(heardSeconds());
          resolve();
        };
        window.requestAnimationFrame(wake);
        setTimeout(wake, 100);
      });
    },
    present(pointer, width, height, showSeconds) {
      // Pictures wait until the sound of their time is heard: the machine runs the audio
      // queue's lead ahead of the loudspeaker.
      const picture = spare.pop() || { image: context2d.createImageData(width, height) };
      picture.image.data.set(HEAPU8.subarray(pointer, pointer + width * height * 4));
      picture.seconds = showSeconds;
      pictures.push(picture);
    },
    takeKey() { return keys.length ? keys.shift() : -1; },
    audioConsumed() { return stats.audio.consumed; },
    audioLeadFrames() { return Math.round(leadMs / 1000 * (stats.audio.rate || wantedRate)); },
    audioPush(pointer, frames) {
      const data = HEAPF32.slice(pointer >> 2, (pointer >> 2) + 2 * frames);
      worklet.port.postMessage(data, [data.buffer]);
      stats.audio.sent += frames;
    },
    frameDone(showMs, presentMs, advanceMs) {
      ++stats.frames;
      stats.showMsSum += showMs;
      stats.presentMsSum += presentMs;
      stats.advanceMsSum += advanceMs;
      if (showMs > stats.showMsMax) stats.showMsMax = showMs;
    },
    showEnded(code) {
      showDueFrames(Infinity); // the last picture stays
      stats.state = 'ended';
      stats.exitCode = code;
      if (audio) audio.suspend();
      status.textContent = 'The show has ended (exit code ' + code + ').';
    },
  };
})();
