// The lanes of the server's view of the timeline: decoded from /api/timeline's answer and drawn
// at the page's zoom, which may be another than the view's while the next view is on its way.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { laneWords } from '../../report/colours.mjs';
import { codeAt, readServedView, servedLaneColours } from '../../report/served_lanes.mjs';

const CODES = { kind_shift: 4, empty_kind: 4, other_group: 12, empty_group: 13 };
const code = (kind, group) => (kind << 4) | group;
const EMPTY = code(4, 13);

// Cycles [100, 116) in buckets of 4: tile 2 as buckets (compute g0, empty, exchange g1, idle
// other), tile 5 as its two samples [101, 104) compute g2 and [110, 111) synchronization g0.
const ANSWER = {
  from: 100, to: 116, width: 4, bucket_cycles: 4, bucket_count: 4, codes: CODES,
  kinds: ['exchange', 'compute', 'synchronization', 'idle'], groups: ['g0', 'g1', 'g2'],
  lanes: [
    { tile: 2, samples: 40, buckets: Buffer.from([code(1, 0), EMPTY, code(0, 1), code(3, 12)])
      .toString('base64') },
    { tile: 5, samples: 2, listed: [[101, 3, code(1, 2)], [110, 1, code(2, 0)]] },
  ],
};

test('pixel columns take what lies under their middle, inside the view or not', async (t) => {
  const view = readServedView(ANSWER);
  assert.deepEqual(view.tiles, [2, 5]);
  const words = laneWords(view.bucket);
  const expected = (tokens) => tokens.split(' ').map((token) => (token === 'E' ? words.kind.empty
    : (token[0] === 'K' ? words.kind : words.group).full[Number(token.slice(1))]));
  const cases = [
    // [name, lane, zoom, colour words]; K kinds, G group classes, E empty.
    ['buckets at the view\'s own zoom', 0, { from: 100, cpp: 4, colourBy: 'kind' }, 'K1 E K0 K3'],
    ['buckets by group', 0, { from: 100, cpp: 4, colourBy: 'group' }, 'G0 E G1 G12'],
    ['buckets zoomed in before the next view', 0, { from: 106, cpp: 2, colourBy: 'kind' },
      'E K0 K0 K3'],
    ['buckets panned past the view\'s end', 0, { from: 108, cpp: 4, colourBy: 'kind' },
      'K0 K3 E E'],
    ['samples', 1, { from: 100, cpp: 1, colourBy: 'kind' }, 'E K1 K1 K1 E E E E E E K2 E'],
    ['samples by group, zoomed in', 1, { from: 102, cpp: 1, colourBy: 'group' }, 'G2 G2 E E'],
    ['samples panned before the view', 1, { from: 96, cpp: 2, colourBy: 'kind' }, 'E E K1 K1'],
  ];
  for (const [name, lane, zoom, tokens] of cases) {
    await t.test(name, () => {
      const out = new Uint32Array(tokens.split(' ').length);
      servedLaneColours(view, words, lane, zoom, out);
      assert.deepEqual(Array.from(out), expected(tokens));
    });
  }
});

test('the code under a cycle: the bucket\'s or the sample\'s, or none', () => {
  const view = readServedView(ANSWER);
  const cases = [
    [0, 101, code(1, 0)], [0, 105, null], [0, 115.5, code(3, 12)], [0, 99, null], [0, 116, null],
    [1, 103.9, code(1, 2)], [1, 104, null], [1, 110, code(2, 0)], [1, 50, null],
  ];
  for (const [lane, cycle, expected] of cases) {
    assert.equal(codeAt(view, lane, cycle), expected, 'lane ' + lane + ' at ' + cycle);
  }
});
