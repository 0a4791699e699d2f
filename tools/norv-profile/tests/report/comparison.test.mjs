// The served page's comparison table: diff's groups as rows, marked and sortable.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { DIFF_COLUMNS, comparedOrder, comparedRows } from '../../report/comparison.mjs';

function change(base, candidate) {
  return { base, candidate, absolute: candidate - base, relative: base === 0 ? 0 : (candidate - base) / base };
}
function group(name, status, work, phase) {
  const changes = { work_cycles: change(...work), phase_cycles: change(...phase),
    mean_cycles: change(1, 1), p95_cycles: change(2, 3) };
  return { name, status, changes };
}
const COMPARISON = { candidates: [{ groups: [
  group('gelu', 'added', [0, 980], [0, 704]),
  group('softmax', 'removed', [980, 0], [704, 0]),
  group('matmul', 'both', [1636, 1800], [800, 790]),
  group('(no kernel)', 'both', [1060, 1060], [760, 760]),
] }] };
const column = (label) => DIFF_COLUMNS.findIndex((c) => c.label === label);

test('rows show base, candidate, change and per cent, the added and removed marked', () => {
  const rows = comparedRows(COMPARISON, { column: null, descending: true });
  const cells = (row) => Object.fromEntries(DIFF_COLUMNS.map((c, i) => [c.label, row.cells[i]]));
  assert.deepEqual(rows.map((row) => row.status), ['added', 'removed', 'both', 'both']);
  assert.deepEqual(cells(rows[0]), { group: 'gelu', status: 'added', 'base work': '0',
    'cand work': '980', 'work +/-': '+980', 'work %': 'new', 'base phase': '0', 'cand phase': '704',
    'phase %': 'new', 'mean %': 'new', 'p95 %': 'new' });
  assert.deepEqual(cells(rows[2]), { group: 'matmul', status: '', 'base work': '1,636',
    'cand work': '1,800', 'work +/-': '+164', 'work %': '+10.0%', 'base phase': '800',
    'cand phase': '790', 'phase %': '-1.3%', 'mean %': '0.0%', 'p95 %': '+50.0%' });
  assert.equal(cells(rows[1])['work %'], '-100.0%');
});

test('a column sorts the rows both ways, ties in diff\'s order', () => {
  const groups = COMPARISON.candidates[0].groups;
  const names = (sort) => comparedOrder(groups, sort).map((i) => groups[i].name);
  const cases = [
    [{ column: null, descending: true }, ['gelu', 'softmax', 'matmul', '(no kernel)']],
    [{ column: column('group'), descending: false }, ['(no kernel)', 'gelu', 'matmul', 'softmax']],
    [{ column: column('work +/-'), descending: true }, ['gelu', 'matmul', '(no kernel)', 'softmax']],
    // An added group has no per cent: it comes first of the rises.
    [{ column: column('work %'), descending: true }, ['gelu', 'matmul', '(no kernel)', 'softmax']],
    [{ column: column('work %'), descending: false }, ['softmax', '(no kernel)', 'matmul', 'gelu']],
    // Equal changes keep diff's order.
    [{ column: column('mean %'), descending: true }, ['gelu', 'softmax', 'matmul', '(no kernel)']],
  ];
  for (const [sort, expected] of cases) assert.deepEqual(names(sort), expected);
});
