// Records written as a profile read back as exactly the same records: through a file, read in
// pieces by several threads where the file is large enough, through memory, and through a
// descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <catch2/catch.hpp>

#include <norv_profile/io/read.hpp>
#include <norv_profile/io/write.hpp>
#include <norv_profile/workload.hpp>

#include "same_records.hpp"

namespace norv_profile::io {
namespace {

using norv_package::ProfileReport;

TEST_CASE("written records read back as the same records") {
  // The larger file is read by several threads where the machine has several cores.
  const auto [tiles, samples] = GENERATE(table<std::uint32_t, std::uint32_t>({
      {5, 300},
      {12, 2048},
  }));
  CAPTURE(tiles, samples);
  const ProfileReport records = workload::whole_run(tiles, samples);

  SECTION("through a file") {
    // Test cases may run at once, each in a process of its own: each names its file after itself.
    const std::filesystem::path file =
        "roundtrip-w" + std::to_string(tiles) + "x" + std::to_string(samples) + ".json";
    REQUIRE_FALSE(write_profile(file, records));
    auto loaded = read_profile(file);
    REQUIRE(std::holds_alternative<ProfileReport>(loaded));
    CHECK(tests::same_records(std::get<ProfileReport>(loaded), records));
  }
  SECTION("through memory") {
    std::ostringstream out;
    write_profile(out, records);
    auto loaded = parse_profile(out.str(), "memory");
    REQUIRE(std::holds_alternative<ProfileReport>(loaded));
    CHECK(tests::same_records(std::get<ProfileReport>(loaded), records));
  }
}

// What read_profile_stream makes of `text` written into a pipe, by a thread of its own since the
// text is larger than the pipe holds.
std::variant<ProfileReport, ReadError> read_through_pipe(std::string_view text) {
  int ends[2] = {-1, -1};
  REQUIRE(::pipe(ends) == 0);
  std::jthread writer([&] {
    for (std::size_t done = 0; done < text.size();) {
      const ::ssize_t count = ::write(ends[1], text.data() + done, text.size() - done);
      if (count <= 0) {
        break;
      }
      done += static_cast<std::size_t>(count);
    }
    ::close(ends[1]);
  });
  auto result = read_profile_stream(ends[0], "standard input");
  writer.join();
  ::close(ends[0]);
  return result;
}

TEST_CASE("records read from a descriptor are those written, and its faults name the source") {
  const ProfileReport records = workload::whole_run(12, 2048);
  const std::filesystem::path file = "descriptor-w12x2048.json";
  REQUIRE_FALSE(write_profile(file, records));
  std::ostringstream out;
  write_profile(out, records);

  SECTION("a pipe, whose size is not known ahead") {
    auto loaded = read_through_pipe(out.str());
    REQUIRE(std::holds_alternative<ProfileReport>(loaded));
    CHECK(tests::same_records(std::get<ProfileReport>(loaded), records));
  }
  SECTION("a file, read at its size") {
    const int descriptor = ::open(file.c_str(), O_RDONLY);
    REQUIRE(descriptor >= 0);
    auto loaded = read_profile_stream(descriptor, "standard input");
    ::close(descriptor);
    REQUIRE(std::holds_alternative<ProfileReport>(loaded));
    CHECK(tests::same_records(std::get<ProfileReport>(loaded), records));
  }
  SECTION("a document at fault") {
    auto loaded = read_through_pipe(R"({"format": "norv-profile", "version": 2})");
    REQUIRE(std::holds_alternative<ReadError>(loaded));
    CHECK(std::get<ReadError>(loaded).message ==
          "standard input: version: unsupported version 2 (this reader knows 1)");
  }
  SECTION("a descriptor that cannot be read") {
    auto loaded = read_profile_stream(-1, "standard input");
    REQUIRE(std::holds_alternative<ReadError>(loaded));
    CHECK(std::get<ReadError>(loaded).message == "standard input: Bad file descriptor");
  }
}

}  // namespace
}  // namespace norv_profile::io
