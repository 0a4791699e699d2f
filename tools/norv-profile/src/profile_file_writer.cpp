/*
 * Chooses the format of an output profile and streams tiles into a file through the matching
 * writer. The format comes from the option, the file name or a fallback, and the writer then
 * writes into the stream of an OutputFile. Tiles are added one after another, and finish() must
 * follow the last one, since only it commits the file.
 */
#include "profile_file_writer.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

std::variant<io::ProfileWriter, store::StoreWriter> open_writer(std::ostream& out,
                                                                FileFormat format,
                                                                std::uint64_t clock_hz) {
  if (format == FileFormat::Json) {
    return std::variant<io::ProfileWriter, store::StoreWriter>(
        std::in_place_type<io::ProfileWriter>, out, clock_hz);
  }
  return std::variant<io::ProfileWriter, store::StoreWriter>(std::in_place_type<store::StoreWriter>,
                                                             out, clock_hz);
}

}  // namespace

FileFormat file_format_from_name(std::string_view name) {
  // Any name but "store" gives Json, so the caller must have checked the name before.
  return name == "store" ? FileFormat::Store : FileFormat::Json;
}

FileFormat output_format(const std::string& file, const std::string& to, FileFormat otherwise) {
  const auto ends_with = [&](std::string_view suffix) {
    // Strictly longer: a file called just ".json" has no stem and names no format.
    return file.size() > suffix.size() && file.ends_with(suffix);
  };
  std::optional<FileFormat> named;
  if (ends_with(".json")) {
    named = FileFormat::Json;
  } else if (ends_with(".store")) {
    named = FileFormat::Store;
  }
  if (to.empty()) {
    return named.value_or(otherwise);
  }
  const FileFormat asked = file_format_from_name(to);
  // run.json with "store" is refused, while run.out with "store" passes, as its name gives no
  // format.
  if (named && *named != asked) {
    usage_error("--to " + to + " does not match the name " + file + ": name it ." + to +
                " or leave --to out");
  }
  return asked;
}

// output_ is declared before writer_, so the stream exists when the writer is built over it and
// outlives it.
ProfileFileWriter::ProfileFileWriter(const std::string& file, FileFormat format,
                                     std::uint64_t clock_hz)
    : output_(file), writer_(open_writer(output_.stream(), format, clock_hz)) {}

// The file's own failure first: a writer over a failed stream reports only that it failed.
template <typename Error>
void ProfileFileWriter::give_up_on(std::optional<Error> error) const {
  output_.give_up_if_failed();
  if (error) {
    usage_error(output_.name() + ": " + error->message);
  }
}

void ProfileFileWriter::add(const norv_package::TileProfile& tile) {
  std::visit([&](auto& writer) { give_up_on(writer.add(tile)); }, writer_);
}

void ProfileFileWriter::finish() {
  std::visit([&](auto& writer) { give_up_on(writer.finish()); }, writer_);
  output_.commit();
}

}  // namespace norv_profile::cli
