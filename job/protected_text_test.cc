#include "job/protected_text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "job/job_test_support.h"

namespace {

TEST(ProtectedTextTest, Base64SkipsCharactersOutsideTheAlphabet) {
  const struct {
    std::u16string text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {u"TWFu", true, "Man"},
      {u"TWE=", true, "Ma"},
      {u"TQ==", true, "M"},
      {u"TQ", true, "M"},
      {u"T W\r\nF u", true, "Man"},
      {u"=T=W=F=u=", true, "Man"},
      {u"+/+/", true, "\xFB\xFF\xBF"},
      {u"TWFuT", false, ""},  // one character left over
      {u"T", false, ""},
      {u"====", false, ""},  // nothing of the alphabet
      {u"!?*", false, ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(DecodeBase64(c.text, &bytes), c.ok) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
  }
  for (const std::string& plain : {std::string(), std::string("M"), std::string("Ma"), std::string("Man"),
                                   std::string("\x00\xFF\x10\x80", 4)}) {
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    std::u16string text = EncodeBase64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    std::vector<uint8_t> back;
    if (!plain.empty()) {
      ASSERT_TRUE(DecodeBase64(text, &back));
      EXPECT_EQ(back, bytes);
    }
  }
  EXPECT_EQ(EncodeBase64({'M', 'a'}), u"TWE=");
}

class ProtectedTextReadTest : public ::testing::Test {
 protected:
  TempFolder folder_;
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
  ASSERT_EQ(SealProtectedText(std::u16string(u"ab\0cd", 5), &text), 0);
  std::u16string password;
  EXPECT_EQ(ReadProtectedText(text, &password), 0);
  EXPECT_EQ(password, u"ab");
}

TEST_F(ProtectedTextReadTest, AnotherAccountCannotReadTheText) {
  std::u16string sealed = SealedText(u"pw");
  ASSERT_FALSE(sealed.empty());
  ScopedKeyAccount other(folder_, "other");
  std::u16string password;
  EXPECT_EQ(ReadProtectedText(sealed, &password), static_cast<HRESULT>(0x8007000Du));
  EXPECT_TRUE(password.empty());
}

}  // namespace
