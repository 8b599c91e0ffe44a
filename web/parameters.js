// The parameters as the page shows them, read from the engine's parameter
// table (the worker sends its rows when it is ready): keys (those of the
// desktop lab's parameters file, the runner's tables and the address),
// labels, help, defaults. Whether a typed text is a valid value is the
// engine's to say too, with the runner's own reader and words.

// { key, label, help, whole, value }, in the table's order.
export const FIELDS = [];
export const DEFAULTS = {};

// Fills FIELDS and DEFAULTS from the engine's rows.
export function setRows(rows) {
  for (const row of rows) {
    FIELDS.push(row);
    DEFAULTS[row.key] = row.value;
  }
}

// A run ends here, as in the desktop lab.
export const MAX_STEPS = 500000;

// Parameters from the address's fragment (#side=64&noise=0.3&run=500):
// every key present, as text; `run` apart. Unknown keys are named.
export function readAddress(hash) {
  const texts = {};
  const unknown = [];
  let run = null;
  const query = new URLSearchParams(hash.replace(/^#/, ''));
  for (const [key, text] of query) {
    if (key === 'run') run = text;
    else if (FIELDS.some((f) => f.key === key)) texts[key] = text;
    else unknown.push(key);
  }
  return { texts, run, unknown };
}

// The address fragment of a parameter set, every key in the table's order,
// numbers as the shortest text that reads back the same.
export function addressOf(parameters, run) {
  const query = new URLSearchParams();
  for (const f of FIELDS) query.set(f.key, String(parameters[f.key]));
  if (run !== undefined && run !== null) query.set('run', String(run));
  return '#' + query.toString();
}

// The desktop lab's parameters file, keys in the order it writes them.
export function parametersJson(parameters) {
  const object = { format: 'coordgame-lab parameters' };
  for (const key of ['initial_c', 'noise', 'seed', 'side', 'sucker', 'temptation']) {
    object[key] = parameters[key];
  }
  object.version = 1;
  return JSON.stringify(object, null, 4) + '\n';
}

// A count with thousands separated by commas, as the desktop lab shows counts.
export function countText(value) {
  return Math.round(value).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}
