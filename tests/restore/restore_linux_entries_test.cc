// Every kind of Linux entry through a real backup and restore: links to a
// file, to a folder, to nothing and climbing out of the tree, a FIFO, a
// device node (as root), a file with holes, two names of one file, set-id
// and sticky bits. The restored copy must be the same entry by entry (type,
// mode, owner as root, size, last-write time, link targets, content,
// allocation), `diff -r --no-dereference` must find nothing, and nothing a
// link points to may be made or touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/attributes.h"
#include "tests/restore/restore_fixture.h"

namespace fs = std::filesystem;

namespace {

struct EntryFacts {
  mode_t mode = 0;  // type and permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  int64_t modify_100ns = 0;
  dev_t device = 0;
  std::string link_target;
  std::string content;  // regular files only
};

// Everything below `root`, looked at without following or opening any link
// or special file.
std::map<std::string, EntryFacts> Look(const std::string& root) {
  std::map<std::string, EntryFacts> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string path = item.path().string();
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    EntryFacts facts;
    facts.mode = st.st_mode;
    facts.uid = st.st_uid;
    facts.gid = st.st_gid;
    facts.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    facts.modify_100ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) facts.device = st.st_rdev;
    if (S_ISLNK(st.st_mode)) facts.link_target = fs::read_symlink(item.path()).string();
    if (S_ISREG(st.st_mode)) {
      facts.content.resize(static_cast<size_t>(st.st_size));
      std::ifstream in(path, std::ios::binary);
      in.read(facts.content.data(), st.st_size);
      EXPECT_EQ(in.gcount(), st.st_size) << path;
    }
    // Lexically: a link is named by its own path, never by what it points to.
    entries[item.path().lexically_relative(root).string()] = std::move(facts);
  }
  return entries;
}

void ExpectSameEntries(const std::map<std::string, EntryFacts>& want,
                       const std::map<std::string, EntryFacts>& got) {
  for (const auto& [name, expected] : want) {
    auto found = got.find(name);
    if (found == got.end()) {
      ADD_FAILURE() << "missing: " << name;
      continue;
    }
    const EntryFacts& actual = found->second;
    EXPECT_EQ(actual.mode, expected.mode) << name << std::oct << " type and mode";
    EXPECT_EQ(actual.size, expected.size) << name << " size";
    EXPECT_EQ(actual.modify_100ns, expected.modify_100ns) << name << " last-write time";
    EXPECT_EQ(actual.device, expected.device) << name << " device numbers";
    EXPECT_EQ(actual.link_target, expected.link_target) << name << " link target";
    EXPECT_TRUE(actual.content == expected.content) << name << " content";
    if (geteuid() == 0) {
      EXPECT_EQ(actual.uid, expected.uid) << name << " owner";
      EXPECT_EQ(actual.gid, expected.gid) << name << " group";
    }
  }
  for (const auto& [name, facts] : got) {
    if (want.find(name) == want.end()) ADD_FAILURE() << "extra: " << name;
  }
}

// The lines `diff -r --no-dereference` prints for the two trees, less the
// one it prints for two special files of the same kind ("File A is a fifo
// while file B is a fifo": it cannot compare them and says so even when
// they agree; kind, mode and device numbers are checked entry by entry).
std::string DiffLines(const std::string& a, const std::string& b) {
  const std::string command = "diff -r --no-dereference '" + a + "' '" + b + "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "diff could not be run";
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    const size_t is_a = text.find(" is a ");
    const size_t while_file = text.find(" while file ");
    const size_t second = text.rfind(" is a ");
    if (text.rfind("File ", 0) == 0 && is_a != std::string::npos && while_file != std::string::npos &&
        second > while_file &&
        text.substr(is_a, while_file - is_a) + "\n" == text.substr(second)) {
      continue;
    }
    output += text;
  }
  pclose(pipe);
  return output;
}

