// What the lanes show: the colour of each pixel column, from the samples or the buckets, and the
// tooltip's text, on one small timeline laid out two ways; and where a marked lane's mark goes.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { laneWords } from '../../report/colours.mjs';
import { MARK_BAND, describe, laneColours, laneMark } from '../../report/lanes.mjs';
import { FORMAT, timeline } from './fixture.mjs';

const KINDS = ['exchange', 'compute', 'synchronization', 'idle'];
const GROUPS = Array.from({ length: 14 }, (_, i) => ({ name: 'g' + i }));

// Cycles [0, 16) of tiles 3 and 5, buckets of 8 and 4 cycles; the page has tile 3's samples:
// [0, 4) compute g0, [6, 10) exchange g1, [12, 14) synchronization g13 (other), [14, 15) idle of a
// group --limit left out (other).
function fixture(format) {
  return timeline({
    from: 0, to: 16, tiles: [3, 5], format,
    levels: [
      { cycles: 8, count: 2, buckets: [[[1, 0], [2, 12]], [[4, 13], [3, 1]]] },
      { cycles: 4, count: 4, buckets: [[[1, 0], [0, 1], [0, 1], [2, 12]],
        [[4, 13], [4, 13], [3, 1], [3, 1]]] },
    ],
    lanes: [[{ offset: 0, duration: 4, step: 0 }, { offset: 6, duration: 4, step: 1 },
      { offset: 12, duration: 2, step: 2 }, { offset: 14, duration: 1, step: 3 }]],
    steps: [{ kind: 1, operation: 1, kernel: 2, group: 0 },
      { kind: 0, operation: 3, kernel: 4, group: 1 },
      { kind: 2, operation: 5, kernel: 0, group: 13 },
      { kind: 3, operation: 6, kernel: 0, group: -1 }],
    texts: ['', 'layer0/matmul', 'matmul', 'layer0/load', 'copy', 'layer0/sync', 'wait'],
  });
}

// The same data with the bucket's fields and the samples' and steps' numbers placed otherwise.
const FORMATS = [
  ['the layout of today', FORMAT],
  ['another layout', { ...FORMAT, bucket_kind_shift: 5, sample_fields: ['duration', 'step', 'gap'],
    step_fields: ['group', 'kernel', 'kind', 'operation'] }],
];

test('pixel columns take the colour of what lies under their middle', async (t) => {
  // Upper case full colours, lower case faded ones: K kinds, G group classes, E empty.
  const cases = [
    ['samples by kind', 0, { from: 0, cpp: 2, colourBy: 'kind', selectedGroup: -1 },
      'K1 K1 E K0 K0 E K2 E'],
    ['samples by group', 0, { from: 0, cpp: 2, colourBy: 'group', selectedGroup: -1 },
      'G0 G0 E G1 G1 E G12 E'],
    ['samples with a group highlighted', 0, { from: 0, cpp: 2, colourBy: 'kind', selectedGroup: 1 },
      'k1 k1 E K0 K0 E k2 E'],
    ['samples from inside the view', 0, { from: 5, cpp: 1, colourBy: 'kind', selectedGroup: -1 },
      'E K0 K0 K0 K0 E E'],
    ['the finest buckets once they are a pixel wide', 0,
      { from: 0, cpp: 4, colourBy: 'kind', selectedGroup: -1 }, 'K1 K0 K0 K2'],
    ['the coarsest buckets', 0, { from: 0, cpp: 8, colourBy: 'group', selectedGroup: -1 }, 'G0 G12'],
    ['buckets of a lane without samples in the page', 1,
      { from: 0, cpp: 2, colourBy: 'kind', selectedGroup: -1 }, 'E E E E K3 K3 K3 K3'],
    ['buckets past the timeline\'s end', 0,
      { from: 12, cpp: 4, colourBy: 'kind', selectedGroup: -1 }, 'K2 E'],
    // A group beyond the top ones highlights all of "other".
    ['buckets with an "other" group highlighted', 0,
      { from: 0, cpp: 4, colourBy: 'group', selectedGroup: 13 }, 'g0 g1 g1 G12'],
  ];
  for (const [formatName, format] of FORMATS) {
    const decoded = fixture(format);
    const words = laneWords(decoded.bucket);
    const expected = (tokens) => tokens.split(' ').map((token) => {
      if (token === 'E') return words.kind.empty;
      const palette = token[0].toUpperCase() === 'K' ? words.kind : words.group;
      return (token[0] === token[0].toUpperCase() ? palette.full : palette.dim)[Number(token.slice(1))];
    });
    for (const [name, lane, view, tokens] of cases) {
      await t.test(formatName + ': ' + name, () => {
        const out = new Uint32Array(tokens.split(' ').length);
        laneColours(decoded, words, lane, view, out);
        assert.deepEqual(Array.from(out), expected(tokens));
      });
    }
  }
});

