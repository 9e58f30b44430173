/*
 * Exercises the confined path walk and the leaf operations on real files, links, FIFOs and, when
 * run as root, a mounted tmpfs. Each test builds a temporary folder whose subfolder "root" is the
 * top given to OpenConfinedPlace, so entries beside "root" stand for the outside world. The tests
 * check the returned code and then the disk, because a refused or redirected call must also leave
 * the outside entries as they were. Leaf tests first open a place and then pass its leaf to the
 * operation under test.
 */
#include "platform/confined_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "platform/confined_leaf.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/win_error.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmpfs_mount.h"

namespace {

using kestrun_test::TempFolder;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a comparison with non-empty text fails for
// a missing file too. Links are followed.
std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Mounts are refused unless a test passes false as the last argument.
DWORD Open(const TempFolder& top, std::u16string_view relative, bool create, ConfinedPlace* place,
           bool stay_on_mount = true) {
  return OpenConfinedPlace(top.Windows("root").c_str(), relative, create, stay_on_mount, place);
}

TEST(ConfinedPathTest, WalksAndCreatesFoldersBelowTheTop) {
  TempFolder top;
  top.MakeFolder("root");
  ConfinedPlace place;
  // Both separators split and the doubled one adds no component, so the names are a, b, c and
  // file.txt. The first three become folders; the last is only recorded as the leaf.
  ASSERT_EQ(Open(top, u"a\\b/c\\\\file.txt", true, &place), ERROR_SUCCESS);
  EXPECT_TRUE(place.valid());
  EXPECT_EQ(place.leaf(), "file.txt");
  EXPECT_EQ(place.parent_path(), top.Linux("root/a/b/c"));
  EXPECT_TRUE(fs::is_directory(top.Linux("root/a/b/c")));
  EXPECT_FALSE(fs::exists(top.Linux("root/a/b/c/file.txt")));

  ConfinedPlace missing;
  // The walk stops at x, the first missing folder, and must not create it when `create` is false.
  EXPECT_EQ(Open(top, u"x\\y\\z", false, &missing), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(fs::exists(top.Linux("root/x")));
}

TEST(ConfinedPathTest, NamesThatLeaveOrCannotBeMadeAreRefused) {
  TempFolder top;
  top.MakeFolder("root");
  top.MakeFolder("root/a");
  // The NUL is appended on its own because a plain literal converted to a string would end there.
  const std::u16string with_nul = std::u16string(u"a\\..") + char16_t(0) + u"x";
  // Device names are compared in upper case on the part before the first dot, without trailing
  // spaces: "LPT1 .log" is cut to "LPT1 " and then LPT1. "a\" fails because a trailing separator
  // leaves no leaf.
  const std::u16string cases[] = {
      u"..\\escape.txt", u"a\\..\\..\\escape.txt", u"a\\.\\f", u".", u"", u"a\\", with_nul,
      u"CON", u"a\\nul.txt", u"a\\Com3", u"LPT1 .log", u"a\\b\\..",
  };
  for (const std::u16string& relative : cases) {
    ConfinedPlace place;
    EXPECT_EQ(Open(top, relative, true, &place), ERROR_INVALID_NAME) << Utf16ToUtf8(relative);
    EXPECT_FALSE(place.valid());
  }
  // Names that only look like device names are plain.
  for (std::u16string_view name : {u"CONSOLE", u"com10", u"nul-file", u"a.con"}) {
    // "com10" has five characters where a port name has four, and "a.con" is judged by "a", the
    // part before its dot.
    EXPECT_TRUE(IsPlainComponent(name)) << Utf16ToUtf8(name);
  }
  // The single entry is `a`. All components are checked before any folder is opened or made, so a
  // bad name late in the path leaves nothing behind.
  EXPECT_EQ(top.Entries("root").size(), 1u);
}

TEST(ConfinedPathTest, LinksFilesAndMountsOnTheWayAreNeverEntered) {
  TempFolder top;
  top.MakeFolder("root");
  top.MakeFolder("outside");
  top.MakeFolder("outside/sub");
  top.MakeFolder("root/inner");
  top.WriteFile("root/plain", "x");
  // Four kinds of link: absolute to the outside, to a folder within the top, relative climbing
  // out, and to nothing. Even to-inner is refused, since the rule is about links and not about
  // where they lead.
  ASSERT_EQ(symlink(top.Linux("outside").c_str(), top.Linux("root/link").c_str()), 0);
  ASSERT_EQ(symlink("inner", top.Linux("root/to-inner").c_str()), 0);
  ASSERT_EQ(symlink("../outside", top.Linux("root/relative").c_str()), 0);
  ASSERT_EQ(symlink(top.Linux("nowhere").c_str(), top.Linux("root/dangling").c_str()), 0);
  struct Case {
    std::u16string relative;
    DWORD error;
  } cases[] = {
      {u"link\\f.txt", ERROR_CANT_RESOLVE_FILENAME},
      // Every folder on the way exists: refused all the same.
      {u"link\\sub\\f.txt", ERROR_CANT_RESOLVE_FILENAME},
      {u"to-inner\\f.txt", ERROR_CANT_RESOLVE_FILENAME},
      {u"relative\\sub\\f.txt", ERROR_CANT_RESOLVE_FILENAME},
      {u"dangling\\f.txt", ERROR_CANT_RESOLVE_FILENAME},
      {u"plain\\f.txt", ERROR_DIRECTORY},
  };
  for (const Case& c : cases) {
    ConfinedPlace place;
    EXPECT_EQ(Open(top, c.relative, true, &place), c.error) << Utf16ToUtf8(c.relative);
  }
  EXPECT_EQ(top.Entries("outside").size(), 1u) << "nothing but sub";
  EXPECT_TRUE(top.Entries("outside/sub").empty());
  // Folder creation was on for the dangling link, so this shows that its missing target was not
  // made through it.
  EXPECT_FALSE(fs::exists(top.Linux("nowhere")));

  // The skip ends the test here, after the link and file checks have run for every user.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  top.MakeFolder("root/mnt");
  kestrun_test::ScopedTmpfs mounted(top.Linux("root/mnt"), "size=1m");
  ASSERT_TRUE(mounted.ok()) << mounted.error();
  top.MakeFolder("root/mnt/deep");  // on the mounted file system
  ConfinedPlace below_mount;
  // The mount point is the folder that holds the leaf in the first path and lies further up in the
  // second; both must be refused.
  EXPECT_EQ(Open(top, u"mnt\\f.txt", true, &below_mount), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(Open(top, u"mnt\\deep\\f.txt", true, &below_mount), ERROR_CANT_RESOLVE_FILENAME);
  ConfinedPlace across;
  EXPECT_EQ(Open(top, u"mnt\\f.txt", true, &across, false), ERROR_SUCCESS);
  EXPECT_EQ(Open(top, u"mnt\\deep\\f.txt", true, &across, false), ERROR_SUCCESS);
  EXPECT_EQ(across.leaf(), "f.txt");
  // An open descriptor keeps the tmpfs busy, so it is released before the mount goes out of scope.
  across.Reset();
}

TEST(ConfinedLeafTest, AFileWrittenBesideReplacesTheEntryNotWhatItPointsAt) {
  TempFolder top;
  top.MakeFolder("root");
  top.WriteFile("outside.txt", "precious");
  top.WriteFile("root/linked.txt", "shared");
  // A second name outside the top for the same file: writing into root/linked.txt in place would
  // change what hardlink.txt reads.
  ASSERT_EQ(link(top.Linux("root/linked.txt").c_str(), top.Linux("hardlink.txt").c_str()), 0);
  ASSERT_EQ(symlink(top.Linux("outside.txt").c_str(), top.Linux("root/symlink.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(top.Linux("root/fifo").c_str(), 0600), 0);

  for (const char16_t* name : {u"symlink.txt", u"linked.txt", u"fifo", u"new.txt"}) {
    ConfinedPlace place;
    ASSERT_EQ(Open(top, name, false, &place), ERROR_SUCCESS);
    std::string temporary;
    HANDLE file = CreateFileBeside(place, &temporary);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(temporary.starts_with(".kestrun-")) << temporary;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
    CloseHandle(file);
    NameFacts facts;
    // Taken before the first move, so `facts` tells whether that move should meet an entry. Only
    // new.txt has none.
    ASSERT_EQ(QueryName(place, place.leaf(), &facts), ERROR_SUCCESS);
    // Without replace an existing entry stays; with it, the entry itself goes.
    EXPECT_EQ(MoveOntoName(place, temporary, place.leaf(), false),
              facts.exists ? ERROR_FILE_EXISTS : ERROR_SUCCESS);
    if (facts.exists) {
      // The refused move left the temporary file where it was, so the same name can be moved
      // again.
      ASSERT_EQ(MoveOntoName(place, temporary, place.leaf(), true), ERROR_SUCCESS);
    }
    EXPECT_EQ(Content(place.LeafPath()), "new");
  }
  EXPECT_EQ(Content(top.Linux("outside.txt")), "precious");
  EXPECT_EQ(Content(top.Linux("hardlink.txt")), "shared");
  // The four are symlink.txt, linked.txt, fifo and new.txt.
  EXPECT_EQ(top.Entries("root").size(), 4u);  // no temporary file is left
}

TEST(ConfinedLeafTest, FoldersOpenOnlyWhenTheyAreRealFolders) {
  TempFolder top;
  top.MakeFolder("root");
  top.MakeFolder("outside");
  top.WriteFile("root/file", "keep");
  ASSERT_EQ(symlink(top.Linux("outside").c_str(), top.Linux("root/link").c_str()), 0);
  struct Case {
    const char16_t* name;
    DWORD error;
  } cases[] = {{u"new", ERROR_SUCCESS}, {u"link", ERROR_CANT_RESOLVE_FILENAME}, {u"file", ERROR_DIRECTORY}};
  for (const Case& c : cases) {
    ConfinedPlace place;
    ASSERT_EQ(Open(top, c.name, false, &place), ERROR_SUCCESS);
    HANDLE folder = OpenFolderAt(place, place.leaf());
    // The last error is read only after a failure; an opened folder counts as ERROR_SUCCESS.
    EXPECT_EQ(folder == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS, c.error)
        << Utf16ToUtf8(c.name);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  }
  EXPECT_TRUE(fs::is_directory(top.Linux("root/new")));
  EXPECT_EQ(Content(top.Linux("root/file")), "keep");

  // Times and attributes of a link name touch neither the link's target nor
  // the link.
  ConfinedPlace place;
  ASSERT_EQ(Open(top, u"link", false, &place), ERROR_SUCCESS);
  struct stat before;
  ASSERT_EQ(stat(top.Linux("outside").c_str(), &before), 0);
  // Neither zero nor all ones, which SetNameTimes would leave unapplied, and different from the
  // time of a folder just made, so a change to the target would show.
  FILETIME old{0x12345678, 0x01c00000};
  EXPECT_EQ(SetNameTimes(place, place.leaf(), &old, &old), ERROR_SUCCESS);
  // Opening a link with O_NOFOLLOW fails with ELOOP, which SetNameAttributes reports as success
  // without changing a mode.
  EXPECT_EQ(SetNameAttributes(place, place.leaf(), FILE_ATTRIBUTE_READONLY), ERROR_SUCCESS);
  struct stat after;
  ASSERT_EQ(stat(top.Linux("outside").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

TEST(ConfinedLeafTest, ASecondNameLinksTheEntryItselfAndNeverReplaces) {
  TempFolder top;
  top.MakeFolder("root");
  top.MakeFolder("root/a");
  top.MakeFolder("root/b");
  top.WriteFile("outside.txt", "precious");
  top.WriteFile("root/a/first", "content");
  top.WriteFile("root/b/taken", "keep");
  ASSERT_EQ(symlink(top.Linux("outside.txt").c_str(), top.Linux("root/a/symlink").c_str()), 0);
  struct Case {
    const char16_t* from;
    const char16_t* to;
    DWORD error;
  } cases[] = {
      {u"a\\first", u"b\\second", ERROR_SUCCESS},
      {u"a\\first", u"b\\taken", ERROR_ALREADY_EXISTS},
      {u"a\\symlink", u"b\\of-link", ERROR_SUCCESS},  // the link, not the file it names
      {u"a\\missing", u"b\\none", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    ConfinedPlace from, to;
    // The two places hold descriptors of different folders, so the link is made from `a` into `b`.
    ASSERT_EQ(Open(top, c.from, false, &from), ERROR_SUCCESS);
    ASSERT_EQ(Open(top, c.to, false, &to), ERROR_SUCCESS);
    EXPECT_EQ(LinkName(from, from.leaf(), to, to.leaf()), c.error) << Utf16ToUtf8(c.to);
  }
  struct stat first, second, link, outside, of_link;
  ASSERT_EQ(stat(top.Linux("root/a/first").c_str(), &first), 0);
  ASSERT_EQ(stat(top.Linux("root/b/second").c_str(), &second), 0);
  // Equal inode numbers show one file with two names, not a copy.
  EXPECT_EQ(first.st_ino, second.st_ino);
  // lstat reads the link itself, where stat would report outside.txt for both names and prove
  // nothing.
  ASSERT_EQ(lstat(top.Linux("root/a/symlink").c_str(), &link), 0);
  ASSERT_EQ(lstat(top.Linux("root/b/of-link").c_str(), &of_link), 0);
  ASSERT_EQ(stat(top.Linux("outside.txt").c_str(), &outside), 0);
  EXPECT_EQ(of_link.st_ino, link.st_ino);
  // A count of one shows that linking the symbolic link gave its target no further name.
  EXPECT_EQ(outside.st_nlink, 1u);
  EXPECT_EQ(Content(top.Linux("root/b/taken")), "keep");
}

}  // namespace
