#include "load.hpp"

#include "progress_line.hpp"

namespace norv_profile::cli {

Profile load(const std::string& file, std::size_t threads, std::uint64_t whole_store_bytes) {
  const std::string name = source_name(file);
  // Cleared when the loading ends, before any message about it is printed.
  ProgressLine progress("loading", name, ProgressLine::Unit::Bytes);
  return frontend::open_profile(
      file, threads, [&](std::uint64_t done, std::uint64_t total) { progress.update(done, total); },
      whole_store_bytes);
}

}  // namespace norv_profile::cli
