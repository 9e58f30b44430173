// Renders the printf-style patterns of the system's messages and file names
// into UTF-16. swprintf cannot serve: wchar_t is 32-bit here.
//
// Supported conversions: %s (UTF-16 text), %d %i %u %x %X %c, the length
// prefixes I64, ll, l and h, flags '0' and '-', a field width and, for %s, a
// precision. %% is a percent sign. A conversion without a matching argument,
// or with one of the wrong kind, renders the argument as best it can;
// missing arguments render as nothing.
//
//   FormatText(u"%s_%d.KBF", base_name, run_number)
#ifndef KESTRUN_PLATFORM_FORMAT_H_
#define KESTRUN_PLATFORM_FORMAT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

class FormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kText };

  template <typename T, typename = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
  FormatArg(T value) {  // NOLINT(runtime/explicit): arguments convert implicitly
    if constexpr (std::is_same_v<T, char16_t>) {
      kind_ = Kind::kUnsigned;
      unsigned_ = value;
    } else if constexpr (std::is_enum_v<T>) {
      kind_ = Kind::kSigned;
      signed_ = static_cast<int64_t>(value);
    } else if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kSigned;
      signed_ = value;
    } else {
      kind_ = Kind::kUnsigned;
      unsigned_ = value;
    }
  }
  FormatArg(const char16_t* text) : kind_(Kind::kText), text_(text ? text : u"") {}  // NOLINT
  FormatArg(const std::u16string& text) : kind_(Kind::kText), text_(text) {}         // NOLINT
  FormatArg(std::u16string_view text) : kind_(Kind::kText), text_(text) {}           // NOLINT

  Kind kind() const { return kind_; }
  int64_t AsSigned() const;
  uint64_t AsUnsigned() const;
  std::u16string_view text() const { return text_; }

 private:
  Kind kind_ = Kind::kSigned;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  std::u16string_view text_;
};

std::u16string FormatTextList(std::u16string_view pattern, std::initializer_list<FormatArg> args);

template <typename... Args>
std::u16string FormatText(std::u16string_view pattern, const Args&... args) {
  return FormatTextList(pattern, {FormatArg(args)...});
}

#endif  // KESTRUN_PLATFORM_FORMAT_H_
