/*
 * Runs DecodeBase64 over a table of texts, then sends short byte strings through EncodeBase64 and
 * back, so that each direction is checked against the other.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Base64Test, SkipsCharactersOutsideTheAlphabet) {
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
      {u"====", true, ""},  // nothing of the alphabet: no bytes
      {u"!?*", true, ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(DecodeBase64(c.text, &bytes), c.ok) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
  }
  // Lengths 0 to 4 cover empty input, both padded tails, a full group and a group plus one byte.
  // The explicit 4 is needed because a string built from the literal alone would end at its
  // leading zero byte.
  for (const std::string& plain : {std::string(), std::string("M"), std::string("Ma"), std::string("Man"),
                                   std::string("\x00\xFF\x10\x80", 4)}) {
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    std::u16string text = EncodeBase64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    std::vector<uint8_t> back;
    ASSERT_TRUE(DecodeBase64(text, &back));
    EXPECT_EQ(back, bytes);
  }
  EXPECT_EQ(EncodeBase64({'M', 'a'}), u"TWE=");
}

