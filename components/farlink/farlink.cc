#include "components/farlink/farlink.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "components/farlink/agent_logon.h"
#include "components/farlink/agent_paths.h"
#include "components/farlink/agent_settings.h"
#include "platform/fault_seam.h"
#include "platform/files.h"
#include "platform/win_error.h"

namespace {

// Access, share and disposition values of AgentCreateFileW (the Win32 ones).
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kFileWriteData = 0x2u;
constexpr DWORD kFileAppendData = 0x4u;
constexpr DWORD kCreateNew = 1;
constexpr DWORD kCreateAlways = 2;
constexpr DWORD kOpenExisting = 3;
constexpr DWORD kOpenAlways = 4;
constexpr DWORD kTruncateExisting = 5;

// Files made on the agent hold backups: only their owner may read them.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
// The most bytes one SFTP read or write request carries. Each request waits
// for its answer, so requests are made large: OpenSSH's server takes
// messages of up to 256 KiB, this leaves room for the request's own fields.
constexpr size_t kRequestBytes = 255 * 1024;

// Free space of an agent whose server cannot tell: as good as unlimited,
// and its product still fits 64 bits.
constexpr DWORD kUnlimitedSectorsPerCluster = 0x10000;
constexpr DWORD kUnlimitedBytesPerSector = 0x10000;
constexpr DWORD kUnlimitedClusters = 0xFFFFFFFFu;

struct Session {
  std::mutex calls;  // one SFTP call at a time on a connection
  SftpConnection connection;
  DriveMap drives;
};

struct File {
  std::shared_ptr<Session> session;
  AGENT_SESSION session_id = 0;
  sftp_file file = nullptr;
  bool writable = false;  // opened with write access
  uint64_t position = 0;  // where the next read or write goes, after `pending`
  // Bytes written but not yet sent: small writes are gathered into large
  // requests. They end at `position`.
  std::vector<uint8_t> pending;
  // The first failure of a write that was already reported as taken; every
  // later call on the file fails with it.
  DWORD failure = 0;
};

// Session and file handles: numbers given out once, never reused while the
// process runs, so a stale handle names nothing instead of another file.
class HandleTable {
 public:
  AGENT_SESSION AddSession(std::shared_ptr<Session> session) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[++last_] = std::move(session);
    return last_;
  }
  AGENT_HANDLE AddFile(std::shared_ptr<File> file) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[++last_] = std::move(file);
    return last_;
  }
  std::shared_ptr<Session> FindSession(AGENT_SESSION id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sessions_.find(id);
    return found == sessions_.end() ? nullptr : found->second;
  }
  std::shared_ptr<File> FindFile(AGENT_HANDLE id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(id);
    return found == files_.end() ? nullptr : found->second;
  }
  std::shared_ptr<File> TakeFile(AGENT_HANDLE id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(id);
    if (found == files_.end()) return nullptr;
    std::shared_ptr<File> file = std::move(found->second);
    files_.erase(found);
    return file;
  }
  // The session and every file still open in it.
  std::shared_ptr<Session> TakeSession(AGENT_SESSION id, std::vector<std::shared_ptr<File>>* files) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return nullptr;
    std::shared_ptr<Session> session = std::move(found->second);
    sessions_.erase(found);
    for (auto it = files_.begin(); it != files_.end();) {
      if (it->second->session_id == id) {
        files->push_back(std::move(it->second));
        it = files_.erase(it);
      } else {
        ++it;
      }
    }
    return session;
  }

 private:
  std::mutex mutex_;
  uintptr_t last_ = 0;
  std::map<uintptr_t, std::shared_ptr<Session>> sessions_;
  std::map<uintptr_t, std::shared_ptr<File>> files_;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable();
  return *table;
}

std::mutex init_mutex;
int init_count = 0;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The Win32 code of the SFTP call that just failed on `session`;
// `generic` stands for a failure the server does not explain.
DWORD SftpFailure(const Session& session, DWORD generic) {
  ssh_session ssh = session.connection.ssh();
  if (!ssh_is_connected(ssh) || ssh_get_error_code(ssh) == SSH_FATAL) return ERROR_NETNAME_DELETED;
  switch (sftp_get_error(session.connection.sftp())) {
    case SSH_FX_EOF: return ERROR_HANDLE_EOF;
    case SSH_FX_NO_SUCH_FILE: return ERROR_FILE_NOT_FOUND;
    case SSH_FX_PERMISSION_DENIED: return ERROR_ACCESS_DENIED;
    case SSH_FX_BAD_MESSAGE: return ERROR_INVALID_DATA;
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST: return ERROR_NETNAME_DELETED;
    case SSH_FX_OP_UNSUPPORTED: return ERROR_NOT_SUPPORTED;
    case SSH_FX_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case SSH_FX_NO_SUCH_PATH: return ERROR_PATH_NOT_FOUND;
    case SSH_FX_FILE_ALREADY_EXISTS: return ERROR_FILE_EXISTS;
    case SSH_FX_WRITE_PROTECT: return ERROR_WRITE_PROTECT;
    case SSH_FX_NO_MEDIA: return ERROR_NOT_READY;
    default: return generic;
  }
}

