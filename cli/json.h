// JSON output for scripts (--json): a small value tree and its text.
//
// Strings are UTF-16; characters outside ASCII are written as UTF-8, and
// lone surrogates (the library's form of bytes that are not UTF-8 in Linux
// names) as \uXXXX escapes, which decoders such as Python's map back to the
// same bytes (surrogateescape).
#ifndef KESTRUN_CLI_JSON_H_
#define KESTRUN_CLI_JSON_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cli {

class Json {
 public:
  static Json Object() { return Json(kObject); }
  static Json Array() { return Json(kArray); }
  static Json Null() { return Json(kNull); }

  Json(bool value) : kind_(kLiteral), literal_(value ? "true" : "false") {}  // NOLINT
  Json(int32_t value) : kind_(kLiteral), literal_(std::to_string(value)) {}  // NOLINT
  Json(uint32_t value) : kind_(kLiteral), literal_(std::to_string(value)) {}  // NOLINT
  Json(int64_t value) : kind_(kLiteral), literal_(std::to_string(value)) {}  // NOLINT
  Json(uint64_t value) : kind_(kLiteral), literal_(std::to_string(value)) {}  // NOLINT
  Json(std::u16string value) : kind_(kString), text_(std::move(value)) {}  // NOLINT
  Json(const char* value);  // NOLINT (UTF-8)
  Json(const std::string& value);  // NOLINT (UTF-8)

  // Object member (kept in insertion order) and array element.
  Json& Set(const std::string& key, Json value);
  Json& Push(Json value);

  std::string Dump() const;

 private:
  friend class JsonArrayStream;
  enum Kind { kNull, kLiteral, kString, kArray, kObject };
  explicit Json(Kind kind) : kind_(kind) {}
  void Write(std::string* out, int depth) const;

  Kind kind_;
  std::string literal_;
  std::u16string text_;
  std::vector<std::pair<std::string, Json>> members_;
  std::vector<Json> items_;
};

// Writes `value` to standard output: a command's one JSON answer.
void PrintJson(const Json& value);

// Writes a command's JSON answer whose last member is an array one element
// at a time, so that an answer of millions of elements is never held: the
// text is exactly what PrintJson writes for the whole object. Nothing is
// written before the first element or Finish, so a command that fails
// before either still answers with its error alone; once something is
// written the answer counts as written.
class JsonArrayStream {
 public:
  // The members of the object `head` come first, then the array `key`.
  JsonArrayStream(const Json& head, const std::string& key);
  // Closes the text when elements were written and Finish was not called,
  // so that standard output holds one JSON value.
  ~JsonArrayStream();
  JsonArrayStream(const JsonArrayStream&) = delete;
  JsonArrayStream& operator=(const JsonArrayStream&) = delete;

  void Push(const Json& element);
  // Writes what is left: the head when no element came, the array's end
  // and the object's.
  void Finish();

 private:
  void WriteHead();

  std::string head_;
  std::string text_;  // reused for each element
  size_t count_ = 0;
  bool finished_ = false;
};

// Whether a command's JSON answer was written; a failure after it is then
// told on standard error only, so standard output stays one JSON value.
bool JsonAnswerWritten();

}  // namespace cli

#endif  // KESTRUN_CLI_JSON_H_
