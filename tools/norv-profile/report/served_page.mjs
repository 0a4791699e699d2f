// The page `norv-profile serve` hands out: every figure asked of the server's engine for the
// selection in the page's address (a range, tiles, the controls' option words), the timeline of the
// view drawn from what the server computes for that view at the plot's width; with a base run,
// the base's timeline below on the same axis, and the comparison. It holds one view of each run
// and one answer of each kind at a time, whatever the profile's size.
// This module holds the page's state and its events; the others do the work.

import { GROUP_COLOURS, KIND_COLOURS, MARK_COLOUR, css } from './colours.mjs';
import { cyclesText, usText } from './format.mjs';
import { GUTTER, drawAxis } from './lanes.mjs';
import {
  drawComparedHistogram, drawHistogram, fillExchange, fillGroups, swatch,
} from './tables.mjs';
import { fillSteps } from './steps.mjs';
import { clampView, minimumSpan, scrollToShow, stepView, zoomAround } from './view.mjs';
import {
  CONTROL_WORDS, DEFAULT_LISTED, apiPath, clickedTiles, inRanges, parseRanges, queryWords,
  rangesText, readAddress, timelineWords, writeAddress,
} from './address.mjs';
import { codeAt } from './served_lanes.mjs';
import { DIFF_COLUMNS, comparedRows } from './comparison.mjs';
import { TimelinePane } from './timeline_pane.mjs';

const element = (id) => document.getElementById(id);

let state = readAddress(location.hash);
let profile = null;
// The served run's lanes, and the base's once the profile says there is one.
const servedPane = new TimelinePane(element('lanes'), element('lanes-box'), 'served');
let basePane = null;
function panes() {
  return basePane ? [servedPane, basePane] : [servedPane];
}
// The zoom on screen, which the panes' views catch up with.
let current = { from: 0, to: 1 };
// The step whose critical tile is marked, or a listed sample's tile.
let markedTile = null;
const hooks = {
  firstDrawMs: null, lastDrawMs: null, drawCount: 0, timelineCount: 0, figuresCount: 0,
  // The last thousand draws, and from a range's release (or a control's change) to its groups
  // table, in milliseconds.
  drawsMs: [], figuresMs: [], lastQueryText: null, lastDiffText: null, lastBalanceText: null,
  lastStepText: null, lastBaseQueryText: null, lastExchangeText: null,
};

async function ask(path) {
  const response = await fetch(path, { credentials: 'same-origin' });
  const text = await response.text();
  if (!response.ok) {
    let message = response.statusText;
    try {
      message = JSON.parse(text).error || message;
    } catch (error) {
      // Not the server's JSON: its status says what there is to say.
    }
    throw new Error(message);
  }
  return text;
}

function showError(error) {
  const note = element('error');
  note.textContent = error ? String(error.message) : '';
  note.hidden = !error;
}

// ---- geometry ------------------------------------------------------------------------------
const lanesCanvas = element('lanes');
const axisCanvas = element('axis');
const lanesBox = element('lanes-box');

function plotWidth() {
  return lanesCanvas.width - GUTTER;
}
function cyclesPerPixel() {
  return (current.to - current.from) / plotWidth();
}
function cycleAt(x) {
  return current.from + (x - GUTTER + 0.5) * cyclesPerPixel();
}
// Both runs start at 0 on their own timelines; the axis reaches the end of the longer.
function bounds() {
  const to = Math.max(1, profile.span_cycles, profile.base ? profile.base.span_cycles : 0);
  return { from: 0, to, minimumSpan: minimumSpan(to, plotWidth()) };
}

function resize() {
  const width = Math.max(400, lanesBox.clientWidth);
  for (const pane of panes()) pane.resize(width);
  axisCanvas.width = width;
}

// ---- drawing -------------------------------------------------------------------------------
function selectedTiles() {
  const ranges = state.tiles === '' ? null : parseRanges(state.tiles);
  return ranges ? servedPane.tiles.filter((tile) => inRanges(ranges, tile)) : [];
}

