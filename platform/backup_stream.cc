#include "platform/backup_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backup_format.h"
#include "platform/call_path.h"
#include "platform/files.h"
#include "platform/linux_metadata.h"
#include "platform/win_error.h"

namespace {

// Largest EA part a stream may carry; NTFS allows 64 KiB, Linux file
// systems rarely more than a few.
constexpr uint64_t kMaxEaPart = 16u << 20;
// Largest stream name (bytes): Windows names are short.
constexpr DWORD kMaxStreamName = 65536;

// What BackupRead still has to deliver: bytes made up front, then the
// content of the file.
struct ReadContext {
  bool started = false;
  std::string prefix;  // headers and metadata parts
  size_t prefix_at = 0;
  uint64_t content_left = 0;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

DWORD StartRead(FileHandle* file, bool process_security, ReadContext* context) {
  struct stat st;
  if (fstat(file->fd(), &st) != 0) return Win32ErrorFromErrno(errno);
  if (process_security) {
    std::string descriptor = EncodeUnixSecurityDescriptor(st.st_uid, st.st_gid);
    context->prefix += EncodeStreamHeader(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, descriptor.size());
    context->prefix += descriptor;
  }
  std::vector<EaEntry> entries;
  if (DWORD error = ReadLinuxMetadata(*file, st, &entries); error != ERROR_SUCCESS) return error;
  std::string eas = EncodeEaList(entries);
  context->prefix += EncodeStreamHeader(BACKUP_EA_DATA, STREAM_NORMAL_ATTRIBUTE, eas.size());
  context->prefix += eas;
  if (S_ISREG(st.st_mode) && file->has_data() && st.st_size > 0) {
    context->prefix += EncodeStreamHeader(BACKUP_DATA, STREAM_NORMAL_ATTRIBUTE, static_cast<uint64_t>(st.st_size));
    context->content_left = static_cast<uint64_t>(st.st_size);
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
  std::string ea;             // the EA part being collected
  std::string sparse_offset;  // the 8-byte offset of a sparse block
  std::vector<EaEntry> metadata;
  bool has_metadata = false;
};

bool WritesToFile(const FileHandle& file, DWORD id) {
  return (id == BACKUP_DATA || id == BACKUP_SPARSE_BLOCK) && !file.is_directory() && file.has_data();
}

// Consumes data bytes of the current part.
DWORD TakeData(HANDLE handle, FileHandle* file, WriteContext* context, const BYTE* bytes, size_t count) {
  DWORD id = context->current.id;
  if (id == BACKUP_EA_DATA) {
    context->ea.append(reinterpret_cast<const char*>(bytes), count);
    if (context->left == count) {
      if (!DecodeEaList(context->ea, &context->metadata)) return ERROR_INVALID_DATA;
      context->has_metadata = true;
      context->ea.clear();
    }
    return ERROR_SUCCESS;
  }
  if (!WritesToFile(*file, id)) return ERROR_SUCCESS;
  if (id == BACKUP_SPARSE_BLOCK && context->sparse_offset.size() < 8) {
    size_t take = std::min(count, 8 - context->sparse_offset.size());
    context->sparse_offset.append(reinterpret_cast<const char*>(bytes), take);
    bytes += take;
    count -= take;
    if (context->sparse_offset.size() == 8) {
      LARGE_INTEGER offset;
      memcpy(&offset.QuadPart, context->sparse_offset.data(), 8);
      if (!SetFilePointerEx(handle, offset, nullptr, FILE_BEGIN)) return GetLastError();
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
        if (context->current.id == BACKUP_SPARSE_BLOCK && context->current.size < 8) return ERROR_INVALID_DATA;
        context->sparse_offset.clear();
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
      if (context->left == 0 && context->current.id == BACKUP_EA_DATA) {
        context->metadata.clear();
        context->has_metadata = true;
      }
    }
    if (context->part == WriteContext::Part::kData && context->left == 0) context->part = WriteContext::Part::kHeader;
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
  size_t from_prefix = std::min<size_t>(to_read, state->prefix.size() - state->prefix_at);
  memcpy(buffer, state->prefix.data() + state->prefix_at, from_prefix);
  state->prefix_at += from_prefix;
  DWORD delivered = static_cast<DWORD>(from_prefix);
  DWORD room = to_read - delivered;
  if (room > 0 && state->content_left > 0) {
    DWORD want = static_cast<DWORD>(std::min<uint64_t>(room, state->content_left));
    DWORD got = 0;
    if (!ReadFile(handle, buffer + delivered, want, &got, nullptr)) return FALSE;
    if (got == 0) return Fail(ERROR_HANDLE_EOF);
    state->content_left -= got;
    delivered += got;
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
    DWORD error = ERROR_SUCCESS;
    if (state != nullptr && state->has_metadata) {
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
