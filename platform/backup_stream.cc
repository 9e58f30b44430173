#include "platform/backup_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backup_format.h"
#include "platform/call_path.h"
#include "platform/files.h"
#include "platform/leaf_entries.h"
#include "platform/linux_metadata.h"
#include "platform/win_error.h"

namespace {

// Largest EA part a stream may carry; NTFS allows 64 KiB, Linux file
// systems rarely more than a few.
constexpr uint64_t kMaxEaPart = 16u << 20;
// Largest stream name (bytes): Windows names are short.
constexpr DWORD kMaxStreamName = 65536;

// What BackupRead still has to deliver: a series of segments, each some
// bytes made up front (headers, metadata parts) followed by a stretch of
// the file's content.
struct Segment {
  std::string bytes;
  uint64_t content_offset = 0;
  uint64_t content_length = 0;
  bool seek = false;  // the content does not follow the previous stretch
};

struct ReadContext {
  bool started = false;
  std::vector<Segment> segments;
  size_t segment = 0;
  size_t bytes_at = 0;
  uint64_t content_done = 0;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

struct Extent {
  uint64_t offset;
  uint64_t length;
};

// The stretches of data of a file with holes, found with SEEK_DATA and
// SEEK_HOLE; false when the file has no holes or the file system cannot
// tell, so that it is read whole.
bool FindDataExtents(int fd, uint64_t size, std::vector<Extent>* extents) {
  extents->clear();
  uint64_t at = 0;
  bool found = true;
  while (at < size) {
    off_t data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      found = errno == ENXIO;  // only holes up to the end
      break;
    }
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0) {
      found = false;
      break;
    }
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(hole), size);
    if (static_cast<uint64_t>(data) >= end) break;
    extents->push_back(Extent{static_cast<uint64_t>(data), end - static_cast<uint64_t>(data)});
    at = end;
  }
  lseek(fd, 0, SEEK_SET);
  if (!found) return false;
  return !(extents->size() == 1 && (*extents)[0].offset == 0 && (*extents)[0].length == size);
}

// The facts of a file that the stream carries, from what the file was when
// it was opened when the open looked at it, else asked now.
DWORD StreamFacts(const FileHandle& file, struct stat* st) {
  const struct statx* opened = file.opened_facts();
  if (opened == nullptr) return fstat(file.fd(), st) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  *st = {};
  st->st_mode = opened->stx_mode;
  st->st_uid = opened->stx_uid;
  st->st_gid = opened->stx_gid;
  st->st_size = static_cast<off_t>(opened->stx_size);
  st->st_blocks = static_cast<blkcnt_t>(opened->stx_blocks);
  st->st_nlink = opened->stx_nlink;
  st->st_rdev = makedev(opened->stx_rdev_major, opened->stx_rdev_minor);
  return ERROR_SUCCESS;
}