// The selected tiles' names stand out in the gutter of `pane`'s lanes [first, last).
function markSelectedTiles(pane, range) {
  const ranges = state.tiles === '' ? null : parseRanges(state.tiles);
  if (!ranges) return;
  const context = pane.canvas.getContext('2d');
  context.fillStyle = 'rgba(76, 155, 232, 0.35)';
  for (let lane = range[0]; lane < range[1]; ++lane) {
    if (inRanges(ranges, pane.tiles[lane])) {
      context.fillRect(0, lane * pane.laneHeight, GUTTER - 2, Math.max(1, pane.laneHeight - 1));
    }
  }
}

function showRangeBand() {
  const band = element('range-band');
  if (!state.range) {
    band.hidden = true;
    return;
  }
  // A range out of view leaves a band of no width at the edge it lies beyond: all of the view
  // is veiled.
  const cpp = cyclesPerPixel();
  const left = Math.min(plotWidth(), Math.max(0, (state.range.from - current.from) / cpp));
  const right = Math.max(0, Math.min(plotWidth(), (state.range.to - current.from) / cpp));
  band.hidden = false;
  band.style.left = GUTTER + left + 'px';
  band.style.width = Math.max(0, right - left) + 'px';
  band.style.height = element('plot').clientHeight + 'px';
}

let frameRequested = false;
function draw() {
  frameRequested = false;
  if (!servedPane.view) return;
  const start = performance.now();
  const shown = { from: current.from, to: current.to, cpp: cyclesPerPixel(), colourBy: state.colour };
  for (const pane of panes()) {
    const range = pane.draw(shown, markedTile);
    markSelectedTiles(pane, range);
  }
  drawAxis(axisCanvas, element('view-range'), shown, profile.clock_hz);
  showRangeBand();
  hooks.lastDrawMs = performance.now() - start;
  hooks.drawsMs.push(hooks.lastDrawMs);
  if (hooks.drawsMs.length > 1000) hooks.drawsMs.shift();
  hooks.drawCount += 1;
  if (hooks.firstDrawMs === null) hooks.firstDrawMs = performance.now();
}
function redraw() {
  if (!frameRequested) {
    frameRequested = true;
    requestAnimationFrame(draw);
  }
}

function fillLegend() {
  const legend = element('legend');
  legend.replaceChildren();
  const view = servedPane.view;
  const entries = state.colour === 'kind'
    ? view.kinds.map((name, kind) => [KIND_COLOURS[kind], name])
    : view.groups.map((name, rank) => [GROUP_COLOURS[rank], name])
      .concat([[GROUP_COLOURS[view.bucket.otherGroup], 'other']]);
  for (const [colour, label] of entries) legend.append(swatch(colour, label));
  element('colour-mode').textContent =
    state.colour === 'kind' ? 'colour by group' : 'colour by kind';
}

// ---- asking the server ---------------------------------------------------------------------
// Answers that arrive after a later request was sent are dropped: the page shows the latest.
let timelineAsked = 0;
let timelineTimer = null;
async function refreshTimeline() {
  const asked = ++timelineAsked;
  const view = { from: current.from, to: current.to };
  const words = timelineWords(state, view, plotWidth());
  try {
    // Each run's view in the same words; a group colour ranks each run's own groups.
    const texts = await Promise.all(panes().map((pane) => ask(apiPath('/api/timeline',
      pane.run === 'base' ? words.concat([['run', 'base']]) : words))));
    if (asked !== timelineAsked) return;
    let changed = false;
    panes().forEach((pane, i) => {
      changed = pane.take(JSON.parse(texts[i])) || changed;
    });
    if (changed) resize();
    fillLegend();
    hooks.timelineCount += 1;
    redraw();
  } catch (error) {
    if (asked === timelineAsked) showError(error);
  }
}
// A wheel or a drag moves the view many times a second: the server is asked once it rests.
function refreshTimelineSoon() {
  clearTimeout(timelineTimer);
  timelineTimer = setTimeout(refreshTimeline, 60);
}

