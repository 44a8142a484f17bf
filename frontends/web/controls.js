// The page's controls as a video player has them, on top of what page.js does with the keys
// and the bar's buttons: a click on the picture pauses and a double click toggles full
// screen; the seek bar can be dragged, the time under the pointer shown and the picture
// following; a keyboard help on ? (and its button); F12 saves the picture; a paused page
// shows a mark; a module's verdict stays until dismissed; a new #t= in the address seeks.
// Everything the show does goes through page.js's interface (Module.retracePage): this file
// touches only the page's elements, never the show or its sound.
(function () {
  'use strict';

  function start() {
    const page = Module.retracePage;
    const stats = page.stats;
    const running = () => page.ready() && stats.state === 'running';
    stats.ui = { help: false, saved: [], notices: 0, hoverTime: null, dragSeeks: 0 };

    // --- The picture: a click pauses, a double click toggles full screen ---------------
    // The click waits for the double click's time, so that a double click does not pause and
    // play again on its way to full screen.
    const frame = document.getElementById('frame');
    const doubleClickMs = 250;
    let clickTimer = null;
    frame.addEventListener('click', (event) => {
      if (event.button !== 0 || event.detail > 1) return;
      clearTimeout(clickTimer);
      clickTimer = setTimeout(() => {
        clickTimer = null;
        if (running()) page.button('pause');
      }, doubleClickMs);
    });
    frame.addEventListener('dblclick', () => {
      clearTimeout(clickTimer);
      clickTimer = null;
      page.toggleFullscreen();
    });

    // --- The seek bar: a click or a drag; the time under the pointer ---------------------
    const seekBar = document.getElementById('seek');
    const tip = document.getElementById('seek-tip');
    const thumb = seekBar.querySelector('.thumb');
    const fractionAt = (event) => {
      const box = seekBar.getBoundingClientRect();
      return Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    };
    let dragging = false;
    let askedFraction = null;
    function pointAt(event) {
      const fraction = fractionAt(event);
      const seconds = fraction * stats.endSeconds;
      stats.ui.hoverTime = seconds;
      tip.textContent = page.timeOf(seconds);
      tip.style.left = `${100 * fraction}%`;
      tip.hidden = false;
      return fraction;
    }
    // While dragging, the show seeks to where the pointer is: the latest asked counts (the
    // show takes it at its next retrace), so moves faster than its seeks are not queued up.
    function seekAt(fraction) {
      if (fraction === askedFraction) return;
      askedFraction = fraction;
      thumb.style.left = `${100 * fraction}%`;
      page.seekFraction(fraction, dragging ? 'drag' : 'bar');
      if (dragging) ++stats.ui.dragSeeks;
    }
    seekBar.addEventListener('pointerdown', (event) => {
      if (event.button !== 0 || !page.ready() || !stats.endSeconds) return;
      event.preventDefault();
      seekBar.setPointerCapture(event.pointerId);
      dragging = true;
      askedFraction = null;
      seekBar.classList.add('dragging');
      seekAt(pointAt(event));
    });
    seekBar.addEventListener('pointermove', (event) => {
      if (!stats.endSeconds) return;
      const fraction = pointAt(event);
      if (dragging) seekAt(fraction);
    });
    const endDrag = (event) => {
      if (!dragging) return;
      if (event.type === 'pointerup') seekAt(fractionAt(event));
      dragging = false;
      seekBar.classList.remove('dragging');
      page.showBar();
    };
    seekBar.addEventListener('pointerup', endDrag);
    seekBar.addEventListener('pointercancel', endDrag);
    seekBar.addEventListener('pointerleave', () => {
      if (!dragging) tip.hidden = true;
    });
    seekBar.addEventListener('lostpointercapture', () => {
      if (!seekBar.matches(':hover')) tip.hidden = true;
    });

    // --- The keyboard help ---------------------------------------------------------------
    const help = document.getElementById('help');
    const helpButton = document.getElementById('help-button');
    function showHelp(shown) {
      help.hidden = !shown;
      stats.ui.help = shown;
      if (shown) page.showBar();
    }
    helpButton.addEventListener('click', () => showHelp(help.hidden));
    help.addEventListener('click', (event) => {
      if (event.target === help || event.target.classList.contains('close')) showHelp(false);
    });
    // Before page.js sees the key (the capture phase on window): ? toggles the help, and Esc
    // closes it rather than ending the show.
    window.addEventListener('keydown', (event) => {
      const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
      const closing = !help.hidden && event.key === 'Escape';
      if (!(plain && (event.key === '?' || closing))) return;
      event.preventDefault();
      event.stopPropagation();
      if (!event.repeat) showHelp(closing ? false : help.hidden);
    }, { capture: true });
    window.addEventListener('keyup', (event) => {
      if (event.key === '?' || (event.key === 'Escape' && stats.ui.help)) event.stopPropagation();
    }, { capture: true });

    // --- What the viewer's answers change here: the pause mark, a saved picture ------------
    window.addEventListener('retrace-controls', (event) => {
      const answer = event.detail;
      document.body.classList.toggle('paused', answer.paused);
      if (answer.screenshot) savePicture();
    });

    // F12: the picture on show as a PNG, named as the window names its pictures, by the local
    // time (a second picture in the same second gets -2, -3 and on: none replaces another).
    const given = new Set();
    function savePicture() {
      const now = new Date();
      const two = (n) => String(n).padStart(2, '0');
      const stamp = `retrace-${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}-` +
        `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
      let name = `${stamp}.png`;
      for (let n = 2; given.has(name); ++n) name = `${stamp}-${n}.png`;
      given.add(name);
      page.canvas.toBlob((blob) => {
        if (!blob) { page.say(`${name}: the picture cannot be saved`); return; }
        const link = document.createElement('a');
        link.href = URL.createObjectURL(blob);
        link.download = name;
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
        stats.ui.saved.push(name);
        page.say(`saved ${name}`);
      }, 'image/png');
    }

    // --- A module's verdict: kept until dismissed, with what it lists --------------------
    const notices = document.getElementById('notices');
    const listed = 4; // lines of what the module reader listed; the rest are counted
    window.addEventListener('retrace-notice', (event) => {
      const { text, lines } = event.detail;
      const notice = document.createElement('div');
      notice.className = 'notice';
      const close = document.createElement('button');
      close.className = 'close';
      close.textContent = '\u00d7';
      close.title = 'Dismiss';
      close.setAttribute('aria-label', 'Dismiss');
      close.addEventListener('click', () => { notice.remove(); stats.ui.notices = notices.children.length; });
      const said = document.createElement('div');
      said.textContent = text;
      notice.append(close, said);
      if (lines.length) {
        // "retrace: tone.xm: not kept: ..." without the name the notice gives already.
        const list = document.createElement('ul');
        for (const line of lines.slice(0, listed)) {
          const item = document.createElement('li');
          item.textContent = line.replace(/^retrace: [^:]*: /, '');
          list.appendChild(item);
        }
        if (lines.length > listed) {
          const item = document.createElement('li');
          item.textContent = `and ${lines.length - listed} more lines (the browser's console lists them)`;
          list.appendChild(item);
        }
        notice.appendChild(list);
      }
      notices.appendChild(notice);
      // The newest few stay on screen; older ones make room.
      while (notices.children.length > 3) notices.firstElementChild.remove();
      stats.ui.notices = notices.children.length;
    });

    // --- A new #t= in the open page seeks there ---------------------------------------
    window.addEventListener('hashchange', () => {
      if (!page.ready()) return; // still loading: the start reads the address itself
      const asked = page.startTimeOf(window.location.hash);
      if (asked < 0) return;
      const target = page.seekTime(asked);
      stats.controls.startAt = asked;
      let mark = seekBar.querySelector('.start-at');
      if (!mark) {
        mark = document.createElement('div');
        mark.className = 'start-at';
        seekBar.appendChild(mark);
      }
      if (stats.endSeconds) mark.style.left = `${(100 * target) / stats.endSeconds}%`;
      mark.title = window.location.hash;
      // Before the start the first run seeks there; a running show goes now.
      if (stats.state === 'running') page.seekTo(target, '#t');
      page.showBar();
    });
  }

  if (Module.retracePage) start();
  else window.addEventListener('retrace-page', start, { once: true });
})();
