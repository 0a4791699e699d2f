// Decoding the report's embedded data: the samples' numbers, in whatever order the data names
// them, and the refusals of data the page cannot have come with.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { base64Bytes, decodeSamples, fieldIndexes, unzigzag } from '../../report/data.mjs';
import { FORMAT, encodeSamples, timeline } from './fixture.mjs';

function plain(lanes) {
  return lanes.map((lane) => Array.from(lane.offsets, (offset, i) =>
    ({ offset, duration: lane.durations[i], step: lane.stepIds[i] })));
}

test('zigzag numbers decode to both signs', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 2 ** 41 + 1].map(unzigzag), [0, -1, 1, -2, 2, -(2 ** 40) - 1]);
});

test('base64 decodes to the bytes, around white space', () => {
  assert.deepEqual(Array.from(base64Bytes('\n  AP8Q\n')), [0, 255, 16]);
  assert.deepEqual(Array.from(base64Bytes('AQ==')), [1]);
});

test('samples decode lane by lane', async (t) => {
  const from = 100;
  const cases = [
    { name: 'one-byte numbers, back to back and with gaps',
      lanes: [[{ offset: 100, duration: 5, step: 0 }, { offset: 105, duration: 3, step: 1 },
        { offset: 111, duration: 1, step: 2 }], [{ offset: 107, duration: 2, step: 0 }]] },
    // The tool starts a lane's first gap at the window's start: a sample cut by it starts before.
    { name: 'a first sample starting before the timeline',
      lanes: [[{ offset: 40, duration: 70, step: 3 }, { offset: 110, duration: 1, step: 0 }]] },
    { name: 'numbers of several bytes, beyond 32 bits',
      lanes: [[{ offset: 100 + 2 ** 40, duration: 300, step: 70000 },
        { offset: 2 ** 41, duration: 2 ** 32 - 1, step: 128 }]] },
    { name: 'a lane without samples between two with',
      lanes: [[{ offset: 120, duration: 1, step: 0 }], [], [{ offset: 100, duration: 9, step: 1 }]] },
    { name: 'no lanes', lanes: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const counts = c.lanes.map((lane) => lane.length);
      assert.deepEqual(plain(decodeSamples(encodeSamples(c.lanes, from), counts, from,
        FORMAT.sample_fields)), c.lanes);
    });
  }
});

test('samples decode in the field order the data names', () => {
  const lanes = [[{ offset: 3, duration: 200, step: 5 }, { offset: 300, duration: 7, step: 1 }]];
  for (const order of [['step', 'gap', 'duration'], ['duration', 'step', 'gap']]) {
    const format = { ...FORMAT, sample_fields: order };
    assert.deepEqual(plain(decodeSamples(encodeSamples(lanes, 0, format), [2], 0, order)), lanes,
      order.join());
  }
});

test('samples that do not match their counts or fields are refused', async (t) => {
  const bytes = encodeSamples([[{ offset: 1, duration: 300, step: 2 }]], 0);
  const cases = [
    { name: 'more samples counted than written', bytes, counts: [2],
      message: /end inside a number/ },
    { name: 'a number cut short', bytes: bytes.slice(0, 2), counts: [1],
      message: /end inside a number/ },
    { name: 'bytes after the last lane', bytes: Uint8Array.from([...bytes, 0]), counts: [1],
      message: /go on after the last lane/ },
    { name: 'a field the page does not know of', bytes, counts: [1],
      fields: ['gap', 'length', 'step'], message: /no field "duration"/ },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.throws(() => decodeSamples(c.bytes, c.counts, 0, c.fields || FORMAT.sample_fields),
        c.message);
    });
  }
});

test('field indexes follow the names', () => {
  assert.deepEqual(fieldIndexes(['b', 'a', 'c'], ['a', 'c']), { a: 1, c: 2 });
  assert.throws(() => fieldIndexes(['a'], ['a', 'b']), /no field "b"/);
});

test('the timeline reads its levels, samples and layout from the data', () => {
  const decoded = timeline({
    from: 10, to: 18, tiles: [4, 9], topGroups: 2,
    levels: [{ cycles: 8, count: 1, buckets: [[[1, 0]], [[4, 13]]] },
      { cycles: 4, count: 2, buckets: [[[1, 0], [2, 1]], [[4, 13], [0, 12]]] }],
    lanes: [[{ offset: 10, duration: 8, step: 0 }]],
    steps: [{ kind: 1, operation: 1, kernel: 0, group: 0 }],
    texts: ['', 'op'],
    format: { ...FORMAT, bucket_kind_shift: 5, step_fields: ['group', 'kind', 'kernel', 'operation'] },
  });
  assert.equal(decoded.finestCycles, 4);
  assert.deepEqual(Array.from(decoded.levels[1].bytes), [32, 65, 141, 12]);
  assert.equal(decoded.laneSamples.length, 1);
  assert.deepEqual(decoded.step, { group: 0, kind: 1, kernel: 2, operation: 3, width: 4 });
  assert.deepEqual(decoded.steps, [0, 1, 0, 1]);
  assert.deepEqual(decoded.bucket,
    { kindShift: 5, groupMask: 31, emptyKind: 4, otherGroup: 12, emptyGroup: 13 });
});
