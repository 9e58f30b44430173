/*
 * Walks a folder tree with lstat and records what it finds in a map keyed by relative path, then
 * compares two such maps and reports the differences as GoogleTest failures. TakeManifest fills
 * each entry by its file type and gets extended attributes from UserAttributes. ExpectSameTree
 * works on the maps alone, so a tree can be recorded, changed or removed, and compared later.
 */
#include "tests/restore/tree_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> UserAttributes(const std::string& path) {
  std::map<std::string, std::string> out;
  ssize_t size = listxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return out;
  std::vector<char> names(static_cast<size_t>(size));
  size = listxattr(path.c_str(), names.data(), names.size());
  // The names lie end to end, each closed by a NUL: for "user.a" and "user.bc" `at` goes from 0 to
  // 7 to 15, the size, and the loop ends.
  for (ssize_t at = 0; at < size;) {
    std::string name(names.data() + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    if (name.rfind("user.", 0) != 0) continue;
    ssize_t length = getxattr(path.c_str(), name.c_str(), nullptr, 0);
    // An attribute with an empty value is still recorded, as a name with an empty string.
    std::string value(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    out[name] = value;
  }
  return out;
}

}  // namespace

Manifest TakeManifest(const std::string& root) {
  Manifest manifest;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string path = item.path().string();
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    ManifestEntry entry;
    entry.folder = S_ISDIR(st.st_mode);
    entry.kind = st.st_mode & S_IFMT;
    entry.mode = st.st_mode & 07777;
    // Whole 100 ns units, the rest cut off: 2 s and 150 ns give 20000000 + 1 = 20000001.
    entry.modify_100ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
    if (S_ISLNK(st.st_mode)) {
      entry.size = static_cast<uint64_t>(st.st_size);
      entry.content = fs::read_symlink(item.path()).string();
    } else if (S_ISREG(st.st_mode)) {
      entry.xattrs = UserAttributes(path);
      entry.size = static_cast<uint64_t>(st.st_size);
      std::ifstream in(path, std::ios::binary);
      entry.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (entry.folder) {
      // A folder's size stays 0, since st_size of a directory depends on the file system and would
      // differ between equal trees.
      entry.xattrs = UserAttributes(path);
    }
    manifest[item.path().lexically_relative(root).string()] = std::move(entry);
  }
  return manifest;
}

void ExpectSameTree(const Manifest& expected, const Manifest& actual) {
  for (const auto& [path, want] : expected) {
    auto found = actual.find(path);
    if (found == actual.end()) {
      ADD_FAILURE() << "missing: " << path;
      continue;
    }
    const ManifestEntry& got = found->second;
    EXPECT_EQ(got.folder, want.folder) << path;
    EXPECT_EQ(got.kind, want.kind) << path << std::oct << " kind";
    EXPECT_EQ(got.mode, want.mode) << path << std::oct << " mode";
    EXPECT_EQ(got.modify_100ns, want.modify_100ns) << path << " last-write time";
    EXPECT_EQ(got.size, want.size) << path << " size";
    // EXPECT_TRUE instead of EXPECT_EQ keeps whole file contents out of the failure message.
    EXPECT_TRUE(got.content == want.content) << path << " content differs";
    EXPECT_EQ(got.xattrs, want.xattrs) << path << " attributes";
  }
  // The first loop looks up expected paths only, so entries that exist just in `actual` need this
  // second pass.
  for (const auto& [path, entry] : actual) {
    if (expected.find(path) == expected.end()) ADD_FAILURE() << "extra: " << path;
  }
}
