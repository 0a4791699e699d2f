#include "profile_file_writer.hpp"

#include <utility>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

template <typename Writer, typename Error>
Writer created(std::variant<Writer, Error> result) {
  if (auto* error = std::get_if<Error>(&result)) {
    usage_error(std::move(error->message));
  }
  return std::move(std::get<Writer>(result));
}

std::variant<io::ProfileWriter, store::StoreWriter> open_writer(const std::string& file,
                                                                FileFormat format,
                                                                std::uint64_t clock_hz) {
  if (format == FileFormat::Json) {
    return created(io::ProfileWriter::create(file, clock_hz));
  }
  return created(store::StoreWriter::create(file, clock_hz));
}

template <typename Error>
void give_up_on(std::optional<Error> error) {
  if (error) {
    usage_error(std::move(error->message));
  }
}

}  // namespace

FileFormat file_format_from_name(std::string_view name) {
  return name == "store" ? FileFormat::Store : FileFormat::Json;
}

ProfileFileWriter::ProfileFileWriter(const std::string& file, FileFormat format,
                                     std::uint64_t clock_hz)
    : writer_(open_writer(file, format, clock_hz)) {}

void ProfileFileWriter::add(const norv_package::TileProfile& tile) {
  std::visit([&](auto& writer) { give_up_on(writer.add(tile)); }, writer_);
}

void ProfileFileWriter::finish() {
  std::visit([](auto& writer) { give_up_on(writer.finish()); }, writer_);
}

}  // namespace norv_profile::cli
