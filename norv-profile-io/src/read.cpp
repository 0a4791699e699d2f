// The entry points of the reader and the order of its ways through a document.
#include <norv_profile/io/read.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <simdjson.h>

#include "descriptor_input.hpp"
#include "document_reader.hpp"
#include "failure.hpp"
#include "mapped_file.hpp"
#include "read_way.hpp"
#include "tile_parallel_reading.hpp"
#include "tile_stream_reading.hpp"

namespace norv_profile::io {
namespace {

namespace od = simdjson::ondemand;

using norv_package::ProfileReport;

// The document read in one pass, which finds the first fault in the order the messages promise.
// With `on_tile`, each tile goes there as soon as it is read rather than into the report.
std::variant<ProfileReport, ReadError> read_whole(simdjson::padded_string_view json,
                                                  std::string_view source,
                                                  const ReadProgress& progress,
                                                  detail::MappedFile* mapped,
                                                  const detail::TileHook* on_tile = nullptr) {
  od::parser parser;
  od::document document;
  if (const auto error = parser.iterate(json).get(document)) {
    return detail::read_error(source, "", detail::json_error_text(error));
  }
  try {
    detail::DocumentReader reader(json.data(), json.size(), progress, mapped,
                                  detail::ArrayCheck::Fast, on_tile);
    ProfileReport report = reader.read(document);
    if (progress) {
      progress(json.size(), json.size());
    }
    return report;
  } catch (const detail::Failure& failure) {
    if (!failure.within_checked_array || parser.iterate(json).get(document)) {
      return detail::read_error(source, failure.path, failure.message);
    }
  }
  // Pages of the file that were handed back come in again from the file, unchanged.
  try {
    const ReadProgress silent;
    const detail::TileHook pass_by = [](norv_package::TileProfile&&) {};
    detail::DocumentReader reader(json.data(), json.size(), silent, mapped,
                                  detail::ArrayCheck::Ordered, &pass_by);
    [[maybe_unused]] const ProfileReport report = reader.read(document);
  } catch (const detail::Failure& failure) {
    return detail::read_error(source, failure.path, failure.message);
  }
  // Unreachable: the ordered reading refuses whatever the fast one refused.
  return detail::read_error(source, "", "refused, but the fault could not be found again");
}

// A document that does not come apart into its tiles, or is at fault, is read whole.
std::variant<ProfileReport, ReadError> parse_padded(simdjson::padded_string_view json,
                                                    std::string_view source,
                                                    const ReadProgress& progress,
                                                    detail::MappedFile* mapped,
                                                    detail::ReadWay way) {
  if (way == detail::ReadWay::InPieces) {
    if (auto report = detail::read_in_pieces(json, progress, mapped)) {
      return std::move(*report);
    }
  }
  return read_whole(json, source, progress, mapped);
}

}  // namespace

std::variant<ProfileReport, ReadError> read_profile(const std::filesystem::path& file,
                                                    const ReadProgress& progress) {
  auto mapped = detail::MappedFile::open(file, simdjson::SIMDJSON_PADDING);
  if (auto* error = std::get_if<std::string>(&mapped)) {
    return detail::read_error(file.string(), "", *error);
  }
  auto& input = std::get<detail::MappedFile>(mapped);
  return parse_padded(simdjson::padded_string_view(input.data(), input.size(), input.capacity()),
                      file.string(), progress, &input, detail::ReadWay::InPieces);
}

std::optional<ReadError> read_profile_tiles(const std::filesystem::path& file, const TileSink& sink,
                                            const ReadProgress& progress) {
  auto mapped =
      detail::MappedFile::open(file, simdjson::SIMDJSON_PADDING, detail::Loading::OnDemand);
  if (auto* error = std::get_if<std::string>(&mapped)) {
    return detail::read_error(file.string(), "", *error);
  }
  auto& input = std::get<detail::MappedFile>(mapped);
  const simdjson::padded_string_view json(input.data(), input.size(), input.capacity());
  if (detail::read_tiles_in_order(json, sink, progress, input)) {
    return std::nullopt;
  }
  // The whole reading looks for the fault; the tiles it reads on the way are counted, not kept.
  input.release_all();
  std::size_t tiles = 0;
  const detail::TileHook count = [&tiles](norv_package::TileProfile&&) { ++tiles; };
  const auto whole = read_whole(json, file.string(), progress, &input, &count);
  if (const auto* error = std::get_if<ReadError>(&whole)) {
    return *error;
  }
  // A profile with no tiles array reads whole, yet not in pieces; one with tiles never does.
  if (tiles == 0) {
    sink.on_head(ProfileHead{.clock_hz = std::get<ProfileReport>(whole).clock_hz});
    return std::nullopt;
  }
  return detail::read_error(file.string(), "", "refused, but the fault could not be found again");
}

std::variant<ProfileReport, ReadError> read_profile_stream(int descriptor, std::string_view source,
                                                           const ReadProgress& progress) {
  auto read = detail::read_to_end(descriptor, simdjson::SIMDJSON_PADDING);
  if (auto* error = std::get_if<std::string>(&read)) {
    return detail::read_error(source, "", *error);
  }
  const auto& input = std::get<detail::PaddedInput>(read);
  return parse_padded(
      simdjson::padded_string_view(input.bytes.data(), input.size, input.bytes.size()), source,
      progress, nullptr, detail::ReadWay::InPieces);
}

std::variant<ProfileReport, ReadError> parse_profile(std::string_view json,
                                                     std::string_view source) {
  return detail::parse_profile(json, source, detail::ReadWay::InPieces);
}

std::variant<ProfileReport, ReadError> detail::parse_profile(std::string_view json,
                                                             std::string_view source, ReadWay way) {
  const simdjson::padded_string padded(json);
  return parse_padded(padded, source, {}, nullptr, way);
}

}  // namespace norv_profile::io
