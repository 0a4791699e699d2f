// The samples a query selects in a profile, exported as a trace that timeline viewers open.
#pragma once

#include <string_view>

#include <norv_profile/query.hpp>

#include "json_text.hpp"
#include "load.hpp"

namespace norv_profile::cli {

/* Writes to `text` the samples `query` selects in `profile` (exactly those the query counts in
 * matched_sample_count), each placed as the query places it, and the exchange activities of the
 * exchange samples among them, inside their sample; a tile's events are laid out by
 * lay_out_in_sequence, so that they nest. The process is named `process_name`. The profile's
 * clock must be above 0 Hz; an empty window throws std::invalid_argument before anything is
 * written. */
void export_trace_events(const Profile& profile, const Query& query, std::string_view process_name,
                         JsonText& text);

}  // namespace norv_profile::cli
