// The Steps section: the balance of the selection's steps across tiles as `norv-profile balance`
// decided it (its JSON, as the tool embeds it), written as the page writes numbers: the summary,
// the kernels and the tiles that set steps, and the longest steps. What a click on a step does is
// the page's business.

import { cyclesText, usText } from './format.mjs';

// `cycles` and, beside them, their time to three significant digits.
export function cyclesWithTime(cycles, unit, clockHz) {
  return cyclesText(cycles) + ' ' + unit + ' (' + usText(cycles, cycles, clockHz) + ')';
}

// The summary's rows, [name, text]: the sums over every step, whatever the lists below keep.
export function balanceSummary(balance) {
  const time = (cycles, unit) => cyclesWithTime(cycles, unit, balance.clock_hz);
  return [
    ['steps', cyclesText(balance.step_count) + ', spanning ' + time(balance.span_cycles, 'cycles') +
      ' in all'],
    ['busy', time(balance.busy_cycles, 'tile cycles')],
    ['waiting', time(balance.waiting_cycles, 'tile cycles')],
    ['lost', time(balance.lost_tile_cycles, 'tile cycles') + ': ' +
      (100 * balance.lost_share).toFixed(1) + '% of busy + lost'],
    ['excess', time(balance.excess_cycles, 'cycles') + ': critical tiles over the next busiest'],
  ];
}

// A column of a list: its header, whether it holds text (left-aligned) rather than figures, and
// its cell's text for an item.
function column(label, cell, text = false) {
  return { label, cell, text };
}

// Cycles of a column in microseconds, with the decimals its largest value needs, so that the
// column's figures line up.
function microsecondsColumn(label, items, cyclesOf, clockHz) {
  const widest = Math.max(0, ...items.map(cyclesOf));
  return column(label, (item) => usText(cyclesOf(item), widest, clockHz).replace(' µs', ''));
}

const kernelText = (kernel) => (kernel === null ? '(none)' : kernel);

// The three lists, each { id, caption, columns: [{ label, text }], rows: [[cell texts]] }, the rows
// in the balance's order; a list left empty is left out, the steps' included, whose rows a click
// finds by their index.
export function balanceLists(balance) {
  const clock = balance.clock_hz;
  // Amounts with thousands separators; phases, epochs and tiles are names.
  const amount = (key) => (item) => cyclesText(item[key]);
  const name = (key) => (item) => String(item[key]);
  const lists = [
    ['kernels', 'Kernels that set steps', balance.kernels, [
      column('kernel', (kernel) => kernel.kernel, true),
      column('steps set', amount('critical_steps')),
      column('excess cycles', amount('excess_cycles')),
      microsecondsColumn('excess µs', balance.kernels, (kernel) => kernel.excess_cycles, clock),
      column('lost tile cycles', amount('lost_tile_cycles'))]],
    ['tiles', 'Tiles that set steps', balance.tiles, [
      column('tile', name('physical_tile')),
      column('steps set', amount('critical_steps')),
      column('excess cycles', amount('excess_cycles')),
      microsecondsColumn('excess µs', balance.tiles, (tile) => tile.excess_cycles, clock)]],
    ['steps', balance.steps.length < balance.step_count
      ? 'The ' + balance.steps.length + ' longest of ' + cyclesText(balance.step_count) + ' steps'
      : 'Longest steps', balance.steps, [
      column('phase', name('phase')),
      column('epoch', name('epoch')),
      column('tiles', amount('tile_count')),
      column('first offset', amount('first_offset')),
      column('span cycles', amount('span_cycles')),
      microsecondsColumn('span µs', balance.steps, (step) => step.span_cycles, clock),
      column('critical tile', name('critical_tile')),
      column('busy', amount('critical_busy_cycles')),
      column('next busiest', amount('second_busy_cycles')),
      column('mean busy', (step) => step.mean_busy_cycles.toFixed(1)),
      column('waiting', amount('waiting_cycles')),
      column('lost tile cycles', amount('lost_tile_cycles')),
      column('kernel', (step) => kernelText(step.critical_kernel), true)]],
  ];
  return lists.filter(([, , items]) => items.length > 0).map(([id, caption, items, columns]) => ({
    id,
    caption,
    columns: columns.map(({ label, text }) => ({ label, text })),
    rows: items.map((item) => columns.map(({ cell }) => cell(item))),
  }));
}

// Fills the section, shown only when the selection has a step; `onSelect(index)` is called on a
// click on the row of `balance.steps[index]`. Gives the steps' rows, in that order.
export function fillSteps(balance, onSelect) {
  if (balance.step_count === 0) return [];
  document.getElementById('steps-section').hidden = false;
  const summary = document.getElementById('steps-summary');
  for (const [name, value] of balanceSummary(balance)) {
    const row = summary.insertRow();
    row.insertCell().textContent = name;
    row.insertCell().textContent = value;
  }
  const box = document.getElementById('steps-lists');
  let stepRows = [];
  for (const list of balanceLists(balance)) {
    const caption = document.createElement('h3');
    caption.textContent = list.caption;
    const table = document.createElement('table');
    table.className = 'figures';
    table.id = 'steps-' + list.id;
    const head = table.createTHead().insertRow();
    for (const { label, text } of list.columns) {
      const cell = document.createElement('th');
      cell.textContent = label;
      if (text) cell.className = 'text';
      head.append(cell);
    }
    const body = table.createTBody();
    const rows = list.rows.map((cells) => {
      const row = body.insertRow();
      cells.forEach((value, i) => {
        const cell = row.insertCell();
        cell.textContent = value;
        if (list.columns[i].text) cell.className = 'text';
      });
      return row;
    });
    if (list.id === 'steps') {
      rows.forEach((row, index) => {
        row.dataset.step = index;
        row.addEventListener('click', () => onSelect(index));
      });
      stepRows = rows;
    }
    box.append(caption, table);
  }
  return stepRows;
}
