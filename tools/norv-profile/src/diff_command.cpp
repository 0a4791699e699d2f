/*
 * Registers the diff subcommand: it loads a base and its candidates, compares them under one
 * query, prints the comparison and then, if asked, applies a gate on rises. The gate reads the
 * same comparison that was printed and the same figure that --on chose. It reports by throwing an
 * ExitError after the output is written, so a failed gate still leaves the full answer.
 */
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <norv_profile/compare.hpp>

#include "commands.hpp"
#include "diff_options.hpp"
#include "diff_output.hpp"
#include "exit_error.hpp"
#include "load.hpp"
#include "load_profiles.hpp"
#include "option_values.hpp"
#include "text_table.hpp"

namespace norv_profile::cli {
namespace {

// The exit status of a comparison that finds a regression: 0 and 2 already say "fine" and
// "refused", 1 an internal error.
constexpr int kRegressionStatus = 3;

struct DiffCommandOptions {
  std::vector<std::string> files;
  DiffOptions comparison;
  std::string format = "table";
  // Empty when the option is not given, which turns the gate off; 0 is a real threshold that any
  // rise exceeds.
  std::optional<double> fail_above;
  std::uint64_t min_cycles = 0;
  std::size_t threads = 0;
};

// The lines naming each group present in both runs whose `figure` rose by more than `percent`
// of its base, skipping bases below `min_cycles`. A base of 0 that rose counts as a rise beyond
// any percentage.
std::vector<std::string> regressions(const Comparison& comparison, const ComparedFigure& figure,
                                     double percent, std::uint64_t min_cycles) {
  std::vector<std::string> lines;
  // The mean is printed with one decimal, the other figures as whole numbers.
  const bool whole = figure.option != "mean";
  for (const auto& candidate : comparison.candidates) {
    // These rows hold every group, not just those shown, so a limit on the printed groups hides
    // nothing from the gate. A group that rose in two candidates gets a line for each, told apart
    // by the file at its end.
    for (const auto& row : candidate.rows) {
      const FigureChange& change = row.*figure.change;
      // Added and removed groups have only one side and are passed over. A base equal to the
      // minimum is still checked.
      if (!row.base || !row.candidate || change.base < static_cast<double>(min_cycles)) {
        continue;
      }
      // Compared without dividing: the change and the base of a count are exact doubles, so a
      // rise of exactly `percent` does not fail by a rounding of the ratio.
      if (change.absolute * 100.0 > percent * change.base) {
        // At 5 percent and a base of 200, a candidate of 210 gives 1000 against 1000 and is not
        // listed, while 211 gives 1100 and is. Without a relative change the text says "from 0"
        // instead of a percentage.
        lines.push_back("  " + row.name + ": " + fixed(change.base, whole ? 0 : 1) + " -> " +
                        fixed(change.candidate, whole ? 0 : 1) + " (" +
                        (change.relative ? percent_text(*change.relative) : "from 0") + ") in " +
                        candidate.file);
      }
    }
  }
  return lines;
}

}  // namespace

Command add_diff_command(CLI::App& app) {
  auto options = std::make_shared<DiffCommandOptions>();
  CLI::App* command = app.add_subcommand(
      "diff",
      "Compare the groups of a base profile with those of candidate profiles under one query");
  command->footer(
      "Exit status: 0 when done, 2 on a usage or input error, 3 when --fail-above finds a group "
      "present in both runs slower by more than PERCENT (named on standard error; the comparison "
      "is still printed), 1 on an internal error. Added and removed groups are listed, never a "
      "failure on their own. The groups are ordered by the size of the change of the --on "
      "figure, largest first, so that the groups --fail-above names come first; --sort-by, when "
      "given, orders them by the change of its figure instead.");
  // One base and at least one candidate, with no upper bound; the order matters, since the first
  // file is the one compared against.
  command->add_option("BASE CANDIDATE", options->files, "Base profile, then candidate profiles")
      ->required()
      ->expected(2, -1);
  options->comparison.add_to(*command);
  command->add_option("--format", options->format, "Output format")
      ->check(CLI::IsMember({"table", "json", "csv", "markdown"}))
      ->capture_default_str();
  CLI::Option* fail_above =
      command
          ->add_option("--fail-above", options->fail_above,
                       "Exit with status 3 when a group got slower by more than PERCENT")
          ->type_name("PERCENT")
          ->check(CLI::Validator(
              [](const std::string& text) -> std::string {
                // The whole text must be one number: "5%" stops before its end and is refused.
                // "inf" and "nan" do parse, so they need the finite check.
                double value = -1.0;
                const auto [end, error] =
                    std::from_chars(text.data(), text.data() + text.size(), value);
                if (error != std::errc() || end != text.data() + text.size() ||
                    !std::isfinite(value) || value < 0.0) {
                  return "\"" + text + "\" is not a percentage of 0 or more";
                }
                // An empty string tells the option library that the value is accepted.
                return {};
              },
              ""));
  command
      ->add_option("--min-cycles", options->min_cycles,
                   "--fail-above ignores groups whose base figure is below N")
      ->type_name("N")
      ->capture_default_str()
      ->check(whole_number())
      ->needs(fail_above);  // without the gate it would change nothing
  add_threads_option(*command, options->threads);

  return {command, [options](std::ostream& out) {
            // Refuses malformed query values before any profile is loaded.
            options->comparison.check();
            const std::vector<Profile> profiles = load_profiles(options->files, options->threads);
            std::vector<std::string> names;
            for (const auto& file : options->files) {
              // Kept in the order of the files, so that each name lines up with the profile at the
              // same index.
              names.push_back(source_name(file));
            }
            const Comparison comparison =
                options->comparison.compare(profiles, names, options->threads);

            if (options->format == "json") {
              out << comparison_json(comparison).dump(2) << '\n';
            } else if (options->format == "csv") {
              print_comparison_csv(out, comparison);
            } else if (options->format == "markdown") {
              print_comparison_markdown(out, comparison);
            } else {
              print_comparison_table(out, comparison);
            }

            if (options->fail_above) {
              // Runs only once the comparison is printed, because a finding ends the command by an
              // exception.
              const auto lines = regressions(comparison, options->comparison.figure(),
                                             *options->fail_above, options->min_cycles);
              if (!lines.empty()) {
                // Two lines at a threshold of 5 on work cycles read "work-cycles rose by more than
                // 5% in 2 groups:", followed by one line for each finding.
                std::string message = std::string(options->comparison.figure().option) +
                                      " rose by more than " + shortest(*options->fail_above) +
                                      "% in " + std::to_string(lines.size()) + " group" +
                                      (lines.size() == 1 ? "" : "s") + ":";
                for (const auto& line : lines) {
                  message += "\n" + line;
                }
                throw ExitError{kRegressionStatus, std::move(message), true};
              }
            }
          }};
}

}  // namespace norv_profile::cli