// The words of each answer: the query's as the address holds them; diff, balance and exchange
// take the selection's and, for diff, the groups'.
function figureWords() {
  return queryWords(state).concat([['histogram', '']]);
}
function diffWords() {
  return queryWords(state).filter(([name]) => name !== 'samples');
}
function balanceWords() {
  return queryWords(state).filter(([name]) =>
    !['group-by', 'metadata-key', 'samples'].includes(name));
}

// Each answer is shown as it arrives: the groups table need not wait for the steps.
let figuresAsked = 0;
async function refreshFigures(startedAt = performance.now()) {
  const asked = ++figuresAsked;
  const shown = (text, show) => {
    if (asked !== figuresAsked) return false;
    show(JSON.parse(text));
    return true;
  };
  const answers = [
    ask(apiPath('/api/query', figureWords())).then((text) => {
      if (!shown(text, showGroups)) return;
      hooks.lastQueryText = text;
      hooks.figuresMs.push(performance.now() - startedAt);
      if (hooks.figuresMs.length > 1000) hooks.figuresMs.shift();
    }),
    ask(apiPath('/api/balance', balanceWords())).then((text) => {
      if (shown(text, showSteps)) hooks.lastBalanceText = text;
    }),
    ask(apiPath('/api/exchange', balanceWords())).then((text) => {
      if (shown(text, showExchange)) hooks.lastExchangeText = text;
    }),
  ];
  if (profile.base) {
    answers.push(ask(apiPath('/api/diff', diffWords())).then((text) => {
      if (shown(text, showComparison)) hooks.lastDiffText = text;
    }));
    // The base's groups, for a group's two histograms side by side.
    answers.push(ask(apiPath('/api/query', figureWords().concat([['run', 'base']])))
      .then((text) => {
        if (asked !== figuresAsked) return;
        baseGroups = JSON.parse(text).groups;
        hooks.lastBaseQueryText = text;
      }));
  }
  try {
    await Promise.all(answers);
    if (asked !== figuresAsked) return;
    showError(null);
    hooks.figuresCount += 1;
  } catch (error) {
    if (asked === figuresAsked) showError(error);
  }
}

// ---- the figures ---------------------------------------------------------------------------
let selectedGroup = -1;
// The base's groups of the same selection, with a base.
let baseGroups = [];
function showHistogram(group) {
  const base = profile.base ? baseGroups.find((other) => other.name === group.name) || null
    : undefined;
  if (base === undefined) drawHistogram(group);
  else drawComparedHistogram(group, base);
}
function showGroups(answer) {
  element('groups').tHead.replaceChildren();
  element('groups').tBodies[0].replaceChildren();
  const groups = answer.groups;
  selectedGroup = -1;
  element('histogram').hidden = true;
  const rows = fillGroups(groups, (index) => GROUP_COLOURS[Math.min(index,
    GROUP_COLOURS.length - 1)], (index) => {
    selectedGroup = selectedGroup === index ? -1 : index;
    rows.forEach((row, i) => row.classList.toggle('selected', i === selectedGroup));
    element('histogram').hidden = selectedGroup < 0;
    if (selectedGroup >= 0) showHistogram(groups[selectedGroup]);
  });
  element('groups-note').textContent = cyclesText(answer.matched_sample_count) + ' of ' +
    cyclesText(answer.sample_count) + ' samples matched' +
    (answer.window ? ', clipped to cycles ' + cyclesText(answer.window.from) + ' – ' +
      cyclesText(answer.window.to) : '');
  showSamples(answer.samples || []);
}

