/*
 * Binds the selection's options and the three list lengths to this object's own fields, which must
 * therefore stay in place until parsing is done.
 */
#include "balance_options.hpp"

#include "option_values.hpp"

namespace norv_profile::cli {

void BalanceOptions::add_to(CLI::App& command) {
  selection_.add_selection_to(command);
  // The value held now is what the help shows as the default.
  command.add_option("--steps", limits_.steps, "List the N longest steps")
      ->capture_default_str()
      ->check(whole_number());
  command
      .add_option("--kernels", limits_.kernels,
                  "List the N kernels that set steps by the most excess cycles")
      ->capture_default_str()
      ->check(whole_number());
  command.add_option("--tiles-listed", limits_.tiles, "List the N tiles that set the most steps")
      ->capture_default_str()
      ->check(whole_number());
}

}  // namespace norv_profile::cli
