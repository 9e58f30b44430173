#include "cli/catalog_filters.h"

#include <algorithm>
#include <utility>

#include "base/name_escape.h"
#include "base/text.h"

namespace cli {
namespace {

// The characters a shell pattern gives a meaning to (fnmatch without flags).
constexpr char kPatternSpecials[] = "*?[\\";

bool HoldsSeparator(std::u16string_view name) {
  return name.find_first_of(u"\\/") != std::u16string_view::npos;
}

}  // namespace

bool BelowFolderFilter::Wanted(std::u16string_view name) {
  if (folder_ == nullptr) return scope_.Holds(u"");
  path_.assign(*folder_);
  path_.push_back(u'\\');
  path_.append(name);
  return scope_.Holds(path_);
}

ShownGlobFilter::ShownGlobFilter(std::string glob, const DriveMap& drives)
    : glob_(std::move(glob)), whole_path_(glob_.find('/') != std::string::npos), drives_(drives) {
  if (whole_path_) fixed_start_ = glob_.substr(0, glob_.find_first_of(kPatternSpecials));
}

bool ShownGlobFilter::ShownByName(std::u16string_view folder_path) const {
  // DriveMap::ToLinuxPath decides a path's form by its first four units at
  // most: a drive letter and colon, "\\" (network) or the long-path prefix
  // "\\?\", which is left to the exact way.
  if (folder_path.size() < 4) return false;
  if (folder_path[1] == u':') return drives_.FolderOf(folder_path[0]).has_value();
  return folder_path.substr(0, 2) == u"\\\\" && folder_path.substr(0, 4) != u"\\\\?\\";
}

std::u16string ShownGlobFilter::ShownStart(std::u16string_view folder_path) const {
  std::u16string start = drives_.ToLinuxPath(folder_path);
  if (start.empty() || start.back() != u'/') start.push_back(u'/');
  return start;
}

bool ShownGlobFilter::MayHold(std::u16string_view folder_path) {
  if (!ShownByName(folder_path)) return true;
  const std::string start = Utf16ToUtf8(ShownStart(folder_path));
  const size_t common = std::min(start.size(), fixed_start_.size());
  // A row with an empty name is shown as the folder itself, without the
  // slash: it starts with the fixed text only where the slash is not needed.
  return start.compare(0, common, fixed_start_, 0, common) == 0;
}

void ShownGlobFilter::EnterFolder(const std::u16string* folder_path) {
  folder_ = folder_path;
  by_name_ = folder_path != nullptr && ShownByName(*folder_path);
  if (by_name_ && whole_path_) start_utf8_ = Utf16ToUtf8(ShownStart(*folder_path));
}

bool ShownGlobFilter::Wanted(std::u16string_view name) {
  if (by_name_ && !name.empty() && !HoldsSeparator(name)) {
    // The name's Linux form is the last name of the Linux path, after the
    // folder's part (which ends in a slash, so the two convert apart).
    subject_utf8_.assign(whole_path_ ? start_utf8_ : std::string());
    bool ascii = true;
    for (char16_t unit : name) {
      const char16_t shown = unit == kEscapedBackslash ? u'\\' : unit;
      ascii = ascii && shown < 0x80;
      subject_utf8_.push_back(static_cast<char>(shown));
    }
    if (!ascii) {
      subject_.clear();
      for (char16_t unit : name) subject_.push_back(unit == kEscapedBackslash ? u'\\' : unit);
      subject_utf8_.assign(whole_path_ ? start_utf8_ : std::string());
      subject_utf8_ += Utf16ToUtf8(subject_);
    }
    return GlobMatches(glob_, subject_utf8_);
  }
  // Anything else the exact way: the full path as the listing gives it.
  subject_.clear();
  if (folder_ != nullptr) {
    subject_.assign(*folder_);
    subject_.push_back(u'\\');
    subject_.append(name);
  }
  return GlobMatchesShown(glob_, Utf16ToUtf8(drives_.ToLinuxPath(subject_)));
}

}  // namespace cli
