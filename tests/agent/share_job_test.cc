// Backups to a network share (media types 2 and 8) on a real SMB mount: a
// Samba server started by the test on a free loopback port serves a folder,
// the kernel's CIFS client mounts it, and a job writes through its UNC path
// (resolved through the mount table) or through a drive letter mapped to
// the mount point, then restores exactly. Needs root, smbd, mount.cifs and a
// kernel that mounts CIFS; skipped otherwise.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "include/kestrun.h"
#include "base/text.h"
#include "tests/e2e_support.h"
#include "tests/support/loopback.h"
#include "tests/restore/restore_fixture.h"
#include "tests/restore/tree_manifest.h"

// Proves that a backup written through a mounted share can be read back as the same tree. Spawn
// starts a program and returns at once, which suits the server; Run adds the wait that the mount
// command needs. SambaMount's constructor goes through its setup in order and stops at the first
// failure with a reason, which the test turns into a skip. The test then writes through the mount
// but looks for the results in the folder the server serves, so a backup that never reached the
// share fails.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestrun_test::TempFolder;

constexpr const char* kShare = "kshare";

// Returns posix_spawn's own error number, 0 on success, and does not set errno as its result.
// `arguments` must hold at least the program, as a path, because posix_spawn does not search PATH.
// `*pid` is meaningful only after a 0.
int Spawn(const std::vector<std::string>& arguments, const std::string& log, pid_t* pid) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Comes after descriptor 1 is opened on the log, since the actions run in order; both outputs
  // then share one open file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int result = posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