const SAMPLE_COLUMNS = [
  ['tile', (s) => String(s.physical_tile)], ['offset', (s) => cyclesText(s.offset)],
  ['duration', (s) => cyclesText(s.duration)], ['kind', (s) => s.kind, true],
  ['operation', (s) => s.operation, true], ['kernel', (s) => s.kernel || '(none)', true],
  ['phase', (s) => String(s.phase)], ['epoch', (s) => String(s.epoch)],
  ['metadata', (s) => s.metadata.map((m) => m.name + '=' + m.value).join(' '), true]];

function figureTable(table, columns, rows) {
  table.tHead.replaceChildren();
  table.tBodies[0].replaceChildren();
  const head = table.tHead.insertRow();
  for (const [label, , isText] of columns) {
    const cell = document.createElement('th');
    cell.textContent = label;
    if (isText) cell.className = 'text';
    head.append(cell);
  }
  return rows.map((cells) => {
    const row = table.tBodies[0].insertRow();
    cells.forEach((text, i) => {
      const cell = row.insertCell();
      cell.textContent = text;
      if (columns[i][2]) cell.className = 'text';
    });
    return row;
  });
}

// Fills `table` with `samples` (the query's listing), `runs[i]` the run of each where there are
// two; a click on one zooms to it and marks its tile.
function listSamples(table, samples, runs = null) {
  const columns = runs ? [['run', null, true]].concat(SAMPLE_COLUMNS) : SAMPLE_COLUMNS;
  const rows = figureTable(table, columns, samples.map((sample, i) =>
    (runs ? [runs[i]] : []).concat(SAMPLE_COLUMNS.map(([, text]) => text(sample)))));
  rows.forEach((row, i) => row.addEventListener('click', () => {
    const sample = samples[i];
    markedTile = sample.physical_tile;
    const spare = Math.max(1, sample.duration / 2);
    showView(clampView(sample.offset - spare, sample.duration + 2 * spare, bounds()));
    revealLane(sample.physical_tile);
  }));
}

function showSamples(samples) {
  element('samples-section').hidden = samples.length === 0;
  listSamples(element('samples'), samples);
}

// The samples clicked on the lanes, the latest first, at most 20.
const picked = [];
function pick(run, sample) {
  picked.unshift({ run, sample });
  picked.length = Math.min(picked.length, 20);
  element('picked-section').hidden = false;
  listSamples(element('picked'), picked.map((entry) => entry.sample),
    profile.base ? picked.map((entry) => entry.run) : null);
}

let diffSort = { column: null, descending: true };
let lastComparison = null;
function showComparison(comparison) {
  lastComparison = comparison;
  element('diff-section').hidden = false;
  const run = comparison.runs[0];
  element('diff-note').textContent = 'base ' + comparison.base + ', candidate ' + run.file +
    ': work cycles ' + cyclesText(run.work_cycles.base) + ' → ' +
    cyclesText(run.work_cycles.candidate) + ' (' + (100 * run.work_cycles.relative).toFixed(1) +
    '%). Click a column to sort.';
  const columns = DIFF_COLUMNS.map((column) => [column.label, null, column.isText]);
  const rows = comparedRows(comparison, diffSort);
  const made = figureTable(element('diff'), columns, rows.map((row) => row.cells));
  made.forEach((row, i) => row.classList.toggle('status-' + rows[i].status, true));
  [...element('diff').tHead.rows[0].cells].forEach((cell, index) => {
    if (diffSort.column === index) cell.classList.add(diffSort.descending ? 'sorted-desc' : 'sorted-asc');
    cell.addEventListener('click', () => {
      diffSort = { column: index, descending: diffSort.column === index ? !diffSort.descending
        : !DIFF_COLUMNS[index].isText };
      showComparison(lastComparison);
    });
  });
}

// The exchange of the selection: its tiles' role cycles, as the report draws them.
function showExchange(answer) {
  element('exchange-legend').replaceChildren();
  element('exchange-bars').replaceChildren();
  element('exchange-section').hidden = answer.tiles.length === 0;
  fillExchange(answer.tiles.map((tile) => ({
    physical_tile: tile.physical_tile, event_cycles: tile.event_cycles, ...tile.total,
  })));
}

