/*
 * Collects rows of text and aligns them when printed, since a column's width is known only after
 * its last cell was added. The header passes through the same row printer as the data. A separate
 * helper formats byte counts in binary units.
 */
#include "cli/table.h"

#include <algorithm>
#include <cstdint>

namespace cli {
namespace {

size_t Width(const std::string& text) {
  size_t width = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the two bytes C3 A9 count as one.
    if ((c & 0xC0) != 0x80) ++width;
  }
  return width;
}

}  // namespace

Table::Table(std::vector<std::string> columns) {
  for (std::string& column : columns) {
    bool right = !column.empty() && column.back() == '>';
    if (right) column.pop_back();
    right_.push_back(right);
    columns_.push_back(std::move(column));
  }
}

void Table::Add(std::vector<std::string> row) {
  // Short rows gain empty cells and surplus cells are dropped; Print indexes each row by the
  // header's column count.
  row.resize(columns_.size());
  rows_.push_back(std::move(row));
}

void Table::Print(std::FILE* out) const {
  std::vector<size_t> widths(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    widths[c] = Width(columns_[c]);
    for (const auto& row : rows_) widths[c] = std::max(widths[c], Width(row[c]));
  }
  auto print_row = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      bool last = c + 1 == row.size();
      size_t pad = widths[c] - Width(row[c]);
      if (right_[c]) line.append(pad, ' ');
      line += row[c];
      if (!last && !right_[c]) line.append(pad, ' ');
      if (!last) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(out, "%s\n", line.c_str());
  };
  print_row(columns_);
  for (const auto& row : rows_) print_row(row);
}

std::string HumanBytes(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  // Values from 1024 up divide at least once, so unit is 0 or more when used as an index. It stops
  // at PiB: the largest uint64_t prints as "16384 PiB".
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

}  // namespace cli
