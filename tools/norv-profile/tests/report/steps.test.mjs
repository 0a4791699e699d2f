// The Steps section's texts, from the balance as `norv-profile balance --format json` writes it:
// the summary and the three lists, their figures as the page writes numbers.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { balanceLists, balanceSummary, cyclesWithTime } from '../../report/steps.mjs';

// At 1 GHz a cycle is a nanosecond. Three of 1234 steps listed, one of no kernel; the figures
// large enough for thousands separators and far enough apart for a column's decimals to follow
// its largest.
const BALANCE = {
  clock_hz: 1e9,
  at_offset: null,
  window: null,
  step_count: 1234,
  span_cycles: 2500000,
  busy_cycles: 7000000,
  waiting_cycles: 1500,
  lost_tile_cycles: 3000000,
  lost_share: 0.3,
  excess_cycles: 4567,
  steps: [
    { phase: 2, epoch: 7, tile_count: 4, first_offset: 1234567, span_cycles: 25000,
      critical_tile: 9, critical_busy_cycles: 24000, second_busy_cycles: 20000,
      mean_busy_cycles: 21333.333333333332, waiting_cycles: 1000, lost_tile_cycles: 10667,
      critical_kernel: 'matmul' },
    { phase: 10, epoch: 0, tile_count: 1, first_offset: 0, span_cycles: 1200,
      critical_tile: 1024, critical_busy_cycles: 0, second_busy_cycles: 0, mean_busy_cycles: 0,
      waiting_cycles: 1200, lost_tile_cycles: 0, critical_kernel: null },
    { phase: 3, epoch: 1, tile_count: 2, first_offset: 30000, span_cycles: 7,
      critical_tile: 0, critical_busy_cycles: 7, second_busy_cycles: 5, mean_busy_cycles: 6,
      waiting_cycles: 0, lost_tile_cycles: 2, critical_kernel: 'a<b' },
  ],
  kernels: [
    { kernel: 'matmul', critical_steps: 1000, excess_cycles: 4000, lost_tile_cycles: 2999998 },
    { kernel: 'a<b', critical_steps: 1, excess_cycles: 2, lost_tile_cycles: 2 },
  ],
  tiles: [
    { physical_tile: 9, critical_steps: 1200, excess_cycles: 4565 },
    { physical_tile: 0, critical_steps: 1, excess_cycles: 2 },
  ],
};

test('cycles with their time beside them, to three significant digits of themselves', () => {
  const cases = [
    [1234567, 'cycles', 1e9, '1,234,567 cycles (1235 µs)'],
    [1500, 'tile cycles', 1e9, '1,500 tile cycles (1.50 µs)'],
    [7, 'cycles', 1.33e9, '7 cycles (0.00526 µs)'],
    [0, 'cycles', 1e9, '0 cycles (0.00 µs)'],
  ];
  for (const [cycles, unit, clockHz, text] of cases) {
    assert.equal(cyclesWithTime(cycles, unit, clockHz), text, String(cycles));
  }
});

test('the summary adds up every step, the lost share as the tool gives it', () => {
  assert.deepEqual(balanceSummary(BALANCE), [
    ['steps', '1,234, spanning 2,500,000 cycles (2500 µs) in all'],
    ['busy', '7,000,000 tile cycles (7000 µs)'],
    ['waiting', '1,500 tile cycles (1.50 µs)'],
    ['lost', '3,000,000 tile cycles (3000 µs): 30.0% of busy + lost'],
    ['excess', '4,567 cycles (4.57 µs): critical tiles over the next busiest'],
  ]);
});

test('the lists keep the balance\'s order, each column\'s microseconds to its largest value', () => {
  const lists = balanceLists(BALANCE);
  assert.deepEqual(lists.map((list) => [list.id, list.caption]), [
    ['kernels', 'Kernels that set steps'],
    ['tiles', 'Tiles that set steps'],
    ['steps', 'The 3 longest of 1,234 steps'],
  ]);
  const [kernels, tiles, steps] = lists;

  assert.deepEqual(kernels.columns.map((c) => c.label),
    ['kernel', 'steps set', 'excess cycles', 'excess µs', 'lost tile cycles']);
  assert.deepEqual(kernels.columns.map((c) => c.text), [true, false, false, false, false]);
  assert.deepEqual(kernels.rows, [
    ['matmul', '1,000', '4,000', '4.00', '2,999,998'],
    ['a<b', '1', '2', '0.00', '2'],
  ]);

  assert.deepEqual(tiles.columns.map((c) => c.label),
    ['tile', 'steps set', 'excess cycles', 'excess µs']);
  assert.deepEqual(tiles.rows, [['9', '1,200', '4,565', '4.57'], ['0', '1', '2', '0.00']]);

  assert.deepEqual(steps.columns.map((c) => c.label),
    ['phase', 'epoch', 'tiles', 'first offset', 'span cycles', 'span µs', 'critical tile', 'busy',
      'next busiest', 'mean busy', 'waiting', 'lost tile cycles', 'kernel']);
  assert.deepEqual(steps.columns.filter((c) => c.text).map((c) => c.label), ['kernel']);
  assert.deepEqual(steps.rows, [
    ['2', '7', '4', '1,234,567', '25,000', '25.0', '9', '24,000', '20,000', '21333.3', '1,000',
      '10,667', 'matmul'],
    // Phases, epochs and tiles are names, not amounts: no separator.
    ['10', '0', '1', '0', '1,200', '1.2', '1024', '0', '0', '0.0', '1,200', '0', '(none)'],
    ['3', '1', '2', '30,000', '7', '0.0', '0', '7', '5', '6.0', '0', '2', 'a<b'],
  ]);
});

test('every step listed is "Longest steps"; an empty list is left out', () => {
  const cases = [
    ['all steps listed', { step_count: 3 }, ['kernels', 'tiles', 'steps'], 'Longest steps'],
    ['no kernel set a step', { step_count: 3, kernels: [] }, ['tiles', 'steps'], 'Longest steps'],
    ['no step', { step_count: 0, steps: [], kernels: [], tiles: [] }, [], null],
  ];
  for (const [name, change, ids, caption] of cases) {
    const lists = balanceLists({ ...BALANCE, ...change });
    assert.deepEqual(lists.map((list) => list.id), ids, name);
    if (caption !== null) assert.equal(lists[lists.length - 1].caption, caption, name);
  }
});
