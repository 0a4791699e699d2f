// The page `norv-profile serve` hands out: the profile's facts and its groups, each asked of the
// server's API (same origin, the cookie the token was traded for).

async function ask(path) {
  const response = await fetch(path, { credentials: 'same-origin' });
  const body = await response.json();
  if (!response.ok) {
    throw new Error(body.error || response.statusText);
  }
  return body;
}

function cell(row, text, header) {
  const element = document.createElement(header ? 'th' : 'td');
  element.textContent = text;
  row.appendChild(element);
}

function showSummary(profile) {
  const table = document.getElementById('summary');
  const rows = [
    ['file', profile.file],
    ['tiles', profile.tiles.toLocaleString('en-US')],
    ['samples', profile.samples.toLocaleString('en-US')],
    ['span', profile.span_cycles.toLocaleString('en-US') + ' cycles (' + profile.span_ms + ' ms)'],
  ];
  if (profile.base) {
    rows.push(['compared with', profile.base.file]);
  }
  for (const [name, value] of rows) {
    const row = table.insertRow();
    cell(row, name, false);
    cell(row, value, false);
  }
}

const kColumns = [
  ['group', (group) => group.name],
  ['samples', (group) => group.sample_count.toLocaleString('en-US')],
  ['phase cycles', (group) => group.phase_cycles.toLocaleString('en-US')],
  ['work cycles', (group) => group.work_cycles.toLocaleString('en-US')],
  ['p50', (group) => group.p50_cycles.toLocaleString('en-US')],
  ['p99', (group) => group.p99_cycles.toLocaleString('en-US')],
];

function showGroups(answer) {
  const table = document.getElementById('groups');
  const head = table.tHead.insertRow();
  for (const [name] of kColumns) {
    cell(head, name, true);
  }
  for (const group of answer.groups) {
    const row = table.tBodies[0].insertRow();
    for (const [, value] of kColumns) {
      cell(row, value(group), false);
    }
  }
  document.getElementById('groups-note').textContent =
    answer.matched_sample_count.toLocaleString('en-US') + ' samples matched';
}

async function main() {
  try {
    const [profile, answer] = await Promise.all([ask('/api/profile'), ask('/api/query')]);
    showSummary(profile);
    showGroups(answer);
  } catch (error) {
    const note = document.getElementById('error');
    note.textContent = String(error.message);
    note.hidden = false;
  }
}

main();
