// The comparison table of the served page: `diff --format json`'s groups of its one candidate as
// rows of base, candidate, change and per cent, sortable, added and removed groups marked.

import { cyclesText } from './format.mjs';

// The columns: header, a row's value for sorting, its text, and whether it is text (left-aligned).
function figure(label, key, side) {
  const value = (group) => group.changes[key][side];
  return { label, value, text: (group) => cyclesText(value(group)) };
}
function change(label, key) {
  const value = (group) => group.changes[key].absolute;
  return { label, value, text: (group) => (value(group) > 0 ? '+' : '') + cyclesText(value(group)) };
}
function percent(label, key) {
  // An added group has no base to be a per cent of: it sorts above every change.
  const value = (group) => (group.status === 'added' ? Infinity : group.changes[key].relative);
  return {
    label,
    value,
    text: (group) => (group.status === 'added' ? 'new'
      : (value(group) > 0 ? '+' : '') + (100 * value(group)).toFixed(1) + '%'),
  };
}

export const DIFF_COLUMNS = [
  { label: 'group', value: (group) => group.name, text: (group) => group.name, isText: true },
  {
    label: 'status',
    value: (group) => group.status,
    text: (group) => (group.status === 'both' ? '' : group.status),
    isText: true,
  },
  figure('base work', 'work_cycles', 'base'),
  figure('cand work', 'work_cycles', 'candidate'),
  change('work +/-', 'work_cycles'),
  percent('work %', 'work_cycles'),
  figure('base phase', 'phase_cycles', 'base'),
  figure('cand phase', 'phase_cycles', 'candidate'),
  percent('phase %', 'phase_cycles'),
  percent('mean %', 'mean_cycles'),
  percent('p95 %', 'p95_cycles'),
];

// The candidate's groups in the order of `sort` ({ column, descending }, column null for the
// answer's own order), equal values in the answer's order.
export function comparedOrder(groups, sort) {
  const order = groups.map((group, index) => index);
  if (sort.column === null) return order;
  const value = DIFF_COLUMNS[sort.column].value;
  order.sort((a, b) => {
    const x = value(groups[a]);
    const y = value(groups[b]);
    const by = typeof x === 'string' ? x.localeCompare(y) : x === y ? 0 : x < y ? -1 : 1;
    return (sort.descending ? -by : by) || a - b;
  });
  return order;
}

// The rows' cell texts, in that order, each with the group's status for its mark.
export function comparedRows(comparison, sort) {
  const groups = comparison.candidates[0].groups;
  return comparedOrder(groups, sort).map((index) => ({
    status: groups[index].status,
    cells: DIFF_COLUMNS.map((column) => column.text(groups[index])),
  }));
}
