// The page of `norv-profile report`: reads the data the tool put beside this script, draws the
// timeline from the tool's level-of-detail pyramid (or from the samples themselves once zoomed in
// far enough), and fills the group table, the histogram, the steps' balance and the exchange bars.
// Nothing is fetched.
// This module holds the page's state and its events; the others do the work.

import { GROUP_COLOURS, KIND_COLOURS, MARK_COLOUR, laneWords } from './colours.mjs';
import { readTimeline } from './data.mjs';
import { shellWord } from './format.mjs';
import { GUTTER, classOf, describe, drawAxis, drawLanes, laneColours } from './lanes.mjs';
import { drawHistogram, fillExchange, fillGroups, fillLegend, fillSummary } from './tables.mjs';
import { fillSteps } from './steps.mjs';
import {
  clampView, laneHeightFor, minimumSpan, scrollToShow, stepView, visibleLanes, zoomAround,
} from './view.mjs';

const data = JSON.parse(document.getElementById('norv-report-data').textContent);
const groups = data.query.groups;
const balanceSteps = data.balance.steps;
const clockHz = data.query.clock_hz;
const timeline = readTimeline(data.timeline,
  (id) => document.getElementById(id).textContent);
const report = { timeline, kinds: data.kinds, groups, clockHz };
const words = laneWords(timeline.bucket);
const laneCount = timeline.tiles.length;

const state = {
  from: timeline.from,
  to: timeline.to,
  colourBy: 'kind',
  selectedGroup: -1,
  // The index in the balance's steps of the step last zoomed to, whose critical tile is marked.
  markedStep: -1,
};
const lanesCanvas = document.getElementById('lanes');
const axisCanvas = document.getElementById('axis');
const lanesBox = document.getElementById('lanes-box');
const laneHeight = laneHeightFor(laneCount);
const hooks = { firstDrawMs: null, lastDrawMs: null, drawCount: 0 };

function plotWidth() {
  return lanesCanvas.width - GUTTER;
}
function cyclesPerPixel() {
  return (state.to - state.from) / plotWidth();
}
function markedTile() {
  return state.markedStep < 0 ? null : balanceSteps[state.markedStep].critical_tile;
}
function view() {
  return {
    from: state.from,
    to: state.to,
    cpp: cyclesPerPixel(),
    colourBy: state.colourBy,
    selectedGroup: state.selectedGroup,
  };
}

// ---- drawing -------------------------------------------------------------------------------
let image = null;
function resize() {
  // The height first: it decides whether the box shows a scroll bar, which narrows it.
  lanesCanvas.height = Math.max(1, laneCount * laneHeight);
  const width = Math.max(400, lanesBox.clientWidth);
  lanesCanvas.width = width;
  axisCanvas.width = width;
  image = null;
}