// A write the server refused without a reason: a full volume says so.
DWORD WriteFailure(const Session& session, sftp_file file, size_t wanted) {
  DWORD error = SftpFailure(session, ERROR_WRITE_FAULT);
  if (error != ERROR_WRITE_FAULT) return error;
  sftp_statvfs_t space = sftp_fstatvfs(file);
  if (space == nullptr) return error;
  if (space->f_bavail * space->f_frsize < wanted) error = ERROR_DISK_FULL;
  sftp_statvfs_free(space);
  return error;
}

// Sends `count` bytes at `offset`, in requests of at most kRequestBytes.
DWORD SendWrites(File& file, const uint8_t* bytes, size_t count, uint64_t offset) {
  while (count > 0) {
    const size_t part = std::min(count, kRequestBytes);
    sftp_seek64(file.file, offset);
    ssize_t result = sftp_write(file.file, bytes, part);
    if (result < 0 || static_cast<size_t>(result) != part) {
      return WriteFailure(*file.session, file.file, part);
    }
    bytes += part;
    count -= part;
    offset += part;
  }
  return 0;
}

// Sends the gathered bytes. 0, or the failure, which the file keeps.
DWORD Flush(File& file) {
  if (file.failure != 0) return file.failure;
  if (file.pending.empty()) return 0;
  const uint64_t start = file.position - file.pending.size();
  DWORD error = SendWrites(file, file.pending.data(), file.pending.size(), start);
  file.pending.clear();
  file.failure = error;
  return error;
}

