#include "tile_stream_reading.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "document_reader.hpp"
#include "failure.hpp"
#include "tile_parallel_reading.hpp"
#include "tile_spans.hpp"

namespace norv_profile::io::detail {

namespace od = simdjson::ondemand;

bool read_tiles_in_order(simdjson::padded_string_view json, const TileSink& sink,
                         const ReadProgress& progress, MappedFile& mapped) {
  // The head may follow the tiles, and goes first: the tiles are found before any is read. Their
  // places take a few bytes a tile, not the tiles' size.
  std::vector<TextSpan> spans;
  const auto array =
      find_tile_spans(std::string_view(json.data(), json.size()), [&](TextSpan span) {
        spans.push_back(span);
        mapped.release_before(json.data() + span.begin);
      });
  mapped.release_all();
  if (!array) {
    return false;
  }
  const auto head = read_head(json, *array);
  if (!head) {
    return false;
  }
  sink.on_head(ProfileHead{.clock_hz = head->clock_hz});

  const ReadProgress silent;
  DocumentReader reader(json.data(), json.size(), silent, nullptr, ArrayCheck::Fast);
  od::parser parser;
  for (const TextSpan span : spans) {
    od::document document;
    if (parser
            .iterate(simdjson::padded_string_view(json.data() + span.begin, span.end - span.begin,
                                                  json.capacity() - span.begin))
            .get(document)) {
      return false;
    }
    norv_package::TileProfile tile;
    try {
      reader.read_tile(document, tile);
    } catch (const Failure&) {
      return false;
    }
    mapped.release_before(json.data() + span.end);
    if (progress) {
      progress(span.end, json.size());
    }
    sink.on_tile(std::move(tile));
  }
  if (progress) {
    progress(json.size(), json.size());
  }
  return true;
}

}  // namespace norv_profile::io::detail
