#include "profile_file_writer.hpp"

#include <utility>

#include <norv_profile/io/write.hpp>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

std::variant<norv_package::ProfileReport, store::StoreWriter> open_writer(const std::string& file,
                                                                          FileFormat format,
                                                                          std::uint64_t clock_hz) {
  if (format == FileFormat::Json) {
    return norv_package::ProfileReport{.clock_hz = clock_hz, .tiles = {}};
  }
  auto created = store::StoreWriter::create(file, clock_hz);
  if (auto* error = std::get_if<store::StoreError>(&created)) {
    usage_error(std::move(error->message));
  }
  return std::move(std::get<store::StoreWriter>(created));
}

}  // namespace

FileFormat file_format_from_name(std::string_view name) {
  return name == "store" ? FileFormat::Store : FileFormat::Json;
}

ProfileFileWriter::ProfileFileWriter(const std::string& file, FileFormat format,
                                     std::uint64_t clock_hz)
    : file_(file), writer_(open_writer(file, format, clock_hz)) {}

void ProfileFileWriter::add(const norv_package::TileProfile& tile) {
  if (auto* report = std::get_if<norv_package::ProfileReport>(&writer_)) {
    report->tiles.push_back(tile);
  } else if (auto error = std::get<store::StoreWriter>(writer_).add(tile)) {
    usage_error(std::move(error->message));
  }
}

void ProfileFileWriter::finish() {
  if (auto* report = std::get_if<norv_package::ProfileReport>(&writer_)) {
    if (const auto error = io::write_profile(file_, *report)) {
      usage_error(error->message);
    }
  } else if (auto error = std::get<store::StoreWriter>(writer_).finish()) {
    usage_error(std::move(error->message));
  }
}

}  // namespace norv_profile::cli
