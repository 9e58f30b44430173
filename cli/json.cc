/*
 * Builds JSON values and prints them indented, two spaces per level. Dump renders a whole tree
 * through the recursive Write, while JsonArrayStream prints an object whose last member is a long
 * array one element at a time, in the layout Dump would give. PrintJson and the stream share a
 * flag that records whether an answer has gone to standard output.
 */
#include "cli/json.h"

#include <cstdio>

#include "base/text.h"

namespace cli {
namespace {

void WriteString(std::u16string_view text, std::string* out) {
  out->push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF;
    if (pair) {
      *out += Utf16ToDisplayUtf8(text.substr(i, 2));
      ++i;
    } else if (unit == u'"' || unit == u'\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(unit));
    } else if (unit == u'\n') {
      *out += "\\n";
    } else if (unit == u'\r') {
      *out += "\\r";
    } else if (unit == u'\t') {
      *out += "\\t";
    } else if (unit >= 0x20 && unit < 0x80) {
      out->push_back(static_cast<char>(unit));
    } else if (unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF)) {
      // Backslash, u, four hex digits and the NUL need 7 bytes, and a 16-bit unit never takes more
      // than four digits.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      *out += escape;
    } else {
      *out += Utf16ToDisplayUtf8(text.substr(i, 1));
    }
  }
  out->push_back('"');
}

void Indent(std::string* out, int depth) {
  out->push_back('\n');
  out->append(static_cast<size_t>(depth) * 2, ' ');
}

}  // namespace

Json::Json(const char* value) : kind_(kString), text_(Utf8ToUtf16(value)) {}
Json::Json(const std::string& value) : kind_(kString), text_(Utf8ToUtf16(value)) {}

Json& Json::Set(const std::string& key, Json value) {
  // Members keep the order in which they were set, and a repeated key is appended without
  // replacing the earlier one.
  members_.emplace_back(key, std::move(value));
  return *this;
}

Json& Json::Push(Json value) {
  items_.push_back(std::move(value));
  return *this;
}

std::string Json::Dump() const {
  std::string out;
  Write(&out, 0);
  out.push_back('\n');
  return out;
}

void Json::Write(std::string* out, int depth) const {
  switch (kind_) {
    case kNull:
      *out += "null";
      return;
    case kLiteral:
      *out += literal_;
      return;
    case kString:
      WriteString(text_, out);
      return;
    case kArray:
      if (items_.empty()) {
        *out += "[]";
        return;
      }
      out->push_back('[');
      for (size_t i = 0; i < items_.size(); ++i) {
        // The comma goes before every element but the first, so none trails the last.
        if (i > 0) out->push_back(',');
        Indent(out, depth + 1);
        items_[i].Write(out, depth + 1);
      }
      Indent(out, depth);
      out->push_back(']');
      return;
    case kObject:
      if (members_.empty()) {
        *out += "{}";
        return;
      }
      out->push_back('{');
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out->push_back(',');
        Indent(out, depth + 1);
        WriteString(Utf8ToUtf16(members_[i].first), out);
        *out += ": ";
        members_[i].second.Write(out, depth + 1);
      }
      Indent(out, depth);
      out->push_back('}');
      return;
  }
}

namespace {
bool json_answer_written = false;
}  // namespace

void PrintJson(const Json& value) {
  std::fputs(value.Dump().c_str(), stdout);
  json_answer_written = true;
}

bool JsonAnswerWritten() { return json_answer_written; }

// The head is only prepared here and printed with the first element or by Finish, so creating a
// stream writes nothing. Each head member can end in a comma because the array's key always
// follows.
JsonArrayStream::JsonArrayStream(const Json& head, const std::string& key) {
  // The object's depth is 0, its members' values 1, the elements 2.
  head_.push_back('{');
  for (const auto& [name, value] : head.members_) {
    Indent(&head_, 1);
    WriteString(Utf8ToUtf16(name), &head_);
    head_ += ": ";
    value.Write(&head_, 1);
    head_.push_back(',');
  }
  Indent(&head_, 1);
  WriteString(Utf8ToUtf16(key), &head_);
  head_ += ": ";
}

JsonArrayStream::~JsonArrayStream() {
  // A stream that got no element stays silent unless Finish was called, which leaves standard
  // output free for another answer. Once elements are out, the document is closed here.
  if (count_ != 0) Finish();
}

void JsonArrayStream::WriteHead() {
  std::fputs(head_.c_str(), stdout);
  json_answer_written = true;
}

void JsonArrayStream::Push(const Json& element) {
  if (count_ == 0) WriteHead();
  // The first element opens the bracket and later ones bring the comma, so each element is printed
  // at once without knowing whether another follows.
  text_.assign(count_ == 0 ? "[" : ",");
  Indent(&text_, 2);
  element.Write(&text_, 2);
  std::fputs(text_.c_str(), stdout);
  ++count_;
}

void JsonArrayStream::Finish() {
  // Lets the destructor run after an explicit Finish without closing the document twice.
  if (finished_) return;
  finished_ = true;
  // With no elements the head is still unprinted, so it goes out now and the array is written as
  // [].
  if (count_ == 0) WriteHead();
  text_.assign(count_ == 0 ? "[]" : "");
  if (count_ != 0) {
    Indent(&text_, 1);
    text_.push_back(']');
  }
  Indent(&text_, 0);
  text_ += "}\n";
  std::fputs(text_.c_str(), stdout);
}

}  // namespace cli
