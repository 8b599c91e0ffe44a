// The page: fields, buttons, keys, the address, the lattice and the chart.
// Everything the simulation does happens in worker.js; this side only sends
// commands and draws the latest frame once per display refresh.

import {
  FIELDS, DEFAULTS, MAX_STEPS, setRows, readAddress, addressOf, parametersJson, countText,
} from './parameters.js';
import { ShareChart } from './chart.js';

// Steps per second, slowest first (0: as fast as possible), as in the desktop lab.
const SPEEDS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 0];
const DEFAULT_SPEED = 5;  // 50 steps a second
const CHART_MS = 100;     // the chart redraws at most ten times a second while running
const PREVIEW_MS = 300;   // a new valid value shows its initial state after this pause

const $ = (id) => document.getElementById(id);
const ui = {
  fields: {}, message: $('panel-message'), start: $('start'), step: $('step'), reset: $('reset'),
  speed: $('speed'), speedLabel: $('speed-label'), zoom: $('zoom'), frame: $('lattice-frame'),
  lattice: $('lattice'), status: $('status'), specified: $('specified'),
  savePng: $('save-png'), saveCsv: $('save-csv'), saveJson: $('save-json'), copyLink: $('copy-link'),
};
const chart = new ShareChart($('chart'));
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });

const state = {
  ready: false,
  built: null,      // parameters of the run the worker holds
  started: false,   // the run has been started since it was built
  running: false,
  frame: null,      // the latest frame drawn
  pending: null,    // a frame waiting for the next display refresh
  problems: [],     // the fields' messages, in the fields' order
  values: null,     // the fields' values when they were last read, all valid
  notes: [],        // other messages (the address)
  chartDrawn: 0,
  checks: 0,
  frames: 0,
};

// --- fields and their messages ---

// The fields, one per row of the engine's parameter table.
function makeFields() {
  for (const f of FIELDS) {
    const row = document.createElement('div');
    row.className = 'field';
    const label = document.createElement('label');
    label.htmlFor = `field-${f.key}`;
    label.textContent = f.label;
    const input = document.createElement('input');
    input.id = `field-${f.key}`;
    input.name = f.key;
    input.type = 'text';
    input.inputMode = f.whole ? 'numeric' : 'decimal';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.title = f.help;
    input.value = String(f.value);
    input.setAttribute('aria-describedby', 'panel-message');
    input.addEventListener('input', () => fieldsEdited());
    // Enter leaves the field, so that the run's keys work again.
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); input.blur(); }
    });
    row.append(label, input);
    $('fields').append(row);
    ui.fields[f.key] = input;
  }
}

// The fields read by the engine as the runner reads its options:
// { parameters } when every one is valid, else { problems } ([key, sentence]
// in the fields' order); `latest` when no later check was asked for.
const checkResolvers = new Map();
function checkFields() {
  const id = ++state.checks;
  worker.postMessage({ type: 'check', id, texts: FIELDS.map((f) => ui.fields[f.key].value.trim()) });
  return new Promise((resolve) => checkResolvers.set(id, resolve)).then(({ messages, values }) => {
    const problems = FIELDS.filter((f) => messages[f.key] !== '').map((f) => [f.key, messages[f.key]]);
    const parameters = problems.length === 0 ? values : null;
    if (id === state.checks) state.values = parameters;
    return { parameters, problems, latest: id === state.checks };
  });
}

function showProblems(problems) {
  state.problems = problems;
  for (const f of FIELDS) {
    const bad = problems.some(([key]) => key === f.key);
    ui.fields[f.key].setAttribute('aria-invalid', bad ? 'true' : 'false');
  }
  updateMessage();
}

function updateMessage() {
  const lines = [...state.notes, ...state.problems.map(([, text]) => text)];
  const changed = state.problems.length === 0 && state.started && state.values !== null &&
    !same(state.values, state.built);
  if (changed) lines.push('The new values apply at Reset (R).');
  ui.message.textContent = lines.join('\n');
  ui.message.classList.toggle('note', state.problems.length === 0 && state.notes.length === 0);
}

let previewTimer = null;
function fieldsEdited() {
  clearTimeout(previewTimer);
  checkFields().then(({ parameters, problems, latest }) => {
    if (!latest) return;
    showProblems(problems);
    // Before the run starts, the fields' values show their initial state.
    if (parameters && !state.started && !same(parameters, state.built)) {
      previewTimer = setTimeout(() => build(parameters, 0), PREVIEW_MS);
    }
  });
}

function setFields(parameters) {
  for (const f of FIELDS) ui.fields[f.key].value = String(parameters[f.key]);
}

const same = (a, b) => a !== null && b !== null && FIELDS.every((f) => a[f.key] === b[f.key]);

// --- the run ---

function build(parameters, runTo) {
  clearTimeout(previewTimer);
  state.started = runTo > 0;
  state.running = runTo > 0;
  state.frame = null;
  chart.clear();
  worker.postMessage({ type: 'start', parameters, runTo });
  worker.postMessage({ type: 'rate', stepsPerSecond: SPEEDS[ui.speed.value] });
  updateControls();
}

