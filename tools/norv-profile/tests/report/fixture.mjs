// Small timelines in the form the tool embeds them, for the page's modules to read back.

import { readTimeline } from '../../report/data.mjs';

// The tool's layout of today; tests that vary it show that the page reads it from the data.
export const FORMAT = {
  bucket_kind_shift: 4,
  empty_kind: 4,
  other_group: 12,
  empty_group: 13,
  sample_fields: ['gap', 'duration', 'step'],
  step_fields: ['kind', 'operation', 'kernel', 'group'],
};

export function leb128(value) {
  const bytes = [];
  while (value >= 128) {
    bytes.push((value % 128) | 128);
    value = Math.floor(value / 128);
  }
  bytes.push(value);
  return bytes;
}

export function zigzag(value) {
  return value >= 0 ? 2 * value : -2 * value - 1;
}

// The bytes of `lanes`, each a list of samples { offset, duration, step }, as the tool writes
// them in `format`'s field order.
export function encodeSamples(lanes, from, format = FORMAT) {
  const bytes = [];
  for (const samples of lanes) {
    let end = from;
    for (const sample of samples) {
      const values = { gap: zigzag(sample.offset - end), duration: sample.duration, step: sample.step };
      for (const field of format.sample_fields) bytes.push(...leb128(values[field]));
      end = sample.offset + sample.duration;
    }
  }
  return Uint8Array.from(bytes);
}

export function bucketByte(kind, groupClass, format = FORMAT) {
  return (kind << format.bucket_kind_shift) | groupClass;
}

// A decoded timeline over [from, to) of `tiles`: `levels` as { cycles, count, buckets: per lane
// a list of [kind, class] }, the samples of the lanes in `lanes` (the first lanes), `steps` as
// objects, all laid out by `format`.
export function timeline({ from, to, tiles, levels, lanes = [], steps = [], texts = [''],
  topGroups = 12, format = FORMAT }) {
  const blobs = new Map();
  function blob(id, bytes) {
    blobs.set(id, Buffer.from(bytes).toString('base64'));
    return id;
  }
  const flatSteps = [];
  for (const step of steps) {
    for (const field of format.step_fields) flatSteps.push(step[field]);
  }
  const raw = {
    from,
    to,
    tiles,
    lane_sample_counts: tiles.map((tile, lane) => (lane < lanes.length ? lanes[lane].length : 0)),
    sampled_lanes: lanes.length,
    levels: levels.map((level, index) => ({
      bucket_cycles: level.cycles,
      bucket_count: level.count,
      blob: blob('level-' + index, level.buckets.flat().map(([kind, groupClass]) =>
        bucketByte(kind, groupClass, format))),
    })),
    samples_blob: blob('samples', encodeSamples(lanes, from, format)),
    texts,
    steps: flatSteps,
    top_groups: topGroups,
    format,
  };
  return readTimeline(raw, (id) => blobs.get(id));
}