function showSteps(balance) {
  element('steps-summary').replaceChildren();
  element('steps-lists').replaceChildren();
  element('step-tiles').hidden = true;
  element('steps-section').hidden = balance.step_count === 0;
  const rows = fillSteps(balance, (index) => {
    rows.forEach((row, i) => row.classList.toggle('selected', i === index));
    const step = balance.steps[index];
    markedTile = step.critical_tile;
    showView(stepView(step, bounds()));
    element('timeline-section').scrollIntoView({ block: 'start' });
    revealLane(step.critical_tile);
    showStepTiles(step);
  });
}

const STEP_TILE_COLUMNS = [['tile'], ['busy cycles'], ['behind the critical tile'],
  ['waiting cycles']];

// The step's tiles, the busiest first, asked of the server for the same selection.
let stepAsked = 0;
async function showStepTiles(step) {
  const asked = ++stepAsked;
  const words = balanceWords().concat([['phase', String(step.phase)],
    ['epoch', String(step.epoch)]]);
  try {
    const text = await ask(apiPath('/api/step', words));
    if (asked !== stepAsked) return;
    hooks.lastStepText = text;
    const tiles = JSON.parse(text).tiles;
    const critical = tiles.length ? tiles[0].busy_cycles : 0;
    element('step-tiles-title').textContent = 'The ' + cyclesText(tiles.length) +
      ' tiles of phase ' + step.phase + ', epoch ' + step.epoch + ', the busiest first';
    const rows = figureTable(element('step-tiles-table'), STEP_TILE_COLUMNS, tiles.map((tile) => [
      String(tile.physical_tile), cyclesText(tile.busy_cycles),
      cyclesText(critical - tile.busy_cycles), cyclesText(tile.waiting_cycles)]));
    rows.forEach((row, i) => row.addEventListener('click', () => {
      markedTile = tiles[i].physical_tile;
      rows.forEach((other, j) => other.classList.toggle('selected', i === j));
      revealLane(markedTile);
      redraw();
    }));
    element('step-tiles').hidden = false;
  } catch (error) {
    if (asked === stepAsked) showError(error);
  }
}

// ---- the view and the address --------------------------------------------------------------
function saveAddress(push) {
  state.view = { from: current.from, to: current.to };
  const address = writeAddress(state);
  if (address === location.hash) return;
  if (push) history.pushState(null, '', address);
  else history.replaceState(null, '', address);
}

function showView(view) {
  current = view;
  saveAddress(false);
  redraw();
  refreshTimelineSoon();
}

function revealLane(tile) {
  for (const pane of panes()) {
    const lane = pane.tiles.indexOf(tile);
    if (lane >= 0) {
      pane.box.scrollTop = scrollToShow(lane * pane.laneHeight, pane.laneHeight,
        pane.box.scrollTop, pane.box.clientHeight);
    }
  }
}

function showSelection() {
  const text = [];
  if (state.range) {
    const span = state.range.to - state.range.from;
    text.push('range: cycles ' + cyclesText(state.range.from) + ' – ' + cyclesText(state.range.to) +
      ' (' + usText(state.range.from, span, profile.clock_hz) + ' – ' +
      usText(state.range.to, span, profile.clock_hz) + ', ' + cyclesText(span) + ' cycles)');
  }
  if (state.tiles !== '') text.push('tiles ' + state.tiles);
  element('selection-text').textContent = text.length ? text.join(' · ')
    : 'the whole run, every tile';
  element('clear-range').hidden = !state.range;
  element('clear-tiles').hidden = state.tiles === '';
  for (const word of CONTROL_WORDS) {
    const control = element('controls').elements[word];
    control.value = state.options[word] !== undefined ? state.options[word] : '';
  }
  element('metadata-key-control').hidden = state.options['group-by'] !== 'metadata';
}

