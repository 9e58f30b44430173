/*
 * Each wildcard and "!" itself gains a leading "!", so "a_b!" becomes "a!_b!!".
 */
#include "catalog/like_pattern.h"

std::u16string LikeLiteral(std::u16string_view text) {
  std::u16string pattern;
  pattern.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'%' || c == u'_' || c == u'!') pattern.push_back(u'!');
    pattern.push_back(c);
  }
  return pattern;
}
