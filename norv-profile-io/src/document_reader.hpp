// The reader of one parsed document: a whole profile, its head alone, or one of its tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <simdjson.h>

#include <norv_package/profile.hpp>
#include <norv_profile/io/read.hpp>

#include "mapped_file.hpp"

namespace norv_profile::io::detail {

// Which fault a broken file is refused for follows a fixed order: an array of samples, metadata
// or activities is checked whole (the commas and brackets between its elements) before any of its
// elements is read, so a broken array is reported at the array rather than at whichever element
// the reader had reached, and before a fault in an earlier element. Checking ahead walks each such
// array twice, so the reader first runs without (Fast); only a failure within such an array makes
// it read the document again with the checks (Ordered), to report the first fault in that order.
enum class ArrayCheck : bool { Fast, Ordered };

// Where the reading of a whole profile can hand each tile once it is read, instead of keeping it
// in the report.
using TileHook = std::function<void(norv_package::TileProfile&& tile)>;

/*
 * One forward pass over the On-Demand document, writing straight into the records: no value is
 * skipped (unknown fields are refused), so every byte of the file is validated on the way. No path
 * is kept while reading: a Failure collects the keys and indices of the levels it leaves through.
 * Both readings throw Failure for a document at fault.
 *
 * `begin` and `size` are those of the whole input, for progress; `mapped`, if any, gets back the
 * pages already read.
 */
class DocumentReader {
 public:
  DocumentReader(const char* begin, std::uint64_t size, const ReadProgress& progress,
                 MappedFile* mapped, ArrayCheck check, const TileHook* on_tile = nullptr)
      : state_{begin, size, progress, mapped, check, on_tile} {}

  // A whole profile.
  norv_package::ProfileReport read(simdjson::ondemand::document& document);

  // A document that is one tile of a profile alone.
  void read_tile(simdjson::ondemand::document& document, norv_package::TileProfile& tile);

  // The input, and what one document leaves for the next. The reading itself lives in the source
  // file alone: code private to one file is what the compiler inlines into the loop of samples.
  struct State {
    const char* begin;
    std::uint64_t size;
    const ReadProgress& progress;
    MappedFile* mapped;
    ArrayCheck check;
    const TileHook* on_tile;
    std::vector<norv_package::ProfileMetadata> metadata_scratch{};
    std::vector<norv_package::ProfileExchangeActivity> activity_scratch{};
    std::size_t expected_samples = 0;
    std::size_t samples_read = 0;
  };

 private:
  State state_;
};

}  // namespace norv_profile::io::detail
