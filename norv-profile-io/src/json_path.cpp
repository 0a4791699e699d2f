/*
 * Joins the segments from the outermost inwards; an empty key marks an index, so a pushed empty
 * key would print as "[0]".
 */
#include "json_path.hpp"

namespace norv_profile::io::detail {

std::string JsonPath::str() const {
  std::string text;
  for (std::size_t i = 0; i < depth_; ++i) {
    const Segment& segment = segments_[i];
    if (segment.key.empty()) {
      text += '[';
      text += std::to_string(segment.index);
      text += ']';
    } else {
      if (!text.empty()) {
        text += '.';
      }
      text += segment.key;
    }
  }
  return text;
}

}  // namespace norv_profile::io::detail
