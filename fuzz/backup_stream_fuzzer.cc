// Feeds arbitrary bytes as a restore's backup stream to BackupWrite on a
// real file, in pieces whose sizes the first input byte chooses, then ends
// the stream as a restore does (which applies the metadata it carried).
// With the first byte's top bit set, the bytes go to the raw encrypted-file
// import instead (sealed, plain-framed or verbatim streams), under a key
// folder of the fuzzer's own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <cstdlib>

#include "platform/backup_stream.h"
#include "platform/encrypted_raw.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "base/text.h"

namespace {

// The private folder of this process, under $TMPDIR (or /tmp).
const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string made = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kestrun-fuzz-" +
                       std::to_string(getpid());
    CreateDirectoryW(Utf8ToUtf16("C:" + made).c_str(), nullptr);
    setenv("XDG_CONFIG_HOME", (made + "/keys").c_str(), 1);
    return made;
  }();
  return folder;
}

// The target: a file in the private folder, made anew for every input (an
// input may leave it read-only, or a folder may not be written through).
const std::u16string& TargetPath() {
  static const std::u16string path = Utf8ToUtf16("C:" + Folder() + "/target");
  unlink((Folder() + "/target").c_str());
  return path;
}

struct Feed {
  const uint8_t* data;
  size_t size;
  size_t step;
  size_t at = 0;
};

DWORD FeedImport(BYTE* buffer, void* context, ULONG* length) {
  Feed& feed = *static_cast<Feed*>(context);
  size_t count = feed.size - feed.at;
  if (count > feed.step) count = feed.step;
  if (count > *length) count = *length;
  for (size_t i = 0; i < count; ++i) buffer[i] = feed.data[feed.at + i];
  feed.at += count;
  *length = static_cast<ULONG>(count);
  return ERROR_SUCCESS;
}

void ImportRaw(const uint8_t* data, size_t size, size_t step) {
  void* context = nullptr;
  if (OpenEncryptedFileRawW(TargetPath().c_str(), CREATE_FOR_IMPORT, &context) != ERROR_SUCCESS) return;
  Feed feed{data, size, step};
  WriteEncryptedFileRaw(FeedImport, &feed, context);
  CloseEncryptedFileRaw(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + (data[0] & 0x7F) % 97;
  const bool raw = (data[0] & 0x80) != 0;
  ++data;
  --size;
  if (raw) {
    ImportRaw(data, size, step);
    return 0;
  }
  HANDLE file = CreateFileW(TargetPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  void* context = nullptr;
  for (size_t at = 0; at < size; at += step) {
    const DWORD count = static_cast<DWORD>(size - at < step ? size - at : step);
    DWORD written = 0;
    if (!BackupWrite(file, data + at, count, &written, FALSE, FALSE, &context)) break;
  }
  BackupWrite(file, nullptr, 0, nullptr, TRUE, FALSE, &context);
  CloseHandle(file);
  return 0;
}
