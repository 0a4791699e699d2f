// Standard input that is not a file (a pipe, a terminal): its first bytes are read to tell the
// format, then handed on with the rest to whichever reader the format needs. Each throws
// InputError, naming standard input, where it cannot be read.
#pragma once

#include <cstddef>
#include <string>
#include <thread>

namespace norv_profile::frontend {

// Up to `size` bytes from `descriptor`, fewer only at its end.
[[nodiscard]] std::string read_head(int descriptor, std::size_t size);

/* A descriptor that reads `head` and then the rest of `source`, as if nothing had been read: a
 * thread feeds it through a pipe. The reader must read it to its end before this is destroyed,
 * which closes it and waits for the thread. */
class Replayed {
 public:
  Replayed(std::string head, int source);
  Replayed(const Replayed&) = delete;
  Replayed& operator=(const Replayed&) = delete;
  ~Replayed();

  [[nodiscard]] int descriptor() const { return read_end_; }

 private:
  int read_end_ = -1;
  std::jthread feeder_;
};

// `head` and then the rest of `source` in an anonymous file in memory, for a reader that maps
// what it reads by a path.
class MemoryFile {
 public:
  MemoryFile(const std::string& head, int source);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile();

  [[nodiscard]] std::string path() const;

 private:
  int descriptor_ = -1;
};

}  // namespace norv_profile::frontend