class LinuxEntries : public RestoreFixture {
 protected:
  void BuildLinuxTree() {
    WriteFile(source / "files/plain.txt", "plain content\n");
    WriteFile(source / "files/setuid-tool", "#!/bin/sh\n");
    chmod((source / "files/setuid-tool").c_str(), 04755);
    fs::create_directories(source / "shared");
    chmod((source / "shared").c_str(), 01777);
    fs::create_directories(source / "links");
    fs::create_directories(source / "folder/inner");
    WriteFile(source / "folder/inner/deep.txt", "deep");
    Link("../files/plain.txt", "links/to-file");
    Link("../folder", "links/to-folder");
    Link("nowhere/at all", "links/dangling");
    Link("../../x", "links/climbing");
    Link(source / "files/plain.txt", "links/absolute");
    fs::create_directories(source / "special");
    ASSERT_EQ(mkfifo((source / "special/fifo").c_str(), 0640), 0);
    chmod((source / "special/fifo").c_str(), 0640);
    if (geteuid() == 0) {
      ASSERT_EQ(mknod((source / "special/null-device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
      ASSERT_EQ(lchown((source / "links/to-file").c_str(), 65534, 65533), 0);
      ASSERT_EQ(chown((source / "files/plain.txt").c_str(), 65534, 65533), 0);
    }
    // A file of 16 MiB that holds 1 MiB of data in two stretches and ends
    // in a hole.
    const std::string sparse = source / "sparse/holes.bin";
    WriteFile(sparse, "");
    ASSERT_EQ(truncate(sparse.c_str(), kSparseSize), 0);
    {
      std::fstream out(sparse, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(1 << 20);
      out << Noise(512 * 1024, 5);
      out.seekp(10 << 20);
      out << Noise(512 * 1024, 6);
    }
    // Two names of one file, in different folders.
    WriteFile(source / "files/first-name.txt", "one inode, two names\n");
    fs::create_directories(source / "other");
    ASSERT_EQ(link((source / "files/first-name.txt").c_str(), (source / "other/second-name.txt").c_str()), 0);

    // Distinct times; links get theirs without following them, folders last.
    int64_t seconds = 1600000000;
    std::vector<fs::path> folders;
    for (const auto& item : fs::recursive_directory_iterator(source.path())) {
      if (item.is_directory() && !item.is_symlink()) {
        folders.push_back(item.path());
        continue;
      }
      struct timespec times[2] = {{seconds, 0}, {seconds += 3600, 500}};
      ASSERT_EQ(utimensat(AT_FDCWD, item.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << item.path();
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) SetModifyTime(it->string(), seconds += 3600);
  }

  void Link(const std::string& target, const std::string& relative) {
    ASSERT_EQ(symlink(target.c_str(), (source / relative).c_str()), 0) << relative;
  }

  static constexpr off_t kSparseSize = 16 << 20;
};

TEST_F(LinuxEntries, EveryKindComesBackAsItWas) {
  BuildLinuxTree();
  struct stat sparse;
  ASSERT_EQ(stat((source / "sparse/holes.bin").c_str(), &sparse), 0);
  if (sparse.st_blocks * 512 >= kSparseSize) GTEST_SKIP() << "this file system keeps no holes";
  const auto original = Look(source.path());

  ASSERT_EQ(Backup(21, false, u"", false), 0);
  // The holes cost nothing: the whole set is far below the file's size.
  uintmax_t stored = 0;
  for (const std::string& piece : PiecesIn(destination.path())) stored += fs::file_size(piece);
  EXPECT_LT(stored, 4u << 20);

  std::list<BKCatalogEntry> rows = Selection();
  for (const BKCatalogEntry& row : rows) {
    if (row.name == u"to-file") {
      EXPECT_EQ(row.type, kEntryTypeFile);
      EXPECT_NE(row.attribute & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
      EXPECT_EQ(row.size, 18) << "a link's size is its target's length";
    }
  }
  RestoreHost host_calls;
  ASSERT_EQ(Restore(restored.path(), 0, rows, host_calls), 0);
  EXPECT_EQ(host_calls.Count(1, 2), 0) << "nothing skipped";

  const std::string copy = SourceBelow(restored.path());
  ExpectSameEntries(original, Look(copy));
  EXPECT_EQ(DiffLines(source.path(), copy), "");

  struct stat restored_sparse;
  ASSERT_EQ(stat((copy + "/sparse/holes.bin").c_str(), &restored_sparse), 0);
  EXPECT_EQ(restored_sparse.st_blocks, sparse.st_blocks) << "the same allocated size";

  struct stat first, second;
  ASSERT_EQ(stat((copy + "/files/first-name.txt").c_str(), &first), 0);
  ASSERT_EQ(stat((copy + "/other/second-name.txt").c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino) << "the two names share one file again";
  EXPECT_EQ(first.st_nlink, 2u);

  // Nothing a link points to was made, beside the copy or the source.
  for (const std::string& base : {copy, source.path()}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(base + "/links/nowhere")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(base).parent_path() / "x")));
  }
  ExpectSameEntries(original, Look(source.path()));
}

TEST_F(LinuxEntries, ASecondNameRestoredAloneIsAFullCopy) {
  BuildLinuxTree();
  ASSERT_EQ(Backup(23, true, u"pass phrase", false), 0);
  std::list<BKCatalogEntry> rows;
  for (const BKCatalogEntry& row : Selection()) {
    if (row.name == u"second-name.txt") rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().size, 21) << "the row shows the file's size";
  RestoreHost host_calls;
  ASSERT_EQ(Restore(restored.path(), 0, rows, host_calls), 0);
  EXPECT_EQ(host_calls.Count(1, 2), 0) << "nothing skipped";

  const std::string copy = SourceBelow(restored.path());
  const auto original = Look(source.path());
  const auto restored_entries = Look(copy);
  ASSERT_EQ(restored_entries.count("other/second-name.txt"), 1u);
  const EntryFacts& got = restored_entries.at("other/second-name.txt");
  const EntryFacts& want = original.at("other/second-name.txt");
  EXPECT_EQ(got.content, "one inode, two names\n");
  EXPECT_EQ(got.mode, want.mode);
  EXPECT_EQ(got.modify_100ns, want.modify_100ns);
  EXPECT_FALSE(fs::exists(copy + "/files/first-name.txt")) << "only the chosen name is restored";
}

TEST_F(LinuxEntries, TwoNamesRestoredBesideExistingFilesLinkTheNewNamesOnly) {
  fs::create_directories(source / "files");
  fs::create_directories(source / "other");
  WriteFile(source / "files/first-name.txt", "one inode, two names\n");
  ASSERT_EQ(link((source / "files/first-name.txt").c_str(), (source / "other/second-name.txt").c_str()), 0);
  ASSERT_EQ(Backup(25, false, u"", false), 0);
  // Both names are taken where the restore goes: each item gets a free name
  // beside the one it finds.
  const std::string copy = SourceBelow(restored.path());
  fs::create_directories(copy + "/files");
  fs::create_directories(copy + "/other");
  WriteFile(copy + "/files/first-name.txt", "kept first\n");
  WriteFile(copy + "/other/second-name.txt", "kept second\n");
  std::list<BKCatalogEntry> rows = Selection();
  RestoreHost host_calls;
  ASSERT_EQ(Restore(restored.path(), 0, rows, host_calls), 0);
  EXPECT_EQ(host_calls.Count(1, 2), 0) << "nothing skipped";

  const auto entries = Look(copy);
  EXPECT_EQ(entries.at("files/first-name.txt").content, "kept first\n");
  EXPECT_EQ(entries.at("other/second-name.txt").content, "kept second\n");
  std::vector<std::string> first_new, second_new;
  for (const auto& [name, facts] : entries) {
    if (name.starts_with("files/first-name") && name != "files/first-name.txt") first_new.push_back(name);
    if (name.starts_with("other/second-name") && name != "other/second-name.txt") second_new.push_back(name);
  }
  ASSERT_EQ(first_new.size(), 1u);
  ASSERT_EQ(second_new.size(), 1u);
  struct stat first, second, kept;
  ASSERT_EQ(stat((copy + "/" + first_new[0]).c_str(), &first), 0);
  ASSERT_EQ(stat((copy + "/" + second_new[0]).c_str(), &second), 0);
  ASSERT_EQ(stat((copy + "/files/first-name.txt").c_str(), &kept), 0);
  EXPECT_EQ(first.st_ino, second.st_ino) << "the restored names share one file";
  EXPECT_EQ(kept.st_nlink, 1u) << "the existing file gained no name";
  EXPECT_EQ(entries.at(second_new[0]).content, "one inode, two names\n");
}

TEST_F(LinuxEntries, AnOverwritingRestoreReplacesLinksInsteadOfWritingThroughThem) {
  WriteFile(source / "item.txt", "restored content");
  WriteFile(source / "link", "");
  ASSERT_EQ(unlink((source / "link").c_str()), 0);
  ASSERT_EQ(symlink("item.txt", (source / "link").c_str()), 0);
  ASSERT_EQ(Backup(24, false, u"", false), 0);
  // Where the items go, links already stand that point out of the root.
  kestrun_test::TempFolder outside{"kestrun-outside"};
  WriteFile(outside / "victim.txt", "must stay");
  const std::string copy = SourceBelow(restored.path());
  fs::create_directories(copy);
  ASSERT_EQ(symlink((outside / "victim.txt").c_str(), (copy + "/item.txt").c_str()), 0);
  ASSERT_EQ(symlink((outside / "victim.txt").c_str(), (copy + "/link").c_str()), 0);
  std::list<BKCatalogEntry> rows = Selection();
  RestoreHost host_calls;
  ASSERT_EQ(Restore(restored.path(), 3, rows, host_calls), 0);

  std::ifstream victim(outside / "victim.txt");
  std::string kept((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "must stay");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy + "/item.txt")));
  EXPECT_EQ(fs::read_symlink(copy + "/link").string(), "item.txt");
}

TEST_F(LinuxEntries, AnIncrementalRunStoresAChangedLinkAndNothingElse) {
  BuildLinuxTree();
  ASSERT_EQ(Backup(22, false, u"", false), 0);
  // Only the link's target changes (the link is made anew, as ln -sfn does).
  const std::string link = source / "links/to-file";
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink("../files/setuid-tool", link.c_str()), 0);
  RecordingCallback second;
  ASSERT_EQ(RunBackupJob(22, second), 0);

  std::vector<std::u16string> stored_again;
  for (const BKCatalogEntry& row : Selection()) {
    if (row.type == kEntryTypeFile && row.state == 1) stored_again.push_back(row.name);
  }
  ASSERT_EQ(stored_again.size(), 1u);
  EXPECT_EQ(stored_again[0], u"to-file");
}

}  // namespace
