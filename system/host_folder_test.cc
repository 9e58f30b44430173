/*
 * Checks how the program's folder is cut out of its file name, with a temporary folder standing in
 * for the program's own through an environment variable. Covered are a buffer with enough room,
 * buffers so short that the name itself is cut, and no buffer at all.
 */
#include "system/host_folder.h"

#include <stdlib.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/text.h"
#include "tests/support/temp_folder.h"

namespace {

class HostFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    setenv("KESTRUN_HOST_FOLDER", folder_.Linux().c_str(), 1);
  }
  void TearDown() override { unsetenv("KESTRUN_HOST_FOLDER"); }
  kestrun_test::TempFolder folder_;
};

TEST_F(HostFolderTest, CutsTheProgramNameAtItsLastBackslash) {
  char16_t buffer[260];
  std::u16string expected = folder_.Windows();
  int32_t index = GetHostFolder(buffer, 260);
  EXPECT_EQ(std::u16string(buffer), expected);
  // The cut backslash sits right behind the folder, so its index equals the folder's length.
  EXPECT_EQ(index, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(buffer[index], 0);
}

TEST_F(HostFolderTest, ShortBuffersCutTheNameFirst) {
  // "C:\tmp\..." cut to 4 units is "C:\t": the folder is then "C:".
  char16_t buffer[8];
  // Size 5 holds four units and the terminator.
  EXPECT_EQ(GetHostFolder(buffer, 5), 2);
  EXPECT_EQ(std::u16string(buffer), u"C:");
  // Cut to "C:" there is no backslash left at all.
  EXPECT_EQ(GetHostFolder(buffer, 3), -1);
  EXPECT_EQ(std::u16string(buffer), u"C:");
}

TEST(HostFolderNoBuffer, GivesZero) { EXPECT_EQ(GetHostFolder(nullptr, 260), 0); }

}  // namespace