// A change of what the figures select: into the address (a step of the history) and asked again.
function selectionChanged(startedAt) {
  saveAddress(true);
  showSelection();
  redraw();
  refreshFigures(startedAt);
}

function selectRange(from, to) {
  const startedAt = performance.now();
  from = Math.max(0, Math.floor(from));
  to = Math.min(bounds().to, Math.ceil(to));
  state.range = from < to ? { from, to } : null;
  selectionChanged(startedAt);
}

// ---- events --------------------------------------------------------------------------------
function zoom(factor, cycle) {
  showView(zoomAround(current, factor, cycle, bounds()));
}

function onWheel(event) {
  event.preventDefault();
  zoom(Math.pow(1.0015, event.deltaY), cycleAt(Math.max(GUTTER, event.offsetX)));
}
element('zoom-in').addEventListener('click', () => zoom(0.5, (current.from + current.to) / 2));
element('zoom-out').addEventListener('click', () => zoom(2, (current.from + current.to) / 2));
element('zoom-reset').addEventListener('click', () => {
  markedTile = null;
  showView(clampView(0, bounds().to, bounds()));
});
element('colour-mode').addEventListener('click', () => {
  state.colour = state.colour === 'kind' ? 'group' : 'kind';
  saveAddress(true);
  refreshTimeline();
});
element('clear-range').addEventListener('click', () => selectRange(0, 0));
element('clear-tiles').addEventListener('click', () => {
  state.tiles = '';
  selectionChanged(performance.now());
});
window.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && state.range) selectRange(0, 0);
});

element('controls').addEventListener('submit', (event) => event.preventDefault());
element('controls').addEventListener('change', (event) => {
  const name = event.target.name;
  if (!CONTROL_WORDS.includes(name)) return;
  state.options[name] = event.target.value.trim();
  if (name === 'samples' && state.options.samples === '') state.options.samples = DEFAULT_LISTED;
  selectionChanged(performance.now());
  refreshTimeline();
});

// A drag on the axis, or a shift-drag on the lanes, selects a range; a plain drag on the lanes
// pans; a click on a tile's name selects tiles.
let drag = null;
// The tile a shift-click spans from: the last one clicked without shift.
let tileAnchor = null;
function startRange(event, canvas) {
  const x = event.clientX - canvas.getBoundingClientRect().left;
  drag = { range: true, anchor: cycleAt(Math.max(GUTTER, x)), left: canvas.getBoundingClientRect().left };
  event.preventDefault();
}
axisCanvas.addEventListener('mousedown', (event) => startRange(event, axisCanvas));
// Either run's lanes: their tiles are the same tiles, and both runs share the view.
function onLanesDown(pane, event) {
  if (event.offsetX < GUTTER) {
    const lane = pane.laneAt(event.offsetY);
    if (lane < 0) return;
    const tile = pane.tiles[lane];
    const tiles = clickedTiles(selectedTiles(), tile, {
      span: event.shiftKey, toggle: event.ctrlKey || event.metaKey, anchor: tileAnchor,
      laneTiles: pane.tiles,
    });
    if (!event.shiftKey) tileAnchor = tile;
    state.tiles = rangesText(tiles);
    selectionChanged(performance.now());
    event.preventDefault();
    return;
  }
  if (event.shiftKey) {
    startRange(event, pane.canvas);
    return;
  }
  drag = { range: false, x: event.clientX, from: current.from, canvas: pane.canvas, pane,
    lane: pane.laneAt(event.offsetY), cycle: cycleAt(event.offsetX) };
  pane.canvas.classList.add('dragging');
  event.preventDefault();
}
window.addEventListener('mousemove', (event) => {
  if (!drag) return;
  if (drag.range) {
    const cycle = cycleAt(Math.max(GUTTER, event.clientX - drag.left));
    state.range = { from: Math.min(drag.anchor, cycle), to: Math.max(drag.anchor, cycle) };
    showRangeBand();
    return;
  }
  showView(clampView(drag.from - (event.clientX - drag.x) * cyclesPerPixel(),
    current.to - current.from, bounds()));
});
window.addEventListener('mouseup', (event) => {
  if (drag && drag.range) {
    const cycle = cycleAt(Math.max(GUTTER, event.clientX - drag.left));
    const [from, to] = [Math.min(drag.anchor, cycle), Math.max(drag.anchor, cycle)];
    drag = null;
    selectRange(from, to);
    return;
  }
  if (drag) {
    drag.canvas.classList.remove('dragging');
    // Pressed and released in place: a click, which picks the sample there.
    if (Math.abs(event.clientX - drag.x) < 3 && drag.lane >= 0) {
      const { pane, lane, cycle } = drag;
      sampleAt(pane, lane, cycle).then((sample) => {
        if (sample) pick(pane.run, sample);
      }).catch(showError);
    }
  }
  drag = null;
});

