/*
 * Stores objects as files below one local folder and turns each failed system call's errno into a
 * Win32 code. StartUpload creates the folders and a temporary file, then hands the descriptor to a
 * FolderUpload, whose Append writes and whose Finish syncs and renames. Until Finish has renamed
 * the file, the upload owns it and its destructor unlinks it. The other methods work straight on
 * the path that PathOf builds, and they share no state beyond the folder and the prefix.
 */
#include "components/cloudkeep/folder_bucket.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

namespace {

// Reads errno, so call it before anything else can overwrite it. An errno of 0 is taken as EIO, so
// that a failure is not translated from "no error".
int32_t ErrnoCode() {
  return static_cast<int32_t>(Win32ErrorFromErrno(errno == 0 ? EIO : errno));
}

std::string FolderPart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes `folder` and its missing parents (mode 0700: backups are private).
int32_t MakeFolders(const std::string& folder) {
  // Starting at 1 steps over a leading slash: "/a/b" makes "/a" at 2 and "/a/b" at 4. EEXIST is
  // accepted because most calls find the folders in place.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoCode();
  }
  return 0;
}

// A rename changes the folder, not the file, so the folder needs its own fsync for the new name to
// survive a crash. Failures are ignored: by then the rename has taken effect.
void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

class FolderUpload : public Upload {
 public:
  FolderUpload(int fd, std::string temporary, std::string target)
      : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {}
  ~FolderUpload() override {
    if (fd_ >= 0) close(fd_);
    if (!finished_) unlink(temporary_.c_str());
  }

  int32_t Append(const uint8_t* data, size_t length) override {
    // write may take fewer bytes than asked for, so the loop moves on by what was taken, and a
    // signal only repeats the call.
    while (length > 0) {
      ssize_t done = write(fd_, data, length);
      if (done < 0) {
        if (errno == EINTR) continue;
        return ErrnoCode();
      }
      data += done;
      length -= static_cast<size_t>(done);
    }
    return 0;
  }

  int32_t Finish() override {
    // The data must reach the disk before the rename, or a crash could leave the key naming an
    // incomplete file.
    if (fsync(fd_) != 0) return ErrnoCode();
    if (close(fd_) != 0) {
      // The descriptor is given up even when close fails; -1 stops the destructor from closing a
      // number that may since belong to another file.
      fd_ = -1;
      return ErrnoCode();
    }
    fd_ = -1;
    if (rename(temporary_.c_str(), target_.c_str()) != 0) return ErrnoCode();
    finished_ = true;
    SyncFolder(FolderPart(target_));
    return 0;
  }

 private:
  int fd_;
  std::string temporary_;
  std::string target_;
  bool finished_ = false;
};

}  // namespace

int32_t FolderBucket::Head(const std::string& key, uint64_t* size) {
  struct stat st;
  if (stat(PathOf(key).c_str(), &st) != 0) return ErrnoCode();
  // Keys may contain slashes, so a key can match a folder, which is no object.
  if (!S_ISREG(st.st_mode)) return static_cast<int32_t>(ERROR_FILE_NOT_FOUND);
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int32_t FolderBucket::ReadRange(const std::string& key, uint64_t offset, size_t length,
                                uint8_t* out, size_t* got) {
  *got = 0;
  int fd = open(PathOf(key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return ErrnoCode();
  int32_t result = 0;
  // Reaching the end of the file is no error: the result is 0 and *got is less than length.
  while (*got < length) {
    ssize_t done = pread(fd, out + *got, length - *got, static_cast<off_t>(offset + *got));
    if (done < 0) {
      if (errno == EINTR) continue;
      result = ErrnoCode();
      break;
    }
    if (done == 0) break;
    *got += static_cast<size_t>(done);
  }
  close(fd);
  return result;
}

int32_t FolderBucket::StartUpload(const std::string& key, std::unique_ptr<Upload>* upload) {
  const std::string target = PathOf(key);
  const std::string folder = FolderPart(target);
  if (int32_t result = MakeFolders(folder); result != 0) return result;
  // Key "a/b" gives "a/.b.upload-XXXXXX" below the bucket folder; mkostemp overwrites the X's in
  // place. Staying in the same folder keeps the later rename within one file system.
  std::string temporary = folder + "/." + NamePart(target) + ".upload-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoCode();
  fchmod(fd, 0600);
  *upload = std::make_unique<FolderUpload>(fd, std::move(temporary), target);
  return 0;
}

// Replaces an object already at `to`. The parent folder of `to` must exist, since only StartUpload
// makes folders.
int32_t FolderBucket::Rename(const std::string& from, const std::string& to) {
  if (rename(PathOf(from).c_str(), PathOf(to).c_str()) != 0) return ErrnoCode();
  SyncFolder(FolderPart(PathOf(to)));
  return 0;
}

int32_t FolderBucket::Remove(const std::string& key) {
  // A missing file counts as removed, so a removal can be repeated.
  if (unlink(PathOf(key).c_str()) != 0 && errno != ENOENT) return ErrnoCode();
  return 0;
}

int32_t FolderBucket::List(std::vector<StoredObject>* objects) {
  objects->clear();
  // The added "x" gives the path a last name even when the prefix is empty or ends in a slash.
  // Prefix "a/b" lists folder "a" for names starting with "b"; prefix "a/" lists the same folder
  // with an empty lead.
  const std::string folder = FolderPart(PathOf(prefix_ + "x"));
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return errno == ENOENT ? 0 : ErrnoCode();
  const std::string name_start = NamePart(prefix_ + "x");
  const std::string lead = name_start.substr(0, name_start.size() - 1);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name.compare(0, lead.size(), lead) != 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    // Names are returned without the prefix, as S3Bucket::List does.
    objects->push_back({name.substr(lead.size()), static_cast<uint64_t>(st.st_size)});
  }
  closedir(dir);
  return 0;
}
