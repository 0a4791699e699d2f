#include <norv_profile/frontend/opening.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>
#include <variant>

#include <norv_profile/frontend/input_error.hpp>

#include "standard_input.hpp"

namespace norv_profile::frontend {
namespace {

// The bytes that tell a store from JSON.
constexpr std::size_t kStoreHead = 8;

// Reads JSON from `file`, or from `descriptor` when there is one (standard input).
norv_package::ProfileReport load_json(const std::string& file, int descriptor,
                                      const OpenProgress& progress) {
  auto result = descriptor >= 0 ? io::read_profile_stream(descriptor, source_name(file), progress)
                                : io::read_profile(file, progress);
  if (auto* error = std::get_if<io::ReadError>(&result)) {
    throw InputError({}, std::move(error->message));
  }
  return std::move(std::get<norv_package::ProfileReport>(result));
}

// Opens the store at `path`, naming it `name` in messages.
store::Store open_store(const std::string& path, const std::string& name, std::size_t threads,
                        std::uint64_t whole_bytes) {
  auto opened = store::Store::open(path, threads, whole_bytes);
  if (auto* error = std::get_if<store::StoreError>(&opened)) {
    std::string message = std::move(error->message);
    if (path != name && message.starts_with(path)) {
      message.replace(0, path.size(), name);
    }
    throw InputError({}, std::move(message));
  }
  return std::move(std::get<store::Store>(opened));
}

// Whether the file open as `descriptor` starts as a store does; pread leaves its position alone
// for the reader that follows.
bool file_starts_store(int descriptor) {
  std::array<char, kStoreHead> head{};
  const ::ssize_t read = ::pread(descriptor, head.data(), head.size(), 0);
  return read > 0 &&
         store::starts_store(std::string_view(head.data(), static_cast<std::size_t>(read)));
}

bool is_regular(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

OpenProfile open_file(const std::string& file, std::size_t threads, const OpenProgress& progress,
                      std::uint64_t whole_bytes) {
  // A file that cannot be opened goes to the JSON reader, whose message names the failure.
  return starts_store_file(file) ? OpenProfile(open_store(file, file, threads, whole_bytes))
                                 : OpenProfile(load_json(file, -1, progress));
}

// A pipe cannot be looked into without taking what it holds: its first bytes are read, and handed
// on in front of the rest.
OpenProfile open_standard_input(std::size_t threads, const OpenProgress& progress,
                                std::uint64_t whole_bytes) {
  const std::string name = source_name("-");
  if (is_regular(STDIN_FILENO)) {
    // Opened anew by its name among the process's descriptors, to be mapped.
    return file_starts_store(STDIN_FILENO)
               ? OpenProfile(open_store("/dev/stdin", name, threads, whole_bytes))
               : OpenProfile(load_json("-", STDIN_FILENO, progress));
  }
  std::string head = read_head(STDIN_FILENO, kStoreHead);
  if (store::starts_store(head)) {
    const MemoryFile copy(head, STDIN_FILENO);
    return OpenProfile(open_store(copy.path(), name, threads, whole_bytes));
  }
  const Replayed replayed(std::move(head), STDIN_FILENO);
  return OpenProfile(load_json("-", replayed.descriptor(), progress));
}

}  // namespace

std::string source_name(const std::string& file) {
  return file == "-" ? "standard input" : file;
}

bool starts_store_file(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  const bool store = is_regular(descriptor) && file_starts_store(descriptor);
  ::close(descriptor);
  return store;
}

OpenProfile open_profile(const std::string& file, std::size_t threads, const OpenProgress& progress,
                         std::uint64_t whole_store_bytes) {
  return file == "-" ? open_standard_input(threads, progress, whole_store_bytes)
                     : open_file(file, threads, progress, whole_store_bytes);
}

}  // namespace norv_profile::frontend
