/*
 * Renders a table as aligned plain text or as Markdown, and formats numbers as text. Each renderer
 * hands its local row printer a function from column to cell, so titles and rows take the same
 * path. Cells are read by column index with no bounds check, so a row needs at least as many cells
 * as there are columns.
 */
#include "text_table.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace norv_profile::cli {

void TextTable::print(std::ostream& out, bool with_titles) const {
  // Widths need a full pass over the rows before the first line goes out. Titles count only when
  // they are printed.
  std::vector<std::size_t> widths(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    widths[c] = with_titles ? columns_[c].title.size() : 0;
    for (const auto& row : rows_) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  const auto print_row = [&](auto cell_of) {
    std::string line;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const std::string_view cell = cell_of(c);
      const std::string padding(widths[c] - cell.size(), ' ');
      if (c != 0) {
        line += "  ";
      }
      if (columns_[c].align == Align::Right) {
        line += padding;
        line += cell;
      } else {
        line += cell;
        line += padding;
      }
    }
    // On a line of blanks find_last_not_of returns npos, and npos + 1 is 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  };
  if (with_titles) {
    print_row([&](std::size_t c) -> std::string_view { return columns_[c].title; });
  }
  for (const auto& row : rows_) {
    print_row([&](std::size_t c) -> std::string_view { return row[c]; });
  }
}

void TextTable::print_markdown(std::ostream& out) const {
  const auto print_row = [&](auto cell_of) {
    out << '|';
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      out << ' ' << markdown_text(cell_of(c)) << " |";
    }
    out << '\n';
  };
  print_row([&](std::size_t c) -> std::string_view { return columns_[c].title; });
  out << '|';
  for (const auto& column : columns_) {
    out << (column.align == Align::Right ? "--:|" : ":--|");
  }
  out << '\n';
  for (const auto& row : rows_) {
    print_row([&](std::size_t c) -> std::string_view { return row[c]; });
  }
}

std::string markdown_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // The backslash is in the set too, so one already in the text stays literal.
    if (std::string_view("\\`*_[]<>|").find(c) != std::string_view::npos) {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

std::string percent_text(double fraction) {
  // Zero would otherwise print as "+0.0%". A tiny nonzero fraction keeps its sign: 0.0001 gives
  // "+0.0%".
  if (fraction == 0.0) {
    return "0.0%";
  }
  std::array<char, 64> buffer{};
  const int length = std::snprintf(buffer.data(), buffer.size(), "%+.1f%%", fraction * 100.0);
  // snprintf returns a negative length on failure, which becomes an empty string here.
  return std::string(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
}

std::string fixed(double value, int decimals) {
  std::array<char, 64> buffer{};
  const int length = std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
  return std::string(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
}

std::string shortest(double value) {
  std::array<char, 64> buffer{};
  // to_chars writes no terminating null, so the end of the text comes from result.ptr.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace norv_profile::cli
