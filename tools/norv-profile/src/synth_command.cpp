#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <norv_profile/workload.hpp>

#include "commands.hpp"
#include "exit_error.hpp"
#include "option_values.hpp"
#include "profile_file_writer.hpp"
#include "progress_line.hpp"
#include "synth_scale.hpp"

namespace norv_profile::cli {
namespace {

struct SynthOptions {
  std::uint32_t tiles = 0;
  std::uint32_t samples = 0;
  std::string output;
  std::vector<std::string> scales;
  std::vector<std::string> slow_tiles;
  std::string to;
};

/* The fewest bytes a sample of the workload takes in each format, measured on small runs (a
 * larger run has longer numbers, so takes more): an estimate from them can only fall short of the
 * file, and what it refuses cannot fit. */
constexpr double kJsonBytesPerSample = 190.0;
constexpr double kStoreBytesPerSample = 9.0;

std::string gigabytes(double bytes) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f GB", bytes / 1e9);
  return text.data();
}

// Refuses at once, rather than after filling the disk, an output its file system has clearly no
// room for. Standard output and devices have no size to check.
void refuse_what_cannot_fit(const std::string& output, FileFormat format, std::uint32_t tiles,
                            std::uint32_t samples) {
  if (output == "-") {
    return;
  }
  struct stat status {};
  if (::stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    return;
  }
  std::error_code ignored;
  std::filesystem::path target = std::filesystem::weakly_canonical(output, ignored);
  if (target.empty()) {
    target = output;
  }
  const std::filesystem::path directory =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  struct statvfs space {};
  if (::statvfs(directory.c_str(), &space) != 0) {
    return;  // the output's own opening says why
  }
  const double free = static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize);
  const double needed = static_cast<double>(tiles) * static_cast<double>(samples) *
                        (format == FileFormat::Json ? kJsonBytesPerSample : kStoreBytesPerSample);
  if (needed > free) {
    usage_error("synth: " + output + " would take at least " + gigabytes(needed) +
                ", but its file system has " + gigabytes(free) + " free");
  }
}

// An option's first spelling and the name that replaced it.
struct Renamed {
  const char* old_spelling;
  const char* spelling;
  CLI::Option* old_name;
  CLI::Option* name;
};

}  // namespace

Command add_synth_command(CLI::App& app) {
  auto options = std::make_shared<SynthOptions>();
  CLI::App* command = app.add_subcommand(
      "synth", "Write the deterministic benchmark workload W(TILES, SAMPLES) as a profile file");
  CLI::Option* tile_count =
      command->add_option("--tile-count", options->tiles, "Number of tiles (TILES)")
          ->check(whole_number());
  CLI::Option* samples_per_tile =
      command->add_option("--samples-per-tile", options->samples, "Samples per tile (SAMPLES)")
          ->check(whole_number());
  // The first spellings, still taken but out of the help: everywhere else --tiles lists tiles and
  // --samples asks for the longest samples, so synth's counts have names of their own.
  const std::vector<Renamed> renamed = {
      {"--tiles", "--tile-count",
       command->add_option("--tiles", options->tiles)->check(whole_number())->group(""),
       tile_count},
      {"--samples", "--samples-per-tile",
       command->add_option("--samples", options->samples)->check(whole_number())->group(""),
       samples_per_tile},
  };
  command->add_option("-o,--output", options->output, "Profile file to write")->required();
  command
      ->add_option("--scale", options->scales,
                   "Multiply the durations of KERNEL's samples by FACTOR, moving the later "
                   "samples of each tile along (KERNEL=FACTOR); repeatable")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      ->add_option("--slow-tile", options->slow_tiles,
                   "Multiply the durations of the compute samples of physical tile TILE by "
                   "FACTOR, moving its later samples along (TILE=FACTOR); repeatable. A sample "
                   "that --scale also scales takes the product of the two factors")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      ->add_option("--to", options->to,
                   "Format to write (default: the output's extension, .json or .store; else json)")
      ->check(CLI::IsMember({"json", "store"}));

  return {command, [options, renamed](std::ostream&) {
            for (const Renamed& option : renamed) {
              const std::string spelling = option.spelling;
              if (option.old_name->count() > 0 && option.name->count() > 0) {
                std::string message = option.old_spelling;
                message += " is the old name of " + spelling;
                message += ": give " + spelling + " only";
                usage_error(std::move(message));
              }
              if (option.old_name->count() > 0) {
                std::cerr << "norv-profile: synth " << option.old_spelling << " is deprecated: use "
                          << spelling << '\n';
              } else if (option.name->count() == 0) {
                usage_error(spelling + " is required");
              }
            }
            Scales scales;
            for (const auto& text : options->scales) {
              scales.kernels.push_back(parse_kernel_scale(text));
            }
            for (const auto& text : options->slow_tiles) {
              scales.tiles.push_back(parse_tile_scale(text));
            }
            // One tile at a time: a profile far larger than memory can be written.
            SampleScaler scaler(scales);
            scaler.check_tiles_held(options->tiles);
            const FileFormat format = output_format(options->output, options->to, FileFormat::Json);
            refuse_what_cannot_fit(options->output, format, options->tiles, options->samples);
            ProfileFileWriter writer(options->output, format, workload::kWholeRunClockHz);
            {
              ProgressLine progress("writing", options->output, ProgressLine::Unit::Tiles);
              for (std::uint32_t t = 0; t < options->tiles; ++t) {
                norv_package::TileProfile tile = workload::whole_run_tile(t, options->samples);
                scaler.scale(tile);
                writer.add(tile);
                progress.update(t + 1, options->tiles);
              }
            }
            scaler.check_every_scale_applied();
            writer.finish();
          }};
}

}  // namespace norv_profile::cli
