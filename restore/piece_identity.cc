#include "restore/piece_identity.h"

#include "container/container_blocks.h"
#include "container/packed_time.h"
#include "platform/text.h"
#include "platform/times.h"
#include "restore/item_times.h"

std::u16string_view NameOfPath(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

bool IsPieceOfRow(const PieceTrailer& trailer, const BKCatalogEntry& row) {
  if (WideLowerText(NameOfPath(trailer.piece_name)) != WideLowerText(NameOfPath(row.belong))) return false;
  if (trailer.PieceNumber() != row.seq) return false;
  // The set's backup time is a local time kept field by field in both
  // places, to the second.
  const FILETIME backup = FileTimeOf(row.backup_time);
  SYSTEMTIME fields{};
  if (!FileTimeToSystemTime(&backup, &fields)) return false;
  return PackSystemTime(fields) == ParseSetBlock(trailer.set_image).backup_time;
}
