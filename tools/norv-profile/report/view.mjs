// The view's arithmetic: which level of detail a zoom shows, which sample lies under a cycle,
// where the axis has its ticks, how zooming and panning stay inside the timeline, what a step's
// zoom shows, and which lanes are scrolled into sight.

// The coarsest level whose buckets are no wider than a pixel of `cpp` cycles, else the finest.
// `levels` go from the coarsest to the finest.
export function levelFor(levels, cpp) {
  for (const level of levels) {
    if (level.cycles <= cpp) return level;
  }
  return levels[levels.length - 1];
}

// The first sample of `samples` (ascending, not overlapping) that ends after `cycle`; their
// count when none does.
export function firstEndingAfter(samples, cycle) {
  let low = 0;
  let high = samples.offsets.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (samples.offsets[middle] + samples.durations[middle] <= cycle) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The smallest of 1, 2 or 5 times a power of ten (at least 1 cycle) that is at least `raw`.
export function niceStep(raw) {
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const factor of [1, 2, 5, 10]) {
    if (factor * power >= raw) return Math.max(1, factor * power);
  }
  return Math.max(1, 10 * power);
}

// The axis' ticks over [from, to] at `cpp` cycles a pixel, about 110 pixels apart: each its cycle
// and its distance from the view's left edge in pixels.
export function axisTicks(from, to, cpp) {
  const step = niceStep(cpp * 110);
  const ticks = [];
  for (let tick = Math.ceil(from / step) * step; tick <= to; tick += step) {
    ticks.push({ cycle: tick, x: (tick - from) / cpp });
  }
  return ticks;
}

// Zoomed in all the way, a view is 4 cycles wide, or a 16th of a cycle a pixel on wide plots;
// never wider than the timeline.
export function minimumSpan(fullSpan, plotWidth) {
  return Math.min(fullSpan, Math.max(4, plotWidth / 16));
}

// The view [from, from + span) brought inside `bounds` ({ from, to, minimumSpan }): its span
// first, then its start.
export function clampView(from, span, bounds) {
  span = Math.max(bounds.minimumSpan, Math.min(bounds.to - bounds.from, span));
  from = Math.max(bounds.from, Math.min(bounds.to - span, from));
  return { from, to: from + span };
}

// The view `view` scaled by `factor` around `cycle`, which stays where it was on the screen
// unless the timeline's edges push the view aside.
export function zoomAround(view, factor, cycle, bounds) {
  const span = view.to - view.from;
  const newSpan = Math.max(bounds.minimumSpan, Math.min(bounds.to - bounds.from, span * factor));
  return clampView(cycle - ((cycle - view.from) * newSpan) / span, newSpan, bounds);
}

// The view that shows `step` (the balance's { first_offset, span_cycles }) with a twentieth of its
// span spare on either side, inside `bounds`; a step narrower than the closest zoom sits in the
// middle of it.
export function stepView(step, bounds) {
  const span = Math.max(bounds.minimumSpan, step.span_cycles + step.span_cycles / 10);
  return clampView(step.first_offset + (step.span_cycles - span) / 2, span, bounds);
}

// A lane's height in pixels: 640 pixels shared among the lanes, within 2 and 18.
export function laneHeightFor(laneCount) {
  return Math.max(2, Math.min(18, Math.floor(640 / Math.max(1, laneCount))));
}

// The lanes [first, last) that a box scrolled `scrollTop` pixels down and `height` high shows.
export function visibleLanes(scrollTop, height, laneHeight, laneCount) {
  const first = Math.max(0, Math.floor(scrollTop / laneHeight));
  const last = Math.min(laneCount, Math.ceil((scrollTop + height) / laneHeight));
  return [first, Math.max(first, last)];
}

// The scroll of a box `height` pixels high, scrolled `scrollTop` down, that brings the rows
// [top, top + size) into sight with the least move: none when they are in it, and their top first
// when they are taller than the box.
export function scrollToShow(top, size, scrollTop, height) {
  if (top < scrollTop || size > height) return top;
  if (top + size > scrollTop + height) return top + size - height;
  return scrollTop;
}