// ---- hover ---------------------------------------------------------------------------------
const tooltip = element('tooltip');
let hoverTimer = null;
let hoverAsked = 0;
function hoverLines(pane, lane, cycle) {
  const view = pane.view;
  const lines = [(pane.run === 'base' ? 'base · ' : '') + 'tile ' + pane.tiles[lane] +
    ' · cycle ' + cyclesText(cycle) + ' (' +
    usText(cycle, current.to - current.from, profile.clock_hz) + ')'];
  const code = codeAt(view, lane, cycle);
  if (code === null) {
    lines.push('no selected sample');
    return lines;
  }
  const kind = code >> view.bucket.kindShift;
  const groupClass = code & view.bucket.groupMask;
  lines.push('kind ' + view.kinds[kind] + (state.colour === 'group'
    ? ' · group ' + (groupClass < view.groups.length ? view.groups[groupClass] : 'other') : ''));
  return lines;
}
// The selected sample that `pane`'s tile of `lane` runs at `cycle`, asked of the server (null for
// none): the query's listing of the one sample there, with its metadata.
async function sampleAt(pane, lane, cycle) {
  const filters = queryWords(state).filter(([name]) =>
    ['kind', 'kernel', 'operation-contains', 'phases'].includes(name));
  const path = apiPath('/api/query', filters.concat([['at', String(Math.floor(cycle))],
    ['tiles', String(pane.tiles[lane])], ['group-by', 'kind'], ['samples', '1'], ['limit', '0'],
    ['run', pane.run]]));
  const answer = JSON.parse(await ask(path));
  return answer.samples.length ? answer.samples[0] : null;
}

// The sample under the pointer named in the tooltip.
async function describeSample(pane, lane, cycle, lines) {
  const asked = ++hoverAsked;
  try {
    const s = await sampleAt(pane, lane, cycle);
    if (asked !== hoverAsked || tooltip.hidden || s === null) return;
    tooltip.textContent = lines.concat([
      'operation ' + s.operation + ' · kernel ' + (s.kernel || '(none)'),
      'phase ' + s.phase + ' · epoch ' + s.epoch,
      'duration ' + cyclesText(s.duration) + ' cycles from cycle ' + cyclesText(s.offset),
    ], s.metadata.length ? ['metadata ' + s.metadata.map((m) => m.name + '=' + m.value).join(' ')]
      : []).join('\n');
  } catch (error) {
    // The tooltip is a courtesy; a refused question shows in the figures' answers.
  }
}
function onLanesMove(pane, event) {
  const lane = pane.laneAt(event.offsetY);
  clearTimeout(hoverTimer);
  if (drag || !pane.view || event.offsetX < GUTTER || lane < 0) {
    tooltip.hidden = true;
    return;
  }
  const cycle = cycleAt(event.offsetX);
  const lines = hoverLines(pane, lane, cycle);
  tooltip.textContent = lines.join('\n');
  tooltip.hidden = false;
  tooltip.style.left = Math.min(event.clientX + 14, window.innerWidth - tooltip.offsetWidth - 4) + 'px';
  tooltip.style.top = event.clientY + 14 + 'px';
  if (lines.length > 1 && lines[1] !== 'no selected sample') {
    hoverTimer = setTimeout(() => describeSample(pane, lane, cycle, lines), 120);
  }
}

