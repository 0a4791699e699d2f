// One run's lanes on the served page: its canvas, the last view the server drew of the run and the
// colour words of that view, drawn at the page's zoom, which the runs of a comparison share.

import { laneWords } from './colours.mjs';
import { drawLanes } from './lanes.mjs';
import { laneHeightFor, visibleLanes } from './view.mjs';
import { readServedView, servedLaneColours } from './served_lanes.mjs';

export class TimelinePane {
  // `canvas` scrolls in `box`; `run` is the API's word for the run ("served" or "base").
  constructor(canvas, box, run) {
    this.canvas = canvas;
    this.box = box;
    this.run = run;
    this.view = null;
    this.colours = null;
    this.laneHeight = 18;
    this.image = null;
  }

  // The tiles of the lanes, in their order: the view's.
  get tiles() {
    return this.view ? this.view.tiles : [];
  }

  // Takes the server's answer for a view; gives whether the lanes are others than before, in
  // which case the canvas needs resizing.
  take(answer) {
    const next = readServedView(answer);
    const before = this.tiles;
    this.colours = laneWords(next.bucket);
    this.view = next;
    return next.tiles.length !== before.length || next.tiles.some((tile, i) => tile !== before[i]);
  }

  resize(width) {
    this.laneHeight = laneHeightFor(this.tiles.length);
    this.canvas.height = Math.max(1, this.tiles.length * this.laneHeight);
    this.canvas.width = width;
    this.image = null;
  }

  // The lanes scrolled into view, [first, last).
  visible() {
    return visibleLanes(this.box.scrollTop, this.box.clientHeight, this.laneHeight,
      this.tiles.length);
  }

  // Draws the lanes in view at `zoom` ({ from, cpp, colourBy }), the lane of `markedTile` marked;
  // gives the lanes drawn.
  draw(zoom, markedTile) {
    const range = this.visible();
    if (!this.view) return range;
    this.image = drawLanes(this.canvas, this.image, this.tiles, this.laneHeight, range,
      (lane, row) => servedLaneColours(this.view, this.colours, lane, zoom, row), markedTile);
    return range;
  }

  // The lane under a pixel row of the canvas, or -1.
  laneAt(y) {
    const lane = Math.floor(y / this.laneHeight);
    return lane >= 0 && lane < this.tiles.length ? lane : -1;
  }
}
