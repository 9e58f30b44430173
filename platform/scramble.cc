/*
 * Fetches the shared key through the settings reader and applies it to text in place, starting the
 * key again when the text is longer.
 */
#include "platform/scramble.h"

#include "platform/settings.h"
#include "platform/win_types.h"

std::u16string ReadScrambleKey() {
  char16_t key[MAX_PATH] = {};
  GetPrivateProfileStringW(u"CREDKEEP", u"ScrambleKey", u"", key, MAX_PATH, u"IOrvane.ini");
  return key;
}

void ScrambleWithKey(char16_t* text, size_t n, std::u16string_view key) {
  if (key.empty()) return;
  for (size_t i = 0; i < n; ++i) {
    text[i] = static_cast<char16_t>(~(text[i] ^ key[i % key.size()]));
  }
}
