// The simulation's own thread: the engine (WebAssembly) and the run's pace.
// The page never waits for a step; it sends commands and draws the frames
// this worker posts.
//
// A running worker works in slices of about 8 ms and reads the page's
// messages between them, so Pause or Step takes effect within a slice. It
// posts a frame (picture, step, counts since the last frame, achieved rate)
// at most 60 times a second while running, at most 5 times a second while it
// runs to an address's step (run=N), and once whenever it stops. On the way
// to a step the frames only show progress: at 60 a second they (the picture
// here, the drawing on the page, both on the machine's few cores) made the
// address's run at side 420 take 1.4 times as long in headless Chromium
// (alternated with none, 9 runs each, medians).
//
// The pictures travel in a few buffers that the page sends back once it has
// drawn them: copied into a fresh 700 KB buffer every frame (HEAPU8.slice),
// they took a quarter of the worker's time at side 420 in headless Chromium,
// and the frames a third. While running, a frame waits when every buffer is
// still with the page, so the page is never sent more pictures than it can
// give back.

import createEngine from './coordgame-engine.js';
import { MAX_STEPS } from './parameters.js';

const SLICE_MS = 8;
const FRAME_MS = 1000 / 60;
const SEEK_FRAME_MS = 200;
const RATE_WINDOW_MS = 2000;

const engine = await createEngine();
const text = (pointer) => engine.UTF8ToString(pointer);
const args = (p) => [p.side, p.temptation, p.sucker, p.noise, p.initial_c, p.seed];

let built = null;       // the run's parameters, null before the first
let running = false;
let rate = 0;           // steps per second, 0 as fast as possible
let target = null;      // run as fast as possible to this step, then pause
let due = 0;            // when the next paced step is due
let chunk = 1;          // steps per engine call when unlimited, adapted to ~2 ms
let timer = null;
let lastFrame = -Infinity;
let countsSent = 0;     // counts the page has (steps 0 ... countsSent - 1)
let samples = [];       // [time, step] of the last RATE_WINDOW_MS
const PICTURE_BUFFERS = 3;
let spare = [];         // picture buffers back from the page, of the run's size
let lent = 0;           // picture buffers with the page
let run = 0;            // the run the frames belong to: buffers of an earlier one are not counted back

const step = () => engine._cg_step();

function achievedRate() {
  if (samples.length < 2) return -1;
  const [t0, s0] = samples[0];
  const [t1, s1] = samples[samples.length - 1];
  return t1 - t0 >= 100 ? ((s1 - s0) * 1000) / (t1 - t0) : -1;
}

// Posts the run's state; `still` when it has stopped, with the lattice's hash.
function publish(still) {
  const side = built.side;
  const now = step();
  const pointer = engine._cg_picture();
  const bytes = side * side * 4;
  const picture = spare.pop() ?? new ArrayBuffer(bytes);
  new Uint8Array(picture).set(engine.HEAPU8.subarray(pointer, pointer + bytes));
  lent += 1;
  const base = engine._cg_counts() >> 2;
  const counts = engine.HEAP32.slice(base + countsSent, base + now + 1);
  const frame = {
    type: 'frame', side, step: now, cSites: engine.HEAP32[base + now], from: countsSent, counts,
    picture, run, running, finished: now >= MAX_STEPS, rate: running ? achievedRate() : -1,
  };
  countsSent = now + 1;
  lastFrame = performance.now();
  if (still) frame.hash = text(engine._cg_lattice_hash());
  postMessage(frame, [picture, counts.buffer]);
}

function stop() {
  running = false;
  target = null;
  if (typeof timer === 'number') clearTimeout(timer);
  timer = null;
}

// The next slice: at once through a message to itself (a chain of
// setTimeout(0) is held back 4 ms a call after the fifth, which cost a
// quarter of the time when running flat out), later through a timer.
const channel = new MessageChannel();
channel.port1.onmessage = () => slice();
function schedule(delay) {
  if (timer !== null) return;
  if (delay > 0) {
    timer = setTimeout(slice, delay);
  } else {
    timer = 'message';
    channel.port2.postMessage(null);
  }
}

