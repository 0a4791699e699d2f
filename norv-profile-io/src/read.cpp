// The entry points of the reader and the order of its ways through a document.
#include <norv_profile/io/read.hpp>

#include <utility>

#include <simdjson.h>

#include "descriptor_input.hpp"
#include "document_reader.hpp"
#include "failure.hpp"
#include "mapped_file.hpp"
#include "read_way.hpp"
#include "tile_parallel_reading.hpp"

namespace norv_profile::io {
namespace {

namespace od = simdjson::ondemand;

using norv_package::ProfileReport;

// A document that does not come apart into its tiles, or is at fault, is read whole: that reading
// finds the first fault, in the order the messages promise.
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
  od::parser parser;
  od::document document;
  if (const auto error = parser.iterate(json).get(document)) {
    return detail::read_error(source, "", detail::json_error_text(error));
  }
  try {
    detail::DocumentReader reader(json.data(), json.size(), progress, mapped,
                                  detail::ArrayCheck::Fast);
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
    detail::DocumentReader reader(json.data(), json.size(), silent, mapped,
                                  detail::ArrayCheck::Ordered);
    [[maybe_unused]] const ProfileReport report = reader.read(document);
  } catch (const detail::Failure& failure) {
    return detail::read_error(source, failure.path, failure.message);
  }
  // Unreachable: the ordered reading refuses whatever the fast one refused.
  return detail::read_error(source, "", "refused, but the fault could not be found again");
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
