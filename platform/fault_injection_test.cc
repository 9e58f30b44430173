/*
 * Exercises the fault seam through the platform layer's public calls. Each test sets rules by
 * Windows path prefix, makes ordinary calls such as CreateFileW or WriteFile, and checks both the
 * failing result and the last error. Clear() then drops the rules, and the same calls are expected
 * to reach the real file system again. Rules are given with Windows paths, while the seam's own
 * checks take Linux paths, which is why the last test uses both forms.
 */
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include "platform/attributes.h"
#include "platform/fault_seam.h"
#include "platform/files.h"
#include "platform/find.h"
#include "tests/support/temp_folder.h"

namespace {

// Members are destroyed in reverse order, so the faults go before the temporary folder does. Keep
// dir_ declared first.
class FaultInjectionTest : public testing::Test {
 protected:
  kestrun_test::TempFolder dir_;
  fault_injection::ScopedFaults faults_;
};

TEST_F(FaultInjectionTest, ACallFailsForPathsUnderThePrefixOnly) {
  dir_.WriteFile("locked.KBF", "x");
  dir_.WriteFile("free.txt", "x");
  // The prefix is matched as text and not by whole path components: "locked" covers "locked.KBF"
  // but not "free.txt".
  fault_injection::FailCall("CreateFileW", dir_.Windows("locked"), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(CreateFileW(dir_.Windows("locked.KBF").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The long-path form of the same file is the same Linux path.
  std::u16string long_form = u"\\\\?\\" + dir_.Windows("locked.KBF");
  EXPECT_EQ(CreateFileW(long_form.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  HANDLE other = CreateFileW(dir_.Windows("free.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  CloseHandle(other);
  // Other calls on the same path are not touched.
  EXPECT_NE(GetFileAttributesW(dir_.Windows("locked.KBF").c_str()), INVALID_FILE_ATTRIBUTES);

  fault_injection::Clear();
  other = CreateFileW(dir_.Windows("locked.KBF").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  CloseHandle(other);
}

TEST_F(FaultInjectionTest, HandleCallsKeyOnTheOpenedPathAndCountMatches) {
  HANDLE h = CreateFileW(dir_.Windows("piece_1.KBF").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The third write fails, once, as when a device goes away.
  fault_injection::FailCall("WriteFile", dir_.Windows("piece_"), ERROR_NOT_READY, 2, 1);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "a", 1, &written, nullptr));
  EXPECT_TRUE(WriteFile(h, "b", 1, &written, nullptr));
  EXPECT_FALSE(WriteFile(h, "c", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_EQ(written, 0u);
  // With a skip of 2 and a count of 1, "a" and "b" pass, "c" fails and "d" passes again because
  // the rule is used up. That leaves three bytes in the file.
  EXPECT_TRUE(WriteFile(h, "d", 1, &written, nullptr));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 3);  // the failed write did nothing

  fault_injection::FailCall("ReadFile", u"", ERROR_READ_FAULT);
  char c;
  DWORD read;
  EXPECT_FALSE(ReadFile(h, &c, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
  CloseHandle(h);
}

TEST_F(FaultInjectionTest, NamedCallsOfTheLayerConsultTheSeam) {
  dir_.WriteFile("f", "x");
  dir_.MakeFolder("sub");
  const std::u16string f = dir_.Windows("f");
  const std::u16string g = dir_.Windows("g");
  // GetFileAttributesExW is missing from this list because it also consults the seam as
  // GetFileAttributesW, so that rule must fail both calls below.
  for (const char* call : {"DeleteFileW", "MoveFileExW", "CopyFileW", "CreateDirectoryW", "RemoveDirectoryW",
                           "GetFileAttributesW", "SetFileAttributesW", "FindFirstFileW"}) {
    fault_injection::FailCall(call, dir_.Windows(), ERROR_NOT_READY);
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  WIN32_FIND_DATAW find;
  EXPECT_FALSE(DeleteFileW(f.c_str()));
  EXPECT_FALSE(MoveFileExW(f.c_str(), g.c_str(), 0));
  EXPECT_FALSE(CopyFileW(f.c_str(), g.c_str(), FALSE));
  EXPECT_FALSE(CreateDirectoryW(g.c_str(), nullptr));
  EXPECT_FALSE(RemoveDirectoryW(dir_.Windows("sub").c_str()));
  EXPECT_EQ(GetFileAttributesW(f.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(GetFileAttributesExW(f.c_str(), GetFileExInfoStandard, &data));
  EXPECT_FALSE(SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(FindFirstFileW((dir_.Windows() + u"\\*").c_str(), &find), INVALID_HANDLE_VALUE);
  // The last error is read once, after the final call, so here it vouches for FindFirstFileW
  // alone.
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  fault_injection::Clear();
  EXPECT_TRUE(MoveFileExW(f.c_str(), g.c_str(), 0));
}

TEST_F(FaultInjectionTest, ReportedFreeSpaceReplacesTheVolumeFigures) {
  dir_.MakeFolder("dest");
  // The rules nest: "dest" lies inside the outer folder, and the more specific rule must win. A
  // query for "dest" gives 10 of 20, and one for the outer folder gives 1000 of 5000.
  fault_injection::SetFreeSpace(dir_.Windows(), 1000, 5000);
  fault_injection::SetFreeSpace(dir_.Windows("dest"), 10, 20);
  ULARGE_INTEGER available, total, free;
  // The trailing backslash checks that a folder is matched in either spelling.
  ASSERT_TRUE(GetDiskFreeSpaceExW((dir_.Windows("dest") + u"\\").c_str(), &available, &total, &free));
  EXPECT_EQ(available.QuadPart, 10u);
  EXPECT_EQ(free.QuadPart, 10u);
  EXPECT_EQ(total.QuadPart, 20u);
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir_.Windows().c_str(), &available, &total, &free));
  EXPECT_EQ(available.QuadPart, 1000u);
  EXPECT_EQ(total.QuadPart, 5000u);
  fault_injection::FailCall("GetDiskFreeSpaceExW", dir_.Windows(), ERROR_NOT_READY);
  EXPECT_FALSE(GetDiskFreeSpaceExW(dir_.Windows().c_str(), &available, &total, &free));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  fault_injection::Clear();
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir_.Windows().c_str(), &available, &total, &free));
  EXPECT_NE(total.QuadPart, 5000u);
  fault_injection::SpaceFigures figures;
  // With no rules left, the seam's own functions report no figures and fault 0, which means go on.
  EXPECT_FALSE(fault_injection::ReportedSpace(dir_.Linux(), &figures));
  EXPECT_EQ(fault_injection::CheckFault("CreateFileW", dir_.Linux()), 0u);
}

}  // namespace
