// The samples a query selects in a profile, exported as a trace that timeline viewers open.
#pragma once

#include <string_view>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/records.hpp>

#include "json_text.hpp"

namespace norv_profile::cli {

/* Writes to `text` the samples `query` selects in the profile (exactly those the query counts in
 * matched_sample_count), each placed as the query places it, and the exchange activities of the
 * exchange samples among them, inside their sample; a tile's events are laid out by
 * lay_out_in_sequence, so that they nest. The process is named `process_name`. Throws
 * std::invalid_argument for a clock of 0 Hz, before writing anything, and for an empty window as
 * for_each_selected_sample does. */
void export_trace_events(const ProfileReport& report, const Query& query,
                         std::string_view process_name, JsonText& text);
void export_trace_events(const ProfileColumns& columns, const Query& query,
                         std::string_view process_name, JsonText& text);

}  // namespace norv_profile::cli
