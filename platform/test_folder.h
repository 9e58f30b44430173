// Test support: a fresh folder under $TMPDIR (or /tmp), unique per test and
// removed with everything in it when the object goes away, with helpers to
// make files and to name them in engine (drive-letter) form.
//
// ScopedHostFolder points KESTRUN_HOST_FOLDER at a folder for its lifetime
// and restores the previous value afterwards.
#ifndef KESTRUN_PLATFORM_TEST_FOLDER_H_
#define KESTRUN_PLATFORM_TEST_FOLDER_H_

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/paths.h"

class TestFolder {
 public:
  TestFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kestrun-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = AbsoluteLinuxPath(pattern);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder() {
    // Give back write and search rights that tests took away, then remove.
    nftw(path_.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
      if (type == FTW_D || type == FTW_DNR) chmod(p, (st->st_mode & 07777) | 0700);
      return 0;
    }, 16, FTW_PHYS);
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }

  // Linux path of the folder, or of `relative` inside it.
  std::string Linux(std::string_view relative = {}) const {
    return relative.empty() ? path_ : path_ + "/" + std::string(relative);
  }
  // The same in engine form ("C:\tmp\kestrun-test-ab12\relative").
  std::u16string Windows(std::string_view relative = {}) const { return LinuxPathToWindows(Linux(relative)); }

  // Writes a file (making no folders); returns its Linux path.
  std::string WriteFile(std::string_view relative, std::string_view content) const {
    std::string p = Linux(relative);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + p);
    if (!content.empty() && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      close(fd);
      throw std::runtime_error("short write " + p);
    }
    close(fd);
    return p;
  }
  std::string MakeFolder(std::string_view relative) const {
    std::string p = Linux(relative);
    if (mkdir(p.c_str(), 0755) != 0) throw std::runtime_error("cannot mkdir " + p);
    return p;
  }

 private:
  std::string path_;
};

class ScopedHostFolder {
 public:
  explicit ScopedHostFolder(const std::string& folder) {
    const char* old = std::getenv("KESTRUN_HOST_FOLDER");
    if (old != nullptr) previous_ = old;
    setenv("KESTRUN_HOST_FOLDER", folder.c_str(), 1);
  }
  ScopedHostFolder(const ScopedHostFolder&) = delete;
  ScopedHostFolder& operator=(const ScopedHostFolder&) = delete;
  ~ScopedHostFolder() {
    if (previous_) {
      setenv("KESTRUN_HOST_FOLDER", previous_->c_str(), 1);
    } else {
      unsetenv("KESTRUN_HOST_FOLDER");
    }
  }

 private:
  std::optional<std::string> previous_;
};

#endif  // KESTRUN_PLATFORM_TEST_FOLDER_H_