DWORD StartRead(FileHandle* file, bool process_security, ReadContext* context) {
  struct stat st;
  if (DWORD error = StreamFacts(*file, &st); error != ERROR_SUCCESS) return error;
  // A socket holds nothing that a restore could make again.
  if (S_ISSOCK(st.st_mode)) return ERROR_CANT_ACCESS_FILE;
  Segment head;
  if (process_security) {
    std::string descriptor = EncodeUnixSecurityDescriptor(st.st_uid, st.st_gid);
    head.bytes += EncodeStreamHeader(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, descriptor.size());
    head.bytes += descriptor;
  }
  std::vector<EaEntry> entries;
  if (DWORD error = ReadLinuxMetadata(*file, st, &entries); error != ERROR_SUCCESS) return error;
  std::string eas = EncodeEaList(entries);
  head.bytes += EncodeStreamHeader(BACKUP_EA_DATA, STREAM_NORMAL_ATTRIBUTE, eas.size());
  head.bytes += eas;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (S_ISLNK(st.st_mode)) {
    // Some file systems report no size for their links.
    std::string target(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : PATH_MAX, '\0');
    ssize_t length = readlinkat(file->fd(), "", target.data(), target.size());
    if (length < 0) return Win32ErrorFromErrno(errno);
    // A target that grew since the stat cannot be stored whole.
    if (static_cast<size_t>(length) >= target.size() || length == 0) return ERROR_INVALID_DATA;
    target.resize(static_cast<size_t>(length));
    if (target.size() + 4 > kMaxReparseData) return ERROR_FILENAME_EXCED_RANGE;
    std::string reparse = EncodeReparseBuffer(IO_REPARSE_TAG_LX_SYMLINK, EncodeLxSymlinkData(target));
    head.bytes += EncodeStreamHeader(BACKUP_REPARSE_DATA, STREAM_NORMAL_ATTRIBUTE, reparse.size());
    head.bytes += reparse;
    context->segments.push_back(std::move(head));
  } else if (S_ISREG(st.st_mode) && file->has_data() && size > 0) {
    std::vector<Extent> extents;
    const bool has_holes = static_cast<uint64_t>(st.st_blocks) * 512 < size;
    if (has_holes && FindDataExtents(file->fd(), size, &extents)) {
      head.bytes += EncodeStreamHeader(BACKUP_DATA, STREAM_SPARSE_ATTRIBUTE, 0);
      context->segments.push_back(std::move(head));
      for (const Extent& extent : extents) {
        Segment block;
        block.bytes = EncodeSparseBlockStart(extent.offset, extent.length);
        block.content_offset = extent.offset;
        block.content_length = extent.length;
        block.seek = true;
        context->segments.push_back(std::move(block));
      }
      Segment end;
      end.bytes = EncodeSparseBlockStart(size, 0);
      context->segments.push_back(std::move(end));
    } else {
      head.bytes += EncodeStreamHeader(BACKUP_DATA, STREAM_NORMAL_ATTRIBUTE, size);
      head.content_length = size;
      context->segments.push_back(std::move(head));
    }
  } else {
    context->segments.push_back(std::move(head));
  }
  context->started = true;
  return ERROR_SUCCESS;
}

// Where BackupWrite is inside the stream.
struct WriteContext {
  enum class Part { kHeader, kName, kData } part = Part::kHeader;
  std::string header;  // the fixed part while it is being collected
  StreamHeader current;
  uint64_t left = 0;          // name or data bytes still to come
  std::string collected;      // the EA or reparse part being collected
  std::string sparse_offset;  // the 8-byte offset of a sparse block
  uint64_t sparse_at = 0;     // where the sparse block's bytes go
  std::vector<EaEntry> metadata;
  bool has_metadata = false;
  // A link or special file that could not be made; BackupWrite reports it
  // when the context ends, so the item fails without ending the stream.
  DWORD deferred_error = ERROR_SUCCESS;
  std::u16string hard_link_source;
};

bool WritesToFile(const FileHandle& file, DWORD id) {
  return (id == BACKUP_DATA || id == BACKUP_SPARSE_BLOCK) && !file.is_directory() && file.has_data();
}

bool IsCollected(DWORD id) { return id == BACKUP_EA_DATA || id == BACKUP_REPARSE_DATA; }

// Removes the empty file the handle was created as, in `folder` under
// `leaf`: only that very file, never an entry that took its name meanwhile.
DWORD RemoveCreatedFile(const FileHandle& file, FolderDescriptor* folder, std::string* leaf) {
  if (file.is_directory() || !file.has_data()) return ERROR_INVALID_DATA;
  DWORD error = OpenFolderOfHandle(file, folder, leaf);
  if (error != ERROR_SUCCESS) return error;
  struct stat mine, there;
  if (fstat(file.fd(), &mine) != 0) return Win32ErrorFromErrno(errno);
  error = StatEntryAt(folder->fd(), *leaf, &there);
  if (error != ERROR_SUCCESS) return error;
  if (mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) return ERROR_FILE_EXISTS;
  return RemoveEntryAt(folder->fd(), *leaf);
}

