// The lanes as the server draws them for one range at one width (/api/timeline): per lane a byte
// per bucket, coded as the report's, or its few samples themselves. The page keeps the last view
// it was given and draws the current zoom from it until the next one arrives, so that a zoom or a
// pan answers at once.

import { base64Bytes } from './data.mjs';
import { firstEndingAfter } from './view.mjs';

// The answer of /api/timeline, decoded.
export function readServedView(answer) {
  const codes = answer.codes;
  return {
    from: answer.from,
    to: answer.to,
    bucketCycles: answer.bucket_cycles,
    bucketCount: answer.bucket_count,
    kinds: answer.kinds,
    groups: answer.groups,
    bucket: {
      kindShift: codes.kind_shift,
      groupMask: (1 << codes.kind_shift) - 1,
      emptyKind: codes.empty_kind,
      otherGroup: codes.other_group,
      emptyGroup: codes.empty_group,
    },
    tiles: answer.lanes.map((lane) => lane.tile),
    lanes: answer.lanes.map((lane) => {
      if (lane.buckets !== undefined) {
        return { tile: lane.tile, sampleCount: lane.samples, buckets: base64Bytes(lane.buckets) };
      }
      const offsets = new Float64Array(lane.listed.length);
      const durations = new Float64Array(lane.listed.length);
      const sampleCodes = new Uint8Array(lane.listed.length);
      lane.listed.forEach(([offset, duration, code], i) => {
        offsets[i] = offset;
        durations[i] = duration;
        sampleCodes[i] = code;
      });
      return {
        tile: lane.tile,
        sampleCount: lane.samples,
        samples: { offsets, durations, codes: sampleCodes },
      };
    }),
  };
}

// The code (kind and group class) of what lies at `cycle` of `lane`, or null where nothing does
// or the view does not reach.
export function codeAt(view, lane, cycle) {
  const served = view.lanes[lane];
  if (served.samples) {
    const samples = served.samples;
    const i = firstEndingAfter(samples, cycle);
    return i < samples.offsets.length && samples.offsets[i] <= cycle ? samples.codes[i] : null;
  }
  if (cycle < view.from || cycle >= view.to) return null;
  const byte = served.buckets[Math.floor((cycle - view.from) / view.bucketCycles)];
  return (byte >> view.bucket.kindShift) === view.bucket.emptyKind ? null : byte;
}

// One colour word per element of `out`, the pixel columns of `lane` at the page's zoom `current`
// ({ from, cpp, colourBy: 'kind' or 'group' }): what lies under each column's middle cycle.
// `words` are laneWords() of the view's codes.
export function servedLaneColours(view, words, lane, current, out) {
  const byKind = current.colourBy === 'kind';
  const palette = byKind ? words.kind : words.group;
  const { kindShift, groupMask } = view.bucket;
  const served = view.lanes[lane];
  const colourOf = (code) => palette.full[byKind ? code >> kindShift : code & groupMask];
  if (served.samples) {
    const samples = served.samples;
    const n = samples.offsets.length;
    let i = firstEndingAfter(samples, current.from + 0.5 * current.cpp);
    for (let x = 0; x < out.length; ++x) {
      const cycle = current.from + (x + 0.5) * current.cpp;
      while (i < n && samples.offsets[i] + samples.durations[i] <= cycle) ++i;
      out[x] = i < n && samples.offsets[i] <= cycle ? colourOf(samples.codes[i]) : palette.empty;
    }
    return;
  }
  for (let x = 0; x < out.length; ++x) {
    const cycle = current.from + (x + 0.5) * current.cpp;
    if (cycle < view.from || cycle >= view.to) {
      out[x] = palette.empty;
      continue;
    }
    out[x] = colourOf(served.buckets[Math.floor((cycle - view.from) / view.bucketCycles)]);
  }
}
