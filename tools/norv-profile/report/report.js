// The page of `norv-profile report`: reads the data the tool put beside this script, draws the
// timeline from the tool's level-of-detail pyramid (or from the samples themselves once zoomed in
// far enough), and fills the group table, the histogram and the exchange bars. Nothing is fetched.
'use strict';

(function () {
  const data = JSON.parse(document.getElementById('norv-report-data').textContent);
  const query = data.query;
  const timeline = data.timeline;
  const clockHz = query.clock_hz;
  const groups = query.groups;
  const topGroups = timeline.top_groups;
  const OTHER = topGroups;
  const EMPTY_KIND = 4;
  const EMPTY_GROUP = topGroups + 1;

  const KIND_COLOURS = [[228, 87, 46], [76, 155, 232], [243, 167, 18], [154, 165, 177]];
  const GROUP_COLOURS = [
    [31, 119, 180], [255, 127, 14], [44, 160, 44], [214, 39, 40], [148, 103, 189],
    [140, 86, 75], [227, 119, 194], [188, 189, 34], [23, 190, 207], [57, 59, 121],
    [173, 73, 74], [99, 121, 57], [200, 200, 200]];
  const EMPTY_COLOUR = [246, 247, 249];
  const GUTTER = 64;

  // ImageData words are RGBA bytes, little-endian on every current machine.
  function word(rgb) {
    return ((255 << 24) | (rgb[2] << 16) | (rgb[1] << 8) | rgb[0]) >>> 0;
  }
  function faded(rgb) {
    return rgb.map((c) => Math.round(c + (255 - c) * 0.78));
  }
  function css(rgb) {
    return 'rgb(' + rgb.join(',') + ')';
  }
  const kindWords = KIND_COLOURS.concat([EMPTY_COLOUR]).map(word);
  const kindFaded = KIND_COLOURS.map(faded).concat([EMPTY_COLOUR]).map(word);
  const groupWords = GROUP_COLOURS.concat([EMPTY_COLOUR]).map(word);
  const groupFaded = GROUP_COLOURS.map(faded).concat([EMPTY_COLOUR]).map(word);

  function classOf(group) {
    return group >= 0 && group < topGroups ? group : OTHER;
  }
  function className(groupClass) {
    if (groupClass === EMPTY_GROUP) return '(none)';
    if (groupClass === OTHER) return 'other';
    return groups[groupClass].name;
  }
  function groupName(group) {
    return group >= 0 ? groups[group].name : '(beyond --limit)';
  }

  // Numbers as people read them.
  function cyclesText(cycles) {
    return Math.round(cycles).toLocaleString('en-US');
  }
  function microseconds(cycles) {
    return (cycles / clockHz) * 1e6;
  }
  function usText(cycles, span) {
    const digits = Math.max(0, Math.min(6, 2 - Math.floor(Math.log10(microseconds(span) || 1))));
    return microseconds(cycles).toFixed(digits) + ' µs';
  }

  // ---- the data ----------------------------------------------------------------------------
  function blobBytes(id) {
    const text = atob(document.getElementById(id).textContent.trim());
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  const levels = timeline.levels.map((level) => ({
    cycles: level.bucket_cycles,
    count: level.bucket_count,
    bytes: blobBytes(level.blob),
  }));
  const finestCycles = levels[levels.length - 1].cycles;
  const laneCount = timeline.tiles.length;
  const steps = timeline.steps;

  // Each sampled lane as offsets, durations and steps: three LEB128 numbers a sample, the first
  // the zigzagged gap from the previous sample's end.
  const laneSamples = (function decodeSamples() {
    const bytes = blobBytes(timeline.samples_blob);
    let at = 0;
    function next() {
      let value = 0;
      let scale = 1;
      let byte;
      do {
        byte = bytes[at++];
        value += (byte & 127) * scale;
        scale *= 128;
      } while (byte & 128);
      return value;
    }
    const lanes = [];
    for (let lane = 0; lane < timeline.sampled_lanes; ++lane) {
      const count = timeline.lane_sample_counts[lane];
      const offsets = new Float64Array(count);
      const durations = new Float64Array(count);
      const stepIds = new Uint32Array(count);
      let end = timeline.from;
      for (let i = 0; i < count; ++i) {
        const zigzag = next();
        offsets[i] = end + (zigzag % 2 === 0 ? zigzag / 2 : -(zigzag + 1) / 2);
        durations[i] = next();
        stepIds[i] = next();
        end = offsets[i] + durations[i];
      }
      lanes.push({ offsets, durations, stepIds });
    }
    return lanes;
  })();

  // The first sample of `samples` that ends after `cycle`.
  function firstEndingAfter(samples, cycle) {
    let low = 0;
    let high = samples.offsets.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (samples.offsets[middle] + samples.durations[middle] <= cycle) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // ---- the state ---------------------------------------------------------------------------
  const state = {
    from: timeline.from,
    to: timeline.to,
    colourBy: 'kind',
    selectedGroup: -1,
  };
  const lanesCanvas = document.getElementById('lanes');
  const axisCanvas = document.getElementById('axis');
  const laneHeight = Math.max(2, Math.min(18, Math.floor(640 / Math.max(1, laneCount))));
  const hooks = { firstDrawMs: null, lastDrawMs: null, drawCount: 0 };

  function plotWidth() {
    return lanesCanvas.width - GUTTER;
  }
  function cyclesPerPixel() {
    return (state.to - state.from) / plotWidth();
  }
  // The coarsest level whose buckets are no wider than a pixel, else the finest.
  function levelFor(cpp) {
    for (const level of levels) {
      if (level.cycles <= cpp) return level;
    }
    return levels[levels.length - 1];
  }
  function usesSamples(lane, cpp) {
    return lane < laneSamples.length && cpp < finestCycles;
  }

  // ---- drawing -----------------------------------------------------------------------------
  let image = null;
  function resize() {
    // The height first: it decides whether the box shows a scroll bar, which narrows it.
    lanesCanvas.height = Math.max(1, laneCount * laneHeight);
    const width = Math.max(400, document.getElementById('lanes-box').clientWidth);
    lanesCanvas.width = width;
    axisCanvas.width = width;
    image = null;
  }

  // One colour word per pixel column of `lane`.
  function laneColours(lane, out) {
    const width = out.length;
    const cpp = cyclesPerPixel();
    const byKind = state.colourBy === 'kind';
    const highlight = state.selectedGroup;
    const full = byKind ? kindWords : groupWords;
    const dim = byKind ? kindFaded : groupFaded;
    const empty = byKind ? kindWords[EMPTY_KIND] : groupWords[EMPTY_GROUP];
    if (usesSamples(lane, cpp)) {
      const samples = laneSamples[lane];
      let i = firstEndingAfter(samples, state.from + 0.5 * cpp);
      const n = samples.offsets.length;
      for (let x = 0; x < width; ++x) {
        const cycle = state.from + (x + 0.5) * cpp;
        while (i < n && samples.offsets[i] + samples.durations[i] <= cycle) ++i;
        if (i >= n || samples.offsets[i] > cycle) {
          out[x] = empty;
          continue;
        }
        const step = samples.stepIds[i] * 4;
        const group = steps[step + 3];
        const colour = byKind ? steps[step] : classOf(group);
        out[x] = highlight < 0 || group === highlight ? full[colour] : dim[colour];
      }
      return;
    }
    const level = levelFor(cpp);
    const base = lane * level.count;
    const highlightClass = highlight < 0 ? -1 : classOf(highlight);
    for (let x = 0; x < width; ++x) {
      const bucket = Math.floor((state.from + (x + 0.5) * cpp - timeline.from) / level.cycles);
      if (bucket < 0 || bucket >= level.count) {
        out[x] = empty;
        continue;
      }
      const byte = level.bytes[base + bucket];
      const groupClass = byte & 15;
      const colour = byKind ? byte >> 4 : groupClass;
      out[x] = highlightClass < 0 || groupClass === highlightClass ? full[colour] : dim[colour];
    }
  }

  // Only the lanes scrolled into view are drawn: with a thousand tiles most are out of it.
  function visibleLanes() {
    const box = document.getElementById('lanes-box');
    const first = Math.max(0, Math.floor(box.scrollTop / laneHeight));
    const last = Math.min(laneCount, Math.ceil((box.scrollTop + box.clientHeight) / laneHeight));
    return [first, Math.max(first, last)];
  }

  function drawLanes() {
    const context = lanesCanvas.getContext('2d');
    const width = plotWidth();
    if (!image || image.width !== width) {
      image = context.createImageData(width, lanesCanvas.height);
    }
    const pixels = new Uint32Array(image.data.buffer);
    const row = new Uint32Array(width);
    const gap = laneHeight >= 6 ? 1 : 0;
    const white = word([255, 255, 255]);
    const [first, last] = visibleLanes();
    for (let lane = first; lane < last; ++lane) {
      laneColours(lane, row);
      const top = lane * laneHeight;
      for (let y = 0; y < laneHeight; ++y) {
        const start = (top + y) * width;
        if (y >= laneHeight - gap) pixels.fill(white, start, start + width);
        else pixels.set(row, start);
      }
    }
    const top = first * laneHeight;
    context.putImageData(image, GUTTER, 0, 0, top, width, (last - first) * laneHeight);
    context.fillStyle = '#fff';
    context.fillRect(0, top, GUTTER, (last - first) * laneHeight);
    context.fillStyle = '#5a6470';
    context.font = Math.min(12, Math.max(9, laneHeight - 2)) + 'px system-ui, sans-serif';
    context.textBaseline = 'middle';
    context.textAlign = 'right';
    const every = Math.max(1, Math.ceil(12 / laneHeight));
    for (let lane = Math.floor(first / every) * every; lane < last; lane += every) {
      // A label of thin lanes sits at the top of the lanes it names, clear of the canvas' edge.
      const y = lane * laneHeight + Math.max(laneHeight / 2, 6);
      context.fillText('tile ' + timeline.tiles[lane], GUTTER - 6, y);
    }
  }

  function niceStep(raw) {
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const factor of [1, 2, 5, 10]) {
      if (factor * power >= raw) return Math.max(1, factor * power);
    }
    return Math.max(1, 10 * power);
  }

  function drawAxis() {
    const context = axisCanvas.getContext('2d');
    context.clearRect(0, 0, axisCanvas.width, axisCanvas.height);
    const cpp = cyclesPerPixel();
    const span = state.to - state.from;
    const step = niceStep(cpp * 110);
    context.fillStyle = '#5a6470';
    context.strokeStyle = '#9aa5b1';
    context.font = '11px system-ui, sans-serif';
    context.textAlign = 'center';
    context.textBaseline = 'top';
    context.fillText('cycles', GUTTER / 2, 2);
    context.fillText('µs', GUTTER / 2, 16);
    for (let tick = Math.ceil(state.from / step) * step; tick <= state.to; tick += step) {
      const x = GUTTER + (tick - state.from) / cpp;
      context.beginPath();
      context.moveTo(x + 0.5, 28);
      context.lineTo(x + 0.5, 34);
      context.stroke();
      context.fillText(cyclesText(tick), x, 2);
      context.fillText(usText(tick, span).replace(' µs', ''), x, 16);
    }
    document.getElementById('view-range').textContent =
      'cycles ' + cyclesText(state.from) + ' – ' + cyclesText(state.to) + '  (' +
      usText(state.from, span) + ' – ' + usText(state.to, span) + ')';
  }

  let frameRequested = false;
  function draw() {
    frameRequested = false;
    const start = performance.now();
    drawLanes();
    drawAxis();
    hooks.lastDrawMs = performance.now() - start;
    hooks.drawCount += 1;
    if (hooks.firstDrawMs === null) hooks.firstDrawMs = performance.now();
  }
  function redraw() {
    if (!frameRequested) {
      frameRequested = true;
      requestAnimationFrame(draw);
    }
  }

  // ---- zoom and pan ------------------------------------------------------------------------
  const fullSpan = timeline.to - timeline.from;
  function minimumSpan() {
    return Math.min(fullSpan, Math.max(4, plotWidth() / 16));
  }
  function setView(from, span) {
    span = Math.max(minimumSpan(), Math.min(fullSpan, span));
    from = Math.max(timeline.from, Math.min(timeline.to - span, from));
    state.from = from;
    state.to = from + span;
    redraw();
  }
  function zoomAround(factor, cycle) {
    const span = state.to - state.from;
    const newSpan = Math.max(minimumSpan(), Math.min(fullSpan, span * factor));
    setView(cycle - ((cycle - state.from) * newSpan) / span, newSpan);
  }
  function cycleAt(x) {
    return state.from + (x - GUTTER + 0.5) * cyclesPerPixel();
  }

  lanesCanvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const x = Math.max(GUTTER, event.offsetX);
    zoomAround(Math.pow(1.0015, event.deltaY), cycleAt(x));
  }, { passive: false });
  document.getElementById('zoom-in').addEventListener('click', () => {
    zoomAround(0.5, (state.from + state.to) / 2);
  });
  document.getElementById('zoom-out').addEventListener('click', () => {
    zoomAround(2, (state.from + state.to) / 2);
  });
  document.getElementById('zoom-reset').addEventListener('click', () => {
    setView(timeline.from, fullSpan);
  });

  let drag = null;
  lanesCanvas.addEventListener('mousedown', (event) => {
    drag = { x: event.clientX, from: state.from };
    lanesCanvas.classList.add('dragging');
    event.preventDefault();
  });
  window.addEventListener('mousemove', (event) => {
    if (!drag) return;
    setView(drag.from - (event.clientX - drag.x) * cyclesPerPixel(), state.to - state.from);
  });
  window.addEventListener('mouseup', () => {
    drag = null;
    lanesCanvas.classList.remove('dragging');
  });

  // ---- hover -------------------------------------------------------------------------------
  const tooltip = document.getElementById('tooltip');
  function describe(lane, cycle) {
    const lines = ['tile ' + timeline.tiles[lane] + ' · cycle ' + cyclesText(cycle) + ' (' +
      usText(cycle, state.to - state.from) + ')'];
    const cpp = cyclesPerPixel();
    if (usesSamples(lane, cpp)) {
      const samples = laneSamples[lane];
      const i = firstEndingAfter(samples, cycle);
      if (i >= samples.offsets.length || samples.offsets[i] > cycle) {
        lines.push('no selected sample');
        return lines.join('\n');
      }
      const step = samples.stepIds[i] * 4;
      const kernel = timeline.texts[steps[step + 2]];
      lines.push('kind ' + data.kinds[steps[step]] + ' · group ' + groupName(steps[step + 3]));
      lines.push('operation ' + timeline.texts[steps[step + 1]] + ' · kernel ' +
        (kernel === '' ? '(none)' : kernel));
      lines.push('duration ' + cyclesText(samples.durations[i]) + ' cycles from cycle ' +
        cyclesText(samples.offsets[i]));
      return lines.join('\n');
    }
    const level = levelFor(cpp);
    const bucket = Math.floor((cycle - timeline.from) / level.cycles);
    const byte = level.bytes[lane * level.count + bucket];
    const kind = byte >> 4;
    lines.push('kind ' + (kind === EMPTY_KIND ? '(none)' : data.kinds[kind]) + ' · group ' +
      className(byte & 15));
    lines.push('most of cycles ' + cyclesText(timeline.from + bucket * level.cycles) + ' – ' +
      cyclesText(timeline.from + (bucket + 1) * level.cycles) +
      (lane < laneSamples.length ? '; zoom in for samples' : '; samples beyond the page budget'));
    return lines.join('\n');
  }
  lanesCanvas.addEventListener('mousemove', (event) => {
    const lane = Math.floor(event.offsetY / laneHeight);
    if (drag || event.offsetX < GUTTER || lane < 0 || lane >= laneCount) {
      tooltip.hidden = true;
      return;
    }
    tooltip.textContent = describe(lane, cycleAt(event.offsetX));
    tooltip.hidden = false;
    tooltip.style.left = Math.min(event.clientX + 14, window.innerWidth - tooltip.offsetWidth - 4) + 'px';
    tooltip.style.top = event.clientY + 14 + 'px';
  });
  lanesCanvas.addEventListener('mouseleave', () => {
    tooltip.hidden = true;
  });

  // ---- legend and colour mode --------------------------------------------------------------
  function swatch(rgb, label) {
    const item = document.createElement('span');
    const box = document.createElement('span');
    box.className = 'swatch';
    box.style.background = css(rgb);
    item.append(box, label);
    return item;
  }
  function drawLegend() {
    const legend = document.getElementById('legend');
    legend.replaceChildren();
    if (state.colourBy === 'kind') {
      data.kinds.forEach((name, kind) => legend.append(swatch(KIND_COLOURS[kind], name)));
    } else {
      groups.slice(0, topGroups).forEach((group, rank) =>
        legend.append(swatch(GROUP_COLOURS[rank], group.name)));
      if (groups.length > topGroups || timeline.steps.some((v, i) => i % 4 === 3 && v < 0)) {
        legend.append(swatch(GROUP_COLOURS[OTHER], 'other'));
      }
    }
    document.getElementById('colour-mode').textContent =
      state.colourBy === 'kind' ? 'colour by group' : 'colour by kind';
  }
  document.getElementById('colour-mode').addEventListener('click', () => {
    state.colourBy = state.colourBy === 'kind' ? 'group' : 'kind';
    drawLegend();
    redraw();
  });

  // ---- header ------------------------------------------------------------------------------
  function fillSummary() {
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
    const sampled = timeline.sampled_lanes;
    document.getElementById('timeline-note').textContent =
      'Zoom with the wheel or the buttons, pan by dragging. Zoomed out, each pixel shows the kind ' +
      'or group covering most of its cycles. ' +
      (sampled === laneCount ? 'Every lane holds its samples, shown once a pixel is under ' +
        finestCycles + ' cycles.' : 'Samples are in the page for the first ' + sampled + ' of ' +
        laneCount + ' lanes (the page size budget); the others stop at buckets of ' + finestCycles +
        ' cycles.');
  }

  // ---- group table and histogram -----------------------------------------------------------
  const COLUMNS = [
    ['name', 'group', null], ['sample_count', 'samples', 0], ['tile_count', 'tiles', 0],
    ['phase_count', 'phases', 0], ['phase_cycles', 'phase cycles', 0], ['phase_ms', 'phase ms', 6],
    ['work_cycles', 'work cycles', 0], ['average_active_tiles', 'avg tiles', 2],
    ['mean_cycles', 'mean', 1], ['p50_cycles', 'p50', 0], ['p95_cycles', 'p95', 0],
    ['p99_cycles', 'p99', 0], ['maximum_cycles', 'max', 0], ['stddev_cycles', 'stddev', 1],
    ['first_offset', 'first offset', 0], ['last_offset', 'last offset', 0]];
  const sort = { key: null, descending: true };
  const groupRows = [];

  function fillGroups() {
    const head = document.querySelector('#groups thead').insertRow();
    for (const [key, label] of COLUMNS) {
      const cell = document.createElement('th');
      cell.textContent = label;
      cell.dataset.key = key;
      cell.addEventListener('click', () => sortGroups(key));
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
          cell.append(swatch(GROUP_COLOURS[classOf(index)], value));
        } else {
          cell.textContent = digits === 0 ? value.toLocaleString('en-US') : value.toFixed(digits);
        }
      }
      row.addEventListener('click', () => selectGroup(index));
      groupRows.push(row);
    });
  }

  function sortGroups(key) {
    if (sort.key === key) sort.descending = !sort.descending;
    else sort.descending = key !== 'name';
    sort.key = key;
    const order = groups.map((group, index) => index);
    order.sort((a, b) => {
      const x = groups[a][key];
      const y = groups[b][key];
      const by = typeof x === 'string' ? x.localeCompare(y) : x - y;
      return (sort.descending ? -by : by) || a - b;
    });
    const body = document.querySelector('#groups tbody');
    for (const index of order) body.append(groupRows[index]);
    for (const cell of document.querySelectorAll('#groups th')) {
      cell.classList.toggle('sorted-asc', cell.dataset.key === key && !sort.descending);
      cell.classList.toggle('sorted-desc', cell.dataset.key === key && sort.descending);
    }
  }

  function selectGroup(index) {
    state.selectedGroup = state.selectedGroup === index ? -1 : index;
    groupRows.forEach((row, i) => row.classList.toggle('selected', i === state.selectedGroup));
    const panel = document.getElementById('histogram');
    panel.hidden = state.selectedGroup < 0;
    if (state.selectedGroup >= 0) drawHistogram(groups[index]);
    redraw();
  }

  function drawHistogram(group) {
    document.getElementById('histogram-title').textContent =
      'Durations of ' + group.name + ' (cycles, power-of-two buckets)';
    const buckets = group.histogram || [];
    let first = buckets.findIndex((bucket) => bucket.count > 0);
    let last = buckets.length - 1;
    while (last >= 0 && buckets[last].count === 0) --last;
    if (first < 0) first = 0;
    const shown = buckets.slice(first, last + 1);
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
      label.textContent = bucket.from === bucket.to - 1 ? bucket.from : bucket.from + '–' + (bucket.to - 1);
      column.append(count, bar, label);
      bars.append(column);
    }
  }

  // ---- exchange ----------------------------------------------------------------------------
  const ROLES = [
    ['send only', [228, 87, 46], (t) => t.send - t.simultaneous],
    ['receive only', [76, 155, 232], (t) => t.receive - t.simultaneous],
    ['simultaneous', [148, 103, 189], (t) => t.simultaneous],
    ['partner busy', [243, 167, 18], (t) => t.partner_busy],
    ['idle', [154, 165, 177], (t) => t.idle]];
  function fillExchange() {
    const tiles = data.exchange;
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

  // ---- test hooks --------------------------------------------------------------------------
  // For the browser tests and anyone scripting the page: where (tile, cycle) is drawn, in CSS
  // pixels of the lanes canvas (null off the view), the colours, the view, and the times of the
  // first draw (from navigation start) and the last one, in milliseconds.
  window.norvReport = {
    pixelOf(tile, cycle) {
      const lane = timeline.tiles.indexOf(tile);
      if (lane < 0 || cycle < state.from || cycle >= state.to) return null;
      return {
        x: GUTTER + Math.floor((cycle - state.from) / cyclesPerPixel()),
        y: Math.floor((lane + 0.5) * laneHeight),
      };
    },
    kindColour(name) {
      return KIND_COLOURS[data.kinds.indexOf(name)];
    },
    // Of the group at `index` of the table's first order: the top ones their own, else "other".
    groupColour(index) {
      return GROUP_COLOURS[classOf(index)];
    },
    view() {
      return [state.from, state.to];
    },
    hooks,
  };

  resize();
  fillSummary();
  drawLegend();
  fillGroups();
  fillExchange();
  document.getElementById('lanes-box').addEventListener('scroll', redraw);
  window.addEventListener('resize', () => {
    resize();
    redraw();
  });
  draw();
})();
