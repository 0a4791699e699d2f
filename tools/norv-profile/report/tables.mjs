// Everything of the page but the timeline's canvases: the summary, the legend, the group table
// with its sorting and histogram, and the exchange bars.

import { GROUP_COLOURS, KIND_COLOURS, css } from './colours.mjs';

export function swatch(rgb, label) {
  const item = document.createElement('span');
  const box = document.createElement('span');
  box.className = 'swatch';
  box.style.background = css(rgb);
  item.append(box, label);
  return item;
}

// ---- summary -------------------------------------------------------------------------------

export function fillSummary(data, timeline) {
  const query = data.query;
  const rows = [
    ['file', data.file],
    ['clock', query.clock_hz + ' Hz'],
    ['tiles', String(query.tile_count)],
    ['samples', query.sample_count + ' in the profile, ' + query.matched_sample_count + ' matched'],
    ['span', query.profile_span_cycles + ' cycles, ' + query.profile_span_ms.toFixed(6) + ' ms'],
    ['timeline', 'cycles [' + timeline.from + ', ' + timeline.to + ')'],
    ['query', data.options.map(([name, value]) => (value === '' ? name : name + ' ' + value))
      .join('  ')],
  ];
  const table = document.getElementById('summary');
  for (const [name, value] of rows) {
    const row = table.insertRow();
    row.insertCell().textContent = name;
    row.insertCell().textContent = value;
  }
  const sampled = timeline.laneSamples.length;
  const laneCount = timeline.tiles.length;
  const finestCycles = timeline.finestCycles;
  document.getElementById('timeline-note').textContent =
    'Zoom with the wheel or the buttons, pan by dragging. Zoomed out, each pixel shows the kind ' +
    'or group covering most of its cycles. ' +
    (sampled === laneCount ? 'Every lane holds its samples, shown once a pixel is under ' +
      finestCycles + ' cycles.' : 'Samples are in the page for the first ' + sampled + ' of ' +
      laneCount + ' lanes (the page size budget); the others stop at buckets of ' + finestCycles +
      ' cycles.');
}

// ---- legend --------------------------------------------------------------------------------

// The legend's entries ([colour, label]) when colouring by `colourBy`: every kind, or the top
// groups and, if any selected sample falls into it, "other": a group below the top ones, or one
// that --limit left out of the table.
export function legendEntries(colourBy, kinds, groups, timeline) {
  if (colourBy === 'kind') return kinds.map((name, kind) => [KIND_COLOURS[kind], name]);
  const entries = groups.slice(0, timeline.topGroups)
    .map((group, rank) => [GROUP_COLOURS[rank], group.name]);
  const layout = timeline.step;
  const limited = timeline.steps.some((v, i) => i % layout.width === layout.group && v < 0);
  if (groups.length > timeline.topGroups || limited) {
    entries.push([GROUP_COLOURS[timeline.bucket.otherGroup], 'other']);
  }
  return entries;
}

export function fillLegend(colourBy, kinds, groups, timeline) {
  const legend = document.getElementById('legend');
  legend.replaceChildren();
  for (const [colour, label] of legendEntries(colourBy, kinds, groups, timeline)) {
    legend.append(swatch(colour, label));
  }
  document.getElementById('colour-mode').textContent =
    colourBy === 'kind' ? 'colour by group' : 'colour by kind';
}

// ---- groups --------------------------------------------------------------------------------

// The table's columns: the answer's field, the header, and the decimals (null for the name).
export const COLUMNS = [
  ['name', 'group', null], ['sample_count', 'samples', 0], ['tile_count', 'tiles', 0],
  ['phase_count', 'phases', 0], ['phase_cycles', 'phase cycles', 0], ['phase_ms', 'phase ms', 6],
  ['work_cycles', 'work cycles', 0], ['average_active_tiles', 'avg tiles', 2],
  ['mean_cycles', 'mean', 1], ['p50_cycles', 'p50', 0], ['p95_cycles', 'p95', 0],
  ['p99_cycles', 'p99', 0], ['maximum_cycles', 'max', 0], ['stddev_cycles', 'stddev', 1],
  ['first_offset', 'first offset', 0], ['last_offset', 'last offset', 0]];

