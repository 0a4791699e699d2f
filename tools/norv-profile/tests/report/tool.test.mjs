// Pages the built tool writes, decoded by the page's own modules: the samples must add up to the
// query's groups, and the buckets wholly inside a sample must carry its kind and class. A change
// to the tool's encoding that the data's `format` does not describe breaks these. The balance of
// steps must be `balance --format json`'s, its steps on the timeline the page zooms to them in. The tool comes
// from NORV_PROFILE_TOOL (CTest sets it); without it these tests are skipped.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { readTimeline } from '../../report/data.mjs';
import { classOf } from '../../report/lanes.mjs';

const TOOL = process.env.NORV_PROFILE_TOOL;
const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../../../..');
const work = mkdtempSync(join(tmpdir(), 'norv-report-node-'));
after(() => rmSync(work, { recursive: true, force: true }));

function tool(...args) {
  return execFileSync(TOOL, args, { cwd: ROOT, encoding: 'utf8', maxBuffer: 1 << 28 });
}

// The report's data and the texts of its blocks, as the page finds them by id.
function readPage(path) {
  const html = readFileSync(path, 'utf8');
  const elements = new Map();
  for (const match of html.matchAll(/<script type="[^"]*" id="([^"]*)">([^<]*)<\/script>/g)) {
    elements.set(match[1], match[2]);
  }
  const data = JSON.parse(elements.get('norv-report-data'));
  return { data, timeline: readTimeline(data.timeline, (id) => elements.get(id)) };
}

const synth = join(work, 'w.json');
// Each case: its name, the report's arguments, and those of them that select, which `balance`
// takes.
const cases = [
  ['the example', ['examples/small-profile.json'], ['examples/small-profile.json']],
  ['the example in a window, by operation, limited',
    ['examples/small-profile.json', '--from', '250', '--group-by', 'operation', '--limit', '4'],
    ['examples/small-profile.json', '--from', '250']],
  ['a synthetic run with several levels', [synth, '--group-by', 'kernel'], [synth]],
];

for (const [name, args, selection] of cases) {
  test(name, { skip: TOOL ? false : 'NORV_PROFILE_TOOL is not set' }, () => {
    if (args[0] === synth) tool('synth', '--tiles', '4', '--samples', '4096', '-o', synth);
    const page = join(work, 'report.html');
    tool('report', ...args, '-o', page);
    const { data, timeline } = readPage(page);
    const groups = data.query.groups;
    const layout = timeline.step;
    assert.equal(timeline.laneSamples.length, timeline.tiles.length, 'every lane has its samples');

    const perGroup = new Map();
    let samples = 0;
    timeline.laneSamples.forEach((lane, index) => {
      let end = -Infinity;
      for (let i = 0; i < lane.offsets.length; ++i) {
        const offset = lane.offsets[i];
        const duration = lane.durations[i];
        assert.ok(duration > 0 && offset >= end, 'lane ' + index + ' sample ' + i);
        assert.ok(offset < timeline.to && offset + duration > timeline.from);
        end = offset + duration;
        const step = lane.stepIds[i] * layout.width;
        assert.ok(step < timeline.steps.length);
        const kind = timeline.steps[step + layout.kind];
        const group = timeline.steps[step + layout.group];
        assert.ok(kind >= 0 && kind < data.kinds.length);
        assert.ok(group >= -1 && group < groups.length);
        assert.ok(timeline.texts[timeline.steps[step + layout.operation]] !== undefined);
        assert.ok(timeline.texts[timeline.steps[step + layout.kernel]] !== undefined);
        perGroup.set(group, (perGroup.get(group) || 0) + 1);
        ++samples;

        // The buckets of every level wholly inside this sample.
        for (const level of timeline.levels) {
          const first = Math.ceil((offset - timeline.from) / level.cycles);
          const last = Math.floor((offset + duration - timeline.from) / level.cycles);
          for (let bucket = Math.max(0, first); bucket < Math.min(last, level.count); ++bucket) {
            const byte = level.bytes[index * level.count + bucket];
            assert.equal(byte >> timeline.bucket.kindShift, kind);
            assert.equal(byte & timeline.bucket.groupMask, classOf(timeline, group));
          }
        }
      }
    });
    assert.equal(samples, data.query.matched_sample_count);
    groups.forEach((group, index) => {
      assert.equal(perGroup.get(index) || 0, group.sample_count, group.name);
    });

    for (const level of timeline.levels) {
      assert.equal(level.bytes.length, timeline.tiles.length * level.count);
      for (const byte of level.bytes) {
        assert.ok(byte >> timeline.bucket.kindShift <= timeline.bucket.emptyKind);
        assert.ok((byte & timeline.bucket.groupMask) <= timeline.bucket.emptyGroup);
      }
    }
    if (args.includes('--limit')) assert.ok(perGroup.has(-1), 'samples of groups left out');

    const balance = data.balance;
    assert.deepEqual(balance, JSON.parse(tool('balance', ...selection, '--format', 'json')));
    assert.ok(balance.steps.length > 0, 'steps listed');
    for (const step of balance.steps) {
      const where = 'step ' + step.phase + '/' + step.epoch;
      assert.ok(step.first_offset >= timeline.from, where);
      assert.ok(step.first_offset + step.span_cycles <= timeline.to, where);
      assert.ok(timeline.tiles.includes(step.critical_tile), where);
    }
    if (args[0] === synth) assert.ok(timeline.levels.length > 2, 'levels below the coarsest');
  });
}
