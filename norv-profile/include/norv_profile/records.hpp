// The profile records, known in this library by their own names.
#pragma once

#include <norv_package/profile.hpp>

namespace norv_profile {

using norv_package::CycleSample;
using norv_package::ProfileExchangeActivity;
using norv_package::ProfileExchangeActivityKind;
using norv_package::ProfileMetadata;
using norv_package::ProfileReport;
using norv_package::ProfileStep;
using norv_package::ProfileStepKind;
using norv_package::TileProfile;

}  // namespace norv_profile
