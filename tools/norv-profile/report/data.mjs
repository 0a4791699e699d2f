// Decoding the data the tool puts beside the script: the level-of-detail buckets and the samples
// as base64 bytes, and the layouts of both, which the data itself describes (its `format`).

// The bytes of a base64 text.
export function base64Bytes(text) {
  const binary = atob(text.trim());
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Where each of `wanted` stands among `fields`. A name the data lacks is a page from another
// version of the tool, which would only draw nonsense.
export function fieldIndexes(fields, wanted) {
  const indexes = {};
  for (const name of wanted) {
    const index = fields.indexOf(name);
    if (index < 0) throw new Error('the report data has no field "' + name + '"');
    indexes[name] = index;
  }
  return indexes;
}

// The inverse of the tool's zigzag: 0, 1, 2, 3, … to 0, -1, 1, -2, …
export function unzigzag(value) {
  return value % 2 === 0 ? value / 2 : -(value + 1) / 2;
}

// Each lane's samples as offsets, durations and step numbers. `bytes` holds `counts[lane]` samples
// of each lane after the other, a sample as LEB128 numbers in the order of `fields`, its gap being
// zigzagged and counted from the previous sample's end (a lane's first from `from`).
// Numbers stay below 2^53, so they are summed as doubles rather than shifted as 32-bit integers.
export function decodeSamples(bytes, counts, from, fields) {
  const at = fieldIndexes(fields, ['gap', 'duration', 'step']);
  const values = new Float64Array(fields.length);
  let position = 0;
  function next() {
    let value = 0;
    let scale = 1;
    let byte;
    do {
      if (position >= bytes.length) throw new Error('the samples end inside a number');
      byte = bytes[position++];
      value += (byte & 127) * scale;
      scale *= 128;
    } while (byte & 128);
    return value;
  }
  const lanes = [];
  for (const count of counts) {
    const offsets = new Float64Array(count);
    const durations = new Float64Array(count);
    const stepIds = new Uint32Array(count);
    let end = from;
    for (let i = 0; i < count; ++i) {
      for (let field = 0; field < values.length; ++field) values[field] = next();
      offsets[i] = end + unzigzag(values[at.gap]);
      durations[i] = values[at.duration];
      stepIds[i] = values[at.step];
      end = offsets[i] + durations[i];
    }
    lanes.push({ offsets, durations, stepIds });
  }
  if (position !== bytes.length) throw new Error('the samples go on after the last lane');
  return lanes;
}

// The timeline of the report's data, decoded: `blobText(id)` gives the text of the element the
// tool named `id`.
export function readTimeline(timeline, blobText) {
  const format = timeline.format;
  const levels = timeline.levels.map((level) => ({
    cycles: level.bucket_cycles,
    count: level.bucket_count,
    bytes: base64Bytes(blobText(level.blob)),
  }));
  const sampledCounts = timeline.lane_sample_counts.slice(0, timeline.sampled_lanes);
  return {
    from: timeline.from,
    to: timeline.to,
    tiles: timeline.tiles,
    levels,
    finestCycles: levels[levels.length - 1].cycles,
    laneSamples: decodeSamples(base64Bytes(blobText(timeline.samples_blob)), sampledCounts,
      timeline.from, format.sample_fields),
    texts: timeline.texts,
    steps: timeline.steps,
    // Where a step's fields stand in `steps`, and how many there are to a step.
    step: Object.assign(fieldIndexes(format.step_fields, ['kind', 'operation', 'kernel', 'group']),
      { width: format.step_fields.length }),
    topGroups: timeline.top_groups,
    bucket: {
      kindShift: format.bucket_kind_shift,
      groupMask: (1 << format.bucket_kind_shift) - 1,
      emptyKind: format.empty_kind,
      otherGroup: format.other_group,
      emptyGroup: format.empty_group,
    },
  };
}
