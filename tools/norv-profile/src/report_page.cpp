/*
 * Turns finished analysis results into one self-contained HTML page. report_html gathers them into
 * a JSON object, and on the way timeline_json appends the timeline's bytes, as base64 script
 * elements, to a string the two share, so the JSON has to be built before that string is read. The
 * JSON refers to each of these elements by its id. Finally the title, style, data and script take
 * the place of the template's markers. query_option_rows, which also feeds the JSON, can be called
 * by itself to turn a query back into command-line options.
 */
#include "report_page.hpp"

#include <array>
#include <initializer_list>
#include <limits>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include <norv_profile/frontend/option_words.hpp>
#include <norv_profile/io/kind_names.hpp>

#include "balance_output.hpp"
#include "query_output.hpp"
#include "report_assets.hpp"

namespace norv_profile::cli {
namespace {

using Json = nlohmann::ordered_json;

// The fields of a step in the page's flat array of steps.
constexpr std::array<std::string_view, 4> kStepFields = {"kind", "operation", "kernel", "group"};

// "0-3,7": the form --tiles and --phases take.
std::string number_list(const std::set<std::uint32_t>& numbers) {
  std::string text;
  // No increment here: the inner loop moves the iterator past each run. For {0, 1, 2, 3, 7} the
  // first pass stops at 7 with last = 3 and writes "0-3", the second writes ",7". This relies on
  // the set being ascending and free of duplicates.
  for (auto at = numbers.begin(); at != numbers.end();) {
    const std::uint32_t first = *at;
    std::uint32_t last = first;
    for (++at; at != numbers.end() && *at == last + 1; ++at) {
      last = *at;
    }
    text += (text.empty() ? "" : ",") + std::to_string(first);
    if (last != first) {
      text += "-" + std::to_string(last);
    }
  }
  return text;
}

// The parts are joined with nothing between them, so a part may end in the middle of a line.
std::string joined_assets(std::span<const std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) {
    text += part;
  }
  return text;
}

// The template with each marker, in the order they stand in it, replaced by its text: built in
// one pass, since the data makes the page megabytes long.
std::string filled(std::string_view page,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> markers) {
  // Slightly more than needed, as the markers' own lengths are not taken off, so the appends below
  // never reallocate.
  std::size_t size = page.size();
  for (const auto& [marker, text] : markers) {
    size += text.size();
  }
  std::string out;
  out.reserve(size);
  std::size_t at = 0;
  for (const auto& [marker, text] : markers) {
    // The search resumes in the template after the last marker and never looks at inserted text,
    // so data that happens to contain a marker stays as it is. Each marker must be in the
    // template, in the order of the list.
    const std::size_t found = page.find(marker, at);
    out.append(page.substr(at, found - at)).append(text);
    at = found + marker.size();
  }
  out.append(page.substr(at));
  return out;
}

// One pass over the input, so the ampersands of the entities it writes are not escaped again.
std::string html_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// JSON inside a script element: '<' appears only within strings, where its escape keeps
// "</script>" and "<!--" from ending or bending the element.
std::string script_json(const Json& json) {
  // With its default error handler dump() throws on a string that is not valid UTF-8.
  const std::string text = json.dump();
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    if (c == '<') {
      // A JSON parser turns this escape back into '<', so the page reads the original string.
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return safe;
}

// Returns the timeline's JSON and, as a side effect, appends to `blobs` one element per level and
// then one for the samples. The JSON holds just the ids of these elements.
Json timeline_json(const ReportContent& content, std::string& blobs) {
  const Timeline& timeline = content.timeline;
  // The bytes go beside the JSON, each in a script element of its own, so that the page decodes
  // them straight from the element's text.
  auto add_blob = [&blobs](const std::string& id, const std::vector<std::uint8_t>& bytes) {
    // The base64 alphabet has no '<', so this text needs none of the escaping script_json does.
    blobs += "<script type=\"text/plain\" id=\"" + id + "\">" + base64(bytes) + "</script>\n";
    return id;
  };
  Json levels = Json::array();
  for (std::size_t level = 0; level < timeline.levels.size(); ++level) {
    const TimelineLevel& data = timeline.levels[level];
    levels.push_back({{"bucket_cycles", data.bucket_cycles},
                      {"bucket_count", data.bucket_count},
                      {"blob", add_blob("norv-level-" + std::to_string(level), data.buckets)}});
  }
  // The steps flat, each as the fields kStepFields names, in that order.
  Json steps = Json::array();
  // Step i starts at element 4 * i, so a sample whose step is 2 finds its kind at 8 and its group
  // at 11. Changing what is pushed here means changing kStepFields alike.
  for (const ReportStep& step : content.lanes.steps) {
    steps.push_back(step.kind);
    steps.push_back(step.operation);
    steps.push_back(step.kernel);
    steps.push_back(step.group);
  }
  // What the page needs to know to read the bytes and arrays above: it holds no copy of these.
  const Json format = {{"bucket_kind_shift", kBucketKindShift},
                       {"empty_kind", kEmptyKind},
                       {"other_group", kOtherGroup},
                       {"empty_group", kEmptyGroup},
                       {"sample_fields", kSampleFields},
                       {"step_fields", kStepFields}};
  return {{"from", timeline.from},
          {"to", timeline.to},
          {"tiles", timeline.physical_tiles},
          {"lane_sample_counts", timeline.lane_sample_counts},
          {"sampled_lanes", timeline.sampled_lanes},
          {"levels", std::move(levels)},
          {"samples_blob", add_blob("norv-samples", timeline.samples)},
          {"texts", content.lanes.texts},
          {"steps", std::move(steps)},
          {"top_groups", kTopGroups},
          {"format", format}};
}

Json exchange_totals_json(const std::vector<TileExchangeCycles>& tiles) {
  // Starts as an array, not as a default Json, which is null: with no tiles the page still gets an
  // empty list.
  Json json = Json::array();
  for (const auto& tile : tiles) {
    json.push_back({{"physical_tile", tile.physical_tile},
                    {"event_cycles", tile.event_cycles},
                    {"send", tile.total.send},
                    {"receive", tile.total.receive},
                    {"simultaneous", tile.total.simultaneous},
                    {"partner_busy", tile.total.partner_busy},
                    {"idle", tile.total.idle}});
  }
  return json;
}

}  // namespace

// The grouping and sorting come first and are there for any query; the other rows appear when
// their field is set or not empty. Repeated metadata filters give repeated rows, so the result is
// a list of pairs and not a map.
std::vector<std::pair<std::string, std::string>> query_option_rows(const Query& query) {
  std::vector<std::pair<std::string, std::string>> rows = {
      {"--group-by", std::string(frontend::group_by_name(query.group_by))},
      {"--sort-by", std::string(frontend::sort_by_name(query.sort_by))}};
  if (query.metadata_key) {
    rows.emplace_back("--metadata-key", *query.metadata_key);
  }
  if (query.kind) {
    rows.emplace_back("--kind", std::string(io::step_kind_name(*query.kind)));
  }
  if (query.kernel) {
    rows.emplace_back("--kernel", *query.kernel);
  }
  if (query.operation_contains) {
    rows.emplace_back("--operation-contains", *query.operation_contains);
  }
  if (!query.tiles.empty()) {
    rows.emplace_back("--tiles", number_list(query.tiles));
  }
  if (!query.phases.empty()) {
    rows.emplace_back("--phases", number_list(query.phases));
  }
  for (const MetadataFilter& filter : query.metadata) {
    // A filter without a value is written as its bare name, one with a value as name=value.
    rows.emplace_back("--metadata", filter.value ? filter.name + "=" + *filter.value : filter.name);
  }
  if (query.at_offset) {
    rows.emplace_back("--at", std::to_string(*query.at_offset));
  }
  if (query.window) {
    // As given: a window open at either end leaves its option out.
    if (query.window->from > 0) {
      rows.emplace_back("--from", std::to_string(query.window->from));
    }
    // The largest 64-bit value stands for a window without an end.
    if (query.window->to != std::numeric_limits<std::uint64_t>::max()) {
      rows.emplace_back("--to", std::to_string(query.window->to));
    }
  }
  if (query.shared_clock) {
    // A flag without an argument, hence the empty value.
    rows.emplace_back("--shared-clock", "");
  }
  if (query.limit) {
    rows.emplace_back("--limit", std::to_string(*query.limit));
  }
  return rows;
}

std::string report_html(const ReportContent& content) {
  std::string blobs;
  Json options = Json::array();
  for (const auto& [name, value] : query_option_rows(content.query)) {
    // `options` is already an array, so each pair of strings is added as a two-element array,
    // which keeps the order and any repeated names.
    options.push_back({name, value});
  }
  Json kinds = Json::array();
  for (const std::string_view name : io::step_kind_names()) {
    kinds.push_back(name);
  }
  // timeline_json fills `blobs` while this object is built; data_elements below must therefore
  // come after it.
  const Json data = {{"file", content.file},
                     {"options", std::move(options)},
                     {"kinds", std::move(kinds)},
                     {"query", query_json(content.query, content.answer)},
                     {"timeline", timeline_json(content, blobs)},
                     {"balance", balance_json(content.query, content.balance)},
                     {"exchange", exchange_totals_json(content.exchange)}};

  const std::string page = joined_assets(kReportPage);
  const std::string style = joined_assets(kReportStyle);
  const std::string script = joined_assets(kReportScript);
  const std::string data_elements = "<script type=\"application/json\" id=\"norv-report-data\">" +
                                    script_json(data) + "</script>\n" + blobs;
  // The file name is used twice, escaped for markup here and by script_json within the data.
  const std::string title = html_escaped(content.file);
  // The markers have to be listed in the order the template has them, as filled() searches
  // forward.
  return filled(page, {{"@TITLE@", title},
                       {"/*@STYLE@*/", style},
                       {"<!--@DATA@-->", data_elements},
                       {"/*@SCRIPT@*/", script}});
}

}  // namespace norv_profile::cli
