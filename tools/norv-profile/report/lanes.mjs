// The timeline's two canvases: the lanes, a column of colour words per pixel taken from the
// samples once zoomed in far enough and from the level-of-detail buckets before, one of them
// perhaps marked; the axis; and what the tooltip says of a point of a lane.

import { MARK_COLOUR, WHITE, css, word } from './colours.mjs';
import { cyclesText, usText } from './format.mjs';
import { axisTicks, firstEndingAfter, levelFor } from './view.mjs';

// The lanes canvas' left part, where the tiles are named; the axis keeps the same.
export const GUTTER = 64;

// A group's class on the timeline: its rank among the first ones, else "other". Groups left out
// by --limit are -1.
export function classOf(timeline, group) {
  return group >= 0 && group < timeline.topGroups ? group : timeline.bucket.otherGroup;
}

// Whether `lane` is drawn from its samples at `cpp` cycles a pixel: the page has them, and the
// finest buckets would be wider than a pixel.
export function usesSamples(timeline, lane, cpp) {
  return lane < timeline.laneSamples.length && cpp < timeline.finestCycles;
}

// One colour word per element of `out`, the pixel columns of `lane` in `view` ({ from, cpp,
// colourBy: 'kind' or 'group', selectedGroup: an index into the groups or -1 }): what lies under
// each column's middle cycle. With a group selected, all but it are faded.
export function laneColours(timeline, words, lane, view, out) {
  const width = out.length;
  const cpp = view.cpp;
  const byKind = view.colourBy === 'kind';
  const highlight = view.selectedGroup;
  const palette = byKind ? words.kind : words.group;
  const full = palette.full;
  const dim = palette.dim;
  const empty = palette.empty;
  if (usesSamples(timeline, lane, cpp)) {
    const samples = timeline.laneSamples[lane];
    const steps = timeline.steps;
    const layout = timeline.step;
    let i = firstEndingAfter(samples, view.from + 0.5 * cpp);
    const n = samples.offsets.length;
    for (let x = 0; x < width; ++x) {
      const cycle = view.from + (x + 0.5) * cpp;
      while (i < n && samples.offsets[i] + samples.durations[i] <= cycle) ++i;
      if (i >= n || samples.offsets[i] > cycle) {
        out[x] = empty;
        continue;
      }
      const step = samples.stepIds[i] * layout.width;
      const group = steps[step + layout.group];
      const colour = byKind ? steps[step + layout.kind] : classOf(timeline, group);
      out[x] = highlight < 0 || group === highlight ? full[colour] : dim[colour];
    }
    return;
  }
  const level = levelFor(timeline.levels, cpp);
  const base = lane * level.count;
  const highlightClass = highlight < 0 ? -1 : classOf(timeline, highlight);
  const shift = timeline.bucket.kindShift;
  const mask = timeline.bucket.groupMask;
  for (let x = 0; x < width; ++x) {
    const bucket = Math.floor((view.from + (x + 0.5) * cpp - timeline.from) / level.cycles);
    if (bucket < 0 || bucket >= level.count) {
      out[x] = empty;
      continue;
    }
    const byte = level.bytes[base + bucket];
    const groupClass = byte & mask;
    const colour = byKind ? byte >> shift : groupClass;
    out[x] = highlightClass < 0 || groupClass === highlightClass ? full[colour] : dim[colour];
  }
}

function className(report, groupClass) {
  const bucket = report.timeline.bucket;
  if (groupClass === bucket.emptyGroup) return '(none)';
  if (groupClass === bucket.otherGroup) return 'other';
  return report.groups[groupClass].name;
}

// The tooltip's lines for `cycle` of `lane` in `view` ({ from, to, cpp }): the sample there once
// zoomed in to samples, else what covers most of the bucket there. `report` is { timeline, kinds,
// groups, clockHz }.
export function describe(report, lane, cycle, view) {
  const timeline = report.timeline;
  const lines = ['tile ' + timeline.tiles[lane] + ' · cycle ' + cyclesText(cycle) + ' (' +
    usText(cycle, view.to - view.from, report.clockHz) + ')'];
  if (usesSamples(timeline, lane, view.cpp)) {
    const samples = timeline.laneSamples[lane];
    const i = firstEndingAfter(samples, cycle);
    if (i >= samples.offsets.length || samples.offsets[i] > cycle) {
      lines.push('no selected sample');
      return lines.join('\n');
    }
    const layout = timeline.step;
    const step = samples.stepIds[i] * layout.width;
    const group = timeline.steps[step + layout.group];
    const kernel = timeline.texts[timeline.steps[step + layout.kernel]];
    lines.push('kind ' + report.kinds[timeline.steps[step + layout.kind]] + ' · group ' +
      (group >= 0 ? report.groups[group].name : '(beyond --limit)'));
    lines.push('operation ' + timeline.texts[timeline.steps[step + layout.operation]] +
      ' · kernel ' + (kernel === '' ? '(none)' : kernel));
    lines.push('duration ' + cyclesText(samples.durations[i]) + ' cycles from cycle ' +
      cyclesText(samples.offsets[i]));
    return lines.join('\n');
  }
  const level = levelFor(timeline.levels, view.cpp);
  const bucket = Math.floor((cycle - timeline.from) / level.cycles);
  const byte = level.bytes[lane * level.count + bucket];
  const kind = byte >> timeline.bucket.kindShift;
  lines.push('kind ' + (kind === timeline.bucket.emptyKind ? '(none)' : report.kinds[kind]) +
    ' · group ' + className(report, byte & timeline.bucket.groupMask));
  lines.push('most of cycles ' + cyclesText(timeline.from + bucket * level.cycles) + ' – ' +
    cyclesText(timeline.from + (bucket + 1) * level.cycles) +
    (lane < timeline.laneSamples.length ? '; zoom in for samples'
      : '; samples beyond the page budget'));
  return lines.join('\n');
}

