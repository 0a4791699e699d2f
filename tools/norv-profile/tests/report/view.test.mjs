// The view's arithmetic: levels of detail, the search for the sample under a cycle, the axis'
// steps, zooming and panning within the timeline, a step's zoom, and scrolling lanes into sight.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  axisTicks, clampView, firstEndingAfter, levelFor, minimumSpan, niceStep, scrollToShow, stepView,
  visibleLanes, zoomAround,
} from '../../report/view.mjs';

test('the level shown is the coarsest with buckets no wider than a pixel', () => {
  const levels = [{ cycles: 64 }, { cycles: 32 }, { cycles: 16 }];
  const cases = [[1000, 64], [64, 64], [63.9, 32], [32, 32], [20, 16], [16, 16], [3, 16], [0.5, 16]];
  for (const [cpp, cycles] of cases) {
    assert.equal(levelFor(levels, cpp).cycles, cycles, 'cpp ' + cpp);
  }
  assert.equal(levelFor([{ cycles: 8 }], 1).cycles, 8);
});

test('the sample under a cycle is the first ending after it', () => {
  // [10, 15), [15, 18), [30, 31): back to back, then a gap.
  const samples = { offsets: [10, 15, 30], durations: [5, 3, 1] };
  const cases = [[0, 0], [9.5, 0], [10, 0], [14.9, 0], [15, 1], [17.5, 1], [18, 2], [25, 2],
    [30.5, 2], [31, 3], [1e9, 3]];
  for (const [cycle, index] of cases) {
    assert.equal(firstEndingAfter(samples, cycle), index, 'cycle ' + cycle);
  }
  assert.equal(firstEndingAfter({ offsets: [], durations: [] }, 5), 0);
});

test('axis steps are 1, 2 or 5 times a power of ten, and at least a cycle', () => {
  const cases = [[0.01, 1], [0.5, 1], [1, 1], [1.01, 2], [2, 2], [3, 5], [5.5, 10], [110, 200],
    [1000, 1000], [1001, 2000], [4.2e9, 5e9]];
  for (const [raw, step] of cases) {
    assert.equal(niceStep(raw), step, 'raw ' + raw);
  }
});

test('axis ticks fall on the step\'s multiples inside the view', () => {
  // 2 cycles a pixel: a step of 500 (220 rounded up to 1, 2 or 5 times a power of ten).
  const ticks = axisTicks(130, 1600, 2);
  assert.deepEqual(ticks.map((tick) => tick.cycle), [500, 1000, 1500]);
  assert.deepEqual(ticks.map((tick) => tick.x), [185, 435, 685]);
  assert.deepEqual(axisTicks(0, 1000, 2).map((tick) => tick.cycle), [0, 500, 1000]);
  assert.deepEqual(axisTicks(501, 999, 2), []);
});

test('views stay inside the timeline, no narrower than the minimum', () => {
  const bounds = { from: 100, to: 1100, minimumSpan: 10 };
  const cases = [
    ['inside', 200, 300, { from: 200, to: 500 }],
    ['before the start', 50, 300, { from: 100, to: 400 }],
    ['past the end', 900, 300, { from: 800, to: 1100 }],
    ['wider than the timeline', 0, 5000, { from: 100, to: 1100 }],
    ['narrower than the minimum', 500, 2, { from: 500, to: 510 }],
    ['narrower than the minimum at the end', 1099, 2, { from: 1090, to: 1100 }],
  ];
  for (const [name, from, span, view] of cases) {
    assert.deepEqual(clampView(from, span, bounds), view, name);
  }
});

test('the minimum span is 4 cycles, a 16th of a cycle a pixel on wide plots, within the timeline', () => {
  assert.equal(minimumSpan(1000, 32), 4);
  assert.equal(minimumSpan(1000, 1600), 100);
  assert.equal(minimumSpan(3, 1600), 3);
});

test('zooming keeps the cycle under the pointer in place, unless an edge is reached', () => {
  const bounds = { from: 0, to: 1000, minimumSpan: 4 };
  const cases = [
    // [view, factor, cycle, expected view]
    [{ from: 200, to: 600 }, 0.5, 300, { from: 250, to: 450 }],
    [{ from: 200, to: 600 }, 2, 300, { from: 100, to: 900 }],
    [{ from: 20, to: 420 }, 2, 100, { from: 0, to: 800 }],
    [{ from: 800, to: 1000 }, 2, 950, { from: 600, to: 1000 }],
    [{ from: 0, to: 1000 }, 4, 500, { from: 0, to: 1000 }],
    [{ from: 500, to: 510 }, 0.1, 505, { from: 503, to: 507 }],
  ];
  for (const [view, factor, cycle, expected] of cases) {
    assert.deepEqual(zoomAround(view, factor, cycle, bounds), expected,
      JSON.stringify([view, factor, cycle]));
  }
});

test('the lanes in sight are those the scrolled box overlaps', () => {
  const cases = [
    // [scrollTop, height, laneHeight, laneCount, lanes]
    [0, 100, 10, 50, [0, 10]],
    [5, 100, 10, 50, [0, 11]],
    [450, 100, 10, 50, [45, 50]],
    [0, 1000, 18, 3, [0, 3]],
    [0, 0, 10, 50, [0, 0]],
    [0, 100, 10, 0, [0, 0]],
  ];
  for (const [scrollTop, height, laneHeight, laneCount, lanes] of cases) {
    assert.deepEqual(visibleLanes(scrollTop, height, laneHeight, laneCount), lanes,
      JSON.stringify([scrollTop, height, laneHeight, laneCount]));
  }
});

test('a step\'s zoom shows the step with a twentieth of its span spare on either side', () => {
  const bounds = { from: 100, to: 2100, minimumSpan: 40 };
  const cases = [
    // [name, first_offset, span_cycles, expected view]
    ['inside the timeline', 1000, 400, { from: 980, to: 1420 }],
    ['at its start, the margin pushed inside', 100, 400, { from: 100, to: 540 }],
    ['at its end, the margin pushed inside', 1700, 400, { from: 1660, to: 2100 }],
    ['as long as the timeline', 100, 2000, { from: 100, to: 2100 }],
    ['narrower than the closest zoom, in its middle', 1000, 10, { from: 985, to: 1025 }],
    ['of no cycles, in the middle of the closest zoom', 1000, 0, { from: 980, to: 1020 }],
  ];
  for (const [name, first, span, view] of cases) {
    assert.deepEqual(stepView({ first_offset: first, span_cycles: span }, bounds), view, name);
  }
});

test('scrolling to rows moves the box the least that shows them', () => {
  const cases = [
    // [name, top, size, scrollTop, height, scrollTop after]
    ['in sight', 50, 10, 0, 100, 0],
    ['at the box\'s bottom edge', 90, 10, 0, 100, 0],
    ['below it', 150, 10, 0, 100, 60],
    ['partly below it', 95, 10, 0, 100, 5],
    ['above it', 20, 10, 100, 100, 20],
    ['partly above it', 95, 10, 100, 100, 95],
    ['taller than the box: their top', 100, 300, 0, 100, 100],
  ];
  for (const [name, top, size, scrollTop, height, after] of cases) {
    assert.equal(scrollToShow(top, size, scrollTop, height), after, name);
  }
});
