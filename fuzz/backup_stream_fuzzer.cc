// Feeds arbitrary bytes as a restore's backup stream to BackupWrite on a
// real file, in pieces whose sizes the first input byte chooses, then ends
// the stream as a restore does (which applies the metadata it carried).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/backup_stream.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "base/text.h"

namespace {

// The target: a file in a private folder of this process, made again for
// every input.
const std::u16string& TargetPath() {
  static const std::u16string path = [] {
    std::string folder = "/tmp/kestrun-fuzz-" + std::to_string(getpid());
    CreateDirectoryW(Utf8ToUtf16("C:" + folder).c_str(), nullptr);
    return Utf8ToUtf16("C:" + folder + "/target");
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 97;
  ++data;
  --size;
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
