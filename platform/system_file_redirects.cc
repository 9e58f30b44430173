// The testing variant's system files: each may be redirected to a test's own
// file; an empty path gives the default back. The default is the system's,
// except for the login records and the session manager: none, so that the
// tests never see who is logged on at the machine running them.
#include <mutex>
#include <utility>

#include "platform/desktop_session.h"
#include "platform/logon.h"
#include "platform/mounts.h"
#include "platform/network_drives.h"
#include "platform/sessions.h"
#include "platform/system_files.h"

namespace {

constexpr int kSystemFileCount = static_cast<int>(SystemFile::kSessionManager) + 1;

std::mutex g_redirect_mutex;
std::string g_redirects[kSystemFileCount];  // empty: not redirected

void Redirect(SystemFile file, std::string path) {
  std::lock_guard<std::mutex> lock(g_redirect_mutex);
  g_redirects[static_cast<int>(file)] = std::move(path);
}

}  // namespace

std::string SystemFilePath(SystemFile file) {
  {
    std::lock_guard<std::mutex> lock(g_redirect_mutex);
    const std::string& redirect = g_redirects[static_cast<int>(file)];
    if (!redirect.empty()) return redirect;
  }
  if (file == SystemFile::kLoginRecords || file == SystemFile::kSessionManager) return "";
  return SystemDefaultPath(file);
}

void SetMountInfoPathForTesting(std::string path) { Redirect(SystemFile::kMountInfo, std::move(path)); }
void SetFstabPathForTesting(std::string path) { Redirect(SystemFile::kFstab, std::move(path)); }
void SetLoginRecordsPathForTesting(std::string path) { Redirect(SystemFile::kLoginRecords, std::move(path)); }
void SetPamConfigFolderForTesting(std::string folder) {
  Redirect(SystemFile::kPamConfigFolder, std::move(folder));
}
void SetSessionManagerFolderForTesting(std::string folder) {
  Redirect(SystemFile::kSessionManager, std::move(folder));
}
