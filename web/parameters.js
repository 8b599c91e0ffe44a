// The six parameters as the page shows them: their keys (those of the
// desktop lab's parameters file and of the address), labels, defaults, and
// how typed text becomes a number. Whether a number is allowed is the
// model's to say: the worker asks the engine (ParameterError), so the page
// refuses exactly what coordgame-batch refuses, in the same words.

export const FIELDS = [
  { key: 'side', label: 'Side L', whole: true, value: 420,
    tip: 'The lattice is L x L sites, periodic (4 to 4096 here).' },
  { key: 'temptation', label: 'Temptation T', whole: false, value: 0.5,
    tip: 'Payoff of D meeting C (R = 1, P = 0 are fixed).' },
  { key: 'sucker', label: 'Sucker S', whole: false, value: -0.4,
    tip: 'Payoff of C meeting D.' },
  { key: 'noise', label: 'Noise K', whole: false, value: 0.23,
    tip: 'A site switches with probability 1 / (1 + exp(-gain / K)).' },
  { key: 'initial_c', label: 'Initial C share', whole: false, value: 0.01,
    tip: 'Each site starts C with this probability.' },
  { key: 'seed', label: 'Seed', whole: true, value: 2593,
    tip: 'The generator\'s seed: the same seed gives the same run, bit for bit.' },
];

export const DEFAULTS = Object.fromEntries(FIELDS.map((f) => [f.key, f.value]));

// A run ends here, as in the desktop lab.
export const MAX_STEPS = 500000;

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const WHOLE = /^[+-]?\d+$/;
const INT32_MAX = 2147483647;

// Reads a field's text. Returns { value } or { error } for text that is no
// number (no whole number for the side and the seed). A whole number beyond
// 32 bits becomes the nearest 32-bit one, with the text kept as `given` so
// that the model's message can show what was typed. Decimal text reads as
// the nearest double, as strtod reads it.
export function readField(field, text) {
  const trimmed = String(text).trim();
  if (trimmed === '') return { error: `${field.label} is empty` };
  if (field.whole) {
    if (!WHOLE.test(trimmed)) return { error: `${field.label} needs a whole number, not "${trimmed}"` };
    const number = Number(trimmed);
    const value = Math.max(-INT32_MAX - 1, Math.min(INT32_MAX, number));
    return value === number ? { value } : { value, given: trimmed };
  }
  const value = Number(trimmed);
  if (!DECIMAL.test(trimmed) || !Number.isFinite(value)) {
    return { error: `${field.label} needs a number such as ${field.value}, not "${trimmed}"` };
  }
  return { value };
}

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
