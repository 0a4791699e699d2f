// The eight scenario checks. Each builds its profiles in memory, runs one library operation and
// stops the running check at the first expectation that does not hold.
#pragma once

namespace norv_profile::tests {

void calibration_normalizes_merged_invocations_and_excludes_graph_metadata();
void common_origin_does_not_turn_first_exchange_skew_into_later_skew();
void filters_by_normalized_time_and_metadata_across_counter_wrap();
void groups_by_semantic_metadata_value();
void groups_parallel_samples_by_kernel();
void phase_cycles_include_sequential_repeated_operations();
void randomized_exchange_role_accounting_tracks_simultaneous_intervals();
void randomized_queries_crop_one_common_initial_entry_span();

}  // namespace norv_profile::tests
