// Writing a subcommand's result to the file named by -o.
#pragma once

#include <string>
#include <string_view>

namespace norv_profile::cli {

// Gives up with status 2 naming the file when it cannot be written whole.
void write_output_file(const std::string& file, std::string_view text);

}  // namespace norv_profile::cli