// Waits for the program and returns its exit status; -1 means it could not be started or was ended
// by a signal.
int Run(const std::vector<std::string>& arguments, const std::string& log) {
  pid_t pid = -1;
  if (Spawn(arguments, log, &pid) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A Samba server with one guest share, in a process namespace of its own
// (so that ending its first process ends every one of its processes), and
// the share mounted on a folder of this test.
class SambaMount {
 public:
  // Each early return leaves a reason in unavailable_. The object still counts as constructed, so
  // the destructor runs and undoes whatever was reached.
  SambaMount() {
    if (geteuid() != 0) {
      unavailable_ = "mounting a share needs root";
      return;
    }
    for (const char* program : {"/usr/sbin/smbd", "/usr/sbin/mount.cifs", "/usr/bin/unshare"}) {
      if (access(program, X_OK) != 0) {
        unavailable_ = std::string(program) + " is not installed";
        return;
      }
    }
    port_ = kestrun_test::FreeLoopbackPort();
    for (const char* folder : {"run", "lock", "state", "cache", "private", "share"}) {
      fs::create_directories(files_ / folder);
    }
    // Set separately because the umask can strip bits from a mode given at creation.
    chmod((files_ / "share").c_str(), 0777);
    const std::string d = files_.path();
    // The stream is a temporary, closed at the end of this statement, so the configuration is
    // complete on disk before smbd starts.
    std::ofstream(files_ / "smb.conf")
        << "[global]\n  server role = standalone server\n  smb ports = " << port_
        << "\n  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  pid directory = " << d
        << "/run\n  lock directory = " << d << "/lock\n  state directory = " << d
        << "/state\n  cache directory = " << d << "/cache\n  private dir = " << d
        << "/private\n  passdb backend = tdbsam:" << d << "/private/passdb.tdb\n  log file = " << d
        << "/smbd.log\n  map to guest = Bad User\n  load printers = no\n  disable spoolss = yes\n"
        << "  server min protocol = SMB2_10\n[" << kShare << "]\n  path = " << d
        << "/share\n  read only = no\n  guest ok = yes\n  force user = root\n";
    // --pid applies only to children, hence --fork: smbd becomes process 1 of the new namespace.
    // pid_ is unshare's, and --kill-child passes its death on to smbd.
    if (Spawn({"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "/usr/sbin/smbd", "--foreground",
               "--no-process-group", "--configfile=" + (files_ / "smb.conf")},
              files_ / "smbd.out", &pid_) != 0) {
      // A failed spawn may leave the pid unspecified; -1 keeps the destructor from signalling it.
      pid_ = -1;
      unavailable_ = "smbd cannot be started";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!kestrun_test::LoopbackAccepts(port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Asked again because the loop also ends when its ten seconds run out.
    if (!kestrun_test::LoopbackAccepts(port_)) {
      unavailable_ = "smbd did not listen";
      return;
    }
    const std::string options = "port=" + std::to_string(port_) + ",guest,vers=3.0,noperm";
    if (Run({"/usr/bin/mount", "-t", "cifs", "//127.0.0.1/" + std::string(kShare), mount_point_.path(), "-o",
             options},
            files_ / "mount.out") != 0) {
      unavailable_ = "this kernel cannot mount the share (no CIFS)";
      return;
    }
    mounted_ = true;
  }
  // Unmounts while the server still answers, then kills and reaps it. MNT_DETACH works even if the
  // mount is busy. The folders are members, so they are destroyed only after this body.
  ~SambaMount() {
    if (mounted_) umount2(mount_point_.path().c_str(), MNT_DETACH);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  const std::string& Unavailable() const { return unavailable_; }
  const std::string& mount_point() const { return mount_point_.path(); }
  // The server's own view of a file, bypassing the CIFS mount.
  std::string served(const std::string& relative) const { return files_ / ("share/" + relative); }

 private:
  TempFolder files_{"kestrun-smb"};
  TempFolder mount_point_{"kestrun-smb-mnt"};
  // Empty only when the share is mounted.
  std::string unavailable_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

TEST(ShareJobTest, BackupsToAShareRestoreExactly) {
  SambaMount share;
  if (!share.Unavailable().empty()) GTEST_SKIP() << share.Unavailable();
  HostFolder host;
  TempFolder source{"kestrun-ssrc"};
  WriteFile(source / "a.txt", "on the share");
  WriteFile(source / "deep/b.bin", Noise(300000, 4));
  host.WriteSettings("[DRIVES]\nN=" + share.mount_point() + "\n");

  const struct {
    const char* media_type;
    std::u16string destination;
    const char* served;
  } cases[] = {
      {"network_disk", u"\\\\127.0.0.1\\" + Utf8ToUtf16(kShare) + u"\\by-unc", "by-unc"},
      {"network_neighbor", u"N:\\by-letter", "by-letter"},
  };
  // Incremented before use, so the cases run as jobs 21 and 22.
  int32_t id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media_type);
    JobOptions job;
    job.sources = {source.path()};
    job.media_type = c.media_type;
    job.destination_path = c.destination;
    job.compress = true;
    host.WriteJob(++id, job);
    RecordingCallback calls;
    ASSERT_EQ(RunBackupJob(id, calls), 0);
    // The pieces and the catalog are on the server's side of the share.
    EXPECT_EQ(PiecesIn(share.served(c.served)).size(), 1u);
    EXPECT_TRUE(Exists(share.served(std::string(c.served) + "/File and Folder Backup.CAL")));

    std::list<BKCatalogEntry> rows;
    // Read through the job's destination path, so the catalog also comes back over the share.
    ASSERT_EQ(GetAllCatalog((c.destination + u"\\File and Folder Backup.CAL").c_str(), rows), 0);
    TempFolder restored{"kestrun-sout"};
    RestoreHost restore_calls;
    ASSERT_EQ(StartFileRestore(WindowsForm(restored.path()).c_str(), 0, &rows, u"", &restore_calls,
                               &RestoreHost::Callback),
              0);
    // The restore recreates the full source path below its target: /tmp/s restored into /tmp/r is
    // compared at /tmp/r/tmp/s.
    ExpectSameTree(TakeManifest(source.path()), TakeManifest(restored.path() + source.path()));
  }
}

}  // namespace
