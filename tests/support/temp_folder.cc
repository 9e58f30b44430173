/*
 * Makes a unique folder and builds every other path from its absolute name. An empty path_ marks a
 * folder that could not be made; ok(), the destructor and the writing methods test for it. The two
 * environment guards save a variable, overwrite it and put it back, so nested guards must end in
 * reverse order, as scopes do.
 */
#include "tests/support/temp_folder.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "gtest/gtest.h"
#include "platform/paths.h"

namespace kestrun_test {

TempFolder::TempFolder(std::string_view stem) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so the pattern
  // must be a mutable string and afterwards holds the real name.
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + std::string(stem) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
    return;
  }
  path_ = AbsoluteLinuxPath(pattern);
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  // Give back write and search rights that tests took away, then remove.
  nftw(path_.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
    // The mask drops the file type and keeps the permission bits: 0055 becomes 0755.
    if (type == FTW_D || type == FTW_DNR) chmod(p, (st->st_mode & 07777) | 0700);
    return 0;
  }, 16, FTW_PHYS);
  // FTW_DEPTH visits contents before their folder, because remove takes only empty folders;
  // FTW_PHYS removes links, not their targets.
  nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

std::string TempFolder::Linux(std::string_view relative) const {
  return relative.empty() ? path_ : path_ + "/" + std::string(relative);
}

std::u16string TempFolder::Windows(std::string_view relative) const { return LinuxPathToWindows(Linux(relative)); }

std::vector<std::string> TempFolder::Entries(std::string_view relative) const {
  std::vector<std::string> names;
  std::error_code error;
  // With the error argument, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(Linux(relative), error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::string TempFolder::WriteFile(std::string_view relative, std::string_view content) const {
  if (!ok()) throw std::runtime_error("no temporary folder");
  std::string p = Linux(relative);
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + p);
  // Empty content needs no write, since O_TRUNC has already left an empty file.
  if (!content.empty() && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    close(fd);
    throw std::runtime_error("short write " + p);
  }
  close(fd);
  return p;
}

std::string TempFolder::MakeFolder(std::string_view relative) const {
  if (!ok()) throw std::runtime_error("no temporary folder");
  std::string p = Linux(relative);
  if (mkdir(p.c_str(), 0755) != 0) throw std::runtime_error("cannot mkdir " + p);
  return p;
}

ScopedHostFolder::ScopedHostFolder(const std::string& linux_folder) {
  const char* old = std::getenv("KESTRUN_HOST_FOLDER");
  // An unset variable stays nullopt, unlike one set to an empty string, so the destructor knows to
  // unset it.
  if (old != nullptr) previous_ = old;
  setenv("KESTRUN_HOST_FOLDER", linux_folder.c_str(), 1);
}

ScopedHostFolder::~ScopedHostFolder() {
  if (previous_) {
    setenv("KESTRUN_HOST_FOLDER", previous_->c_str(), 1);
  } else {
    unsetenv("KESTRUN_HOST_FOLDER");
  }
}

ScopedKeyHome::ScopedKeyHome(const std::string& linux_folder) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  if (old != nullptr) previous_ = old;
  setenv("XDG_CONFIG_HOME", linux_folder.c_str(), 1);
}

ScopedKeyHome::~ScopedKeyHome() {
  if (previous_) {
    setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace kestrun_test
