// The served page's state and its address: the query's option words as the tool and the API take
// them, the selected range and tiles among them, then the view of the timeline and its colours,
// so that a link or the back button brings the same view again and the page asks the server in
// the command line's own words.

// The controls' option words, in the order the page sends them. `from`, `to` and `tiles` are the
// selection's.
export const CONTROL_WORDS = ['group-by', 'metadata-key', 'kind', 'kernel', 'operation-contains',
  'phases', 'samples'];
export const SELECTION_WORDS = ['from', 'to', 'tiles'];
// What the page lists of the longest samples unless asked for another count.
export const DEFAULT_LISTED = '10';

// A list of numbers as the tool writes it, "1,4,8-15", from tiles in ascending order.
export function rangesText(numbers) {
  const parts = [];
  for (let i = 0; i < numbers.length;) {
    let j = i;
    while (j + 1 < numbers.length && numbers[j + 1] === numbers[j] + 1) ++j;
    parts.push(j === i ? String(numbers[i]) : numbers[i] + '-' + numbers[j]);
    i = j + 1;
  }
  return parts.join(',');
}

// The [first, last] pairs of such a list, or null for a text that is not one. Ranges are kept as
// they are: a link may name any range, and the page only asks whether a tile is in it.
export function parseRanges(text) {
  const ranges = [];
  for (const part of text.split(',')) {
    const match = /^(\d{1,10})(?:-(\d{1,10}))?$/.exec(part.trim());
    if (!match) return null;
    const first = Number(match[1]);
    const last = match[2] === undefined ? first : Number(match[2]);
    if (last < first) return null;
    ranges.push([first, last]);
  }
  return ranges;
}

export function inRanges(ranges, number) {
  return ranges.some(([first, last]) => number >= first && number <= last);
}

// The tiles after a click on `tile`'s label with `tiles` (ascending) selected: a plain click
// selects it alone, or nothing when it was selected alone; with `span` (shift), every tile of
// `laneTiles` from `anchor`'s lane to its lane; with `toggle` (ctrl or cmd), it joins or leaves.
export function clickedTiles(tiles, tile, { span = false, toggle = false, anchor = null,
  laneTiles = [] } = {}) {
  if (span && anchor !== null) {
    const a = laneTiles.indexOf(anchor);
    const b = laneTiles.indexOf(tile);
    if (a >= 0 && b >= 0) {
      return laneTiles.slice(Math.min(a, b), Math.max(a, b) + 1).sort((x, y) => x - y);
    }
  }
  if (toggle) {
    const without = tiles.filter((t) => t !== tile);
    return without.length < tiles.length ? without : [...tiles, tile].sort((x, y) => x - y);
  }
  return tiles.length === 1 && tiles[0] === tile ? [] : [tile];
}

// The state an address gives: `hash` is location.hash, with or without its '#'. What a control
// does not take is dropped; what is left is for the server to judge, as it judges the tool's
// options.
export function readAddress(hash) {
  const words = new URLSearchParams(hash.replace(/^#/, ''));
  const options = {};
  for (const word of CONTROL_WORDS) {
    if (words.has(word)) options[word] = words.get(word);
  }
  if (!('samples' in options)) options.samples = DEFAULT_LISTED;
  const number = (word) => (/^\d{1,20}$/.test(words.get(word) || '') ? Number(words.get(word))
    : null);
  const from = number('from');
  const to = number('to');
  const range = from !== null && to !== null && from < to ? { from, to } : null;
  const tilesText = words.get('tiles') || '';
  const view = /^(\d{1,20})-(\d{1,20})$/.exec(words.get('view') || '');
  return {
    options,
    range,
    tiles: tilesText !== '' && parseRanges(tilesText) ? tilesText : '',
    view: view && Number(view[1]) < Number(view[2])
      ? { from: Number(view[1]), to: Number(view[2]) } : null,
    colour: words.get('colour') === 'group' ? 'group' : 'kind',
  };
}

// The address of `state`: what readAddress gives back.
export function writeAddress(state) {
  const words = new URLSearchParams();
  for (const [name, value] of queryWords(state)) words.append(name, value);
  if (state.view) words.append('view', Math.round(state.view.from) + '-' + Math.round(state.view.to));
  if (state.colour !== 'kind') words.append('colour', state.colour);
  return '#' + words.toString();
}

// The option words of the figures of the state's selection, [name, value] in the page's order:
// those of `norv-profile query` that give the same answer. Controls left empty are left out.
export function queryWords(state) {
  const words = [];
  for (const word of CONTROL_WORDS) {
    const value = state.options[word];
    if (value !== undefined && value !== '') words.push([word, value]);
  }
  if (state.range) {
    words.push(['from', String(state.range.from)], ['to', String(state.range.to)]);
  }
  if (state.tiles !== '') words.push(['tiles', state.tiles]);
  return words;
}

// The words of what the timeline shows: the selection's filters, not its range or its tiles
// (every lane stays drawn, to be picked), over the view [from, to) at `width` pixels.
export function timelineWords(state, view, width) {
  const words = queryWords(state).filter(([name]) =>
    !SELECTION_WORDS.includes(name) && name !== 'samples' &&
    (state.colour === 'group' || (name !== 'group-by' && name !== 'metadata-key')));
  words.push(['from', String(Math.floor(view.from))], ['to', String(Math.ceil(view.to))],
    ['width', String(width)], ['colour', state.colour]);
  return words;
}

// A path of the API with its words, as the page asks for it.
export function apiPath(endpoint, words) {
  const search = new URLSearchParams();
  for (const [name, value] of words) search.append(name, value);
  const text = search.toString();
  return text === '' ? endpoint : endpoint + '?' + text;
}
