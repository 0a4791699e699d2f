// Profile analysis for the tiled processor: queries over one common timeline, exchange role
// accounting, kernel calibration, the comparison of runs, and the balance of steps.
#pragma once

#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/compare.hpp>
#include <norv_profile/exchange.hpp>
#include <norv_profile/filter.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/query_partial.hpp>
#include <norv_profile/records.hpp>
#include <norv_profile/selection.hpp>
#include <norv_profile/statistics.hpp>
#include <norv_profile/timeline.hpp>
