/*
 * Finds the file system a path lies on by reading the kernel's mount table line by line and
 * keeping the longest mount point that contains the path. If the table cannot be opened, the loop
 * does not run and "/" is the answer.
 */
#include "cli/mount_points.h"

#include <fstream>
#include <sstream>

#include "cli/files.h"

namespace cli {
namespace {

// Mount points are written with octal escapes for blanks, tabs, newlines and
// backslashes ("\040").
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        field[i + 1] >= '0' && field[i + 1] <= '3') {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A first digit of at most 3 keeps octal
      // values within a byte: "\377" is 255.
      int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

std::string MountPointOf(std::string_view absolute) {
  std::ifstream table("/proc/self/mountinfo");
  std::string best = "/";
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point)) continue;
    // Decoded only after the split, since a decoded blank would cut the field in two.
    std::string point = Unescape(mount_point);
    if (IsSameOrInside(absolute, point) && point.size() > best.size()) best = point;
  }
  return best;
}

}  // namespace cli
