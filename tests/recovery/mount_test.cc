// kestrun mount end to end: a real FUSE mount of a real backup, compared
// with its source by diff -r, a file cut across pieces read through the
// kernel, a damaged item failing with EIO alone, and both ways of
// unmounting. Runs only where FUSE can be mounted (root with /dev/fuse
// usable and fusermount3 present); skips otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/recovery/recovery_fixture.h"

namespace fs = std::filesystem;

namespace {

bool FuseUsable(std::string* why) {
  if (geteuid() != 0) {
    *why = "mounting needs root";
    return false;
  }
  // Opening the device, not just finding it, matters: a container can show the node and still deny
  // its use.
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    return false;
  }
  close(fd);
  if (access("/usr/bin/fusermount3", X_OK) != 0 && access("/bin/fusermount3", X_OK) != 0) {
    *why = "fusermount3 is not installed";
    return false;
  }
  return true;
}

bool IsMountPoint(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // The spaces on both sides keep /tmp/a from matching /tmp/ab. The path itself must hold no
    // space, since mountinfo writes one as \040.
    if (line.find(" " + path + " ") != std::string::npos) return true;
  }
  return false;
}

// Owns at most one server process. Mount starts it, WaitForServer collects it, and TearDown ends
// whatever is left; server is -1 when there is no child to signal or reap.
class MountFixture : public RestoreFixture {
 protected:
  kestrun_test::TempFolder home{"kestrun-mhome"};
  kestrun_test::TempFolder mount_point{"kestrun-mnt"};
  pid_t server = -1;

  void SetUp() override {
    std::string why;
    if (!FuseUsable(&why)) GTEST_SKIP() << why;
  }

  void TearDown() override {
    if (server > 0) {
      // Unmounting comes before the kill: a FUSE mount whose server died stays in place and fails
      // on access, and the temporary folder under it could not be removed.
      if (IsMountPoint(mount_point.path())) {
        std::system(("fusermount3 -u '" + mount_point.path() + "' 2>/dev/null").c_str());
      }
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
    }
    RestoreFixture::TearDown();
  }

  // Starts `kestrun mount` and waits until the mount is there.
  void Mount() {
    server = fork();
    ASSERT_GE(server, 0);
    const std::string errors = home / "mount.err";
    if (server == 0) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // dup2 makes a copy without the close-on-exec flag, so stderr still leads to the file after
      // execl while the original descriptor closes.
      if (err >= 0) dup2(err, STDERR_FILENO);
      const std::string catalog = DestinationCatalog();
      execl(KESTRUN_BINARY, KESTRUN_BINARY, "--home", home.path().c_str(), "mount", catalog.c_str(),
            mount_point.path().c_str(), static_cast<char*>(nullptr));
      // Reached only when execl failed. _exit skips the exit handlers and buffers inherited from
      // the test process.
      _exit(127);
    }
    // Polls up to 200 times with 25 ms between, about 5 s, and looks at the child too, so that a
    // server which ended early is noticed without waiting out the time.
    for (int i = 0; i < 200 && !IsMountPoint(mount_point.path()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      int status = 0;
      if (waitpid(server, &status, WNOHANG) == server) {
        // The child is reaped, so its number may go to another process; TearDown must not signal
        // it.
        server = -1;
        const std::string said = ReadFile(errors);
        // A sandbox may offer /dev/fuse and still refuse the mount itself.
        if (said.find("cannot mount on") != std::string::npos) GTEST_SKIP() << said;
        FAIL() << "kestrun mount ended early: " << said;
      }
    }
    ASSERT_TRUE(IsMountPoint(mount_point.path()));
  }

