// The store's queries Q1..Q5 and calibration C1 against DuckDB on the same samples, in DuckDB's
// own in-memory tables: each answer compared field by field with the tool's, then each timed on
// one thread and on all, the store by norv_profile_bench's benchmarks of store::query and
// store::calibrate_profiles, DuckDB by its query alone (loading the tables is not timed).
//
//   npm ci --prefix bench/duckdb-compare
//   node bench/duckdb-compare/compare.mjs [build directory (default build/release)]
//        [--store W.store] [--runs 5]
//
// Without --store it writes W(1472, 2048), the benchmarks' profile, as a store first. DuckDB is
// given every sample already placed on the query's timeline, as the tool lists them, so it does
// none of the placing; what it computes is what the engine computes from the placed samples.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

function parseArguments(argv) {
  const options = { build: "build/release", store: null, runs: 5 };
  for (let at = 0; at < argv.length; ++at) {
    if (argv[at] === "--store") {
      options.store = argv[++at];
    } else if (argv[at] === "--runs") {
      options.runs = Number(argv[++at]);
    } else {
      options.build = argv[at];
    }
  }
  if (!Number.isInteger(options.runs) || options.runs < 1) {
    throw new Error("--runs takes a count of at least 1");
  }
  return options;
}

function run(file, args) {
  return execFileSync(file, args, { encoding: "utf8", maxBuffer: 1 << 30 });
}

// The queries as the tool asks them, and as DuckDB does over the placed samples: `group` names a
// sample's group, `where` selects, `limit` cuts the groups, `listed` the longest samples.
const kQueries = [
  { name: "Q1", args: [], group: "CASE WHEN kernel = '' THEN '(no kernel)' ELSE kernel END" },
  {
    name: "Q2",
    args: ["--group-by", "phase", "--limit", "20"],
    group: "'phase ' || phase || '/' || epoch",
    limit: 20,
  },
  {
    name: "Q3",
    args: ["--group-by", "tile", "--kind", "compute", "--samples", "100"],
    group: "'tile ' || tile",
    where: "kind = 'compute'",
    listed: 100,
  },
  {
    name: "Q4",
    args: ["--group-by", "metadata", "--metadata-key", "block", "--metadata", "invocations=2"],
    group: "coalesce(block, '(missing)')",
    where: "invocations = '2'",
  },
  {
    name: "Q5",
    args: ["--group-by", "kind", "--at", "1000000", "--samples", "10"],
    group: "kind",
    where: "s <= 1000000 AND 1000000 < s + d",
    listed: 10,
  },
];

// The lower nearest-rank percentiles of `value` per `key` in `table`, as the engine gives them
// (the value at index (n - 1) * p / 100 of the sorted values, rounded down): DuckDB's discrete
// quantile picks another index. From the count of each value, since they are few.
function ranksSql(table, key, value, percentages) {
  const ranks = percentages.map((percentage) =>
    `min(${value}) FILTER (WHERE seen > (n - 1) * ${percentage} // 100) AS p${percentage}`);
  return `
    SELECT ${key}, ${ranks.join(", ")} FROM (
      SELECT ${key}, ${value}, sum(tally) OVER (PARTITION BY ${key} ORDER BY ${value}) AS seen,
        sum(tally) OVER (PARTITION BY ${key}) AS n
      FROM (SELECT ${key}, ${value}, count(*) AS tally FROM ${table} GROUP BY ${key}, ${value}))
    GROUP BY ${key}`;
}