// Starts a new run from the fields when they differ from the run's, or when
// there is none; refuses with the fields' messages when they are not valid.
async function withFields(then) {
  const { parameters, problems } = await checkFields();
  showProblems(problems);
  if (parameters === null) {
    const first = ui.fields[problems[0][0]];
    if (first) first.focus();
    return;
  }
  if (!same(parameters, state.built) || state.frame === null) build(parameters, 0);
  then();
}

function startOrPause() {
  if (!state.ready) return;
  if (state.running) {
    worker.postMessage({ type: 'run', running: false });
    state.running = false;
  } else if (state.started && state.built !== null) {
    if (state.frame?.finished) return;
    worker.postMessage({ type: 'run', running: true });
    state.running = true;
  } else {
    withFields(() => {
      worker.postMessage({ type: 'run', running: true });
      state.started = true;
      state.running = true;
      updateControls();
    });
  }
  updateControls();
}

function stepOnce() {
  if (!state.ready || state.frame?.finished) return;
  const step = () => {
    worker.postMessage({ type: 'step' });
    state.started = true;
    state.running = false;
    updateControls();
  };
  if (state.started && state.built !== null) step();
  else withFields(step);
}

async function reset() {
  if (!state.ready) return;
  const { parameters, problems } = await checkFields();
  showProblems(problems);
  if (parameters !== null) build(parameters, 0);
  else if (state.built !== null) build(state.built, 0);
}

function updateControls() {
  const has = state.ready && state.built !== null;
  ui.start.disabled = !state.ready;
  ui.start.textContent = state.running ? 'Pause' : state.started ? 'Resume' : 'Start';
  ui.step.disabled = !state.ready || Boolean(state.frame?.finished);
  ui.reset.disabled = !state.ready;
  for (const b of [ui.savePng, ui.saveCsv, ui.saveJson, ui.copyLink]) b.disabled = !has || state.frame === null;
  const speed = SPEEDS[ui.speed.value];
  const rate = state.running && state.frame && state.frame.rate >= 0 ? state.frame.rate : -1;
  ui.speedLabel.textContent = `Speed: ${speed > 0 ? `${countText(speed)} step${speed === 1 ? '' : 's'}/s` : 'as fast as possible'}` +
    (rate >= 0 ? ` (achieved ${rate < 10 ? rate.toFixed(1) : countText(rate)})` : '');
  ui.speed.setAttribute('aria-valuetext', speed > 0 ? `${speed} steps per second` : 'as fast as possible');
  updateMessage();
}

// --- frames ---

worker.onmessage = ({ data }) => {
  switch (data.type) {
    case 'ready':
      setRows(data.rows);
      makeFields();
      state.ready = true;
      openAddress();
      break;
    case 'checked':
      checkResolvers.get(data.id)?.(data);
      checkResolvers.delete(data.id);
      break;
    case 'built':
      state.built = data.parameters;
      state.notes = state.notes.filter((n) => !n.startsWith('Could not start'));
      history.replaceState(null, '', addressOf(data.parameters));
      break;
    case 'refused':
      state.notes = [`Could not start: ${data.message}`];
      showNoRun('No run: it could not start.');
      break;
    case 'frame':
      // A frame of a run the page dropped, still on its way.
      if (state.built === null) {
        giveBack(data);
        break;
      }
      if (data.from === 0) chart.clear();
      chart.add(data.from, data.counts, data.side * data.side);
      if (!data.running) state.running = false;
      if (state.pending === null) requestAnimationFrame(drawFrame);
      else giveBack(state.pending);
      state.pending = data;
      break;
    case 'csv':
      download(data.text, 'text/csv', `${fileStem(state.built, data.step)}.csv`);
      break;
  }
};

worker.onerror = (e) => {
  ui.status.textContent = `The engine failed to load or stopped: ${e.message || 'unknown error'}`;
};

// Sends a frame's picture buffer back to the worker, which draws the next
// pictures into it (worker.js says why).
function giveBack(frame) {
  if (frame?.picture?.byteLength > 0) worker.postMessage({ type: 'picture', buffer: frame.picture, run: frame.run }, [frame.picture]);
}

function drawFrame() {
  const frame = state.pending;
  state.pending = null;
  if (frame === null) return;
  const canvas = ui.lattice;
  if (canvas.width !== frame.side) {
    canvas.width = frame.side;
    canvas.height = frame.side;
    applyZoom();
  }
  const g = canvas.getContext('2d');
  g.putImageData(new ImageData(new Uint8ClampedArray(frame.picture), frame.side, frame.side), 0, 0);
  state.frames += 1;
  canvas.dataset.frames = String(state.frames);
  // The frame drawn before is done with; this one stays for Save.
  if (state.frame !== frame) giveBack(state.frame);
  state.frame = frame;
  const now = performance.now();
  if (!frame.running || now - state.chartDrawn >= CHART_MS) {
    chart.draw();
    state.chartDrawn = now;
  }
  const sites = frame.side * frame.side;
  const share = (100 * frame.cSites) / sites;
  let pace = frame.finished ? `finished at step ${countText(MAX_STEPS)}`
    : frame.running ? (frame.rate >= 0 ? `${frame.rate < 10 ? frame.rate.toFixed(1) : countText(frame.rate)} steps/s` : 'running')
    : state.started ? 'paused' : 'ready';
  ui.status.textContent = `Step ${countText(frame.step)} · C ${countText(frame.cSites)} of ${countText(sites)} sites (${share.toFixed(2)} %) · ${pace}`;
  ui.status.dataset.step = String(frame.step);
  ui.status.dataset.cSites = String(frame.cSites);
  if (frame.hash) ui.status.dataset.hash = frame.hash;
  else delete ui.status.dataset.hash;
  updateControls();
}