function listenToLanes(pane) {
  pane.canvas.addEventListener('wheel', onWheel, { passive: false });
  pane.canvas.addEventListener('mousedown', (event) => onLanesDown(pane, event));
  pane.canvas.addEventListener('mousemove', (event) => onLanesMove(pane, event));
  pane.canvas.addEventListener('mouseleave', () => {
    clearTimeout(hoverTimer);
    tooltip.hidden = true;
  });
  pane.box.addEventListener('scroll', redraw);
}

window.addEventListener('popstate', () => {
  state = readAddress(location.hash);
  if (state.view) current = clampView(state.view.from, state.view.to - state.view.from, bounds());
  showSelection();
  refreshTimeline();
  refreshFigures();
});

// ---- test hooks ----------------------------------------------------------------------------
// For the browser tests and anyone scripting the page: the state, where (tile, cycle) is drawn
// in CSS pixels of the lanes canvas (null off the view), the axis' x of a cycle, and the
// figures' timings.
window.norvServe = {
  state() {
    return JSON.parse(JSON.stringify(state));
  },
  view() {
    return [current.from, current.to];
  },
  laneTiles(run = 'served') {
    const pane = panes().find((one) => one.run === run);
    return pane ? pane.tiles.slice() : null;
  },
  // Of the served run's lanes, or with `run` 'base' the base's.
  pixelOf(tile, cycle, run = 'served') {
    const pane = panes().find((one) => one.run === run);
    const lane = pane ? pane.tiles.indexOf(tile) : -1;
    if (lane < 0 || cycle < current.from || cycle >= current.to) return null;
    return { x: GUTTER + Math.floor((cycle - current.from) / cyclesPerPixel()),
      y: Math.floor((lane + 0.5) * pane.laneHeight) };
  },
  markedTile() {
    return markedTile;
  },
  markColour() {
    return css(MARK_COLOUR);
  },
  hooks,
};

async function main() {
  try {
    profile = JSON.parse(await ask('/api/profile'));
  } catch (error) {
    showError(error);
    return;
  }
  fillSummary();
  if (profile.base) {
    basePane = new TimelinePane(element('base-lanes'), element('base-box'), 'base');
    element('plot').classList.add('compared');
    element('served-title').textContent = 'served: ' + profile.file;
    element('base-title').textContent = 'base: ' + profile.base.file +
      ', on its own timeline from 0';
    element('served-title').hidden = false;
    element('base-run').hidden = false;
  }
  panes().forEach(listenToLanes);
  lanesCanvas.width = Math.max(400, lanesBox.clientWidth);
  current = state.view ? clampView(state.view.from, state.view.to - state.view.from, bounds())
    : clampView(0, bounds().to, bounds());
  showSelection();
  window.addEventListener('resize', () => {
    resize();
    redraw();
    refreshTimelineSoon();
  });
  await Promise.all([refreshTimeline(), refreshFigures()]);
}

function fillSummary() {
  const rows = [
    ['file', profile.file + ' (' + profile.format + ')'],
    ['clock', profile.clock_hz + ' Hz'],
    ['tiles', cyclesText(profile.tiles)],
    ['samples', cyclesText(profile.samples)],
    ['span', cyclesText(profile.span_cycles) + ' cycles (' +
      usText(profile.span_cycles, profile.span_cycles, profile.clock_hz) + ')'],
  ];
  if (profile.base) rows.push(['compared with', profile.base.file]);
  const table = element('summary');
  for (const [name, value] of rows) {
    const row = table.insertRow();
    row.insertCell().textContent = name;
    row.insertCell().textContent = value;
  }
}

main();