let frameRequested = false;
function draw() {
  frameRequested = false;
  const start = performance.now();
  const current = view();
  // Only the lanes scrolled into view are drawn: with a thousand tiles most are out of it.
  const range = visibleLanes(lanesBox.scrollTop, lanesBox.clientHeight, laneHeight, laneCount);
  image = drawLanes(lanesCanvas, image, timeline.tiles, laneHeight, range,
    (lane, row) => laneColours(timeline, words, lane, current, row), markedTile());
  drawAxis(axisCanvas, document.getElementById('view-range'), current, clockHz);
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

// ---- zoom and pan --------------------------------------------------------------------------
function bounds() {
  return {
    from: timeline.from,
    to: timeline.to,
    minimumSpan: minimumSpan(timeline.to - timeline.from, plotWidth()),
  };
}
function show(range) {
  state.from = range.from;
  state.to = range.to;
  redraw();
}
function zoom(factor, cycle) {
  show(zoomAround(state, factor, cycle, bounds()));
}
function cycleAt(x) {
  return state.from + (x - GUTTER + 0.5) * cyclesPerPixel();
}

lanesCanvas.addEventListener('wheel', (event) => {
  event.preventDefault();
  const x = Math.max(GUTTER, event.offsetX);
  zoom(Math.pow(1.0015, event.deltaY), cycleAt(x));
}, { passive: false });
document.getElementById('zoom-in').addEventListener('click', () => {
  zoom(0.5, (state.from + state.to) / 2);
});
document.getElementById('zoom-out').addEventListener('click', () => {
  zoom(2, (state.from + state.to) / 2);
});
document.getElementById('zoom-reset').addEventListener('click', () => {
  markStep(-1);
  show(clampView(timeline.from, timeline.to - timeline.from, bounds()));
});

let drag = null;
lanesCanvas.addEventListener('mousedown', (event) => {
  drag = { x: event.clientX, from: state.from };
  lanesCanvas.classList.add('dragging');
  event.preventDefault();
});
window.addEventListener('mousemove', (event) => {
  if (!drag) return;
  show(clampView(drag.from - (event.clientX - drag.x) * cyclesPerPixel(), state.to - state.from,
    bounds()));
});
window.addEventListener('mouseup', () => {
  drag = null;
  lanesCanvas.classList.remove('dragging');
});

// ---- hover ---------------------------------------------------------------------------------
const tooltip = document.getElementById('tooltip');
lanesCanvas.addEventListener('mousemove', (event) => {
  const lane = Math.floor(event.offsetY / laneHeight);
  if (drag || event.offsetX < GUTTER || lane < 0 || lane >= laneCount) {
    tooltip.hidden = true;
    return;
  }
  tooltip.textContent = describe(report, lane, cycleAt(event.offsetX), view());
  tooltip.hidden = false;
  tooltip.style.left = Math.min(event.clientX + 14, window.innerWidth - tooltip.offsetWidth - 4) + 'px';
  tooltip.style.top = event.clientY + 14 + 'px';
});
lanesCanvas.addEventListener('mouseleave', () => {
  tooltip.hidden = true;
});

// ---- colour mode and the selected group ----------------------------------------------------
function groupColour(index) {
  return GROUP_COLOURS[classOf(timeline, index)];
}
document.getElementById('colour-mode').addEventListener('click', () => {
  state.colourBy = state.colourBy === 'kind' ? 'group' : 'kind';
  fillLegend(state.colourBy, data.kinds, groups, timeline);
  redraw();
});

let groupRows = [];
function selectGroup(index) {
  state.selectedGroup = state.selectedGroup === index ? -1 : index;
  groupRows.forEach((row, i) => row.classList.toggle('selected', i === state.selectedGroup));
  document.getElementById('histogram').hidden = state.selectedGroup < 0;
  if (state.selectedGroup >= 0) drawHistogram(groups[index]);
  redraw();
}

// ---- the steps' balance -------------------------------------------------------------------
let stepRows = [];
function markStep(index) {
  state.markedStep = index;
  stepRows.forEach((row, i) => row.classList.toggle('selected', i === index));
}
// The steps' rows are far below the timeline: a click scrolls the page back up to it, and the
// lanes to the marked one. A click on the same step again zooms back to it after a pan or a zoom;
// the view's reset unmarks it.
function selectStep(index) {
  markStep(index);
  show(stepView(balanceSteps[index], bounds()));
  document.getElementById('timeline-section').scrollIntoView({ block: 'start' });
  const lane = timeline.tiles.indexOf(markedTile());
  if (lane >= 0) {
    lanesBox.scrollTop = scrollToShow(lane * laneHeight, laneHeight, lanesBox.scrollTop,
      lanesBox.clientHeight);
  }
}

// ---- test hooks ----------------------------------------------------------------------------
// For the browser tests and anyone scripting the page: where (tile, cycle) is drawn, in CSS
// pixels of the lanes canvas (null off the view), the colours, the view, and the times of the
// first draw (from navigation start) and the last one, in milliseconds; the tile whose lane is
// marked (null for none) and the mark's colour.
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
  groupColour,
  view() {
    return [state.from, state.to];
  },
  markedTile,
  markColour() {
    return MARK_COLOUR;
  },
  hooks,
};

resize();
fillSummary(data, timeline);
fillLegend(state.colourBy, data.kinds, groups, timeline);
groupRows = fillGroups(groups, groupColour, selectGroup);
stepRows = fillSteps(data.balance, selectStep);
fillExchange(data.exchange);
// What this file cannot answer without the engine, and how to ask it.
document.getElementById('engine-note').textContent = 'The figures of any range, of chosen ' +
  'tiles or other options, and the comparison with another run need the engine: ' +
  'norv-profile serve ' + shellWord(data.file) + ' [BASE]';
lanesBox.addEventListener('scroll', redraw);
window.addEventListener('resize', () => {
  resize();
  redraw();
});
draw();
