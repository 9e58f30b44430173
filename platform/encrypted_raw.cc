#include "platform/encrypted_raw.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/backup_stream.h"
#include "platform/call_path.h"
#include "platform/files.h"
#include "platform/win_error.h"

namespace {

constexpr DWORD kChunk = 65536;

struct RawContext {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool import = false;
  bool directory = false;
  void* stream = nullptr;  // BackupRead / BackupWrite context
};

// Writes imported bytes: through BackupWrite once the framing is seen,
// else verbatim.
class ImportSink {
 public:
  explicit ImportSink(RawContext* raw) : raw_(raw) {}

  DWORD Take(const BYTE* data, size_t length) {
    if (mode_ == Mode::kUndecided) {
      pending_.append(reinterpret_cast<const char*>(data), length);
      if (pending_.size() < kRawStreamMagic.size() && pending_ == kRawStreamMagic.substr(0, pending_.size())) {
        return ERROR_SUCCESS;
      }
      return Decide();
    }
    return Write(data, length);
  }

  // Called after the last chunk: writes what is still pending and applies
  // the metadata of a framed stream.
  DWORD Finish() {
    if (mode_ == Mode::kUndecided && !pending_.empty()) {
      if (DWORD error = Decide(); error != ERROR_SUCCESS) return error;
    }
    if (mode_ != Mode::kFramed) return ERROR_SUCCESS;
    if (!BackupWrite(raw_->handle, nullptr, 0, nullptr, TRUE, FALSE, &raw_->stream)) return GetLastError();
    return ERROR_SUCCESS;
  }

 private:
  enum class Mode { kUndecided, kFramed, kVerbatim };

  DWORD Decide() {
    std::string bytes;
    bytes.swap(pending_);
    if (bytes.starts_with(kRawStreamMagic)) {
      mode_ = Mode::kFramed;
      bytes.erase(0, kRawStreamMagic.size());
    } else {
      mode_ = Mode::kVerbatim;
    }
    return Write(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
  }

  DWORD Write(const BYTE* data, size_t length) {
    if (length == 0) return ERROR_SUCCESS;
    DWORD written = 0;
    if (mode_ == Mode::kFramed) {
      if (!BackupWrite(raw_->handle, data, static_cast<DWORD>(length), &written, FALSE, FALSE, &raw_->stream)) {
        return GetLastError();
      }
      return ERROR_SUCCESS;
    }
    if (raw_->directory) return ERROR_SUCCESS;  // a folder holds no content
    if (!WriteFile(raw_->handle, data, static_cast<DWORD>(length), &written, nullptr)) return GetLastError();
    return ERROR_SUCCESS;
  }

  RawContext* raw_;
  Mode mode_ = Mode::kUndecided;
  std::string pending_;
};

}  // namespace

DWORD OpenEncryptedFileRawW(LPCWSTR file_name, ULONG flags, void** context) {
  if (context == nullptr) return ERROR_INVALID_PARAMETER;
  *context = nullptr;
  std::string linux_path;
  if (!ResolveCallPath("OpenEncryptedFileRawW", file_name, &linux_path)) return GetLastError();
  auto raw = std::make_unique<RawContext>();
  raw->import = (flags & CREATE_FOR_IMPORT) != 0;
  raw->directory = raw->import && (flags & CREATE_FOR_DIR) != 0;
  if (!raw->import) {
    raw->handle = CreateFileW(file_name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  } else if (raw->directory) {
    if (!CreateDirectoryW(file_name, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
    raw->handle = CreateFileW(file_name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  } else {
    raw->handle = CreateFileW(file_name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  }
  if (raw->handle == INVALID_HANDLE_VALUE) return GetLastError();
  *context = raw.release();
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

DWORD OpenEncryptedFileRawForImport(HANDLE handle, bool directory, void** context) {
  if (context == nullptr || handle == INVALID_HANDLE_VALUE) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return ERROR_INVALID_PARAMETER;
  }
  auto raw = std::make_unique<RawContext>();
  raw->import = true;
  raw->directory = directory;
  raw->handle = handle;
  *context = raw.release();
  return ERROR_SUCCESS;
}

DWORD ReadEncryptedFileRaw(PFE_EXPORT_FUNC export_callback, void* callback_context, void* context) {
  auto* raw = static_cast<RawContext*>(context);
  if (raw == nullptr || raw->import || export_callback == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> chunk(kChunk);
  std::copy(kRawStreamMagic.begin(), kRawStreamMagic.end(), chunk.begin());
  if (DWORD stop = export_callback(chunk.data(), callback_context, static_cast<ULONG>(kRawStreamMagic.size()));
      stop != ERROR_SUCCESS) {
    return stop;
  }
  DWORD result = ERROR_SUCCESS;
  for (;;) {
    DWORD read = 0;
    if (!BackupRead(raw->handle, chunk.data(), kChunk, &read, FALSE, FALSE, &raw->stream)) {
      result = GetLastError();
      break;
    }
    if (read == 0) break;
    if (DWORD stop = export_callback(chunk.data(), callback_context, read); stop != ERROR_SUCCESS) {
      result = stop;
      break;
    }
  }
  BackupRead(raw->handle, nullptr, 0, nullptr, TRUE, FALSE, &raw->stream);
  return result;
}

DWORD WriteEncryptedFileRaw(PFE_IMPORT_FUNC import_callback, void* callback_context, void* context) {
  auto* raw = static_cast<RawContext*>(context);
  if (raw == nullptr || !raw->import || import_callback == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> chunk(kChunk);
  ImportSink sink(raw);
  for (;;) {
    ULONG length = kChunk;
    if (DWORD error = import_callback(chunk.data(), callback_context, &length); error != ERROR_SUCCESS) {
      return error;
    }
    if (length == 0) break;
    if (length > kChunk) return ERROR_INVALID_PARAMETER;
    if (DWORD error = sink.Take(chunk.data(), length); error != ERROR_SUCCESS) return error;
  }
  return sink.Finish();
}

void CloseEncryptedFileRaw(void* context) {
  auto* raw = static_cast<RawContext*>(context);
  if (raw == nullptr) return;
  if (raw->stream != nullptr) {
    if (raw->import) {
      BackupWrite(raw->handle, nullptr, 0, nullptr, TRUE, FALSE, &raw->stream);
    } else {
      BackupRead(raw->handle, nullptr, 0, nullptr, TRUE, FALSE, &raw->stream);
    }
  }
  if (raw->handle != INVALID_HANDLE_VALUE) CloseHandle(raw->handle);
  delete raw;
}
