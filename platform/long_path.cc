/*
 * Both public functions build the full text first and pass it to one length check, so the limit
 * covers prefix and folder too.
 */
#include "platform/long_path.h"

#include "platform/win_error.h"

namespace {

bool Accept(std::u16string text, std::u16string* formed) {
  // Tested before the move, so a refused path leaves `*formed` untouched.
  if (text.size() > kMaxFormedPath) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  *formed = std::move(text);
  return true;
}

}  // namespace

bool FormLongPath(std::u16string_view path, std::u16string* formed) {
  if (!path.empty() && path.front() == u'\\') return Accept(std::u16string(path), formed);
  std::u16string text = u"\\\\?\\";
  text.append(path);
  return Accept(std::move(text), formed);
}

bool FormSnapshotPath(std::u16string_view snapshot_folder, std::u16string_view source_path,
                      std::u16string* formed) {
  size_t slash = source_path.rfind(u'\\');
  std::u16string_view name =
      slash == std::u16string_view::npos ? source_path : source_path.substr(slash + 1);
  // Joined without adding a separator: "C:\snap" would give "C:\snapreport.doc".
  std::u16string text(snapshot_folder);
  text.append(name);
  return Accept(std::move(text), formed);
}
