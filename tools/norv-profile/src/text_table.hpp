// Aligned columns for people to read: a header row, then the rows, two spaces between columns,
// text to the left and figures to the right, no trailing blanks.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace norv_profile::cli {

class TextTable {
 public:
  enum class Align { Left, Right };
  struct Column {
    std::string title;
    Align align;
  };

  explicit TextTable(std::vector<Column> columns) : columns_(std::move(columns)) {}

  // A row has one cell per column.
  void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  [[nodiscard]] bool empty() const { return rows_.empty(); }

  // Without titles for label/value lists.
  void print(std::ostream& out, bool with_titles = true) const;

  // As a GitHub-flavoured Markdown table, cells escaped so that names with '|', '*' or '_' read
  // as written.
  void print_markdown(std::ostream& out) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// `text` with backslashes before the characters that Markdown would read as markup.
[[nodiscard]] std::string markdown_text(std::string_view text);

// "+50.0%", "-3.2%", "0.0%": a fraction as a signed percentage with one decimal.
[[nodiscard]] std::string percent_text(double fraction);

// "0.000752": milliseconds with six decimals, a resolution finer than one cycle at 1 GHz and
// below.
[[nodiscard]] std::string fixed(double value, int decimals);

// The shortest text that reads back as the same double.
[[nodiscard]] std::string shortest(double value);

}  // namespace norv_profile::cli
