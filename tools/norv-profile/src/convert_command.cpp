/*
 * Converts one profile between JSON and the store format, keeping all tiles or just the chosen
 * ones. The returned closure checks the tile list and the pair of paths before it makes a writer.
 * A JSON file is then streamed, each tile passing straight from the reader to the writer, while a
 * store or the input "-" is loaded as a whole profile first. Both paths choose the output format
 * through the same helper and call finish() after the last tile.
 */
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include <norv_profile/frontend/selection_texts.hpp>
#include <norv_profile/io/read.hpp>

#include "commands.hpp"
#include "exit_error.hpp"
#include "load.hpp"
#include "option_values.hpp"
#include "output_file.hpp"
#include "profile_file_writer.hpp"

namespace norv_profile::cli {
namespace {

struct ConvertOptions {
  std::string input;
  std::string output;
  std::string to;
  std::string tiles;
  std::size_t threads = 0;
};

}  // namespace

Command add_convert_command(CLI::App& app) {
  auto options = std::make_shared<ConvertOptions>();
  CLI::App* command = app.add_subcommand(
      "convert", "Convert a profile between JSON and the columnar store, tile by tile");
  command->add_option("IN", options->input, "Profile file (JSON or store)")->required();
  command->add_option("OUT", options->output, "File to write")->required();
  command
      ->add_option("--to", options->to,
                   "Format to write (default: the output's extension, .json or .store; else "
                   "the other one)")
      ->check(CLI::IsMember({"json", "store"}));
  command->add_option("--tiles", options->tiles, "Only these physical tiles, e.g. 1,4,8-15");
  add_threads_option(*command, options->threads);

  return {command, [options](std::ostream&) {
            // Tested range by range: "0-4294967295" costs no more than "7".
            frontend::NumberRanges tiles;
            if (!options->tiles.empty()) {
              tiles = frontend::parse_number_ranges(options->tiles, "tiles");
            }
            // Comes before either writer is made, because the streaming path is still reading the
            // input while it writes the output.
            refuse_same_file("convert", options->input, options->output);
            // An empty list selects every tile. With "1,4,8-15", tile 9 passes and tile 5 does
            // not.
            const auto selected = [&](std::uint32_t physical_tile) {
              return tiles.empty() || frontend::contains(tiles, physical_tile);
            };
            // `from_store` decides just the fallback, the opposite of the input's format: a store
            // falls back to JSON, and JSON to a store.
            const auto format = [&](bool from_store) {
              return output_format(options->output, options->to,
                                   from_store ? FileFormat::Json : FileFormat::Store);
            };
            // A JSON file is read a tile at a time, so that no profile is too large to convert.
            if (options->input != "-" && !starts_store_file(options->input)) {
              // Empty until the head arrives, because the writer needs its clock rate. The tile
              // callback and finish() dereference it unchecked, so they rely on on_head having run
              // first.
              std::optional<ProfileFileWriter> writer;
              const io::TileSink sink{
                  .on_head =
                      [&](const io::ProfileHead& head) {
                        writer.emplace(options->output, format(false), head.clock_hz);
                      },
                  .on_tile =
                      [&](TileProfile&& tile) {
                        if (selected(tile.physical_tile)) {
                          writer->add(tile);
                        }
                      },
              };
              if (auto error = io::read_profile_tiles(options->input, sink)) {
                usage_error(std::move(error->message));  // the unfinished output is removed
              }
              writer->finish();
              return;
            }
            const Profile profile = load(options->input, options->threads);
            ProfileFileWriter writer(options->output,
                                     format(profile.format() == frontend::ProfileFormat::Store),
                                     profile.clock_hz());
            profile.for_each_tile(tiles, [&](const TileProfile& tile) { writer.add(tile); });
            writer.finish();
          }};
}

}  // namespace norv_profile::cli