// Replaces the empty file the handle was created as by the entry `make`
// creates under the same name, and moves the handle onto that entry. When
// it cannot be made the empty file is gone all the same: nothing that is
// not the item stays behind.
template <typename Make>
DWORD ReplaceWithEntry(FileHandle* file, bool is_link, Make make) {
  FolderDescriptor folder;
  std::string leaf;
  DWORD error = RemoveCreatedFile(*file, &folder, &leaf);
  if (error == ERROR_SUCCESS) error = make(folder.fd(), leaf);
  if (error != ERROR_SUCCESS) return error;
  int fd = openat(folder.fd(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  file->ReplaceDescriptor(fd, is_link);
  return ERROR_SUCCESS;
}

// The EA part is complete: a FIFO or device node is made now, before any
// other part, in place of the empty file.
DWORD FinishEaPart(FileHandle* file, WriteContext* context) {
  if (!DecodeEaList(context->collected, &context->metadata)) return ERROR_INVALID_DATA;
  context->has_metadata = true;
  uint32_t mode = 0;
  dev_t device = 0;
  bool has_mode = false;
  for (const EaEntry& entry : context->metadata) {
    if (entry.name == kEaMode) has_mode = DecodeU32(entry.value, &mode);
    if (entry.name == kEaDevice && !DecodeDevice(entry.value, &device)) return ERROR_INVALID_DATA;
  }
  const mode_t type = static_cast<mode_t>(mode) & S_IFMT;
  if (!has_mode || (type != S_IFIFO && type != S_IFCHR && type != S_IFBLK)) return ERROR_SUCCESS;
  if (file->is_directory()) return ERROR_SUCCESS;
  DWORD error;
  if (type != S_IFIFO && geteuid() != 0) {
    // Only root makes device nodes; the empty file goes all the same.
    FolderDescriptor folder;
    std::string leaf;
    RemoveCreatedFile(*file, &folder, &leaf);
    error = ERROR_PRIVILEGE_NOT_HELD;
  } else {
    error = ReplaceWithEntry(file, false, [&](int folder_fd, const std::string& leaf) {
      return CreateSpecialFileAt(folder_fd, leaf, static_cast<mode_t>(mode), device);
    });
  }
  if (context->deferred_error == ERROR_SUCCESS) context->deferred_error = error;
  return ERROR_SUCCESS;
}

// The reparse part is complete: a link is made now in place of the empty
// file; a second name of a stored file is kept for the caller; other tags
// are passed over.
DWORD FinishReparsePart(FileHandle* file, WriteContext* context) {
  DWORD tag = 0;
  std::string data;
  if (!DecodeReparseBuffer(context->collected, &tag, &data)) return ERROR_INVALID_DATA;
  if (tag == IO_REPARSE_TAG_KESTRUN_HARDLINK) {
    if (data.size() % 2 != 0) return ERROR_INVALID_DATA;
    context->hard_link_source.clear();
    for (size_t i = 0; i < data.size(); i += 2) {
      context->hard_link_source.push_back(static_cast<char16_t>(
          static_cast<unsigned char>(data[i]) | static_cast<unsigned char>(data[i + 1]) << 8));
    }
    return ERROR_SUCCESS;
  }
  if (tag != IO_REPARSE_TAG_LX_SYMLINK || file->is_directory()) return ERROR_SUCCESS;
  std::string target;
  if (!DecodeLxSymlinkData(data, &target)) return ERROR_INVALID_DATA;
  DWORD error = ReplaceWithEntry(file, true, [&](int folder_fd, const std::string& leaf) {
    return CreateSymbolicLinkAt(folder_fd, leaf, target);
  });
  if (context->deferred_error == ERROR_SUCCESS) context->deferred_error = error;
  return ERROR_SUCCESS;
}

// A sparse block is complete: a file that ends in a hole gets its length.
DWORD FinishSparseBlock(FileHandle* file, WriteContext* context) {
  if (!WritesToFile(*file, BACKUP_SPARSE_BLOCK)) return ERROR_SUCCESS;
  struct stat st;
  if (fstat(file->fd(), &st) != 0) return Win32ErrorFromErrno(errno);
  const uint64_t end = context->sparse_at + (context->current.size - kSparseOffsetSize);
  if (static_cast<uint64_t>(st.st_size) < end && ftruncate(file->fd(), static_cast<off_t>(end)) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

DWORD FinishPart(FileHandle* file, WriteContext* context) {
  DWORD error = ERROR_SUCCESS;
  switch (context->current.id) {
    case BACKUP_EA_DATA:
      error = FinishEaPart(file, context);
      break;
    case BACKUP_REPARSE_DATA:
      error = FinishReparsePart(file, context);
      break;
    case BACKUP_SPARSE_BLOCK:
      error = FinishSparseBlock(file, context);
      break;
    default:
      break;
  }
  context->collected.clear();
  return error;
}

// Consumes data bytes of the current part.
DWORD TakeData(HANDLE handle, FileHandle* file, WriteContext* context, const BYTE* bytes, size_t count) {
  DWORD id = context->current.id;
  if (IsCollected(id)) {
    context->collected.append(reinterpret_cast<const char*>(bytes), count);
    return ERROR_SUCCESS;
  }
  if (!WritesToFile(*file, id)) return ERROR_SUCCESS;
  if (id == BACKUP_SPARSE_BLOCK && context->sparse_offset.size() < kSparseOffsetSize) {
    size_t take = std::min(count, kSparseOffsetSize - context->sparse_offset.size());
    context->sparse_offset.append(reinterpret_cast<const char*>(bytes), take);
    bytes += take;
    count -= take;
    if (context->sparse_offset.size() == kSparseOffsetSize) {
      LARGE_INTEGER offset;
      memcpy(&offset.QuadPart, context->sparse_offset.data(), kSparseOffsetSize);
      if (!SetFilePointerEx(handle, offset, nullptr, FILE_BEGIN)) return GetLastError();
      context->sparse_at = static_cast<uint64_t>(offset.QuadPart);
    }
    if (count == 0) return ERROR_SUCCESS;
  }
  DWORD written = 0;
  if (!WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr)) return GetLastError();
  return ERROR_SUCCESS;
}

DWORD Consume(HANDLE handle, FileHandle* file, WriteContext* context, const BYTE* bytes, size_t count) {
  while (count > 0) {
    switch (context->part) {
      case WriteContext::Part::kHeader: {
        size_t take = std::min(count, kStreamHeaderSize - context->header.size());
        context->header.append(reinterpret_cast<const char*>(bytes), take);
        bytes += take;
        count -= take;
        if (context->header.size() < kStreamHeaderSize) break;
        context->current = DecodeStreamHeader(reinterpret_cast<const unsigned char*>(context->header.data()));
        context->header.clear();
        if (context->current.name_size > kMaxStreamName) return ERROR_INVALID_DATA;
        if (context->current.id == BACKUP_EA_DATA && context->current.size > kMaxEaPart) return ERROR_INVALID_DATA;
        if (context->current.id == BACKUP_REPARSE_DATA &&
            context->current.size > kReparseHeaderSize + kMaxReparseData) {
          return ERROR_INVALID_DATA;
        }
        if (context->current.id == BACKUP_SPARSE_BLOCK && context->current.size < kSparseOffsetSize) {
          return ERROR_INVALID_DATA;
        }
        context->sparse_offset.clear();
        context->collected.clear();
        context->part = WriteContext::Part::kName;
        context->left = context->current.name_size;
        break;
      }
      case WriteContext::Part::kName: {
        size_t take = static_cast<size_t>(std::min<uint64_t>(count, context->left));
        bytes += take;
        count -= take;
        context->left -= take;
        break;
      }
      case WriteContext::Part::kData: {
        size_t take = static_cast<size_t>(std::min<uint64_t>(count, context->left));
        if (DWORD error = TakeData(handle, file, context, bytes, take); error != ERROR_SUCCESS) return error;
        bytes += take;
        count -= take;
        context->left -= take;
        break;
      }
    }
    // Move on once a name or a data part is complete (parts may be empty).
    if (context->part == WriteContext::Part::kName && context->left == 0) {
      context->part = WriteContext::Part::kData;
      context->left = context->current.size;
    }
    if (context->part == WriteContext::Part::kData && context->left == 0) {
      if (DWORD error = FinishPart(file, context); error != ERROR_SUCCESS) return error;
      context->part = WriteContext::Part::kHeader;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

BOOL BackupRead(HANDLE handle, BYTE* buffer, DWORD to_read, DWORD* read, BOOL abort, BOOL process_security,
                void** context) {
  if (context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (abort) {
    delete static_cast<ReadContext*>(*context);
    *context = nullptr;
    if (read != nullptr) *read = 0;
    return TRUE;
  }
  if (read == nullptr || (buffer == nullptr && to_read != 0)) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  FileHandle* file = FileHandleFromHandle(handle);
  if (file == nullptr) return FALSE;
  if (!PassesFaultSeam("BackupRead", file->linux_path())) return FALSE;
  if (*context == nullptr) *context = new ReadContext;
  auto* state = static_cast<ReadContext*>(*context);
  if (!state->started) {
    if (DWORD error = StartRead(file, process_security != FALSE, state); error != ERROR_SUCCESS) return Fail(error);
  }
  DWORD delivered = 0;
  while (delivered < to_read && state->segment < state->segments.size()) {
    Segment& segment = state->segments[state->segment];
    if (state->bytes_at < segment.bytes.size()) {
      size_t take = std::min<size_t>(to_read - delivered, segment.bytes.size() - state->bytes_at);
      memcpy(buffer + delivered, segment.bytes.data() + state->bytes_at, take);
      state->bytes_at += take;
      delivered += static_cast<DWORD>(take);
      continue;
    }
    if (state->content_done < segment.content_length) {
      if (state->content_done == 0 && segment.seek) {
        LARGE_INTEGER offset;
        offset.QuadPart = static_cast<LONGLONG>(segment.content_offset);
        if (!SetFilePointerEx(handle, offset, nullptr, FILE_BEGIN)) return FALSE;
      }
      DWORD want = static_cast<DWORD>(
          std::min<uint64_t>(to_read - delivered, segment.content_length - state->content_done));
      DWORD got = 0;
      if (!ReadFile(handle, buffer + delivered, want, &got, nullptr)) return FALSE;
      if (got == 0) return Fail(ERROR_HANDLE_EOF);
      state->content_done += got;
      delivered += got;
      continue;
    }
    ++state->segment;
    state->bytes_at = 0;
    state->content_done = 0;
  }
  *read = delivered;
  return TRUE;
}

BOOL BackupWrite(HANDLE handle, const BYTE* buffer, DWORD to_write, DWORD* written, BOOL abort,
                 BOOL /*process_security*/, void** context) {
  if (context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (written != nullptr) *written = 0;
  if (abort) {
    auto* state = static_cast<WriteContext*>(*context);
    *context = nullptr;
    DWORD error = state != nullptr ? state->deferred_error : ERROR_SUCCESS;
    if (error == ERROR_SUCCESS && state != nullptr && state->has_metadata) {
      if (FileHandle* file = FileHandleFromHandle(handle)) error = ApplyLinuxMetadata(*file, state->metadata);
    }
    delete state;
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
  }
  if (written == nullptr || (buffer == nullptr && to_write != 0)) return Fail(ERROR_INVALID_PARAMETER);
  FileHandle* file = FileHandleFromHandle(handle);
  if (file == nullptr) return FALSE;
  if (!PassesFaultSeam("BackupWrite", file->linux_path())) return FALSE;
  if (*context == nullptr) *context = new WriteContext;
  auto* state = static_cast<WriteContext*>(*context);
  if (DWORD error = Consume(handle, file, state, buffer, to_write); error != ERROR_SUCCESS) return Fail(error);
  *written = to_write;
  return TRUE;
}

std::u16string BackupWriteHardLinkSource(const void* context) {
  return context == nullptr ? std::u16string() : static_cast<const WriteContext*>(context)->hard_link_source;
}
