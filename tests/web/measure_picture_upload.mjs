// Measures, in the system chromium on the page's thread, the two ways the page can put a
// 320x240 RGB565 picture on its canvas: widened to RGBA bytes (as the page does, in wasm) and
// drawn with putImageData, or uploaded as RGB565 to a WebGL texture and drawn as a quad. The
// pictures are drawn one an animation frame, as the page draws them, and each way is timed
// around its calls only (the widening is timed apart: the page does it in wasm with SIMD,
// here in JS through a table, which is no slower). Also whether the texture's colours are the
// page's widening, bit for bit (the browser check compares the canvas with the headless
// program's pictures exactly).
//   node tests/web/measure_picture_upload.mjs --chromium /usr/bin/chromium [--frames 600]
import { chromium } from 'playwright-core';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const frames = Number(args.frames ?? 600);
const launchArgs = [];
if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: args.chromium ?? 'chromium', headless: true, args: launchArgs });
const page = await browser.newPage({ viewport: { width: 960, height: 720 } });
await page.setContent('<canvas id="a" width="320" height="240"></canvas><canvas id="b" width="320" height="240"></canvas>' +
  '<canvas id="c" width="320" height="240"></canvas>');
const result = await page.evaluate(async (frames) => {
  const width = 320, height = 240, pixels = width * height;
  // Pictures that change every frame, as the show's do.
  const pictures = [];
  for (let k = 0; k < 8; ++k) {
    const p = new Uint16Array(pixels);
    for (let i = 0; i < pixels; ++i) p[i] = (i * 2654435761 + k * 40503) >>> 16;
    pictures.push(p);
  }
  // The page's widening: each of 5 and 6 bits to 8 by repeating its top bits.
  const widen = (v) => {
    const r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return (0xff << 24) | (((b << 3) | (b >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((r << 3) | (r >> 2));
  };
  const table = new Uint32Array(65536);
  for (let v = 0; v < 65536; ++v) table[v] = widen(v);
  const rgba = new Uint32Array(pixels);
  const image = new ImageData(new Uint8ClampedArray(rgba.buffer), width, height);

  const context2d = document.getElementById('a').getContext('2d');
  // Two WebGL canvases: the texture as RGB565 (the browser widens, c / 31 or c / 63 of full
  // scale), and the same bytes as a two-channel texture the shader widens by repeating bits.
  function makeGl(canvas, exact) {
    const gl = canvas.getContext('webgl', { antialias: false, alpha: false, preserveDrawingBuffer: true });
    const shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s; };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER,
      'attribute vec2 p; varying vec2 t; void main() { t = vec2(p.x + 1.0, 1.0 - p.y) / 2.0; gl_Position = vec4(p, 0, 1); }'));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, exact ?
      'precision highp float; uniform sampler2D s; varying vec2 t; void main() {' +
      ' vec4 c = texture2D(s, t); float lo = floor(c.r * 255.0 + 0.5), hi = floor(c.a * 255.0 + 0.5);' +
      ' float r = floor(hi / 8.0), g = mod(hi, 8.0) * 8.0 + floor(lo / 32.0), b = mod(lo, 32.0);' +
      ' gl_FragColor = vec4((r * 8.0 + floor(r / 4.0)) / 255.0, (g * 4.0 + floor(g / 16.0)) / 255.0,' +
      ' (b * 8.0 + floor(b / 4.0)) / 255.0, 1.0); }' :
      'precision mediump float; uniform sampler2D s; varying vec2 t; void main() { gl_FragColor = texture2D(s, t); }'));
    gl.linkProgram(program);
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    for (const [k, v] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
      [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, k, v);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 2);
    const format = exact ? gl.LUMINANCE_ALPHA : gl.RGB;
    const type = exact ? gl.UNSIGNED_BYTE : gl.UNSIGNED_SHORT_5_6_5;
    const view = (p) => (exact ? new Uint8Array(p.buffer, p.byteOffset, 2 * p.length) : p);
    gl.texImage2D(gl.TEXTURE_2D, 0, format, width, height, 0, format, type, view(pictures[0]));
    return {
      gl,
      draw(p) {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, format, type, view(p));
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      },
    };
  }
  const ways = { browser: makeGl(document.getElementById('b'), false), shader: makeGl(document.getElementById('c'), true) };

  const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
  const times = { widen: 0, put: 0, browser: 0, shader: 0 };
  for (let f = 0; f < frames; ++f) {
    await nextFrame();
    const p = pictures[f % pictures.length];
    let t = performance.now();
    for (let i = 0; i < pixels; ++i) rgba[i] = table[p[i]];
    times.widen += performance.now() - t;
    t = performance.now();
    context2d.putImageData(image, 0, 0);
    times.put += performance.now() - t;
    for (const name of ['browser', 'shader']) {
      t = performance.now();
      ways[name].draw(p);
      times[name] += performance.now() - t;
    }
  }
  // Every RGB565 value through each texture, against the widening.
  await nextFrame();
  const all = new Uint16Array(pixels);
  const wrong = { browser: 0, shader: 0 }, worst = { browser: 0, shader: 0 };
  for (let base = 0; base < 65536; base += pixels) {
    for (let i = 0; i < pixels; ++i) all[i] = (base + i) & 0xffff;
    for (const name of ['browser', 'shader']) {
      const { gl, draw } = ways[name];
      draw(all);
      const out = new Uint8Array(4 * pixels);
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, out);
      for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
          const i = y * width + x;
          if (base + i >= 65536) continue;
          const o = 4 * ((height - 1 - y) * width + x); // readPixels counts rows from the bottom
          const w = widen(all[i]);
          const d = Math.max(Math.abs(out[o] - (w & 255)), Math.abs(out[o + 1] - ((w >> 8) & 255)), Math.abs(out[o + 2] - ((w >> 16) & 255)));
          if (d) ++wrong[name];
          worst[name] = Math.max(worst[name], d);
        }
      }
    }
  }
  return { frames, widen: times.widen / frames, put: times.put / frames, browser: times.browser / frames,
    shader: times.shader / frames, wrong, worst, renderer: ways.browser.gl.getParameter(ways.browser.gl.RENDERER) };
}, frames);
console.log(`${result.frames} pictures of 320x240 a frame on the page's thread (${result.renderer}): widening ` +
  `${result.widen.toFixed(3)} ms (in JS through a table), putImageData ${result.put.toFixed(3)} ms; the RGB565 texture's ` +
  `upload and draw ${result.browser.toFixed(3)} ms (${result.wrong.browser} of the 65536 colours differ from the widening, ` +
  `by up to ${result.worst.browser}), the two-byte texture widened by the shader ${result.shader.toFixed(3)} ms ` +
  `(${result.wrong.shader} differ, by up to ${result.worst.shader})`);
await browser.close();
