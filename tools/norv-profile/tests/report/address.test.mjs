// The served page's address: the state it holds and gives back, the option words each answer is
// asked with, and the tiles a click on a lane's name selects.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  apiPath, clickedTiles, inRanges, parseRanges, queryWords, rangesText, readAddress,
  timelineWords, writeAddress,
} from '../../report/address.mjs';

test('an address gives back the state it was written from', () => {
  const cases = [
    ['nothing: the whole run, every tile, the default listing', ''],
    ['controls, range, tiles, view and colours',
      '#group-by=metadata&metadata-key=rows&kind=compute&kernel=matmul&operation-contains=layer+1' +
      '&phases=0-3%2C7&samples=5&from=200&to=700&tiles=1%2C4-6&view=100-900&colour=group'],
    ['texts that need escaping', '#kernel=a%26b%3Dc+%23d'],
  ];
  for (const [name, hash] of cases) {
    const state = readAddress(hash);
    assert.deepEqual(readAddress(writeAddress(state)), state, name);
  }
  const state = readAddress('#kernel=a%26b%3Dc+%23d&from=3&to=9');
  assert.equal(state.options.kernel, 'a&b=c #d');
  assert.deepEqual(state.range, { from: 3, to: 9 });
  assert.equal(state.options.samples, '10');
});

test('what an address cannot mean is left out, what it can is left to the server', () => {
  const cases = [
    // [name, hash, what of the state is read]
    ['an empty range', '#from=9&to=9', { range: null }],
    ['a backwards range', '#from=9&to=3', { range: null }],
    ['half a range', '#from=9', { range: null }],
    ['a range that is not numbers', '#from=-1&to=5', { range: null }],
    ['tiles that are no list', '#tiles=1,,2', { tiles: '' }],
    ['a backwards span of tiles', '#tiles=5-2', { tiles: '' }],
    ['a long span of tiles, kept as it is', '#tiles=0-4294967295', { tiles: '0-4294967295' }],
    ['a view backwards', '#view=9-3', { view: null }],
    ['another colouring', '#colour=red', { colour: 'kind' }],
    ['a word no control takes', '#grup-by=kind&limit=1', { options: { samples: '10' } }],
    ['a value the server will judge', '#group-by=nothing',
      { options: { 'group-by': 'nothing', samples: '10' } }],
  ];
  for (const [name, hash, expected] of cases) {
    const state = readAddress(hash);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(state[key], value, name);
  }
});

test('each answer is asked with the words of the command line', () => {
  const state = readAddress('#group-by=phase&kind=compute&kernel=&samples=3&from=200&to=700' +
    '&tiles=0%2C4&view=100-900&colour=kind');
  assert.deepEqual(queryWords(state), [['group-by', 'phase'], ['kind', 'compute'],
    ['samples', '3'], ['from', '200'], ['to', '700'], ['tiles', '0,4']]);
  // The timeline draws every lane over the view, and groups only when colouring by them.
  assert.deepEqual(timelineWords(state, { from: 100.5, to: 899.5 }, 1600), [['kind', 'compute'],
    ['from', '100'], ['to', '900'], ['width', '1600'], ['colour', 'kind']]);
  state.colour = 'group';
  assert.deepEqual(timelineWords(state, { from: 0, to: 5 }, 8), [['group-by', 'phase'],
    ['kind', 'compute'], ['from', '0'], ['to', '5'], ['width', '8'], ['colour', 'group']]);
  assert.equal(apiPath('/api/query', [['operation-contains', 'a b&c'], ['histogram', '']]),
    '/api/query?operation-contains=a+b%26c&histogram=');
  assert.equal(apiPath('/api/profile', []), '/api/profile');
});

test('lists of tiles as the tool writes and reads them', () => {
  const cases = [[[], ''], [[3], '3'], [[1, 2, 3], '1-3'], [[0, 2, 3, 4, 9, 11, 12], '0,2-4,9,11-12']];
  for (const [numbers, text] of cases) {
    assert.equal(rangesText(numbers), text);
    if (text !== '') assert.deepEqual(parseRanges(text).flatMap(([a, b]) =>
      Array.from({ length: b - a + 1 }, (_, i) => a + i)), numbers);
  }
  assert.equal(parseRanges('1,x'), null);
  assert.ok(inRanges(parseRanges('1,4-6'), 5));
  assert.ok(!inRanges(parseRanges('1,4-6'), 3));
});

test('a click on a tile\'s name selects tiles as the modifiers say', () => {
  const laneTiles = [0, 1, 4, 7, 9];
  const cases = [
    // [name, selected, clicked, modifiers, selected after]
    ['a plain click selects the tile alone', [0, 4], 7, {}, [7]],
    ['the tile selected alone, again: every tile', [7], 7, {}, []],
    ['shift spans the lanes from the anchor, either way', [7], 1, { span: true, anchor: 7 },
      [1, 4, 7]],
    ['shift without an anchor is a plain click', [], 4, { span: true, anchor: null }, [4]],
    ['ctrl adds a tile', [1, 9], 4, { toggle: true }, [1, 4, 9]],
    ['ctrl removes a tile', [1, 4, 9], 4, { toggle: true }, [1, 9]],
  ];
  for (const [name, selected, tile, modifiers, after] of cases) {
    assert.deepEqual(clickedTiles(selected, tile, { ...modifiers, laneTiles }), after, name);
  }
});
