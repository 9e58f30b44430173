/*
 * Moves a file or folder through caller-supplied callbacks as a sealed stream. Export opens a
 * context, reads the file with BackupRead, seals it chunk by chunk and hands each sealed chunk to
 * the callback. Import collects bytes from its callback in an ImportSink, which recognises the
 * framing from the first bytes and then unseals, replays or copies them. Both directions share a
 * RawContext, which must be opened first, used only in the direction it was opened for, and closed
 * last, also after a failed run.
 */
#include "platform/encrypted_raw.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/backup_stream.h"
#include "platform/call_path.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/win_error.h"

namespace {

constexpr DWORD kChunk = kRawChunkBytes;

// The object behind the caller's opaque context pointer. It owns the handle, and both live until
// CloseEncryptedFileRaw. The import flag decides whether the read or the write call accepts it.
struct RawContext {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool import = false;
  bool directory = false;
  void* stream = nullptr;  // BackupRead / BackupWrite context
};

// Bytes in front of a chunk's plain data inside its seal: index and last flag.
constexpr size_t kChunkHeaderBytes = 9;

// Appends the low byte first: 0x00010009 becomes 09 00 01 00.
void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Works from the highest byte down. The cast to unsigned char keeps bytes of 0x80 and above from
// being sign-extended into the value.
uint64_t GetLe(const char* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Seals one chunk: index, last flag and plain bytes. The sealed chunk with
// its length in front, or false with the last error set.
bool SealChunk(uint64_t index, bool last, const BYTE* data, size_t length, std::string* sealed) {
  // The header is sealed along with the data, so index and last flag cannot be changed without
  // breaking the seal. A full chunk is 9 + 65536 = 65545 plain bytes, which leaves 1015 bytes for
  // the seal's own overhead before import would refuse it at 66560.
  std::string plain;
  for (int i = 0; i < 8; ++i) plain.push_back(static_cast<char>(index >> (8 * i)));
  plain.push_back(last ? 1 : 0);
  plain.append(reinterpret_cast<const char*>(data), length);
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return false;
  // Replaces whatever the string held, which lets the export reuse one buffer for the magic and
  // for every chunk.
  sealed->clear();
  PutU32(sealed, out.cbData);
  sealed->append(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return true;
}

// Writes imported bytes: unsealed and through BackupWrite for the sealed
// framing, through BackupWrite for the plain framing, else verbatim.
class ImportSink {
 public:
  explicit ImportSink(RawContext* raw) : raw_(raw) {}

  // Import callbacks may cut the stream anywhere, so neither the magic nor a sealed chunk need
  // arrive in one piece. Bytes wait in pending_ until enough are there.
  DWORD Take(const BYTE* data, size_t length) {
    if (mode_ == Mode::kUndecided) {
      pending_.append(reinterpret_cast<const char*>(data), length);
      // Waits only while the bytes could still become one of the two magics: "KST" waits, while
      // "KSX" is settled as verbatim at once.
      if (pending_.size() < kRawStreamMagic.size() && (pending_ == kRawStreamMagic.substr(0, pending_.size()) ||
                                                        pending_ == kPlainRawStreamMagic.substr(0, pending_.size()))) {
        return ERROR_SUCCESS;
      }
      return Decide();
    }
    if (mode_ == Mode::kSealed) {
      pending_.append(reinterpret_cast<const char*>(data), length);
      return Unseal();
    }
    return Write(data, length);
  }

  // Called after the last chunk: writes what is still pending and applies
  // the metadata of a framed stream.
  DWORD Finish() {
    // A stream that ended inside a possible magic, such as just "KST", is settled here and kept as
    // verbatim content. An empty stream stays undecided and succeeds without a write.
    if (mode_ == Mode::kUndecided && !pending_.empty()) {
      if (DWORD error = Decide(); error != ERROR_SUCCESS) return error;
    }
    // A sealed stream must have shown its last chunk and leave no partial bytes; otherwise a
    // stream cut between two chunks would pass for a complete one.
    if (mode_ == Mode::kSealed && (!last_seen_ || !pending_.empty())) return ERROR_INVALID_DATA;
    if (mode_ != Mode::kFramed && mode_ != Mode::kSealed) return ERROR_SUCCESS;
    if (!BackupWrite(raw_->handle, nullptr, 0, nullptr, TRUE, FALSE, &raw_->stream)) return GetLastError();
    return ERROR_SUCCESS;
  }

 private:
  enum class Mode { kUndecided, kSealed, kFramed, kVerbatim };

  DWORD Decide() {
    std::string bytes;
    // Empties pending_, which then stays empty in the plain and verbatim modes. Only the sealed
    // mode puts the remainder back.
    bytes.swap(pending_);
    if (bytes.starts_with(kRawStreamMagic)) {
      mode_ = Mode::kSealed;
      pending_ = bytes.substr(kRawStreamMagic.size());
      // The delivery that completed the magic may already hold whole chunks.
      return Unseal();
    }
    if (bytes.starts_with(kPlainRawStreamMagic)) {
      mode_ = Mode::kFramed;
      bytes.erase(0, kPlainRawStreamMagic.size());
    } else {
      mode_ = Mode::kVerbatim;
    }
    return Write(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
  }

  // Unseals every whole chunk pending and writes its plain bytes.
  DWORD Unseal() {
    size_t at = 0;
    while (pending_.size() - at >= 4) {
      const uint64_t length = GetLe(pending_.data() + at, 4);
      // The length is tested before its bytes are awaited, so an oversized value fails at once
      // instead of growing pending_. A further length after the last chunk fails too; one to three
      // stray bytes are left for Finish to refuse.
      if (length > kMaxSealedChunkBytes || last_seen_) return ERROR_INVALID_DATA;
      // The chunk is not complete yet; it stays pending, length included, for the next Take.
      if (pending_.size() - at - 4 < length) break;
      DATA_BLOB in{static_cast<DWORD>(length), reinterpret_cast<BYTE*>(pending_.data() + at + 4)};
      DATA_BLOB out{0, nullptr};
      if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return GetLastError();
      std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
      LocalFree(out.pbData);
      // Indexes must run 0, 1, 2 without a gap, so a dropped, repeated or swapped chunk is refused
      // before any of its bytes are written. Chunks before it have already reached the file.
      if (plain.size() < kChunkHeaderBytes || GetLe(plain.data(), 8) != next_index_) return ERROR_INVALID_DATA;
      ++next_index_;
      last_seen_ = plain[8] != 0;
      if (DWORD error = Write(reinterpret_cast<const BYTE*>(plain.data() + kChunkHeaderBytes),
                             plain.size() - kChunkHeaderBytes);
          error != ERROR_SUCCESS) {
        return error;
      }
      at += 4 + static_cast<size_t>(length);
    }
    // Consumed chunks are removed together, so the remaining bytes move once per call rather than
    // once per chunk.
    pending_.erase(0, at);
    return ERROR_SUCCESS;
  }

  DWORD Write(const BYTE* data, size_t length) {
    // Reached for a sealed chunk that carries only its header, and for a delivery that held
    // nothing beyond the magic.
    if (length == 0) return ERROR_SUCCESS;
    DWORD written = 0;
    if (mode_ == Mode::kFramed || mode_ == Mode::kSealed) {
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
  uint64_t next_index_ = 0;
  bool last_seen_ = false;
};

}  // namespace

DWORD OpenEncryptedFileRawW(LPCWSTR file_name, ULONG flags, void** context) {
  if (context == nullptr) return ERROR_INVALID_PARAMETER;
  *context = nullptr;
  std::string linux_path;
  if (!ResolveCallPath("OpenEncryptedFileRawW", file_name, &linux_path)) return GetLastError();
  auto raw = std::make_unique<RawContext>();
  raw->import = (flags & CREATE_FOR_IMPORT) != 0;
  // CREATE_FOR_DIR counts only together with CREATE_FOR_IMPORT; an export opens files and folders
  // alike.
  raw->directory = raw->import && (flags & CREATE_FOR_DIR) != 0;
  if (!raw->import) {
    raw->handle = CreateFileW(file_name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  } else if (raw->directory) {
    // CreateDirectoryW gives no handle, so the folder is opened in a second step, whether it is
    // new or was already there. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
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
    // The handle belongs to this call from the start. Without a context to carry it, it has to be
    // closed here or it would leak.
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
  std::string out(kRawStreamMagic);
  // The magic goes out as a delivery of its own before the file is read, so the callback has
  // received it even when the first read fails.
  if (DWORD stop = export_callback(reinterpret_cast<BYTE*>(out.data()), callback_context,
                                   static_cast<ULONG>(out.size()));
      stop != ERROR_SUCCESS) {
    return stop;
  }
  // One chunk is held back until the next read shows whether it is the last.
  std::vector<BYTE> held(kRawChunkBytes), next(kRawChunkBytes);
  DWORD held_length = 0;
  DWORD result = ERROR_SUCCESS;
  if (!BackupRead(raw->handle, held.data(), kRawChunkBytes, &held_length, FALSE, FALSE, &raw->stream)) {
    result = GetLastError();
  }
  for (uint64_t index = 0; result == ERROR_SUCCESS; ++index) {
    DWORD next_length = 0;
    // After an empty first read there is nothing more to ask for. The loop still seals one chunk,
    // index 0 with the last flag and no data, because import insists on a last chunk.
    if (held_length > 0 &&
        !BackupRead(raw->handle, next.data(), kRawChunkBytes, &next_length, FALSE, FALSE, &raw->stream)) {
      result = GetLastError();
      break;
    }
    // With reads that fill the buffer, a stream of 100000 bytes gives chunk 0 with 65536 bytes and
    // chunk 1 with 34464, flagged last. One of exactly 65536 bytes gives a single chunk, already
    // flagged last.
    const bool last = next_length == 0;
    if (!SealChunk(index, last, held.data(), held_length, &out)) {
      result = GetLastError();
      break;
    }
    if (DWORD stop = export_callback(reinterpret_cast<BYTE*>(out.data()), callback_context,
                                     static_cast<ULONG>(out.size()));
        stop != ERROR_SUCCESS) {
      result = stop;
      break;
    }
    if (last) break;
    held.swap(next);
    held_length = next_length;
  }
  // Ends the BackupRead sequence on success and on failure alike. The result is already stored, so
  // this call cannot change the code returned.
  BackupRead(raw->handle, nullptr, 0, nullptr, TRUE, FALSE, &raw->stream);
  return result;
}

DWORD WriteEncryptedFileRaw(PFE_IMPORT_FUNC import_callback, void* callback_context, void* context) {
  auto* raw = static_cast<RawContext*>(context);
  if (raw == nullptr || !raw->import || import_callback == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> chunk(kChunk);
  ImportSink sink(raw);
  for (;;) {
    // Set anew on each turn, since the callback replaces the room offered with the number of bytes
    // it supplied.
    ULONG length = kChunk;
    if (DWORD error = import_callback(chunk.data(), callback_context, &length); error != ERROR_SUCCESS) {
      // An error skips Finish, so the stream's metadata is not applied; CloseEncryptedFileRaw ends
      // the BackupWrite sequence if one is open.
      return error;
    }
    if (length == 0) break;
    // A length beyond the room offered would make Take read past the end of the buffer.
    if (length > kChunk) return ERROR_INVALID_PARAMETER;
    if (DWORD error = sink.Take(chunk.data(), length); error != ERROR_SUCCESS) return error;
  }
  return sink.Finish();
}

void CloseEncryptedFileRaw(void* context) {
  auto* raw = static_cast<RawContext*>(context);
  if (raw == nullptr) return;
  // A backup sequence still open must be ended by the function that began it, while the handle is
  // still valid.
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
