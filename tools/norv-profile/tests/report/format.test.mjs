// Texts the pages show: a file name as a word the shell takes back unchanged.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { shellWord } from '../../report/format.mjs';

test('a file name becomes one shell word that means that name', () => {
  const cases = ['examples/small-profile.json', '/tmp/w.store', 'run 1.store', "it's.json",
    'a$b`c`.json', '-dash', 'semi;colon&.json', ''];
  for (const name of cases) {
    const echoed = execFileSync('/bin/sh', ['-c', 'printf %s ' + shellWord(name)]).toString();
    assert.equal(echoed, name, name);
  }
  assert.equal(shellWord('/tmp/w.store'), '/tmp/w.store');
});
