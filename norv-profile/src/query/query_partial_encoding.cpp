// The bytes of a query's partial state: the query, the answer so far (its phase numbers, group
// states and listing) and the records of the samples it may list.

#include <norv_profile/query_partial.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/byte_io.hpp"
#include "common/tile_range.hpp"
#include "query/group_state.hpp"
#include "query/group_table.hpp"
#include "query/listing.hpp"
#include "query/partial_answer.hpp"
#include "query/query_partial_state.hpp"
#include "rules/group_identity.hpp"

namespace norv_profile {
namespace detail {
namespace {

// The size of what `write_candidate` writes, 40 bytes. `Listing::read` passes it to `in.count` as
// the size of one entry, so it must change together with the fields below.
constexpr std::size_t kCandidateBytes = 8 + 4 + 4 + 8 + 8 + 8;

// The fields of type `std::size_t` are widened to 64 bits, so that the layout does not depend on
// the platform's size type. `read_candidate` must take the fields in this same order.
void write_candidate(ByteOutput& out, const Candidate& candidate) {
  out.number(candidate.offset);
  out.number(candidate.tile);
  out.number(candidate.duration);
  out.number(static_cast<std::uint64_t>(candidate.pass));
  out.number(static_cast<std::uint64_t>(candidate.position));
  out.number(static_cast<std::uint64_t>(candidate.index));
}
Candidate read_candidate(ByteInput& in) {
  Candidate candidate{};
  candidate.offset = in.number<std::uint64_t>("a listed sample");
  candidate.tile = in.number<std::uint32_t>("a listed sample");
  candidate.duration = in.number<std::uint32_t>("a listed sample");
  candidate.pass = in.number<std::uint64_t>("a listed sample");
  candidate.position = in.number<std::uint64_t>("a listed sample");
  candidate.index = in.number<std::uint64_t>("a listed sample");
  return candidate;
}

}  // namespace

// Writes the key, the spans, the counters and then the two sets, untagged, so `read` must follow
// the same order. The spans go out in their packed form and in the order they are held.
void GroupState::write(ByteOutput& out) const {
  out.text(key.name);
  out.number(static_cast<std::uint32_t>(key.dimensions.size()));
  for (const auto& [name, value] : key.dimensions) {
    out.text(name);
    out.text(value);
  }
  out.number(static_cast<std::uint64_t>(spans.size()));
  for (const std::uint64_t span : spans) {
    out.number(span);
  }
  // These three are written apart because they depend on the order in which samples came, which
  // the sorted sets below no longer show.
  out.number(static_cast<std::uint64_t>(last_position));
  out.number(static_cast<std::uint64_t>(tile_visits));
  out.number(last_phase);
  // Sorted, so that equal states have equal bytes whatever the sets' inner order.
  std::vector<std::uint32_t> phase_numbers;
  phases.for_each([&](std::uint32_t phase) { phase_numbers.push_back(phase); });
  std::sort(phase_numbers.begin(), phase_numbers.end());
  out.number(static_cast<std::uint64_t>(phase_numbers.size()));
  for (const std::uint32_t phase : phase_numbers) {
    out.number(phase);
  }
  std::vector<std::uint64_t> tile_numbers;
  tiles.for_each([&](std::uint64_t tile) { tile_numbers.push_back(tile); });
  std::sort(tile_numbers.begin(), tile_numbers.end());
  out.number(static_cast<std::uint64_t>(tile_numbers.size()));
  for (const std::uint64_t tile : tile_numbers) {
    // The set hands its tiles out as 64-bit values, but a tile number has 32 bits, and `read`
    // takes back 32.
    out.number(static_cast<std::uint32_t>(tile));
  }
}

// Rebuilds the group by replaying its spans through `add_span` and then setting the rest. `phases`
// is how many phases the answer numbers, so those must have been read before the groups.
GroupState GroupState::read(ByteInput& in, std::size_t phases) {
  GroupKey key{in.text("a group's name"), {}};
  const auto dimensions = in.number<std::uint32_t>("a group's dimensions");
  for (std::uint32_t at = 0; at < dimensions; ++at) {
    std::string name = in.text("a dimension's name");
    std::string value = in.text("a dimension's value");
    // Names must strictly rise, the order in which `write` walks them: after "a" and "c", a "b" or
    // a second "c" is refused. That also makes the end the right hint for the insertion below.
    if (!key.dimensions.empty() && name <= key.dimensions.rbegin()->first) {
      in.refuse("dimensions out of order");
    }
    key.dimensions.emplace_hint(key.dimensions.end(), std::move(name), std::move(value));
  }
  const std::uint64_t spans = in.count(8, "a group's spans");
  // The pass adds a sample to the group it looks up at once, so a written group has at least one
  // span.
  if (spans == 0) {
    in.refuse("a group without samples");
  }
  GroupState group(std::move(key), std::numeric_limits<std::uint64_t>::max());
  for (std::uint64_t at = 0; at < spans; ++at) {
    const auto span = in.number<std::uint64_t>("a span");
    const std::uint64_t offset = span_offset(span);
    const std::uint32_t duration = span_duration(span);
    // `select_samples` drops samples of zero length, before and after clipping, so the pass never
    // adds such a span.
    if (duration == 0) {
      in.refuse("a span of no length");
    }
    group.add_span(offset, duration);
  }
  group.last_position = in.number<std::uint64_t>("a group's last tile");
  group.tile_visits = in.number<std::uint64_t>("a group's tile visits");
  group.last_phase = in.number<std::uint32_t>("a group's last phase");
  const std::uint64_t phase_count = in.count(4, "a group's phases");
  std::uint32_t previous = 0;
  for (std::uint64_t at = 0; at < phase_count; ++at) {
    const auto phase = in.number<std::uint32_t>("a group's phase");
    // The numbers must strictly rise and stay below `phases`. With three phases, 0 then 2 passes,
    // while 2 then 2, or a 3, is refused. The test of `at` lets the first number be 0, which
    // equals the initial `previous`.
    if (phase >= phases || (at > 0 && phase <= previous)) {
      in.refuse("a group's phases out of order or unknown");
    }
    group.phases.insert(phase);
    previous = phase;
  }
  // Each sample comes with a phase, so a group without any is refused, as is a last phase that the
  // answer does not number.
  if (phase_count == 0 || group.last_phase >= phases) {
    in.refuse("a group's last phase unknown");
  }
  // Unlike the phases, the tiles may be none. Those present must strictly rise, and again the
  // first may be 0.
  const std::uint64_t tile_count = in.count(4, "a group's tiles");
  std::uint32_t previous_tile = 0;
  for (std::uint64_t at = 0; at < tile_count; ++at) {
    const auto tile = in.number<std::uint32_t>("a group's tile");
    if (at > 0 && tile <= previous_tile) {
      in.refuse("a group's tiles out of order");
    }
    group.tiles.insert(tile);
    previous_tile = tile;
  }
  return group;
}

// Whether groups go by number or by text is not written: the reader's table must already be set up
// for the same query. The groups keep their order, so equal tables filled in another order give
// other bytes.
void GroupTable::write(ByteOutput& out) const {
  out.number(static_cast<std::uint64_t>(groups_.size()));
  for (std::size_t at = 0; at < groups_.size(); ++at) {
    // A group is named by its number or by its text, one of the constants or any other.
    const Identity& identity = identities_[at];
    if (by_number_) {
      out.number(identity.number);
    } else {
      // The constant's index goes first and tells whether a text follows: `read` takes the largest
      // 64-bit value as the mark of a text that is none of the constants.
      out.number(static_cast<std::uint64_t>(identity.text.constant));
      if (identity.text.constant == kNotConstant) {
        out.text(identity.text.text);
      }
    }
    groups_[at].write(out);
  }
}

// Fills a new table. The smallest group is 72 bytes: 8 for the identity, 4 + 4 for an empty name
// and no dimensions, 8 + 8 for one span, 8 + 8 + 4 for the last position, tile visits and last
// phase, 8 + 4 for one phase, and 8 for no tiles.
void GroupTable::read(ByteInput& in, std::size_t phases,
                      std::vector<std::unique_ptr<std::string>>& storage) {
  // The smallest group: an identity, an empty name, one span, one phase, no tile.
  const std::uint64_t groups = in.count(8 + 4 + 4 + 8 + 8 + 8 + 8 + 4 + 8 + 4 + 8, "the groups");
  for (std::uint64_t at = 0; at < groups; ++at) {
    Identity identity{0, {}};
    if (by_number_) {
      identity.number = in.number<std::uint64_t>("a group's number");
    } else if (const auto constant = in.number<std::uint64_t>("a group's constant");
               constant == std::numeric_limits<std::uint64_t>::max()) {
      // The identity views its text, so the string is put into `storage`, which must outlive the
      // table. Each string is allocated on its own and stays in place when `storage` grows.
      identity.text = {*storage.emplace_back(std::make_unique<std::string>(in.text("a group"))),
                       kNotConstant};
    } else if (constant < kConstantNames.size()) {
      identity.text = {kConstantNames[constant], static_cast<std::size_t>(constant)};
    } else {
      in.refuse("a group's constant is none");
    }
    bool inserted = false;
    // The group's index is the table's size before it is added. The lookup entry, `identities_`
    // and `groups_` must agree on this number, so all three gain one entry per turn of the loop.
    const auto next = static_cast<std::uint32_t>(groups_.size());
    if (by_number_) {
      by_number_index_.find_or_insert(identity.number, next, inserted);
    } else {
      by_text_index_.find_or_insert(identity.text.text, next, inserted);
    }
    // With an identity already present, the lookup would lead to the earlier group and the later
    // one could not be found.
    if (!inserted) {
      in.refuse("two groups of one identity");
    }
    identities_.push_back(identity);
    groups_.push_back(GroupState::read(in, phases));
  }
}

// The limit is not written, as the reader's listing gets it from the query. The bar follows its
// flag, and is left out when there is none.
void Listing::write(ByteOutput& out) const {
  out.number(static_cast<std::uint64_t>(kept_.size()));
  for (const Candidate& candidate : kept_) {
    write_candidate(out, candidate);
  }
  out.number(static_cast<std::uint8_t>(barred_ ? 1 : 0));
  if (barred_) {
    write_candidate(out, bar_);
  }
}

void Listing::read(ByteInput& in) {
  const std::uint64_t kept = in.count(kCandidateBytes, "the listed samples");
  // Checked before the loop, so that `kept_` does not grow past the limit the query set.
  if (kept > limit_) {
    in.refuse("more listed samples than the query lists");
  }
  for (std::uint64_t at = 0; at < kept; ++at) {
    kept_.push_back(read_candidate(in));
  }
  barred_ = in.flag("the listing's bar");
  if (barred_) {
    bar_ = read_candidate(in);
  }
}

void PartialAnswer::write(ByteOutput& out) const {
  out.number(static_cast<std::uint64_t>(matched_sample_count));
  out.number(profile_span_cycles);
  out.number(static_cast<std::uint64_t>(phase_numbers.size()));
  // The keys go out in the order of their numbers, so a key's place is its number and the groups
  // can refer to it. A key is the phase in the high 32 bits and the epoch in the low: phase 2,
  // epoch 5 gives 8589934597.
  for (std::uint32_t number = 0; number < phase_numbers.size(); ++number) {
    out.number(phase_numbers.key(number));
  }
  groups.write(out);
  listing.write(out);
}

// Reads what `write` wrote into this answer, which must be new.
void PartialAnswer::read(ByteInput& in, std::vector<std::unique_ptr<std::string>>& storage) {
  matched_sample_count = in.number<std::uint64_t>("the count of samples");
  profile_span_cycles = in.number<std::uint64_t>("the profile's span");
  // The phases come before the groups, whose phase numbers are checked against how many there are.
  const std::uint64_t phases = in.count(8, "the phases");
  for (std::uint64_t number = 0; number < phases; ++number) {
    // A new key gets the next number, a known one its old number. For the keys A, B, A the third
    // call gives 0 instead of 2, and the state is refused.
    if (phase_numbers.of(in.number<std::uint64_t>("a phase")) != number) {
      in.refuse("a phase twice");
    }
  }
  groups.read(in, phase_numbers.size(), storage);
  listing.read(in);
}

}  // namespace detail

namespace {

constexpr detail::Magic kPartialMagic = {'N', 'P', 'Q', 'P', '\r', '\n', '\x1a', '\n'};
// Passed by both `encode` and `decode_query_partial`. The fields carry no tags, so a change to
// their order or width needs another number here.
constexpr std::uint32_t kPartialVersion = 1;

// One byte tells whether a value follows, so an absent value differs from an empty text or a zero.
template <typename Value, typename Write>
void write_optional(detail::ByteOutput& out, const std::optional<Value>& value, Write write) {
  out.number(static_cast<std::uint8_t>(value ? 1 : 0));
  if (value) {
    write(*value);
  }
}

// `read` is called only when the flag is set; otherwise no further byte is taken. The result's
// type follows from what `read` returns.
template <typename Read>
auto read_optional(detail::ByteInput& in, const char* what, Read read)
    -> std::optional<decltype(read())> {
  if (!in.flag(what)) {
    return std::nullopt;
  }
  return read();
}

// A `std::set` iterates in rising order, which is what `read_numbers` insists on.
void write_numbers(detail::ByteOutput& out, const std::set<std::uint32_t>& numbers) {
  out.number(static_cast<std::uint64_t>(numbers.size()));
  for (const std::uint32_t number : numbers) {
    out.number(number);
  }
}

std::set<std::uint32_t> read_numbers(detail::ByteInput& in, const char* what) {
  std::set<std::uint32_t> numbers;
  const std::uint64_t count = in.count(4, what);
  for (std::uint64_t at = 0; at < count; ++at) {
    const auto number = in.number<std::uint32_t>(what);
    // Equal numbers are refused along with falling ones, so each set has one accepted form: 3, 5
    // is read, while 5, 3 and 3, 3 are not. Rising order also makes the end the right hint.
    if (!numbers.empty() && number <= *numbers.rbegin()) {
      in.refuse(std::string(what) + " out of order");
    }
    numbers.insert(numbers.end(), number);
  }
  return numbers;
}

// `read_query` mirrors this field by field, so a new field of `Query` has to be added to both at
// the same place. Left out, it would come back with its default and two different queries could
// pass for equal in `merge`.
void write_query(detail::ByteOutput& out, const Query& asked) {
  const auto text = [&](const std::string& value) { out.text(value); };
  const auto number = [&](auto value) { out.number(static_cast<std::uint64_t>(value)); };
  out.number(static_cast<std::uint8_t>(asked.group_by));
  out.number(static_cast<std::uint8_t>(asked.sort_by));
  write_optional(out, asked.kind, [&](ProfileStepKind kind) { out.number(std::uint8_t(kind)); });
  write_optional(out, asked.kernel, text);
  write_optional(out, asked.operation_contains, text);
  write_numbers(out, asked.tiles);
  write_numbers(out, asked.phases);
  out.number(static_cast<std::uint64_t>(asked.metadata.size()));
  for (const MetadataFilter& filter : asked.metadata) {
    out.text(filter.name);
    write_optional(out, filter.value, text);
  }
  write_optional(out, asked.metadata_key, text);
  write_optional(out, asked.at_offset, number);
  out.number(static_cast<std::uint8_t>(asked.shared_clock ? 1 : 0));
  write_optional(out, asked.limit, number);
  number(asked.sample_limit);
  write_optional(out, asked.window, [&](const TimeWindow& window) {
    out.number(window.from);
    out.number(window.to);
  });
  out.number(static_cast<std::uint8_t>(asked.histogram ? 1 : 0));
}

Query read_query(detail::ByteInput& in) {
  Query query;
  const auto text = [&] { return in.text("a query text"); };
  const auto number = [&] { return in.number<std::uint64_t>("a query number"); };
  const auto group_by = in.number<std::uint8_t>("the grouping");
  const auto sort_by = in.number<std::uint8_t>("the order");
  // Checked before the casts, so that no unknown value gets into the enums. The bounds take
  // `Metadata` and `Name` as the largest values, so an enumerator added beyond them has to move
  // these.
  if (group_by > static_cast<std::uint8_t>(GroupBy::Metadata) ||
      sort_by > static_cast<std::uint8_t>(SortBy::Name)) {
    in.refuse("an unknown grouping or order");
  }
  query.group_by = static_cast<GroupBy>(group_by);
  query.sort_by = static_cast<SortBy>(sort_by);
  query.kind = read_optional(in, "the kind filter", [&] {
    const auto kind = in.number<std::uint8_t>("the kind filter");
    if (kind > static_cast<std::uint8_t>(ProfileStepKind::Idle)) {
      in.refuse("an unknown kind");
    }
    return static_cast<ProfileStepKind>(kind);
  });
  query.kernel = read_optional(in, "the kernel filter", text);
  query.operation_contains = read_optional(in, "the operation filter", text);
  query.tiles = read_numbers(in, "the tiles filter");
  query.phases = read_numbers(in, "the phases filter");
  // The smallest filter takes 5 bytes: 4 for an empty name and 1 for the flag of an absent value.
  const std::uint64_t filters = in.count(5, "the metadata filters");
  for (std::uint64_t at = 0; at < filters; ++at) {
    MetadataFilter& filter = query.metadata.emplace_back();
    filter.name = text();
    filter.value = read_optional(in, "a metadata filter", text);
  }
  query.metadata_key = read_optional(in, "the metadata key", text);
  query.at_offset = read_optional(in, "the point", number);
  query.shared_clock = in.flag("the shared clock");
  query.limit = read_optional(in, "the limit", [&] { return std::size_t{number()}; });
  query.sample_limit = number();
  query.window = read_optional(in, "the window", [&] {
    // Braces evaluate their initializers from left to right, so `from` is read before `to`. As
    // arguments in parentheses the two reads would have no fixed order.
    const TimeWindow window{number(), number()};
    // The rule of `check_window`, applied here because a decoded query does not pass through that
    // function.
    if (window.from >= window.to) {
      in.refuse("an empty window");
    }
    return window;
  });
  query.histogram = in.flag("the histogram");
  return query;
}

void write_record(detail::ByteOutput& out, const SampleRecord& record) {
  out.number(record.physical_tile);
  out.number(record.offset);
  out.number(record.duration);
  out.number(record.phase);
  out.number(record.epoch);
  out.text(record.kind);
  out.text(record.operation);
  out.text(record.kernel);
  out.number(static_cast<std::uint64_t>(record.metadata.size()));
  for (const MetadataEntry& entry : record.metadata) {
    out.text(entry.name);
    out.text(entry.value);
  }
}

// Takes the fields in the order of `write_record`. The numbers at the front make 24 bytes, three
// empty texts 12 and the count of metadata 8, which is the part of a record in the minimum that
// `decode_query_partial` passes.
SampleRecord read_record(detail::ByteInput& in) {
  SampleRecord record{};
  record.physical_tile = in.number<std::uint32_t>("a listed record");
  record.offset = in.number<std::uint64_t>("a listed record");
  record.duration = in.number<std::uint32_t>("a listed record");
  record.phase = in.number<std::uint32_t>("a listed record");
  record.epoch = in.number<std::uint32_t>("a listed record");
  record.kind = in.text("a listed record");
  record.operation = in.text("a listed record");
  record.kernel = in.text("a listed record");
  // An entry is two texts, so at least 4 + 4 bytes.
  const std::uint64_t entries = in.count(8, "a listed record's metadata");
  for (std::uint64_t at = 0; at < entries; ++at) {
    std::string name = in.text("a listed record's metadata");
    record.metadata.push_back({std::move(name), in.text("a listed record's metadata")});
  }
  return record;
}

}  // namespace

// The query goes first because decoding needs it to construct the state, whose groups and listing
// depend on it. The state's `texts` are not written as such: the groups write out the texts they
// need, and reading fills `texts` anew.
std::string encode(const QueryPartial& partial) {
  const QueryPartial::State& state = *partial.state_;
  detail::ByteOutput out(kPartialMagic, kPartialVersion);
  write_query(out, state.query);
  out.number(state.clock_hz);
  out.number(static_cast<std::uint64_t>(state.tile_count));
  out.number(static_cast<std::uint64_t>(state.tiles.first));
  out.number(static_cast<std::uint64_t>(state.tiles.last));
  out.number(static_cast<std::uint64_t>(state.sample_count));
  state.answer.write(out);
  out.number(static_cast<std::uint64_t>(state.records.size()));
  for (const QueryPartial::State::ListedRecord& listed : state.records) {
    out.number(static_cast<std::uint64_t>(listed.position));
    out.number(static_cast<std::uint64_t>(listed.index));
    write_record(out, listed.record);
  }
  return std::move(out).finish();
}

// Reads in the order of `encode` and checks the parts against each other on the way, so that
// `merge` and `finish` can rely on the same rules as for a state made by `query_partial`.
QueryPartial decode_query_partial(std::string_view bytes) {
  detail::ByteInput in(bytes, kPartialMagic, kPartialVersion, "query partial state");
  auto state = std::make_unique<QueryPartial::State>(read_query(in));
  state->clock_hz = in.number<std::uint64_t>("the clock");
  state->tile_count = in.number<std::uint64_t>("the tile count");
  state->tiles.first = in.number<std::uint64_t>("the tiles");
  state->tiles.last = in.number<std::uint64_t>("the tiles");
  if (!detail::within(state->tiles, state->tile_count)) {
    in.refuse("tiles outside the profile");
  }
  state->sample_count = in.number<std::uint64_t>("the sample count");
  state->answer.read(in, state->texts);
  // The smallest record is 60 bytes: 16 for position and index, 24 for its numbers, 12 for three
  // empty texts and 8 for a count of no metadata.
  const std::uint64_t records = in.count(16 + 24 + 12 + 8, "the listed records");
  for (std::uint64_t at = 0; at < records; ++at) {
    const std::size_t position = in.number<std::uint64_t>("a listed record's place");
    const std::size_t index = in.number<std::uint64_t>("a listed record's place");
    // Pairs compare by position first, then by index: after (3, 7), the pair (3, 8) is taken,
    // while (3, 7) and (2, 9) are refused.
    if (!state->records.empty() &&
        std::pair(position, index) <=
            std::pair(state->records.back().position, state->records.back().index)) {
      in.refuse("listed records out of order");
    }
    state->records.push_back({position, index, read_record(in)});
  }
  if (in.left() != 0) {
    in.refuse("bytes after the listed records");
  }
  // Every sample that may be listed has its record, and comes from the state's own tiles.
  for (const detail::Candidate& candidate : state->answer.listing.kept()) {
    // `finish` dereferences what `record_of` returns, so a missing record has to be refused here.
    if (candidate.position < state->tiles.first || candidate.position >= state->tiles.last ||
        state->record_of(candidate) == nullptr) {
      in.refuse("a listed sample without its record");
    }
  }
  return QueryPartial(std::move(state));
}

}  // namespace norv_profile
