#include "platform/buffered_file_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Pattern(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7);
  return bytes;
}

class BufferedFileWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = CreateFileW(dir_.Windows("piece").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { CloseHandle(handle_); }
  std::string OnDisk() { return ReadAll(dir_.Linux("piece")); }

  kestrun_test::TempFolder dir_;
  fault_injection::ScopedFaults faults_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes of every size in one order give the file exactly their bytes, in
// that order, and small writes reach the file only when the buffer is full
// or flushed.
TEST_F(BufferedFileWriterTest, KeepsTheOrderOfWritesOfEverySize) {
  BufferedFileWriter writer(4096);
  writer.Attach(handle_);
  const std::vector<size_t> sizes = {1, 100, 4000, 95, 4096, 3, 70000, 2, 4095, 1, 200000, 17};
  std::string expected;
  char seed = 1;
  size_t largest_hold = 0;
  for (size_t size : sizes) {
    const std::string chunk = Pattern(size, seed++);
    DWORD written = 0;
    ASSERT_TRUE(writer.Write(chunk.data(), static_cast<DWORD>(size), &written)) << size;
    EXPECT_EQ(written, size);
    expected += chunk;
    EXPECT_EQ(OnDisk().size() + writer.Pending(), expected.size()) << "nothing lost or doubled";
    largest_hold = std::max(largest_hold, writer.Pending());
  }
  EXPECT_LE(largest_hold, 4096u);
  EXPECT_GT(writer.Pending(), 0u);
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(writer.Pending(), 0u);
  EXPECT_EQ(OnDisk(), expected);
}

// A write the file refuses fails at its own call, as WriteFile would; bytes
// taken before it still reach the file.
TEST_F(BufferedFileWriterTest, ARefusedWriteFailsAtItsCall) {
  BufferedFileWriter writer;
  writer.Attach(handle_);
  DWORD written = 0;
  ASSERT_TRUE(writer.Write("abc", 3, &written));
  fault_injection::FailCall("WriteFile", dir_.Windows("piece"), ERROR_DISK_FULL, 0, 1);
  EXPECT_FALSE(writer.Write("def", 3, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(OnDisk(), "abc");

  // Without a file to write to, nothing is taken.
  BufferedFileWriter detached;
  EXPECT_FALSE(detached.Write("x", 1, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A failed write-out fails the call that made it with the file's error,
// whether a Flush, a write that did not fit or a large write that had to
// send the held bytes first; the bytes held are dropped, never half counted.
TEST_F(BufferedFileWriterTest, AFailedWriteOutFailsTheCallThatMadeIt) {
  struct Case {
    const char* what;
    size_t next_write;  // 0: Flush
  };
  const Case cases[] = {{"flush", 0}, {"a write that does not fit", 4000}, {"a large write", 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fault_injection::Clear();
    BufferedFileWriter writer(4096);
    writer.Attach(handle_);
    DWORD written = 0;
    const std::string held = Pattern(500, 3);
    ASSERT_TRUE(writer.Write(held.data(), 500, &written));
    fault_injection::FailCall("BufferedFileWriter::Flush", dir_.Windows("piece"), ERROR_NOT_READY);
    const std::string next = Pattern(c.next_write, 5);
    const BOOL ok = c.next_write == 0 ? writer.Flush()
                                      : writer.Write(next.data(), static_cast<DWORD>(next.size()), &written);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    if (c.next_write != 0) {
      EXPECT_EQ(written, 0u);
    }
    EXPECT_EQ(writer.Pending(), 0u);
    fault_injection::Clear();
    EXPECT_TRUE(writer.Flush());
    EXPECT_EQ(OnDisk(), "") << "the failed bytes are not written later";
  }
}

}  // namespace
