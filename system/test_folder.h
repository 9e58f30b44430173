// Test support: a fresh folder under the system's temporary folder, unique
// to one test, removed with everything in it when the object goes away.
#ifndef KESTRUN_SYSTEM_TEST_FOLDER_H_
#define KESTRUN_SYSTEM_TEST_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/paths.h"

class TestFolder {
 public:
  TestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrun-sys-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TestFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  // The Linux path of the folder, or of `relative` inside it.
  std::string Linux(const std::string& relative = "") const {
    return relative.empty() ? path_ : path_ + "/" + relative;
  }
  // The same in the engine's drive-letter form.
  std::u16string Windows(const std::string& relative = "") const { return LinuxPathToWindows(Linux(relative)); }

 private:
  std::string path_;
};

#endif  // KESTRUN_SYSTEM_TEST_FOLDER_H_
