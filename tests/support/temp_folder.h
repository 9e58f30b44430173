// A fresh folder under $TMPDIR (or /tmp), unique to one test and removed with
// everything in it when the object goes away; write and search rights a test
// took away inside it are given back first. Files in it are named in Linux
// form and in the engine's drive-letter form.
//
// When the folder cannot be made the constructor records a test failure and
// ok() is false; WriteFile and MakeFolder then throw.
//
// ScopedHostFolder points KESTRUN_HOST_FOLDER at a folder for its lifetime
// and restores the previous value afterwards; ScopedKeyHome does the same
// with XDG_CONFIG_HOME, so that sealing (the data protection calls, raw
// encrypted-file streams) uses a key of the test's own instead of the
// account's real one.
#ifndef KESTRUN_TESTS_SUPPORT_TEMP_FOLDER_H_
#define KESTRUN_TESTS_SUPPORT_TEMP_FOLDER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun_test {

class TempFolder {
 public:
  // The folder's name starts with `stem`.
  explicit TempFolder(std::string_view stem = "kestrun-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  // The Linux path of the folder.
  const std::string& path() const { return path_; }
  // The Linux path of the folder, or of `relative` inside it.
  std::string Linux(std::string_view relative = {}) const;
  std::string operator/(std::string_view relative) const { return Linux(relative); }
  // The same in engine form ("C:\tmp\kestrun-test-ab12\relative").
  std::u16string Windows(std::string_view relative = {}) const;

  // Names of the entries directly inside `relative`, in the folder's order.
  std::vector<std::string> Entries(std::string_view relative = {}) const;
  // Writes a file (making no folders); returns its Linux path.
  std::string WriteFile(std::string_view relative, std::string_view content) const;
  // Makes a folder (its parent must exist); returns its Linux path.
  std::string MakeFolder(std::string_view relative) const;

 private:
  std::string path_;
};

class ScopedHostFolder {
 public:
  explicit ScopedHostFolder(const std::string& linux_folder);
  ~ScopedHostFolder();
  ScopedHostFolder(const ScopedHostFolder&) = delete;
  ScopedHostFolder& operator=(const ScopedHostFolder&) = delete;

 private:
  std::optional<std::string> previous_;
};

class ScopedKeyHome {
 public:
  explicit ScopedKeyHome(const std::string& linux_folder);
  ~ScopedKeyHome();
  ScopedKeyHome(const ScopedKeyHome&) = delete;
  ScopedKeyHome& operator=(const ScopedKeyHome&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_TEMP_FOLDER_H_
