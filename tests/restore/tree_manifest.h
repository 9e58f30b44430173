// What a restore must bring back, taken from a tree on disk: for every entry
// below a folder its kind, mode bits, last-write time (to the 100 ns the
// catalog keeps), size, content and "user.*" attributes, so a source tree and
// its restored copy compare as `diff -r` plus metadata would. Links are never
// followed: a symbolic link's content is its target text; FIFOs, sockets and
// devices have none (they are never opened).
#ifndef KESTRUN_TESTS_RESTORE_TREE_MANIFEST_H_
#define KESTRUN_TESTS_RESTORE_TREE_MANIFEST_H_

#include <cstdint>
#include <map>
#include <string>

struct ManifestEntry {
  bool folder = false;
  uint32_t kind = 0;  // the S_IFMT bits
  uint32_t mode = 0;
  int64_t modify_100ns = 0;
  uint64_t size = 0;
  std::string content;                       // files only
  std::map<std::string, std::string> xattrs;  // "user.*" only

  bool operator==(const ManifestEntry&) const = default;
};

// Relative path -> entry, for everything below `root` (root itself not
// included).
using Manifest = std::map<std::string, ManifestEntry>;

Manifest TakeManifest(const std::string& root);

// Adds a GoogleTest failure for each entry missing, extra or different.
void ExpectSameTree(const Manifest& expected, const Manifest& actual);

#endif  // KESTRUN_TESTS_RESTORE_TREE_MANIFEST_H_