// Each group's figures. The union of a group's spans: in order of start, what each span covers
// beyond the furthest end before it.
function groupsSql(query) {
  const selected = `SELECT ${query.group} AS g, * FROM samples ${
    query.where ? `WHERE ${query.where}` : ""
  }`;
  return `
    WITH selected AS (${selected}),
    fresh AS (
      SELECT g, greatest(0, (s + d)::BIGINT - greatest(s, coalesce(max(s + d) OVER (
        PARTITION BY g ORDER BY s, d ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0))::BIGINT)
        AS covered
      FROM selected),
    union_length AS (SELECT g, sum(covered)::UBIGINT AS phase_cycles FROM fresh GROUP BY g),
    ranks AS (${ranksSql("selected", "g", "d", [50, 95, 99])}),
    figures AS (
      SELECT g, count(*) AS sample_count, count(DISTINCT tile) AS tile_count,
        count(DISTINCT (phase::UBIGINT << 32) | epoch) AS phase_count,
        sum(d)::UBIGINT AS work_cycles, sum(d::HUGEINT * d) AS squares, max(d) AS maximum_cycles,
        min(s) AS first_offset, max(s + d) AS last_offset
      FROM selected GROUP BY g)
    SELECT * FROM figures JOIN union_length USING (g) JOIN ranks USING (g)
    ORDER BY phase_cycles DESC, first_offset, g ${query.limit ? `LIMIT ${query.limit}` : ""}`;
}

function listedSql(query) {
  return `SELECT tile, s, d, phase, epoch, kind, operation, kernel FROM samples
    ${query.where ? `WHERE ${query.where}` : ""} ORDER BY d DESC, tile, s LIMIT ${query.listed}`;
}

function matchedSql(query) {
  return `SELECT count(*) AS matched FROM samples ${query.where ? `WHERE ${query.where}` : ""}`;
}

// A compute sample's cycles per invocation, rounded up, per key: the kernel and its dimensions,
// which in this workload are its "block" entry alone.
const kCalibrationSql = `
  WITH measured AS (
    SELECT kernel || chr(0) || coalesce(block, chr(1)) AS k, kernel, block,
      (d + invocations::UINTEGER - 1) // invocations::UINTEGER AS c
    FROM compute WHERE kernel <> ''),
  figures AS (
    SELECT k, any_value(kernel) AS kernel, any_value(block) AS block, count(*) AS samples,
      min(c) AS minimum_cycles, max(c) AS maximum_cycles
    FROM measured GROUP BY k),
  ranks AS (${ranksSql("measured", "k", "c", [50, 95])})
  SELECT * FROM figures JOIN ranks USING (k) ORDER BY kernel, block`;

// The figures the engine derives in floating point, from the exact integers, as it does.
function summary(row) {
  const samples = Number(row.sample_count);
  const work = BigInt(row.work_cycles);
  const phase = Number(row.phase_cycles);
  const radicand = BigInt(row.sample_count) * BigInt(row.squares) - work * work;
  return {
    name: row.g,
    sample_count: samples,
    tile_count: Number(row.tile_count),
    phase_count: Number(row.phase_count),
    phase_cycles: phase,
    work_cycles: Number(work),
    average_active_tiles: phase === 0 ? 0 : Number(work) / phase,
    mean_cycles: Number(work) / samples,
    p50_cycles: Number(row.p50),
    p95_cycles: Number(row.p95),
    p99_cycles: Number(row.p99),
    maximum_cycles: Number(row.maximum_cycles),
    stddev_cycles: Math.sqrt(Number(radicand)) / samples,
    first_offset: Number(row.first_offset),
    last_offset: Number(row.last_offset),
  };
}

function pick(object, keys) {
  return Object.fromEntries(keys.map((key) => [key, object[key]]));
}

// The first field in which `theirs` differs from `ours`, or null.
function firstDifference(ours, theirs, where = "") {
  if (typeof ours !== "object" || ours === null) {
    return Object.is(ours, theirs) ? null : `${where}: ${ours} against ${theirs}`;
  }
  const keys = new Set([...Object.keys(ours), ...Object.keys(theirs ?? {})]);
  for (const key of keys) {
    const found = firstDifference(ours[key], theirs?.[key], `${where}/${key}`);
    if (found) {
      return found;
    }
  }
  return null;
}