// False when the server has closed the connection (the socket has seen its
// end), which a gathered write would otherwise learn only later.
bool ConnectionAlive(const Session& session) {
  ssh_session ssh = session.connection.ssh();
  if (!ssh_is_connected(ssh)) return false;
  struct pollfd probe{ssh_get_fd(ssh), POLLRDHUP, 0};
  return poll(&probe, 1, 0) == 0 || (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

// The agent path of an engine path, or the code why it has none.
DWORD AgentPath(const Session& session, const char16_t* path, std::string* agent_path) {
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  return AgentPathFromWindows(path, session.drives, agent_path);
}

// Makes the missing folders above `agent_path` on the agent.
void MakeParentFolders(const Session& session, const std::string& agent_path) {
  std::string folder = AgentParentFolder(agent_path);
  std::vector<std::string> missing;
  sftp_session sftp = session.connection.sftp();
  while (folder != "/") {
    sftp_attributes attributes = sftp_stat(sftp, folder.c_str());
    if (attributes != nullptr) {
      sftp_attributes_free(attributes);
      break;
    }
    missing.push_back(folder);
    folder = AgentParentFolder(folder);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    sftp_mkdir(sftp, it->c_str(), kFolderMode);
  }
}

// The open(2) flags of a Win32 access mask and disposition; -1 for a
// disposition that does not exist.
int OpenFlags(DWORD access, DWORD disposition) {
  const bool reads = (access & kGenericRead) != 0;
  const bool writes = (access & (kGenericWrite | kFileWriteData | kFileAppendData)) != 0;
  int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case kCreateNew: return flags | O_CREAT | O_EXCL;
    case kCreateAlways: return flags | O_CREAT | O_TRUNC;
    case kOpenExisting: return flags;
    case kOpenAlways: return flags | O_CREAT;
    case kTruncateExisting: return writes ? flags | O_TRUNC : -1;
    default: return -1;
  }
}

// Removes a file, or a folder with everything in it; links are removed,
// never followed. 0 or the first failure's code.
DWORD RemoveTree(const Session& session, const std::string& path) {
  sftp_session sftp = session.connection.sftp();
  sftp_attributes attributes = sftp_lstat(sftp, path.c_str());
  if (attributes == nullptr) return SftpFailure(session, ERROR_GEN_FAILURE);
  const bool folder = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
  sftp_attributes_free(attributes);
  if (!folder) {
    return sftp_unlink(sftp, path.c_str()) == 0 ? 0 : SftpFailure(session, ERROR_ACCESS_DENIED);
  }
  std::vector<std::string> names;
  sftp_dir dir = sftp_opendir(sftp, path.c_str());
  if (dir == nullptr) return SftpFailure(session, ERROR_ACCESS_DENIED);
  while (sftp_attributes entry = sftp_readdir(sftp, dir)) {
    if (entry->name != nullptr && strcmp(entry->name, ".") != 0 && strcmp(entry->name, "..") != 0) {
      names.emplace_back(entry->name);
    }
    sftp_attributes_free(entry);
  }
  const bool listed = sftp_dir_eof(dir) == 1;
  sftp_closedir(dir);
  if (!listed) return SftpFailure(session, ERROR_GEN_FAILURE);
  DWORD first_failure = 0;
  for (const std::string& name : names) {
    DWORD error = RemoveTree(session, path + "/" + name);
    if (first_failure == 0) first_failure = error;
  }
  if (first_failure != 0) return first_failure;
  return sftp_rmdir(sftp, path.c_str()) == 0 ? 0 : SftpFailure(session, ERROR_DIR_NOT_EMPTY);
}

// Replaces `to` with `from`: the server's own atomic rename where it has
// one, else removing the old file first, as MoveFileExW with
// MOVEFILE_REPLACE_EXISTING does.
DWORD RenameReplacing(const Session& session, const std::string& from, const std::string& to) {
  sftp_session sftp = session.connection.sftp();
  if (sftp_rename(sftp, from.c_str(), to.c_str()) == 0) return 0;
  DWORD error = SftpFailure(session, ERROR_ACCESS_DENIED);
  if (error == ERROR_NETNAME_DELETED) return error;
  sftp_attributes target = sftp_lstat(sftp, to.c_str());
  if (target == nullptr) return error;
  const bool folder = target->type == SSH_FILEXFER_TYPE_DIRECTORY;
  sftp_attributes_free(target);
  if (folder) return ERROR_ACCESS_DENIED;
  if (sftp_unlink(sftp, to.c_str()) != 0) return SftpFailure(session, ERROR_ACCESS_DENIED);
  if (sftp_rename(sftp, from.c_str(), to.c_str()) != 0) {
    return SftpFailure(session, ERROR_ACCESS_DENIED);
  }
  return 0;
}

// Copies of secrets are wiped before their memory goes back.
void Wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

BOOL AgentInit() {
  std::lock_guard<std::mutex> lock(init_mutex);
  if (ssh_init() != SSH_OK) return Fail(ERROR_NOT_SUPPORTED);
  ++init_count;
  return TRUE;
}

BOOL AgentFini() {
  std::lock_guard<std::mutex> lock(init_mutex);
  if (init_count == 0) return Fail(ERROR_INVALID_FUNCTION);
  --init_count;
  ssh_finalize();
  return TRUE;
}

AGENT_SESSION AgentLogonW(const char16_t* address, uint16_t port, const char16_t* user,
                          const char16_t* password) {
  if (address == nullptr || user == nullptr || password == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  AgentSettings settings = ReadAgentSettings();
  if (settings.port != 0) port = settings.port;
  auto session = std::make_shared<Session>();
  session->drives = settings.drives;
  std::string secret = Utf16ToUtf8(password);
  DWORD error = session->connection.Open(Utf16ToUtf8(address), port, Utf16ToUtf8(user), secret,
                                         settings);
  Wipe(secret);
  if (error != 0) {
    SetLastError(error);
    return 0;
  }
  return Handles().AddSession(std::move(session));
}

AGENT_HANDLE AgentCreateFileW(AGENT_SESSION session_id, const char16_t* path, DWORD access,
                              DWORD, DWORD disposition, DWORD) {
  std::shared_ptr<Session> session = Handles().FindSession(session_id);
  if (session == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string agent_path;
  DWORD error = AgentPath(*session, path, &agent_path);
  const int flags = OpenFlags(access, disposition);
  if (error == 0 && flags < 0) error = ERROR_INVALID_PARAMETER;
  if (error != 0) {
    SetLastError(error);
    return 0;
  }
  std::lock_guard<std::mutex> lock(session->calls);
  sftp_session sftp = session->connection.sftp();
  sftp_file file = sftp_open(sftp, agent_path.c_str(), flags, kFileMode);
  if (file == nullptr && (flags & O_CREAT) != 0 &&
      SftpFailure(*session, ERROR_GEN_FAILURE) == ERROR_FILE_NOT_FOUND) {
    // The folder of a new file is made as the file is.
    MakeParentFolders(*session, agent_path);
    file = sftp_open(sftp, agent_path.c_str(), flags, kFileMode);
  }
  if (file == nullptr) {
    error = SftpFailure(*session, ERROR_ACCESS_DENIED);
    if (error == ERROR_ACCESS_DENIED && (flags & O_EXCL) != 0 &&
        sftp_get_error(sftp) == SSH_FX_FAILURE) {
      // Servers of protocol version 3 cannot say "exists" themselves.
      sftp_attributes existing = sftp_lstat(sftp, agent_path.c_str());
      if (existing != nullptr) error = ERROR_FILE_EXISTS;
      sftp_attributes_free(existing);
    }
    if (error == ERROR_FILE_NOT_FOUND) {
      sftp_attributes parent = sftp_stat(sftp, AgentParentFolder(agent_path).c_str());
      if (parent == nullptr) error = ERROR_PATH_NOT_FOUND;
      sftp_attributes_free(parent);
    }
    SetLastError(error);
    return 0;
  }
  auto open = std::make_shared<File>();
  open->session = session;
  open->session_id = session_id;
  open->file = file;
  open->writable = (flags & O_ACCMODE) != O_RDONLY;
  return Handles().AddFile(std::move(open));
}

BOOL AgentWriteFile(AGENT_HANDLE handle, const void* buffer, DWORD count, DWORD* written) {
  if (written != nullptr) *written = 0;
  std::shared_ptr<File> file = Handles().FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (count > 0 && buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(file->session->calls);
  if (file->failure != 0) return Fail(file->failure);
  if (!file->writable) return Fail(ERROR_ACCESS_DENIED);
  if (!ConnectionAlive(*file->session)) {
    file->pending.clear();
    file->failure = ERROR_NETNAME_DELETED;
    return Fail(file->failure);
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  DWORD error = 0;
  if (file->pending.empty() && count >= kRequestBytes) {
    // Large enough to go as it is.
    error = SendWrites(*file, bytes, count, file->position);
    file->failure = error;
    file->position += count;
  } else {
    file->pending.insert(file->pending.end(), bytes, bytes + count);
    file->position += count;
    if (file->pending.size() >= kRequestBytes) error = Flush(*file);
  }
  if (error != 0) return Fail(error);
  if (written != nullptr) *written = count;
  return TRUE;
}

BOOL AgentReadFile(AGENT_HANDLE handle, void* buffer, DWORD count, DWORD* read) {
  if (read != nullptr) *read = 0;
  std::shared_ptr<File> file = Handles().FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (count > 0 && buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(file->session->calls);
  if (DWORD error = Flush(*file); error != 0) return Fail(error);
  auto* bytes = static_cast<uint8_t*>(buffer);
  DWORD done = 0;
  // As ReadFile on a file: the whole count unless the end comes first.
  while (done < count) {
    const size_t part = std::min<size_t>(count - done, kRequestBytes);
    sftp_seek64(file->file, file->position);
    ssize_t result = sftp_read(file->file, bytes + done, part);
    if (result < 0) {
      if (read != nullptr) *read = done;
      return Fail(SftpFailure(*file->session, ERROR_READ_FAULT));
    }
    if (result == 0) break;
    done += static_cast<DWORD>(result);
    file->position += static_cast<uint64_t>(result);
  }
  if (read != nullptr) *read = done;
  return TRUE;
}

BOOL AgentSetFilePointerEx(AGENT_HANDLE handle, DWORD offset_low, LONG offset_high,
                           LARGE_INTEGER* new_position, DWORD method) {
  std::shared_ptr<File> file = Handles().FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  {
    // Gathered bytes go out at the place they were written for.
    std::lock_guard<std::mutex> lock(file->session->calls);
    if (DWORD error = Flush(*file); error != 0) return Fail(error);
  }
  const int64_t offset =
      static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(offset_high)) << 32) |
                           offset_low);
  int64_t base = 0;
  switch (method) {
    case 0: break;
    case 1: base = static_cast<int64_t>(file->position); break;
    case 2: {
      std::lock_guard<std::mutex> lock(file->session->calls);
      sftp_attributes attributes = sftp_fstat(file->file);
      if (attributes == nullptr) return Fail(SftpFailure(*file->session, ERROR_SEEK));
      base = static_cast<int64_t>(attributes->size);
      sftp_attributes_free(attributes);
      break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
    return Fail(ERROR_NEGATIVE_SEEK);
  }
  file->position = static_cast<uint64_t>(base + offset);
  if (new_position != nullptr) new_position->QuadPart = static_cast<LONGLONG>(file->position);
  return TRUE;
}

BOOL AgentCloseHandle(AGENT_SESSION session_id, AGENT_HANDLE handle) {
  std::shared_ptr<File> file = Handles().FindFile(handle);
  if (file == nullptr || file->session_id != session_id) return Fail(ERROR_INVALID_HANDLE);
  file = Handles().TakeFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> lock(file->session->calls);
  const DWORD unsent = Flush(*file);
  const bool closed = sftp_close(file->file) == SSH_NO_ERROR;
  if (unsent != 0) return Fail(unsent);
  if (!closed) return Fail(SftpFailure(*file->session, ERROR_WRITE_FAULT));
  return TRUE;
}

BOOL AgentMoveFile(AGENT_SESSION session_id, const char16_t* old_path, const char16_t* new_path) {
  std::shared_ptr<Session> session = Handles().FindSession(session_id);
  if (session == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::string from;
  std::string to;
  DWORD error = AgentPath(*session, old_path, &from);
  if (error == 0) error = AgentPath(*session, new_path, &to);
  if (error != 0) return Fail(error);
  std::lock_guard<std::mutex> lock(session->calls);
  error = RenameReplacing(*session, from, to);
  return error == 0 ? TRUE : Fail(error);
}

BOOL AgentGetDiskFreeSpace(AGENT_SESSION session_id, const char16_t* volume_root,
                           DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                           DWORD* free_clusters, DWORD* total_clusters) {
  for (DWORD* out : {sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters}) {
    if (out != nullptr) *out = 0;
  }
  std::shared_ptr<Session> session = Handles().FindSession(session_id);
  if (session == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::string path;
  DWORD error = AgentPath(*session, volume_root, &path);
  if (error != 0) return Fail(error);

  if (!PassesFaultSeam("AgentGetDiskFreeSpace", path)) return FALSE;
  uint64_t block_bytes = kUnlimitedBytesPerSector;
  uint64_t blocks_per_cluster = kUnlimitedSectorsPerCluster;
  uint64_t free_count = kUnlimitedClusters;
  uint64_t total_count = kUnlimitedClusters;
  {
    std::lock_guard<std::mutex> lock(session->calls);
    sftp_session sftp = session->connection.sftp();
    if (sftp_extension_supported(sftp, "statvfs@openssh.com", "2")) {
      sftp_statvfs_t space = sftp_statvfs(sftp, path.c_str());
      if (space == nullptr) return Fail(SftpFailure(*session, ERROR_GEN_FAILURE));
      block_bytes = space->f_frsize != 0 ? space->f_frsize : space->f_bsize;
      blocks_per_cluster = 1;
      free_count = space->f_bavail;
      total_count = space->f_blocks;
      sftp_statvfs_free(space);
    }
  }
  fault_injection::SpaceFigures figures;
  if (fault_injection::ReportedSpace(path, &figures)) {
    block_bytes = 1;
    blocks_per_cluster = 1;
    free_count = figures.free_bytes;
    total_count = figures.total_bytes;
  }
  // Counts of a large volume are carried in larger clusters, so that each
  // fits 32 bits; the products stay the volume's bytes (rounded down).
  while (block_bytes > 0xFFFFFFFFu) {
    block_bytes /= 2;
    blocks_per_cluster *= 2;
  }
  while ((free_count > 0xFFFFFFFFu || total_count > 0xFFFFFFFFu) &&
         blocks_per_cluster < 0x80000000u) {
    free_count /= 2;
    total_count /= 2;
    blocks_per_cluster *= 2;
  }
  if (sectors_per_cluster != nullptr) *sectors_per_cluster = static_cast<DWORD>(blocks_per_cluster);
  if (bytes_per_sector != nullptr) *bytes_per_sector = static_cast<DWORD>(block_bytes);
  if (free_clusters != nullptr) *free_clusters = static_cast<DWORD>(free_count);
  if (total_clusters != nullptr) *total_clusters = static_cast<DWORD>(total_count);
  return TRUE;
}

BOOL AgentRemovePath(AGENT_SESSION session_id, const char16_t* path) {
  std::shared_ptr<Session> session = Handles().FindSession(session_id);
  if (session == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::string agent_path;
  DWORD error = AgentPath(*session, path, &agent_path);
  if (error != 0) return Fail(error);
  if (agent_path == "/") return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> lock(session->calls);
  error = RemoveTree(*session, agent_path);
  return error == 0 ? TRUE : Fail(error);
}

BOOL AgentLogoff(AGENT_SESSION session_id) {
  std::vector<std::shared_ptr<File>> files;
  std::shared_ptr<Session> session = Handles().TakeSession(session_id, &files);
  if (session == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> lock(session->calls);
  for (const std::shared_ptr<File>& file : files) {
    Flush(*file);
    sftp_close(file->file);
  }
  return TRUE;
}
