/*
 * Measures NUL-terminated UTF-16 text and fills fixed record fields, cutting off text that would
 * overrun the field.
 */
#include "platform/text.h"

size_t TextLength(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void CopyToField(char16_t* field, size_t capacity, std::u16string_view source) {
  size_t n = source.size() < capacity - 1 ? source.size() : capacity - 1;
  for (size_t i = 0; i < n; ++i) field[i] = source[i];
  field[n] = 0;
}
