/*
 * Writes profile reports to store files, opens them again, and requires that the records, queries,
 * balances and calibrations match those computed straight from the reports. The refusal tests
 * follow another path: small_store gives the bytes and offsets of a known file, a copy is changed
 * and usually resealed, put_bytes writes it, and refusal returns the message that Store::open
 * answers with. Resealing takes a change past the checksums to the consistency checks behind them.
 * Files have fixed relative names and are rewritten from case to case, so two runs must not share
 * a working directory.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/columns.hpp>
#include <norv_profile/store/analysis.hpp>
#include <norv_profile/store/store.hpp>
#include <norv_profile/workload.hpp>

#include "random_profiles.hpp"
#include "reseal.hpp"
#include "same_records.hpp"
#include "version_1_report.hpp"

namespace norv_profile::store {
namespace {

// A file that cannot be opened reads as an empty vector, not as a failure.
std::vector<std::byte> bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses round the first iterator are needed: without them the line would declare
  // a function named chars.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

// Replaces the whole file, so a short case leaves no tail of a longer one written before under the
// same name. The stream closes on return, so the caller can open the file at once.
void put_bytes(const std::filesystem::path& file, const std::vector<std::byte>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Opens the file with the given thread count and turns its columns back into records. FAIL ends
// the test case, so the std::get below is reached only with a Store.
ProfileReport read_back(const std::filesystem::path& file, std::size_t threads = 0) {
  auto opened = Store::open(file, threads);
  if (auto* error = std::get_if<StoreError>(&opened)) {
    FAIL(error->message);
  }
  return to_records(std::get<Store>(opened).columns());
}

std::string refusal(const std::filesystem::path& file) {
  auto opened = Store::open(file);
  // A file that opens in spite of its damage stops the test case here, before std::get could throw
  // on the wrong alternative.
  REQUIRE(std::holds_alternative<StoreError>(opened));
  return std::get<StoreError>(opened).message;
}

// Random reports with exchange data as well, which the query's random reports leave out.
ProfileReport random_report(tests::RandomProfiles& random, std::mt19937& bits) {
  ProfileReport report = random.report();
  for (TileProfile& tile : report.tiles) {
    for (CycleSample& sample : tile.samples) {
      if (bits() % 3 == 0) {
        sample.step.exchange_event_cycles = static_cast<std::uint32_t>(bits());
        // Draws 0 to 3 activities, so some samples have exchange cycles but no activities.
        for (unsigned a = bits() % 4; a > 0; --a) {
          // The braces matter for repeatability: values in a braced list are evaluated from left
          // to right, so a seed gives the same kind, start and end with any compiler.
          sample.step.exchange_activities.push_back(
              {static_cast<ProfileExchangeActivityKind>(bits() % 3),
               static_cast<std::uint32_t>(bits()), static_cast<std::uint32_t>(bits())});
        }
      }
    }
  }
  return report;
}

TEST_CASE("a store holds exactly the records written to it") {
  SECTION("random reports, in one row group or one per tile, checked by one thread or several") {
    tests::RandomProfiles random(0x570e);
    std::mt19937 bits(1);
    for (int run = 0; run < 200; ++run) {
      CAPTURE(run);
      const ProfileReport report = random_report(random, bits);
      // A limit of 1 byte closes a row group after each tile; 4 MiB holds a small report in one.
      // The limit alternates by run % 2 and the threads by run % 3, so any six runs in a row cover
      // all the pairs of limit and 1, 2 or 3 threads.
      const std::size_t row_group_bytes = run % 2 == 0 ? 1 : std::size_t{4} << 20;
      REQUIRE_FALSE(write_store("random.store", report, {.row_group_bytes = row_group_bytes}));
      REQUIRE(tests::same_records(read_back("random.store", 1 + run % 3), report));
    }
  }
  SECTION("the whole run, tile by tile, into several row groups") {
    const ProfileReport report = workload::whole_run(40, 600);
    auto created =
        StoreWriter::create("whole-run.store", report.clock_hz, {.row_group_bytes = 64 << 10});
    REQUIRE(std::holds_alternative<StoreWriter>(created));
    // A reference into the variant: the writer stays in created, which must outlive its use.
    StoreWriter& writer = std::get<StoreWriter>(created);
    for (const TileProfile& tile : report.tiles) {
      REQUIRE_FALSE(writer.add(tile));
    }
    // Finishing has to come before the open below: a writer destroyed without it takes its file
    // away, as a later test case checks.
    REQUIRE_FALSE(writer.finish());
    auto opened = Store::open("whole-run.store");
    REQUIRE(std::holds_alternative<Store>(opened));
    const Store& store = std::get<Store>(opened);
    // 24,000 samples at about ten bytes each come to some 240,000 bytes, well over the 65,536
    // asked for a row group.
    CHECK(store.row_groups().size() > 1);
    CHECK(store.sample_count() == 40 * 600);
    CHECK(tests::same_records(to_records(store.columns()), report));
    // Back-to-back samples with few distinct texts: about ten bytes a sample.
    CHECK(store.file_size() < 12 * store.sample_count());
  }
}

TEST_CASE(
    "a store answers queries, balances and calibrates as its records do, whatever the threads, "
    "read whole or in pieces") {
  tests::RandomProfiles random(0xa11);
  std::mt19937 bits(5);
  for (int run = 0; run < 300; ++run) {
    CAPTURE(run);
    const ProfileReport report = random_report(random, bits);
    REQUIRE_FALSE(
        write_store("analysed.store", report, {.row_group_bytes = run % 2 == 0 ? 1U : 4096U}));
    // In pieces, the threads' parts cut row groups of several tiles, which both parts then read.
    const bool in_pieces = run % 4 >= 2;
    // The last argument picks the way of reading: 0 has even the smallest store read in pieces,
    // while kWholeStoreBytes leaves stores of this size whole. Together with the row group size,
    // which alternates by run % 2, four runs in a row cover the four pairs.
    auto opened = Store::open("analysed.store", 0, in_pieces ? 0 : kWholeStoreBytes);
    REQUIRE(std::holds_alternative<Store>(opened));
    const Store& store = std::get<Store>(opened);
    // Without this check, a store read the wrong way would still give equal answers and the test
    // would not notice.
    REQUIRE(store.read_in_pieces() == in_pieces);
    const std::size_t threads = 1 + run % 3;
    for (int q = 0; q < 4; ++q) {
      const Query query = random.query();
      // Both calls need their qualifiers, since the local query hides the functions of that name.
      // The local store does no harm: a name before :: is looked up only among namespaces and
      // types. The answer from the records is the reference, so it must not depend on the threads,
      // the row groups or the way of reading.
      REQUIRE(store::query(store, query, threads) == norv_profile::query(report, query));
      REQUIRE(store::balance(store, query, {}, threads) == norv_profile::balance(report, query));
    }
    // One store listed twice, against two copies of its report, gives calibration several profiles
    // without a second file.
    const Store* const stores[] = {&store, &store};
    const ProfileReport twice[] = {report, report};
    REQUIRE(store::calibrate_profiles(stores, "t", "b", threads) ==
            norv_profile::calibrate_profiles(twice, "t", "b"));
  }
}

TEST_CASE("a writer dropped before it finishes leaves no file behind") {
  {
    auto created = StoreWriter::create("unfinished.store", 1000);
    REQUIRE(std::holds_alternative<StoreWriter>(created));
    REQUIRE_FALSE(std::get<StoreWriter>(created).add(workload::whole_run(1, 10).tiles[0]));
    // Shows that the file was there while the writer lived, so that its absence after the block
    // means it was removed.
    CHECK(std::filesystem::exists("unfinished.store"));
  }
  CHECK_FALSE(std::filesystem::exists("unfinished.store"));
  // A path that cannot be created is refused by create itself, before any tile is added.
  auto refused = StoreWriter::create("no-such-directory/x.store", 1000);
  REQUIRE(std::holds_alternative<StoreError>(refused));
  CHECK(std::get<StoreError>(refused).message ==
        "no-such-directory/x.store: cannot create: No such file or directory");
}

// Where each part of a small store lies, for damaging it on purpose.
struct Layout {
  // The other fields are byte offsets into this vector, not pointers, so they hold for each copy
  // that a test damages.
  std::vector<std::byte> bytes;
  std::uint64_t directory;
  std::uint64_t dictionaries;
  std::uint64_t first_group;
};

// Writes three tiles of 20 samples, one tile to a row group, in blocks of four samples, and finds
// its parts by the offsets stored in the file. The exchange data goes to tile 1; the tests aim
// their changes at tile 0, whose row group comes straight after the header.
Layout small_store() {
  ProfileReport report = workload::whole_run(3, 20);
  report.tiles[1].samples[2].step.exchange_event_cycles = 77;
  report.tiles[1].samples[2].step.exchange_activities = {{ProfileExchangeActivityKind::Send, 1, 9}};
  REQUIRE_FALSE(write_store("small.store", report, {.row_group_bytes = 1, .block_samples = 4}));
  Layout layout{bytes_of("small.store"), 0, 0, 0};
  const std::byte* data = layout.bytes.data();
  // The directory's offset is the first field of the trailer, the last 32 bytes of the file; the
  // dictionaries' offset is in turn 24 bytes into the directory. reseal reads the same two places.
  layout.directory = format::get<std::uint64_t>(data + layout.bytes.size() - 32);
  layout.dictionaries = format::get<std::uint64_t>(data + layout.directory + 24);
  layout.first_group = format::kHeaderSize;
  return layout;
}

TEST_CASE("damaged and foreign files are refused with one message") {
  const Layout layout = small_store();
  const std::size_t size = layout.bytes.size();
  // One way to spoil the file: cut it to keep bytes, then flip the lowest bit of one byte. flip
  // indexes the cut copy, so it has to be below keep; the rows that flip a byte keep the whole
  // file.
  struct Damage {
    const char* what;
    std::size_t keep;  // bytes kept of the file
    std::size_t flip;  // a byte to change, or none
    bool reseal;       // recompute the checksums after the change
    const char* message;
  };
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  const std::size_t descriptors = layout.first_group;  // the first tile's exchange row count
  // What one flipped bit does depends on the byte. In the version it turns 2 into 3. In the third
  // byte of a little-endian number it adds or takes 65,536, which puts the directory's offset past
  // the end of this small file, and the exchange row count far above the tile's 20 samples.
  const Damage damages[] = {
      {"empty", 0, kNone, false, "not a profile store"},
      {"magic only", 8, kNone, false, "truncated: the file ends before its trailer"},
      {"cut in the trailer", size - 5, kNone, false,
       "truncated or corrupted: the trailer is missing"},
      {"cut after the header", 48, kNone, false, "truncated or corrupted: the trailer is missing"},
      {"first byte", size, 0, false, "not a profile store"},
      {"version", size, 8, false,
       "store format version 3 is not supported (this build reads versions 1 to 2)"},
      {"flags", size, 12, false, "the header has flags this build does not know"},
      {"a column's byte", size, descriptors + format::kTileDescriptorSize + 1, false,
       "corrupted: the checksum of row group 0 does not match"},
      {"the dictionaries", size, layout.dictionaries + 40, false,
       "corrupted: the checksum of the dictionaries does not match"},
      {"the directory", size, layout.directory + 1, false,
       "corrupted: the checksum of the directory does not match"},
      {"the directory's place", size, size - 30, false,
       "truncated or corrupted: the directory lies outside the file"},
      {"a column's width, resealed", size, descriptors + 16 + 4, true,
       "row group 0 is inconsistent"},
      {"exchange rows beyond the samples, resealed", size, descriptors + 2, true,
       "row group 0 is inconsistent"},
      {"the directory's tile count, resealed", size, layout.directory + 8, true,
       "the directory is inconsistent"},
      {"a text's end, resealed", size, layout.dictionaries + 32, true,
       "the dictionaries are inconsistent"},
  };
  for (const Damage& damage : damages) {
    CAPTURE(damage.what);
    std::vector<std::byte> bytes(layout.bytes.begin(),
                                 layout.bytes.begin() + static_cast<std::ptrdiff_t>(damage.keep));
    if (damage.flip != kNone) {
      bytes[damage.flip] ^= std::byte{1};
    }
    if (damage.reseal) {
      // Must follow the flip: otherwise the old checksum would refuse the file first, and the
      // expected message about inconsistent contents would never be reached.
      testing::reseal(bytes);
    }
    put_bytes("damaged.store", bytes);
    CHECK(refusal("damaged.store") == std::string("damaged.store: ") + damage.message);
  }
  CHECK(refusal("no-such.store") == "no-such.store: No such file or directory");
  CHECK(refusal(".") == ".: not a regular file");
  // Two bytes are fewer than the magic, yet the answer is that this is no store, not that it is
  // truncated. Only a file that begins with the magic, like the row cut to 8 bytes, is called
  // truncated.
  put_bytes("profile.json", {std::byte{'{'}, std::byte{'}'}});
  CHECK(refusal("profile.json") == "profile.json: not a profile store");
}

TEST_CASE("a block index or block size that does not match the columns is refused") {
  // Tile 0 has 20 samples: blocks of 4 give it six entries, after its descriptor.
  const Layout layout = small_store();
  const std::size_t index = layout.first_group + format::kTileDescriptorSize;
  // Five entries for the starts of the blocks, 0 to 4, then entry 5 for the tile's end, each 8
  // bytes.
  const std::uint64_t end = format::get<std::uint64_t>(layout.bytes.data() + index + 5 * 8);
  const std::uint64_t second = format::get<std::uint64_t>(layout.bytes.data() + index + 8);
  // Keeps the entry made one cycle early above the first entry, 0. The index then still rises, and
  // only a comparison with the samples can find the change.
  REQUIRE(second > 1);
  // Replaces the eight bytes at an offset with another number; the checksums are then recomputed,
  // so that the message comes from the checks on contents.
  struct Forgery {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    const char* message;
  };
  const char* const mismatch = "row group 0, tile 0: the block index does not match the samples";
  // Adding 2^32 leaves the low 32 bits of an entry as they were, so that row passes unless the
  // full 64 bits are compared. Sizes of 0, 3 and 2^17 are refused at the directory; 8 gets past it
  // and fails at the row group, where 20 samples would need three starts and an end, four entries
  // in place of six.
  const Forgery forgeries[] = {
      {"an entry one cycle late, still rising", index + 8, second + 1, mismatch},
      {"an entry one cycle early", index + 8, second - 1, mismatch},
      {"the first entry not 0", index, 1, mismatch},
      {"the tile's end moved", index + 5 * 8, end + 1, mismatch},
      {"an entry from another period", index + 8, second + (std::uint64_t{1} << 32), mismatch},
      {"blocks of 0 samples", layout.directory + 48, 0, "the directory is inconsistent"},
      {"blocks of 3 samples", layout.directory + 48, 3, "the directory is inconsistent"},
      {"blocks of 2^17 samples", layout.directory + 48, 1 << 17, "the directory is inconsistent"},
      // Twice the samples a block: two entries fewer, so the columns start 16 bytes early.
      {"blocks of 8 samples", layout.directory + 48, 8, "row group 0 is inconsistent"},
  };
  for (const Forgery& forgery : forgeries) {
    CAPTURE(forgery.what);
    // A fresh copy each time, so that forgeries do not add up.
    std::vector<std::byte> bytes = layout.bytes;
    testing::put_u64(bytes, forgery.at, forgery.value);
    testing::reseal(bytes);
    put_bytes("forged.store", bytes);
    CHECK(refusal("forged.store") == std::string("forged.store: ") + forgery.message);
  }
}

TEST_CASE("a store of version 1 is read, and analysed whole, as it was written") {
  const std::filesystem::path file =
      std::filesystem::path(NORV_PROFILE_STORE_TEST_DATA) / "version-1.store";
  auto opened = Store::open(file);
  REQUIRE(std::holds_alternative<Store>(opened));
  const Store& store = std::get<Store>(opened);
  // The first tile crosses 2^32 inside a sample: its sample 4 starts at 4294967288, lasts 92
  // cycles and ends at 84, and it carries the exchange data as well.
  const ProfileReport report = testing::version_1_report();
  REQUIRE(tests::same_records(to_records(store.columns()), report));
  for (const TileColumns& tile : store.columns().tiles) {
    CHECK(tile.blocks.empty());
  }
  // This build writes version 1 the same, byte for byte.
  REQUIRE_FALSE(write_store("version-1.store", report, {.format_version = 1}));
  // The relative name puts the new copy in the working directory, apart from the kept file it is
  // compared with.
  CHECK(bytes_of("version-1.store") == bytes_of(file));
  tests::RandomProfiles random(0x1f1);
  for (int q = 0; q < 200; ++q) {
    CAPTURE(q);
    const Query query = random.query();
    REQUIRE(store::query(store, query, 2) == norv_profile::query(report, query));
    REQUIRE(store::balance(store, query, {}, 2) == norv_profile::balance(report, query));
  }
}

// The bytes of `file` that this process holds mapped, by the system's account of its mappings.
std::uint64_t resident_bytes_of(const std::filesystem::path& file) {
  // The system lists mappings by absolute path with links resolved, so the name has to be brought
  // to that form before it is compared.
  const std::string path = std::filesystem::canonical(file).string();
  std::ifstream mappings("/proc/self/smaps");
  REQUIRE(mappings);
  std::uint64_t resident = 0;
  // Carries over from a mapping's first line to the field lines below it, until the next mapping
  // begins.
  bool ours = false;
  for (std::string line; std::getline(mappings, line);) {
    // A mapping's line starts with its addresses, each of its fields with a name and a colon.
    if (line.find(' ') < line.find(':')) {
      // The space before the path stops a longer path with the same ending from matching.
      ours = line.size() > path.size() && line.ends_with(" " + path);
    } else if (ours && line.starts_with("Rss:")) {
      // The field counts units of 1024 bytes: "Rss:   12 kB" adds 12,288. stoull skips the leading
      // spaces and stops at the unit. A file mapped in several parts is summed over them.
      resident += std::stoull(line.substr(4)) * 1024;
    }
  }
  return resident;
}

TEST_CASE(
    "a store read in pieces hands its pages back as they are read; one read whole keeps them") {
  const ProfileReport report = workload::whole_run(64, 4096);
  REQUIRE_FALSE(write_store("pieces.store", report, {.row_group_bytes = 64 << 10}));
  // Lambdas without captures convert to plain function pointers, so the three analyses fit in one
  // table. Their results are dropped, as only the memory they leave behind is measured.
  const std::pair<const char*, void (*)(const Store&)> analyses[] = {
      {"query", [](const Store& store) { static_cast<void>(store::query(store, {}, 3)); }},
      {"balance", [](const Store& store) { static_cast<void>(store::balance(store, {}, {}, 3)); }},
      {"calibration",
       [](const Store& store) {
         const Store* const stores[] = {&store};
         static_cast<void>(store::calibrate_profiles(stores, "t", "b", 3));
       }},
  };
  for (const bool in_pieces : {false, true}) {
    CAPTURE(in_pieces);
    // Each pass destroys its store before the next opens the same file, so the count of resident
    // bytes covers one store at a time.
    auto opened = Store::open("pieces.store", 3, in_pieces ? 0 : kWholeStoreBytes);
    REQUIRE(std::holds_alternative<Store>(opened));
    const Store& store = std::get<Store>(opened);
    // With only a few row groups, the pages of one or two could exceed the quarter of the file
    // allowed below.
    REQUIRE(store.row_groups().size() > 10);
    // In pieces, what stays is the header, the directory, the dictionaries and the pages that
    // two row groups share: a few of the file's.
    const auto held_as_opened = [&] {
      const std::uint64_t held = resident_bytes_of("pieces.store");
      return in_pieces ? held < store.file_size() / 4 : held > store.file_size() * 9 / 10;
    };
    // Opening alone has to meet the bound: the checks it makes read the row groups, so a whole
    // store is already resident by now and one in pieces has already given its pages back.
    CHECK(held_as_opened());
    for (const auto& [name, analyse] : analyses) {
      CAPTURE(name);
      analyse(store);
      CHECK(held_as_opened());
    }
  }
}

TEST_CASE("windows over stores with block indexes, without them and over records agree") {
  std::mt19937_64 random(0x5b10c);
  tests::RandomProfiles queries(0x5b10d);
  // Draws from 0 to bound - 1. The bound must be at least 1, as 0 - 1 would wrap to the largest
  // 64-bit value.
  const auto below = [&](std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
  };
  struct Written {
    const char* file;
    WriteOptions options;
  };
  // One block per sample, blocks that straddle row groups' tiles, and the default.
  const Written written[] = {
      {"v1.store", {.row_group_bytes = 1, .format_version = 1}},
      {"blocks-1.store", {.row_group_bytes = 1, .block_samples = 1}},
      {"blocks-4.store", {.row_group_bytes = 2048, .block_samples = 4}},
      {"blocks-default.store", {}},
  };
  for (int run = 0; run < 60; ++run) {
    CAPTURE(run);
    const ProfileReport report = tests::long_tile_report(random);
    // Declared inside the loop, so the stores are closed before the next run writes over the same
    // four files.
    std::vector<Store> stores;
    for (const Written& store : written) {
      REQUIRE_FALSE(write_store(store.file, report, store.options));
      auto opened = Store::open(store.file);
      REQUIRE(std::holds_alternative<Store>(opened));
      stores.push_back(std::move(std::get<Store>(opened)));
    }
    for (int q = 0; q < 6; ++q) {
      CAPTURE(q);
      Query query = queries.query();
      // The edges depend on the query's choice of clock, so the query has to be drawn first.
      const std::vector<std::uint64_t> edges = tests::timeline_edges(report, query.shared_clock);
      const std::uint64_t from = edges[below(edges.size())];
      // Starts on an edge, where an error of one cycle would show, and is never empty: 1 to 50
      // cycles long for even q, 1 to 20,000 for odd.
      query.window = TimeWindow{from, from + 1 + below(q % 2 == 0 ? 50 : 20000)};
      // Drops any offset that the random query brought. Only q = 2, with a short window, and q =
      // 5, with a long one, then get an offset, placed on an edge.
      query.at_offset.reset();
      if (q % 3 == 2) {
        query.at_offset = edges[below(edges.size())];
      }
      const QueryReport expected = norv_profile::query(report, query);
      const BalanceReport expected_balance = norv_profile::balance(report, query);
      for (std::size_t s = 0; s < stores.size(); ++s) {
        CAPTURE(written[s].file);
        REQUIRE(store::query(stores[s], query, 2) == expected);
        REQUIRE(store::balance(stores[s], query, {}, 2) == expected_balance);
      }
    }
  }
}

TEST_CASE("ids out of range are refused even where the checksums agree") {
  // Raising the base of the first tile's kernel column makes its samples name texts that do not
  // exist; at 2^32 - 1 the larger offsets wrap round to small ids, and only some samples do.
  Layout layout = small_store();
  // A tile's column descriptors start 16 bytes into its own, each with a four-byte base and then
  // the width of a stored value. A value is the base plus what is stored.
  const std::size_t kernels = layout.first_group + 16 + 7 * format::kColumnDescriptorSize;
  for (const std::uint32_t base : {1000U, 0xffffffffU}) {
    std::vector<std::byte> bytes = layout.bytes;
    for (std::size_t byte = 0; byte < 4; ++byte) {
      bytes[kernels + byte] = static_cast<std::byte>(base >> (8 * byte) & 0xff);
    }
    testing::reseal(bytes);
    put_bytes("out-of-range.store", bytes);
    CHECK(refusal("out-of-range.store") ==
          "out-of-range.store: row group 0, tile 0: a column holds values out of range");
  }
  // One sample's kernel past the texts, the column's base and the others' ids in range. The
  // first row group holds tile 0 alone: its descriptor, its six index entries, then its columns
  // in order, the kernels the eighth.
  {
    std::vector<std::byte> bytes = layout.bytes;
    std::size_t kernel_data = layout.first_group + format::kTileDescriptorSize + 6 * 8;
    // Steps over the seven columns before the kernels, each 20 values of its own width, which is
    // read from the file since the writer picks it.
    for (std::size_t column = 0; column < 7; ++column) {
      const auto width = static_cast<std::size_t>(
          bytes[layout.first_group + 16 + column * format::kColumnDescriptorSize + 4]);
      kernel_data += 20 * width;
    }
    // The line below relies on this width: only with one byte to a value is byte 13 the kernel of
    // sample 13.
    REQUIRE(bytes[kernels + 4] == std::byte{1});  // a kernel is one byte above the base
    bytes[kernel_data + 13] = std::byte{0xff};
    testing::reseal(bytes);
    put_bytes("out-of-range.store", bytes);
    CHECK(refusal("out-of-range.store") ==
          "out-of-range.store: row group 0, tile 0: a column holds values out of range");
  }
  // The first sample starts at the tile's entry, which places the tile on the common timeline
  // before any column is read: a first gap other than 0 would move the sample but not the tile.
  std::vector<std::byte> moved = layout.bytes;
  moved[layout.first_group + 16] = std::byte{8};  // the base of the first tile's start gaps
  testing::reseal(moved);
  put_bytes("moved-entry.store", moved);
  CHECK(refusal("moved-entry.store") ==
        "moved-entry.store: row group 0, tile 0: a column holds values out of range");
}

}  // namespace
}  // namespace norv_profile::store
