// Changes one attribute of the root element directly in a document's bytes,
// leaving every other byte as it was: the XML declaration, comments, white
// space, the order and quoting of the other attributes and the encoding.
//
// The bytes must hold a well-formed document (the caller has parsed them).
// Its code units are found from the byte-order mark or the first characters:
// UTF-8 and single-byte encodings whose markup characters are ASCII (one
// byte per unit) and UTF-16 (two bytes) in either byte order.
//
// The value is replaced between its quotes. An attribute that is not there
// is added after the last attribute of the start tag (after the tag name when
// there is none) as ` name="value"`, quoted like the attribute before it.
// Names are compared exactly, as XML does.
#ifndef KESTRUN_JOB_ROOT_TAG_EDIT_H_
#define KESTRUN_JOB_ROOT_TAG_EDIT_H_

#include <string>
#include <string_view>

// False when the start tag of the root element cannot be found (the bytes
// are not a document in a layout named above); `edited` is then untouched.
// `name` and `value` are ASCII; `value` must not hold a quote or '<' or '&'.
bool SetRootAttribute(std::string_view bytes, std::string_view name, std::string_view value,
                      std::string* edited);

#endif  // KESTRUN_JOB_ROOT_TAG_EDIT_H_