function slice() {
  timer = null;
  if (!running) return;
  const start = performance.now();
  const end = start + SLICE_MS;
  const last = Math.min(target ?? MAX_STEPS, MAX_STEPS);
  if (rate === 0 || target !== null) {
    while (step() < last && performance.now() < end) {
      const t = performance.now();
      engine._cg_steps(Math.min(chunk, last - step()));
      const took = performance.now() - t;
      chunk = took < 1 ? chunk * 2 : took > 4 && chunk > 1 ? chunk >> 1 : chunk;
    }
  } else {
    const period = 1000 / rate;
    // Behind by more than a step: start afresh from now, never a burst.
    if (start - due > period) due = start;
    while (step() < last && due <= performance.now() && performance.now() < end) {
      engine._cg_steps(1);
      due += period;
    }
  }
  const now = performance.now();
  samples.push([now, step()]);
  while (samples.length > 2 && now - samples[0][0] > RATE_WINDOW_MS) samples.shift();
  if (step() >= last) {
    stop();
    publish(true);
    return;
  }
  // Within half a slice of due: waiting for the next slice would drop the
  // frame rate to one every two slices.
  const frameMs = target !== null ? SEEK_FRAME_MS : FRAME_MS;
  if (now - lastFrame >= frameMs - SLICE_MS / 2 && lent < PICTURE_BUFFERS) publish(false);
  schedule(rate === 0 || target !== null ? 0 : due - performance.now());
}

// A new run; with runTo > 0 it runs as fast as possible to that step and
// pauses there.
function start(parameters, runTo) {
  stop();
  const error = text(engine._cg_start(...args(parameters)));
  if (error !== '') {
    built = null;
    postMessage({ type: 'refused', message: error });
    return;
  }
  built = parameters;
  spare = [];
  lent = 0;
  run += 1;
  countsSent = 0;
  samples = [];
  chunk = 1;
  postMessage({ type: 'built', parameters });
  // Running before the first frame: a first frame that said "not running"
  // would leave the page paused while the run goes on.
  if (runTo > 0) {
    target = runTo;
    running = true;
  }
  publish(!running);
  if (running) schedule(0);
}

// Lines of tab-separated fields, as the engine returns its tables.
const lines = (table) => table.split('\n').filter((line) => line !== '').map((line) => line.split('\t'));

// The parameter table's rows, for the page's fields.
function rows() {
  return lines(text(engine._cg_parameter_rows())).map(([key, label, help, whole, value]) =>
    ({ key, label, help, whole: whole === '1', value: Number(value) }));
}

// The fields' texts read as the runner reads its options: each key's
// sentence (empty when valid) and value.
function check(texts) {
  const joined = texts.map((t) => t.replace(/[\t\n]/g, ' ')).join('\n');
  const messages = {};
  const values = {};
  for (const [key, message, value] of lines(engine.ccall('cg_read', 'string', ['string'], [joined]))) {
    messages[key] = message;
    if (message === '') values[key] = Number(value);
  }
  return { messages, values };
}

onmessage = ({ data }) => {
  switch (data.type) {
    case 'check':
      postMessage({ type: 'checked', id: data.id, ...check(data.texts) });
      break;
    case 'start':
      start(data.parameters, data.runTo);
      break;
    case 'run':
      if (built === null) break;
      if (data.running && step() < MAX_STEPS) {
        running = true;
        due = performance.now();
        samples = [];
        schedule(0);
      } else if (running) {
        stop();
        publish(true);
      }
      break;
    case 'drop':
      // The page shows no run: this one stops, and its buffers still with
      // the page are not counted back.
      stop();
      built = null;
      run += 1;
      break;
    case 'step':
      if (built === null || step() >= MAX_STEPS) break;
      stop();
      engine._cg_steps(1);
      publish(true);
      break;
    case 'rate':
      rate = data.stepsPerSecond;
      due = performance.now();
      samples = [];
      break;
    case 'picture':
      // A drawn frame's buffer: kept when it fits the run's pictures. One
      // of an earlier run was counted out before this run's start.
      if (data.run !== run) break;
      lent = Math.max(lent - 1, 0);
      if (built !== null && data.buffer.byteLength === built.side * built.side * 4 && spare.length < PICTURE_BUFFERS) {
        spare.push(data.buffer);
      }
      break;
    case 'csv':
      if (built !== null) postMessage({ type: 'csv', text: text(engine._cg_csv()), step: step() });
      break;
  }
};

postMessage({ type: 'ready', rows: rows() });
