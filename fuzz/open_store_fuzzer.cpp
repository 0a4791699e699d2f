// Opens arbitrary bytes as a store, as they are and with their checksums recomputed (so that
// damage reaches the checks behind the checksums), the latter also read in pieces: either the
// store is refused with a message that names the file, or every sample it hands out can be read
// and analysed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/store/analysis.hpp>
#include <norv_profile/store/store.hpp>

#include "check.hpp"
#include "reseal.hpp"

namespace norv_profile::store {
namespace {

// Constant columns cost no bytes, so a small file can claim billions of samples: those are read
// as far as their checks go, and analysed only when small.
constexpr std::uint64_t kAnalysedRows = 1 << 16;

void try_open(const std::vector<std::byte>& bytes, const std::string& file,
              std::uint64_t whole_bytes) {
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  auto opened = Store::open(file, 2, whole_bytes);
  if (auto* error = std::get_if<StoreError>(&opened)) {
    fuzz::expect(std::string_view(error->message).starts_with(file + ": "),
                 "a message names the file");
    fuzz::expect(error->message.find('\n') == std::string::npos, "a message is one line");
    return;
  }
  const Store& store = std::get<Store>(opened);
  std::uint64_t rows = store.sample_count();
  for (const TileColumns& tile : store.columns().tiles) {
    rows += tile.activity_count;
  }
  if (rows > kAnalysedRows) {
    return;
  }
  const ProfileReport records = to_records(store.columns());
  Query by_metadata;
  by_metadata.group_by = GroupBy::Metadata;
  by_metadata.metadata_key = "block";
  by_metadata.sample_limit = 5;
  for (const Query& query : {Query{}, by_metadata}) {
    fuzz::expect(store::query(store, query, 2) == norv_profile::query(records, query),
                 "the store's answer is the records' answer");
  }
  fuzz::expect(store::balance(store, Query{}, {}, 2) == norv_profile::balance(records, Query{}),
               "the store's balance is the records' balance");
  const Store* const stores[] = {&store};
  fuzz::expect(store::calibrate_profiles(stores, "t", "b", 2) ==
                   norv_profile::calibrate_profiles(std::span(&records, 1), "t", "b"),
               "the store's calibration is the records' calibration");
}

}  // namespace
}  // namespace norv_profile::store

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv_profile::store;
  // In memory-backed /dev/shm where there is one: a file per process, written for every input.
  static const std::string file =
      std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/norv-fuzz-" +
      std::to_string(::getpid()) + ".store";
  std::vector<std::byte> bytes(size);
  if (size > 0) {
    std::memcpy(bytes.data(), data, size);
  }
  try_open(bytes, file, kWholeStoreBytes);
  testing::reseal(bytes);
  try_open(bytes, file, kWholeStoreBytes);
  try_open(bytes, file, 0);
  return 0;
}