// The white rows at the foot of each lane that part it from the next: one where lanes are tall
// enough to spare it.
export function laneGap(laneHeight) {
  return laneHeight >= 6 ? 1 : 0;
}

// Where a tile's label sits in the gutter: at the middle of its lane, or for thin lanes at their
// top, clear of the canvas' edge.
function labelY(lane, laneHeight) {
  return lane * laneHeight + Math.max(laneHeight / 2, 6);
}

// The height of the band behind a marked lane's label: a label's, however thin the lanes.
export const MARK_BAND = 14;

// Where the mark of `tile`'s lane goes among the lanes [first, last) of `range`: a band in the
// gutter behind its label ({ top, height }, the label's `y` in its middle), and the two pixel rows
// of the plot that enclose the lane's samples, the one above the lane and the one below them (its
// gap where lanes have one), so that the mark hides none of its samples. Null for no tile, a tile
// without a lane, or a lane outside the range.
export function laneMark(tiles, tile, laneHeight, range) {
  const lane = tile === null ? -1 : tiles.indexOf(tile);
  if (lane < range[0] || lane >= range[1]) return null;
  const top = lane * laneHeight;
  const height = Math.max(laneHeight, MARK_BAND);
  const y = labelY(lane, laneHeight);
  return {
    lane,
    y,
    band: { top: y - height / 2, height },
    rows: [top - 1, top + laneHeight - laneGap(laneHeight)],
  };
}

// Draws the lanes [first, last) of `range` on `canvas`, right of the gutter, each lane's pixel
// row from `colourRow(lane, row)`, names their tiles in the gutter and marks the lane of
// `markedTile` (null for none). Reuses `image` while it is as wide as the plot; gives the image
// drawn into.
export function drawLanes(canvas, image, tiles, laneHeight, range, colourRow, markedTile = null) {
  const context = canvas.getContext('2d');
  const width = canvas.width - GUTTER;
  if (!image || image.width !== width) {
    image = context.createImageData(width, canvas.height);
  }
  const pixels = new Uint32Array(image.data.buffer);
  const row = new Uint32Array(width);
  const gap = laneGap(laneHeight);
  const white = word(WHITE);
  const [first, last] = range;
  for (let lane = first; lane < last; ++lane) {
    colourRow(lane, row);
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
    // A label of thin lanes sits at the top of the lanes it names.
    context.fillText('tile ' + tiles[lane], GUTTER - 6, labelY(lane, laneHeight));
  }
  // Over its neighbours' labels: with thin lanes the band covers some of them. What it draws
  // outside the range's rows belongs to lanes out of sight, drawn afresh when they come into it.
  const mark = laneMark(tiles, markedTile, laneHeight, range);
  if (mark) {
    context.fillStyle = css(MARK_COLOUR);
    context.fillRect(0, mark.band.top, GUTTER - 2, mark.band.height);
    for (const y of mark.rows) context.fillRect(GUTTER, y, width, 1);
    context.fillStyle = '#fff';
    context.font = 'bold ' + context.font;
    context.fillText('tile ' + markedTile, GUTTER - 6, mark.y);
  }
  return image;
}

// Draws the axis of `view` ({ from, to, cpp }) on `canvas`, cycles above microseconds, and
// writes the view's range into `rangeElement`.
export function drawAxis(canvas, rangeElement, view, clockHz) {
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, canvas.width, canvas.height);
  const span = view.to - view.from;
  context.fillStyle = '#5a6470';
  context.strokeStyle = '#9aa5b1';
  context.font = '11px system-ui, sans-serif';
  context.textAlign = 'center';
  context.textBaseline = 'top';
  context.fillText('cycles', GUTTER / 2, 2);
  context.fillText('µs', GUTTER / 2, 16);
  for (const tick of axisTicks(view.from, view.to, view.cpp)) {
    const x = GUTTER + tick.x;
    context.beginPath();
    context.moveTo(x + 0.5, 28);
    context.lineTo(x + 0.5, 34);
    context.stroke();
    context.fillText(cyclesText(tick.cycle), x, 2);
    context.fillText(usText(tick.cycle, span, clockHz).replace(' µs', ''), x, 16);
  }
  rangeElement.textContent =
    'cycles ' + cyclesText(view.from) + ' – ' + cyclesText(view.to) + '  (' +
    usText(view.from, span, clockHz) + ' – ' + usText(view.to, span, clockHz) + ')';
}
