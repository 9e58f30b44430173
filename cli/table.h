// Readable tables: a header line and aligned columns, the last column left
// unpadded (it is usually a path). Widths count characters, not bytes.
#ifndef KESTRUN_CLI_TABLE_H_
#define KESTRUN_CLI_TABLE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

class Table {
 public:
  // A column name; names ending in '>' are right-aligned (the '>' is dropped).
  explicit Table(std::vector<std::string> columns);

  void Add(std::vector<std::string> row);
  bool empty() const { return rows_.empty(); }
  void Print(std::FILE* out) const;

 private:
  std::vector<std::string> columns_;
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
};

// 1234567 -> "1.2 MiB"; below 1024 the plain number with "B".
std::string HumanBytes(uint64_t bytes);

}  // namespace cli

#endif  // KESTRUN_CLI_TABLE_H_
