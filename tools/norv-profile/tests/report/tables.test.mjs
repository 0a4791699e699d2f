// The group table's sorting, the histogram's buckets, the legend's entries, and the numbers as
// the page writes them.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { GROUP_COLOURS, KIND_COLOURS } from '../../report/colours.mjs';
import { cyclesText, usText } from '../../report/format.mjs';
import {
  bucketLabel, comparedBuckets, legendEntries, nextSort, shownBuckets, sortedOrder,
} from '../../report/tables.mjs';
import { timeline } from './fixture.mjs';

const GROUPS = [
  { name: 'b', mean_cycles: 5, sample_count: 2 },
  { name: 'a', mean_cycles: 9, sample_count: 2 },
  { name: 'C', mean_cycles: 5, sample_count: 7 },
  { name: 'a2', mean_cycles: 1.5, sample_count: 2 },
];

test('a click on a column sorts it descending, names ascending, and again the other way', () => {
  const cases = [
    [{ key: null, descending: true }, 'mean_cycles', { key: 'mean_cycles', descending: true }],
    [{ key: 'mean_cycles', descending: true }, 'mean_cycles', { key: 'mean_cycles', descending: false }],
    [{ key: 'mean_cycles', descending: false }, 'mean_cycles', { key: 'mean_cycles', descending: true }],
    [{ key: 'mean_cycles', descending: false }, 'sample_count', { key: 'sample_count', descending: true }],
    [{ key: null, descending: true }, 'name', { key: 'name', descending: false }],
    [{ key: 'name', descending: false }, 'name', { key: 'name', descending: true }],
  ];
  for (const [sort, key, next] of cases) {
    assert.deepEqual(nextSort(sort, key), next, JSON.stringify([sort, key]));
  }
});

test('groups sort by a column, equal values in the answer\'s order', () => {
  const cases = [
    ['mean_cycles', true, [1, 0, 2, 3]],
    ['mean_cycles', false, [3, 0, 2, 1]],
    ['sample_count', true, [2, 0, 1, 3]],
    ['sample_count', false, [0, 1, 3, 2]],
    // Names as people sort them, not by code point: "C" between "b" and nothing below it.
    ['name', false, [1, 3, 0, 2]],
    ['name', true, [2, 0, 3, 1]],
  ];
  for (const [key, descending, order] of cases) {
    assert.deepEqual(sortedOrder(GROUPS, { key, descending }), order, key + ' ' + descending);
  }
});

test('the histogram shows its buckets from the first to the last with samples', () => {
  const bucket = (from, count) => ({ from, to: 2 * from || 1, count });
  const cases = [
    ['empty ends cut, empty middles kept', [bucket(0, 0), bucket(1, 3), bucket(2, 0), bucket(4, 1),
      bucket(8, 0)], [1, 2, 4]],
    ['every bucket with samples', [bucket(1, 1), bucket(2, 2)], [1, 2]],
    ['no samples', [bucket(0, 0), bucket(1, 0)], []],
    ['no histogram', undefined, []],
  ];
  for (const [name, buckets, froms] of cases) {
    assert.deepEqual(shownBuckets(buckets).map((b) => b.from), froms, name);
  }
  assert.equal(bucketLabel({ from: 0, to: 1 }), 0);
  assert.equal(bucketLabel({ from: 64, to: 128 }), '64–127');
});

test('two histograms side by side share their buckets, from the first with samples in either', () => {
  const bucket = (from, count) => ({ from, to: 2 * from || 1, count });
  const pairs = (list) => list.map((p) => [p.from, p.count, p.baseCount]);
  const cases = [
    ['the same buckets', [bucket(1, 2), bucket(2, 1)], [bucket(1, 1), bucket(2, 4)],
      [[1, 2, 1], [2, 1, 4]]],
    ['the base reaching further, empty ends cut', [bucket(0, 0), bucket(1, 3), bucket(2, 0)],
      [bucket(0, 0), bucket(1, 0), bucket(2, 0), bucket(4, 2), bucket(8, 0)],
      [[1, 3, 0], [2, 0, 0], [4, 0, 2]]],
    ['a group the base lacks', [bucket(4, 5)], null, [[4, 5, 0]]],
    ['nothing in either', [bucket(1, 0)], [bucket(1, 0)], []],
  ];
  for (const [name, mine, base, expected] of cases) {
    assert.deepEqual(pairs(comparedBuckets(mine, base)), expected, name);
  }
});

test('the legend lists the kinds, or the top groups and "other" when samples fall into it', () => {
  const groups = (count) => Array.from({ length: count }, (_, i) => ({ name: 'g' + i }));
  const withGroups = (stepGroups, topGroups = 12) => timeline({
    from: 0, to: 1, tiles: [0], topGroups, levels: [{ cycles: 1, count: 1, buckets: [[[4, 13]]] }],
    steps: stepGroups.map((group) => ({ kind: 0, operation: 0, kernel: 0, group })),
  });
  const kinds = ['exchange', 'compute', 'synchronization', 'idle'];
  assert.deepEqual(legendEntries('kind', kinds, groups(3), withGroups([0])),
    kinds.map((name, i) => [KIND_COLOURS[i], name]));
  const cases = [
    ['fewer groups than colours', 3, [0, 2], 3, false],
    ['more groups than colours', 14, [0], 12, true],
    ['a group --limit left out', 2, [0, -1], 2, true],
  ];
  for (const [name, groupCount, stepGroups, shown, other] of cases) {
    const entries = legendEntries('group', kinds, groups(groupCount), withGroups(stepGroups));
    const expected = groups(shown).map((group, i) => [GROUP_COLOURS[i], group.name]);
    if (other) expected.push([GROUP_COLOURS[12], 'other']);
    assert.deepEqual(entries, expected, name);
  }
});

test('cycles and microseconds as the page writes them', () => {
  assert.equal(cyclesText(1234567.5), '1,234,568');
  assert.equal(cyclesText(0.4), '0');
  // Three significant digits of the span, between no decimals and six; a span of 0 as of 1 µs.
  const cases = [[1330, 1330, '1.00 µs'], [1330, 13300, '1.0 µs'], [133000, 1.33e6, '100 µs'],
    [1.33e9, 1.33e9, '1000000 µs'], [1, 1, '0.000752 µs'], [1330, 0, '1.00 µs']];
  for (const [cycles, span, text] of cases) {
    assert.equal(usText(cycles, span, 1.33e9), text, cycles + ' of ' + span);
  }
});