// The sort after a click on the column `key`: the same column again turns it round; another
// starts descending, but for names, which start ascending.
export function nextSort(sort, key) {
  return { key, descending: sort.key === key ? !sort.descending : key !== 'name' };
}

// The indexes of `groups` in the order of `sort`, equal values in the answer's order.
export function sortedOrder(groups, sort) {
  const order = groups.map((group, index) => index);
  order.sort((a, b) => {
    const x = groups[a][sort.key];
    const y = groups[b][sort.key];
    const by = typeof x === 'string' ? x.localeCompare(y) : x - y;
    return (sort.descending ? -by : by) || a - b;
  });
  return order;
}

// Fills the group table; `groupColour(index)` colours a group's swatch, `onSelect(index)` is
// called on a click on its row. Gives a function that sorts the rows by a column's key.
export function fillGroups(groups, groupColour, onSelect) {
  const rows = [];
  let sort = { key: null, descending: true };
  function sortBy(key) {
    sort = nextSort(sort, key);
    const body = document.querySelector('#groups tbody');
    for (const index of sortedOrder(groups, sort)) body.append(rows[index]);
    for (const cell of document.querySelectorAll('#groups th')) {
      cell.classList.toggle('sorted-asc', cell.dataset.key === key && !sort.descending);
      cell.classList.toggle('sorted-desc', cell.dataset.key === key && sort.descending);
    }
  }
  const head = document.querySelector('#groups thead').insertRow();
  for (const [key, label] of COLUMNS) {
    const cell = document.createElement('th');
    cell.textContent = label;
    cell.dataset.key = key;
    cell.addEventListener('click', () => sortBy(key));
    head.append(cell);
  }
  const body = document.querySelector('#groups tbody');
  groups.forEach((group, index) => {
    const row = body.insertRow();
    row.dataset.group = index;
    for (const [key, , digits] of COLUMNS) {
      const cell = row.insertCell();
      const value = group[key];
      cell.dataset.value = String(value);
      if (digits === null) {
        cell.append(swatch(groupColour(index), value));
      } else {
        cell.textContent = digits === 0 ? value.toLocaleString('en-US') : value.toFixed(digits);
      }
    }
    row.addEventListener('click', () => onSelect(index));
    rows.push(row);
  });
  return rows;
}

// ---- histogram -----------------------------------------------------------------------------

// The buckets of a histogram from its first one with samples to its last; none when it has no
// samples (or the answer no histogram).
export function shownBuckets(buckets) {
  buckets = buckets || [];
  let first = buckets.findIndex((bucket) => bucket.count > 0);
  let last = buckets.length - 1;
  while (last >= 0 && buckets[last].count === 0) --last;
  if (first < 0) first = 0;
  return buckets.slice(first, last + 1);
}

// A bucket's cycles [from, to) as its label names them: inclusive, one number for one cycle.
export function bucketLabel(bucket) {
  return bucket.from === bucket.to - 1 ? bucket.from : bucket.from + '–' + (bucket.to - 1);
}

export function drawHistogram(group) {
  document.getElementById('histogram-title').textContent =
    'Durations of ' + group.name + ' (cycles, power-of-two buckets)';
  const shown = shownBuckets(group.histogram);
  const most = Math.max(1, ...shown.map((bucket) => bucket.count));
  const bars = document.getElementById('histogram-bars');
  bars.replaceChildren();
  for (const bucket of shown) {
    const column = document.createElement('div');
    column.className = 'hist-bar';
    column.title = bucket.count + ' samples of ' + bucket.from + ' to ' + (bucket.to - 1) + ' cycles';
    const count = document.createElement('span');
    count.textContent = bucket.count;
    const bar = document.createElement('div');
    bar.className = 'bar';
    bar.style.height = (bucket.count / most) * 100 + 'px';
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = bucketLabel(bucket);
    column.append(count, bar, label);
    bars.append(column);
  }
}