  // Waits for the server to end; its exit status.
  int WaitForServer() {
    int status = 0;
    for (int i = 0; i < 400; ++i) {
      if (waitpid(server, &status, WNOHANG) == server) {
        server = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // After 400 waits of 25 ms, about 10 s, the server still runs; its number is kept so that
    // TearDown can kill it.
    return -1;
  }

  std::string Latest(const std::string& linux_path) const { return mount_point / ("latest" + linux_path); }
};

TEST_F(MountFixture, ASetDiffsCleanAgainstItsSourceAndUnmountsWithFusermount) {
  BuildTree();
  ASSERT_EQ(Backup(61, true, u"mount pass", true), 0);
  Mount();
  // A skip or a failed ASSERT inside Mount returns from Mount alone, so the test has to stop
  // itself.
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string command = "diff -r '" + source.path() + "' '" + Latest(source.path()) + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // The file cut across pieces, read through the kernel.
  EXPECT_EQ(ReadFile(Latest(source / "large/noise.bin")), ReadFile(source / "large/noise.bin"));
  struct stat st {};
  ASSERT_EQ(stat(Latest(source / "bin/tool.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  struct stat original {};
  ASSERT_EQ(stat((source / "bin/tool.sh").c_str(), &original), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, original.st_mtim.tv_sec);
  // Read-only.
  EXPECT_LT(open(Latest(source / "top.txt").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);

  ASSERT_EQ(std::system(("fusermount3 -u '" + mount_point.path() + "'").c_str()), 0);
  EXPECT_EQ(WaitForServer(), 0);
  EXPECT_FALSE(IsMountPoint(mount_point.path()));
}

TEST_F(MountFixture, ADamagedItemGivesEioAndCtrlCUnmounts) {
  BuildTree();
  ASSERT_EQ(Backup(62, true, u"", false), 0);
  std::list<BKCatalogEntry> rows = Selection();
  for (const BKCatalogEntry& row : rows) {
    if (Utf8(row.path).find("deep.txt") != std::string::npos) {
      // Hits the middle of the stored bytes: offset 4096 and length 100 give byte 4146. The backup
      // was not split, so the offset counts within piece 0.
      FlipByte(PiecesIn(destination.path()).at(0), static_cast<uint64_t>(row.offset + row.comp_size / 2));
    }
  }
  Mount();
  if (IsSkipped() || HasFatalFailure()) return;
  const int fd = open(Latest(source / "a/b/c/deep.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[65536];
  ssize_t got = 0;
  // Reads until 0, the end, or -1. Data from before the damage may still come through, while a
  // final 0 would mean that the damage went unnoticed.
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
  }
  EXPECT_EQ(got, -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  EXPECT_EQ(ReadFile(Latest(source / "a/b/sibling.txt")), "sibling");

  // SIGINT is what Ctrl-C sends; an exit status of 0 shows that the server caught it and was not
  // ended by it.
  ASSERT_EQ(kill(server, SIGINT), 0);
  EXPECT_EQ(WaitForServer(), 0);
  EXPECT_FALSE(IsMountPoint(mount_point.path()));
}

TEST_F(MountFixture, LinksAndAFifoShowAsStoredThroughTheKernel) {
  AddLinksTree(source.path());
  ASSERT_EQ(Backup(63, true, u"", false), 0);
  Mount();
  if (IsSkipped() || HasFatalFailure()) return;
  struct stat st {};
  // lstat looks at the link itself; stat would follow it, and would fail on the dangling one.
  ASSERT_EQ(lstat(Latest(source / "links/relative").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(fs::read_symlink(Latest(source / "links/relative")), "../linked/first.txt");
  // Reading through the relative link reaches the first name inside the mount.
  EXPECT_EQ(ReadFile(Latest(source / "links/relative")), kLinkedContent);
  ASSERT_EQ(lstat(Latest(source / "links/dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(fs::read_symlink(Latest(source / "links/dangling")), "no/such target");

  // The FIFO is only looked at: opening one for reading normally waits until a writer comes.
  ASSERT_EQ(lstat(Latest(source / "special/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_EQ(lstat(Latest(source / "other/second.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(static_cast<size_t>(st.st_size), std::string(kLinkedContent).size());
  EXPECT_EQ(ReadFile(Latest(source / "other/second.txt")), kLinkedContent);
  EXPECT_EQ(std::system(("cmp '" + Latest(source / "linked/first.txt") + "' '" +
                         Latest(source / "other/second.txt") + "'").c_str()),
            0);
}

}  // namespace