async function fastestOf(connection, sql, runs) {
  let fastest = Infinity;
  let rows = null;
  for (let round = 0; round < runs; ++round) {
    const start = process.hrtime.bigint();
    const reader = await connection.runAndReadAll(sql);
    fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e6);
    rows = reader.getRowObjectsJS();
  }
  return { ms: fastest, rows };
}

// The store's times by its benchmarks, fastest of `runs` repetitions, in ms, by name.
function storeTimes(bench, runs) {
  const output = run(bench, [
    "--benchmark_filter=^Store/(query/Q[1-5]|calibrate/C1)/threads:(1|all)/1472/2048/real_time$",
    `--benchmark_repetitions=${runs}`,
    "--benchmark_format=json",
  ]);
  const times = {};
  for (const entry of JSON.parse(output).benchmarks) {
    if (entry.run_type !== "iteration") {
      continue;
    }
    const [, , name, threads] = entry.run_name.split("/");
    const key = `${name} ${threads}`;
    times[key] = Math.min(times[key] ?? Infinity, entry.real_time);
  }
  return times;
}

// Whether every answer was equal.
async function main() {
  const options = parseArguments(process.argv.slice(2));
  let duckdb;
  try {
    duckdb = await import("@duckdb/node-api");
  } catch {
    throw new Error("DuckDB is missing: npm ci --prefix bench/duckdb-compare");
  }
  const build = path.resolve(root, options.build);
  const tool = path.join(build, "tools/norv-profile/norv-profile");
  const bench = path.join(build, "bench/norv_profile_bench");
  const work = mkdtempSync(path.join(tmpdir(), "duckdb-compare-"));
  try {
    const store = options.store ?? path.join(work, "w.store");
    if (!options.store) {
      run(tool, ["synth", "--tile-count", "1472", "--samples-per-tile", "2048", "-o", store]);
    }
    // Every sample a query can select, placed on the query's timeline (the initial entry span
    // cropped), and every compute sample on the shared clock, whose durations are whole.
    const placed = path.join(work, "placed.csv");
    const compute = path.join(work, "compute.csv");
    const all = String(
      JSON.parse(run(tool, ["query", store, "--group-by", "kind", "--format", "json"])).sample_count);
    run(tool, ["query", store, "--group-by", "kind", "--samples", all, "--format", "csv",
      "--samples-csv", placed]);
    run(tool, ["query", store, "--shared-clock", "--kind", "compute", "--samples", all,
      "--format", "csv", "--samples-csv", compute]);

    const instance = await duckdb.DuckDBInstance.create(":memory:");
    const connection = await instance.connect();
    const columns = `{'physical_tile': 'UINTEGER', 'offset': 'UBIGINT', 'duration': 'UINTEGER',
      'phase': 'UINTEGER', 'epoch': 'UINTEGER', 'kind': 'VARCHAR', 'operation': 'VARCHAR',
      'kernel': 'VARCHAR', 'metadata': 'VARCHAR'}`;
    const entry = (name) => `CASE WHEN regexp_matches(metadata, '(^|;)${name}=')
      THEN regexp_extract(metadata, '(^|;)${name}=([^;]*)', 2) END`;
    for (const [table, file] of [["samples", placed], ["compute", compute]]) {
      await connection.run(`CREATE TABLE ${table} AS
        SELECT physical_tile AS tile, "offset" AS s, duration AS d, phase, epoch, kind,
          coalesce(operation, '') AS operation, coalesce(kernel, '') AS kernel,
          coalesce(metadata, '') AS metadata, ${entry("block")} AS block,
          ${entry("invocations")} AS invocations
        FROM read_csv('${file}', header = true, columns = ${columns})`);
    }
    // The comparison's questions hold for this workload only: one entry of each name a step.
    const repeated = await connection.runAndReadAll(`SELECT count(*) AS n FROM samples
      WHERE regexp_matches(metadata, '(^|;)block=.*;block=|(^|;)invocations=.*;invocations=')`);
    if (Number(repeated.getRowObjectsJS()[0].n) !== 0) {
      throw new Error("a step names a metadata entry twice: the SQL here does not say which wins");
    }

    const cores = Number((await connection.runAndReadAll("SELECT current_setting('threads') AS t"))
      .getRowObjectsJS()[0].t);
    const times = {};
    let equal = true;
    for (const threads of [1, cores]) {
      await connection.run(`SET threads = ${threads}`);
      const label = threads === 1 ? "1" : "all";
      for (const query of kQueries) {
        const groups = await fastestOf(connection, groupsSql(query), options.runs);
        const listed = query.listed
          ? await fastestOf(connection, listedSql(query), options.runs)
          : { ms: 0, rows: [] };
        const matched = await fastestOf(connection, matchedSql(query), 1);
        times[`${query.name} ${label}`] = groups.ms + listed.ms;
        if (threads !== 1) {
          continue;
        }
        const ours = JSON.parse(run(tool, ["query", store, "--format", "json", ...query.args]));
        const fields = Object.keys(summary(groups.rows[0] ?? {}));
        const difference = firstDifference(
          {
            matched: ours.matched_sample_count,
            groups: ours.groups.map((group) => pick(group, fields)),
            samples: ours.samples.map((sample) => [sample.physical_tile, sample.offset,
              sample.duration, sample.phase, sample.epoch, sample.kind, sample.operation,
              sample.kernel]),
          },
          {
            matched: Number(matched.rows[0].matched),
            groups: groups.rows.map(summary),
            samples: listed.rows.map((row) => [row.tile, Number(row.s), row.d, row.phase,
              row.epoch, row.kind, row.operation, row.kernel]),
          },
          query.name);
        console.log(`${query.name}: ${difference ? `DIFFERS at ${difference}` : "equal answers"}`
          + ` (${ours.groups.length} groups, ${ours.samples.length} listed)`);
        equal = equal && !difference;
      }
      const calibration = await fastestOf(connection, kCalibrationSql, options.runs);
      times[`C1 ${label}`] = calibration.ms;
      if (threads === 1) {
        const ours = JSON.parse(run(tool, ["calibrate", store, "--target", "t", "--build-id", "b"]));
        const difference = firstDifference(
          ours.measurements.map((measurement) => ({ ...measurement })),
          calibration.rows.map((row) => ({
            key: { kernel: row.kernel, dimensions: row.block === null ? {} : { block: row.block } },
            samples: Number(row.samples),
            minimum_cycles: Number(row.minimum_cycles),
            median_cycles: Number(row.p50),
            p95_cycles: Number(row.p95),
            maximum_cycles: Number(row.maximum_cycles),
          })),
          "C1");
        console.log(`C1: ${difference ? `DIFFERS at ${difference}` : "equal answers"}`
          + ` (${ours.measurements.length} keys)`);
        equal = equal && !difference;
      }
    }

    const ours = storeTimes(bench, options.runs);
    console.log(`\nfastest of ${options.runs}, ms (all: ${cores} threads)`);
    console.log("figure        store    DuckDB   DuckDB against the store");
    for (const name of [...kQueries.map((query) => query.name), "C1"]) {
      for (const label of ["1", "all"]) {
        const key = `${name} ${label}`;
        const store_ms = ours[`${name} threads:${label}`];
        console.log(`${key.padEnd(10)} ${store_ms.toFixed(2).padStart(8)} `
          + `${times[key].toFixed(2).padStart(9)} ${(times[key] / store_ms).toFixed(1).padStart(8)} x`);
      }
    }
    return equal;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

main().then(
  (equal) => {
    process.exitCode = equal ? 0 : 1;
  },
  (error) => {
    console.error(error.message);
    process.exitCode = 1;
  });