// The page holds no run (the worker has none, or has been told to drop it):
// the lattice, the chart and the status say so.
function showNoRun(why) {
  state.built = null;
  state.started = state.running = false;
  giveBack(state.pending);
  giveBack(state.frame);
  state.pending = state.frame = null;
  chart.clear();
  chart.draw();
  ui.lattice.getContext('2d').clearRect(0, 0, ui.lattice.width, ui.lattice.height);
  ui.status.textContent = why;
  for (const key of ['step', 'cSites', 'hash']) delete ui.status.dataset[key];
  updateControls();
}

function applyZoom() {
  const zoom = ui.zoom.value;
  ui.frame.classList.toggle('fit', zoom === 'fit');
  ui.lattice.style.width = zoom === 'fit' ? '' : `${ui.lattice.width * Number(zoom) / (window.devicePixelRatio || 1)}px`;
}

// --- the address ---

// Opens the parameters in the address (defaults for those left out) and,
// with run=N, runs to step N and pauses there.
function openAddress() {
  const { texts, run, unknown } = readAddress(location.hash);
  setFields(DEFAULTS);
  for (const [key, text] of Object.entries(texts)) ui.fields[key].value = text;
  state.notes = unknown.map((key) => `The address's "${key}" is no parameter; it was left out.`);
  let runTo = 0;
  if (run !== null) {
    if (/^\d+$/.test(run) && Number(run) <= MAX_STEPS) runTo = Number(run);
    else state.notes.push(`The address's run is "${run}"; it must be a whole number from 0 to ${countText(MAX_STEPS)}.`);
  }
  checkFields().then(({ parameters, problems }) => {
    showProblems(problems);
    if (parameters !== null) {
      build(parameters, runTo);
    } else {
      worker.postMessage({ type: 'drop' });
      showNoRun('No run: the parameters above need correcting first.');
    }
  });
}

window.addEventListener('hashchange', openAddress);

// --- saving ---

function fileStem(p, step) {
  return `coordgame-L${p.side}-T${p.temptation}-S${p.sucker}-K${p.noise}-c${p.initial_c}-seed${p.seed}-step${step}`;
}

function download(content, type, name) {
  const blob = content instanceof Blob ? content : new Blob([content], { type });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

ui.savePng.addEventListener('click', () => {
  const frame = state.frame;
  const picture = document.createElement('canvas');
  picture.width = picture.height = frame.side;
  picture.getContext('2d').putImageData(
    new ImageData(new Uint8ClampedArray(frame.picture), frame.side, frame.side), 0, 0);
  picture.toBlob((blob) => download(blob, 'image/png', `${fileStem(state.built, frame.step)}.png`), 'image/png');
});
ui.saveCsv.addEventListener('click', () => worker.postMessage({ type: 'csv' }));
ui.saveJson.addEventListener('click', () =>
  download(parametersJson(state.built), 'application/json', `${fileStem(state.built, state.frame.step)}.json`));
ui.copyLink.addEventListener('click', async () => {
  const link = location.href.replace(/#.*$/, '') + addressOf(state.built, state.frame.step);
  try {
    await navigator.clipboard.writeText(link);
    state.notes = [`Copied a link to step ${countText(state.frame.step)}.`];
  } catch {
    state.notes = [`The link to this step: ${link}`];
  }
  updateMessage();
});

// --- controls and keys ---

ui.start.addEventListener('click', startOrPause);
ui.step.addEventListener('click', stepOnce);
ui.reset.addEventListener('click', reset);
ui.specified.addEventListener('click', () => { setFields(DEFAULTS); fieldsEdited(); });
ui.speed.value = String(DEFAULT_SPEED);
ui.speed.addEventListener('input', () => {
  worker.postMessage({ type: 'rate', stepsPerSecond: SPEEDS[ui.speed.value] });
  updateControls();
});
ui.zoom.addEventListener('change', applyZoom);

// Space, S and R work everywhere except while typing in a field; Space on a
// focused button is the run's key too, not a click.
const typing = (target) => target instanceof HTMLInputElement && target.type === 'text';
document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || typing(e.target)) return;
  const key = e.key.toLowerCase();
  if (key === ' ') startOrPause();
  else if (key === 's') stepOnce();
  else if (key === 'r') reset();
  else return;
  e.preventDefault();
});
document.addEventListener('keyup', (e) => {
  if (e.key === ' ' && !typing(e.target)) e.preventDefault();
});

window.addEventListener('resize', () => chart.draw());
chart.draw();
updateControls();
