// What the balance of steps asks: the samples' selection and how long its lists are. Registered
// alike on `balance` and on the server's balance, so that the same words ask the same balance.
#pragma once

#include <cstddef>
#include <span>

#include <CLI/CLI.hpp>

#include <norv_profile/balance.hpp>
#include <norv_profile/frontend/open_profile.hpp>

#include "query_options.hpp"

namespace norv_profile::cli {

class BalanceOptions {
 public:
  // Registers the selection's options, --steps, --kernels and --tiles-listed.
  void add_to(CLI::App& command);

  // A usage error for a malformed value, before any file is read.
  void check() const { selection_.check(); }

  // The selection the options ask of `profile`.
  [[nodiscard]] Query selection(const frontend::OpenProfile& profile) const {
    return selection_.query(std::span(&profile, 1));
  }
  [[nodiscard]] const BalanceLimits& limits() const { return limits_; }

 private:
  QueryOptions selection_;
  BalanceLimits limits_;
};

}  // namespace norv_profile::cli
