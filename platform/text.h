// The engine's text (see base/text.h for the conversions and case mapping)
// and the fixed-size, NUL-terminated text fields of the interface's records.
#ifndef KESTRUN_PLATFORM_TEXT_H_
#define KESTRUN_PLATFORM_TEXT_H_

#include <cstddef>
#include <string_view>

#include "base/text.h"

// Length of a NUL-terminated UTF-16 text; 0 for null.
size_t TextLength(const char16_t* text);

// Copies `source` into a fixed field of `capacity` units, cutting it to
// capacity - 1 units and always NUL-terminating (capacity must be > 0).
void CopyToField(char16_t* field, size_t capacity, std::u16string_view source);

#endif  // KESTRUN_PLATFORM_TEXT_H_
