#include "load_profiles.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "common/thread_pool.hpp"
#include "exit_error.hpp"
#include "load.hpp"

namespace norv_profile::cli {
namespace {

// The reader starts a second thread of its own once a file holds this many bytes (one thread
// per MiB, up to the machine's threads); below it, a file is parsed by the calling thread alone.
constexpr std::uintmax_t kReaderParallelBytes = std::uintmax_t{2} << 20;

bool read_by_one_thread(const std::string& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  // A file whose size cannot be told (standard input, a missing file) is loaded on its own,
  // where its failure, if any, comes exactly as from a single load.
  return !error && size < kReaderParallelBytes;
}

}  // namespace

// Small files, which the reader parses on one thread each, are loaded at once, one per core;
// large files, which the reader already spreads over every core, one after another. So the
// threads at work never outnumber the cores, whatever the mix. A small file loads in well under
// the second after which a progress line shows, so the concurrent loads do not draw over one
// another on the terminal.
std::vector<Profile> load_profiles(const std::vector<std::string>& files, std::size_t threads,
                                   std::uint64_t whole_store_bytes) {
  // Standard input is empty once read: refused before anything is read rather than read as an
  // empty profile.
  if (std::count(files.begin(), files.end(), "-") > 1) {
    usage_error("\"-\" (standard input) is given more than once; it can be read only once");
  }
  std::vector<std::optional<Profile>> loaded(files.size());
  std::vector<std::size_t> small;
  std::vector<std::size_t> large;
  for (std::size_t i = 0; i < files.size(); ++i) {
    (read_by_one_thread(files[i]) ? small : large).push_back(i);
  }
  // The failure reported is the first one among the small files in list order, else the first
  // among the large ones: a bad small file is found before any large one is read.
  detail::for_each_job(small.size(), detail::threads_or_machine(0),
                       [&](std::size_t k, std::size_t /*worker*/) {
                         loaded[small[k]] = load(files[small[k]], 1, whole_store_bytes);
                       });
  for (const std::size_t i : large) {
    loaded[i] = load(files[i], threads, whole_store_bytes);
  }

  std::vector<Profile> profiles;
  profiles.reserve(files.size());
  for (auto& profile : loaded) {
    profiles.push_back(std::move(*profile));
  }
  return profiles;
}

}  // namespace norv_profile::cli