// The buckets of two histograms of the same bucket bounds side by side, { from, to, count,
// baseCount }, from the first bucket with samples in either to the last; `base` may be null (a
// group the base lacks), which counts nothing.
export function comparedBuckets(buckets, baseBuckets) {
  const byFrom = new Map();
  for (const bucket of buckets || []) {
    byFrom.set(bucket.from, { from: bucket.from, to: bucket.to, count: bucket.count, baseCount: 0 });
  }
  for (const bucket of baseBuckets || []) {
    const pair = byFrom.get(bucket.from) ||
      { from: bucket.from, to: bucket.to, count: 0, baseCount: 0 };
    pair.baseCount = bucket.count;
    byFrom.set(bucket.from, pair);
  }
  const pairs = [...byFrom.values()].sort((a, b) => a.from - b.from);
  const holds = (pair) => pair.count > 0 || pair.baseCount > 0;
  const first = pairs.findIndex(holds);
  if (first < 0) return [];
  let last = pairs.length - 1;
  while (!holds(pairs[last])) --last;
  return pairs.slice(first, last + 1);
}

// A group's histogram beside the base's of the same group (null: the base lacks it), as shares
// of each run's samples, so that runs of other sizes compare.
export function drawComparedHistogram(group, base) {
  document.getElementById('histogram-title').textContent = 'Durations of ' + group.name +
    ' (cycles, power-of-two buckets): this run in blue, the base in orange' +
    (base ? '' : ', which has no such group');
  const pairs = comparedBuckets(group.histogram, base ? base.histogram : null);
  const total = Math.max(1, group.sample_count);
  const baseTotal = Math.max(1, base ? base.sample_count : 0);
  const most = Math.max(1e-9, ...pairs.map((pair) =>
    Math.max(pair.count / total, pair.baseCount / baseTotal)));
  const bars = document.getElementById('histogram-bars');
  bars.replaceChildren();
  for (const pair of pairs) {
    const column = document.createElement('div');
    column.className = 'hist-bar';
    column.title = pair.count + ' samples here, ' + pair.baseCount + ' in the base, of ' +
      pair.from + ' to ' + (pair.to - 1) + ' cycles';
    const counts = document.createElement('span');
    counts.textContent = pair.count + ' / ' + pair.baseCount;
    const both = document.createElement('div');
    both.className = 'pair';
    for (const [share, name] of [[pair.count / total, 'bar'], [pair.baseCount / baseTotal,
      'bar base']]) {
      const bar = document.createElement('div');
      bar.className = name;
      bar.style.height = (share / most) * 100 + 'px';
      both.append(bar);
    }
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = bucketLabel(pair);
    column.append(counts, both, label);
    bars.append(column);
  }
}

// ---- exchange ------------------------------------------------------------------------------

// The parts of a tile's bar: a cycle both sending and receiving counts once, as simultaneous.
export const ROLES = [
  ['send only', [228, 87, 46], (t) => t.send - t.simultaneous],
  ['receive only', [76, 155, 232], (t) => t.receive - t.simultaneous],
  ['simultaneous', [148, 103, 189], (t) => t.simultaneous],
  ['partner busy', [243, 167, 18], (t) => t.partner_busy],
  ['idle', [154, 165, 177], (t) => t.idle]];

export function fillExchange(tiles) {
  if (tiles.length === 0) return;
  document.getElementById('exchange-section').hidden = false;
  const legend = document.getElementById('exchange-legend');
  for (const [name, colour] of ROLES) legend.append(swatch(colour, name));
  const widest = Math.max(1, ...tiles.map((t) => ROLES.reduce((sum, role) => sum + role[2](t), 0)));
  const bars = document.getElementById('exchange-bars');
  for (const tile of tiles) {
    const row = document.createElement('div');
    row.className = 'exchange-row';
    const label = document.createElement('span');
    label.className = 'tile';
    label.textContent = 'tile ' + tile.physical_tile;
    const stack = document.createElement('span');
    stack.className = 'stack';
    for (const [name, colour, cycles] of ROLES) {
      const part = document.createElement('span');
      part.style.width = (cycles(tile) / widest) * 600 + 'px';
      part.style.background = css(colour);
      part.title = name + ': ' + cycles(tile) + ' cycles';
      stack.append(part);
    }
    const figure = document.createElement('span');
    figure.className = 'figure';
    figure.textContent = tile.event_cycles + ' event cycles: send ' + tile.send + ', receive ' +
      tile.receive + ', simultaneous ' + tile.simultaneous + ', partner busy ' +
      tile.partner_busy + ', idle ' + tile.idle;
    row.append(label, stack, figure);
    bars.append(row);
  }
}
