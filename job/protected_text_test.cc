/*
 * Seals passwords and reads them back under temporary key accounts. The fixture points the key
 * folder at a temporary one before a test body runs, so sealing and reading there share an account
 * unless the test switches it. Output strings often start with old text, which shows that reading
 * replaces or clears it.
 */
#include "job/protected_text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "job/job_test_support.h"

namespace {

class ProtectedTextReadTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Declared after folder_, which its initializer uses. Destruction runs in reverse, so the
  // variable is restored while folder_ still exists.
  ScopedKeyAccount account_{folder_};
};

TEST_F(ProtectedTextReadTest, SealedPasswordsReadBack) {
  for (const std::u16string& password : {std::u16string(u"s3cret"), std::u16string(u"pässwörd \u2713"),
                                         std::u16string(u"\U0001F511key")}) {
    std::u16string text;
    ASSERT_EQ(SealProtectedText(password, &text), 0);
    std::u16string read = u"stale";
    EXPECT_EQ(ReadProtectedText(text, &read), 0);
    EXPECT_EQ(read, password);
  }
}

TEST_F(ProtectedTextReadTest, ResultCodesOfTextsThatCannotBeRead) {
  std::u16string sealed = SealedText(u"pw");
  ASSERT_FALSE(sealed.empty());
  std::u16string damaged = sealed;
  // Puts a different Base64 letter in place, so the text still decodes and the failure comes from
  // unsealing.
  damaged[10] = damaged[10] == u'A' ? u'B' : u'A';
  const struct {
    const char* what;
    std::u16string text;
    HRESULT result;
  } cases[] = {
      {"empty", u"", 0},
      {"bad Base64", u"not base64!", kBadBase64Result},
      {"Base64 of no blob", u"aGVsbG8gd29ybGQ=", static_cast<HRESULT>(0x8007000Du)},
      {"damaged blob", damaged, static_cast<HRESULT>(0x8007000Du)},
  };
  for (const auto& c : cases) {
    std::u16string password = u"stale";
    EXPECT_EQ(ReadProtectedText(c.text, &password), c.result) << c.what;
    EXPECT_TRUE(password.empty()) << c.what;
  }
}

TEST_F(ProtectedTextReadTest, PlainDataEndsAtItsFirstNul) {
  std::u16string text;
  // The explicit length 5 keeps the NUL and "cd" in the sealed data; without it the string would
  // already end at "ab" and the cut would not be exercised.
  ASSERT_EQ(SealProtectedText(std::u16string(u"ab\0cd", 5), &text), 0);
  std::u16string password;
  EXPECT_EQ(ReadProtectedText(text, &password), 0);
  EXPECT_EQ(password, u"ab");
}

TEST_F(ProtectedTextReadTest, AnotherAccountCannotReadTheText) {
  std::u16string sealed = SealedText(u"pw");
  ASSERT_FALSE(sealed.empty());
  // Switches accounts after sealing. It is destroyed before the fixture, so the variable returns
  // first to the fixture's folder and then to its outer value.
  ScopedKeyAccount other(folder_, "other");
  std::u16string password;
  EXPECT_EQ(ReadProtectedText(sealed, &password), static_cast<HRESULT>(0x8007000Du));
  EXPECT_TRUE(password.empty());
}

}  // namespace
