// The share of C sites against the step, drawn on a canvas. A redraw
// reduces the series to its lowest and highest share per pixel column, so
// it costs one pass over the series whatever its length.

export class ShareChart {
  constructor(canvas) {
    this.canvas = canvas;
    this.shares = new Float32Array(1024);
    this.length = 0;
  }

  clear() {
    this.length = 0;
  }

  // Shares after steps from, from + 1, ...; earlier steps are kept.
  add(from, counts, sites) {
    const end = from + counts.length;
    if (end > this.shares.length) {
      const grown = new Float32Array(Math.max(end, this.shares.length * 2));
      grown.set(this.shares.subarray(0, this.length));
      this.shares = grown;
    }
    for (let i = 0; i < counts.length; ++i) this.shares[from + i] = counts[i] / sites;
    this.length = end;
  }

  draw() {
    const canvas = this.canvas;
    const scale = window.devicePixelRatio || 1;
    const width = Math.round(canvas.clientWidth * scale);
    const height = Math.round(canvas.clientWidth * (2 / 3) * scale);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const g = canvas.getContext('2d');
    const font = Math.round(14 * scale);
    const left = 3.2 * font, right = font, top = font, bottom = 2.6 * font;
    const w = width - left - right, h = height - top - bottom;
    g.fillStyle = '#fff';
    g.fillRect(0, 0, width, height);
    const lastStep = Math.max(this.length - 1, 0);
    const span = niceSpan(Math.max(lastStep, 10));

    g.strokeStyle = '#ddd';
    g.lineWidth = scale;
    g.fillStyle = '#111';
    g.font = `${font}px system-ui, "DejaVu Sans", sans-serif`;
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    for (let i = 0; i <= 4; ++i) {
      const y = top + h - (i / 4) * h;
      g.beginPath();
      g.moveTo(left, y);
      g.lineTo(left + w, y);
      g.stroke();
      g.fillText((i / 4).toFixed(2), left - 0.4 * font, y);
    }
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (let i = 0; i <= 4; ++i) {
      const x = left + (i / 4) * w;
      g.fillText(Math.round((i / 4) * span).toLocaleString('en-US'), x, top + h + 0.4 * font);
    }
    g.fillText('step', left + w / 2, top + h + 1.4 * font);
    g.strokeStyle = '#111';
    g.strokeRect(left, top, w, h);

    if (this.length === 0) return;
    g.strokeStyle = '#0b57d0';
    g.lineWidth = 2 * scale;
    g.beginPath();
    const columns = Math.max(1, Math.floor(w));
    let i = 0;
    let first = true;
    for (let column = 0; column < columns && i < this.length; ++column) {
      const until = Math.min(this.length, Math.floor(((column + 1) / columns) * span) + 1);
      if (i >= until) continue;
      let low = Infinity, high = -Infinity;
      for (; i < until; ++i) {
        low = Math.min(low, this.shares[i]);
        high = Math.max(high, this.shares[i]);
      }
      const x = left + column + 0.5;
      if (first) g.moveTo(x, top + h - high * h);
      first = false;
      g.lineTo(x, top + h - high * h);
      g.lineTo(x, top + h - low * h);
    }
    g.stroke();
  }
}

// The axis's end: 1, 2 or 5 times a power of ten, at least `steps`.
function niceSpan(steps) {
  for (let power = 10; ; power *= 10) {
    for (const m of [1, 2, 5]) if (m * power >= steps) return m * power;
  }
}
