// The page's palettes, and the colours as the lanes' pixels and the style sheet take them.

// One colour per step kind, in the order of the data's kind names.
export const KIND_COLOURS = [[228, 87, 46], [76, 155, 232], [243, 167, 18], [154, 165, 177]];
// One colour per group of the first ranks, then the one of "other".
export const GROUP_COLOURS = [
  [31, 119, 180], [255, 127, 14], [44, 160, 44], [214, 39, 40], [148, 103, 189],
  [140, 86, 75], [227, 119, 194], [188, 189, 34], [23, 190, 207], [57, 59, 121],
  [173, 73, 74], [99, 121, 57], [200, 200, 200]];
export const EMPTY_COLOUR = [246, 247, 249];
export const WHITE = [255, 255, 255];
// The mark of a step's critical tile: darker than every kind and group, so that it stands out
// beside any of them.
export const MARK_COLOUR = [29, 35, 43];

// ImageData words are RGBA bytes, little-endian on every current machine.
export function word(rgb) {
  return ((255 << 24) | (rgb[2] << 16) | (rgb[1] << 8) | rgb[0]) >>> 0;
}

// Most of the way to white: what the samples outside a highlighted group are drawn in.
export function faded(rgb) {
  return rgb.map((c) => Math.round(c + (255 - c) * 0.78));
}

export function css(rgb) {
  return 'rgb(' + rgb.join(',') + ')';
}

// The words the lanes are drawn with, by kind and by group class: `full` and `dim` indexed by
// kind or class, the empty code of each to EMPTY_COLOUR. The data's codes for empty buckets must
// be the palette's ends, or buckets would take a neighbour's colour.
export function laneWords(bucket) {
  if (bucket.emptyKind !== KIND_COLOURS.length || bucket.emptyGroup !== GROUP_COLOURS.length) {
    throw new Error('the report data has ' + bucket.emptyKind + ' kinds and ' + bucket.emptyGroup +
      ' group classes; the page colours ' + KIND_COLOURS.length + ' and ' + GROUP_COLOURS.length);
  }
  return {
    kind: {
      full: KIND_COLOURS.concat([EMPTY_COLOUR]).map(word),
      dim: KIND_COLOURS.map(faded).concat([EMPTY_COLOUR]).map(word),
      empty: word(EMPTY_COLOUR),
    },
    group: {
      full: GROUP_COLOURS.concat([EMPTY_COLOUR]).map(word),
      dim: GROUP_COLOURS.map(faded).concat([EMPTY_COLOUR]).map(word),
      empty: word(EMPTY_COLOUR),
    },
  };
}