test('the tooltip names the sample or the bucket under the pointer', async (t) => {
  const cases = [
    ['a sample', 0, 7, 2, ['tile 3 · cycle 7 (7.0 µs)', 'kind exchange · group g1',
      'operation layer0/load · kernel copy', 'duration 4 cycles from cycle 6']],
    ['a sample without kernel, of a group left out', 0, 14.5, 2,
      ['tile 3 · cycle 15 (14.5 µs)', 'kind idle · group (beyond --limit)',
        'operation wait · kernel (none)', 'duration 1 cycles from cycle 14']],
    ['a gap between samples', 0, 11, 2, ['tile 3 · cycle 11 (11.0 µs)', 'no selected sample']],
    ['a bucket', 0, 9, 4, ['tile 3 · cycle 9 (9.0 µs)', 'kind exchange · group g1',
      'most of cycles 8 – 12; zoom in for samples']],
    ['a bucket of "other"', 0, 13, 4, ['tile 3 · cycle 13 (13.0 µs)',
      'kind synchronization · group other', 'most of cycles 12 – 16; zoom in for samples']],
    ['an empty bucket of a lane without samples in the page', 1, 1, 2,
      ['tile 5 · cycle 1 (1.0 µs)', 'kind (none) · group (none)',
        'most of cycles 0 – 4; samples beyond the page budget']],
  ];
  for (const [formatName, format] of FORMATS) {
    const report = { timeline: fixture(format), kinds: KINDS, groups: GROUPS, clockHz: 1e6 };
    for (const [name, lane, cycle, cpp, lines] of cases) {
      await t.test(formatName + ': ' + name, () => {
        assert.equal(describe(report, lane, cycle, { from: 0, to: 16, cpp }), lines.join('\n'));
      });
    }
  }
});

test('a marked tile\'s lane is enclosed by rows clear of its samples, its label on a band', () => {
  // Lanes are physical tiles, not their numbers: tile 9 is the third lane.
  const tiles = [3, 5, 9, 12];
  const cases = [
    // [name, tile, laneHeight, range, lane, rows]; the rows of a lane's samples are
    // [lane * laneHeight, (lane + 1) * laneHeight - gap), with a gap from 6 pixels on.
    ['lanes with a gap: the row above and the gap', 9, 10, [0, 4], 2, [19, 29]],
    ['the first lane: above it is off the canvas', 3, 10, [0, 4], 0, [-1, 9]],
    ['thin lanes, no gap: the neighbours\' edge rows', 5, 2, [0, 4], 1, [1, 4]],
    ['the smallest lanes with a gap', 12, 6, [2, 4], 3, [17, 23]],
    ['a tile without a lane', 7, 10, [0, 4], null, null],
    ['no tile', null, 10, [0, 4], null, null],
    ['a lane scrolled out of sight', 3, 10, [1, 4], null, null],
    ['a lane past the range', 12, 10, [0, 3], null, null],
  ];
  for (const [name, tile, laneHeight, range, lane, rows] of cases) {
    const mark = laneMark(tiles, tile, laneHeight, range);
    if (lane === null) {
      assert.equal(mark, null, name);
      continue;
    }
    assert.equal(mark.lane, lane, name);
    assert.deepEqual(mark.rows, rows, name);
    // The band is a label's height at least and holds the label and the lane's first row.
    const top = lane * laneHeight;
    assert.ok(mark.band.height >= Math.max(MARK_BAND, laneHeight), name);
    assert.ok(mark.band.top <= top && mark.band.top + mark.band.height > top, name);
    assert.equal(mark.y, mark.band.top + mark.band.height / 2, name);
  }
});
