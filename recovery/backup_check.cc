/*
 * Checks a backup catalog against the piece files it describes and collects what does not fit as
 * problems in a summary. CheckBackup loads the catalog's rows, groups them by set and runs one
 * SetChecker per chosen set over a shared shelf of opened pieces. Each checker compares the
 * trailers with the catalog and with each other, then pairs trailer entries with catalog rows, and
 * on request reads the stored data. The steps build on each other: the opened pieces serve all
 * later ones, and the pairs found supply the CRC for the data check.
 */
#include "recovery/backup_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <tuple>

#include "catalog/catalog_store.h"
#include "catalog/set_history.h"
#include "container/packed_time.h"
#include "include/kestrun.h"
#include "platform/attributes.h"
#include "platform/backup_format.h"
#include "base/text.h"
#include "platform/times.h"
#include "recovery/item_stream.h"
#include "recovery/piece_shelf.h"
#include "recovery/stream_parts.h"
#include "recovery/trailer_items.h"

namespace {

using PortionKey = std::tuple<uint64_t, uint64_t, uint64_t, std::u16string, uint32_t>;

// Gives the text after the last backslash: "D:\Sets\a.bk" becomes "a.bk". A path without one comes
// back whole, and one that ends in a backslash gives an empty name.
std::u16string NamePart(std::u16string_view path) {
  const size_t cut = path.rfind(u'\\');
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// Compares without regard to case, by lowering both sides.
bool SameText(std::u16string_view a, std::u16string_view b) {
  return WideLowerText(a) == WideLowerText(b);
}

std::string Number(uint64_t value) { return std::to_string(value); }

// Checks one set and is used for a single Run. It holds references to the set, shelf, options and
// summary, and pointers to the catalog rows, so all of these must outlive it.
class SetChecker {
 public:
  SetChecker(const CatalogSet& set, std::vector<const BKCatalogEntry*> rows, PieceShelf& shelf,
             const CheckOptions& options, CheckSummary& summary, uint64_t* done, uint64_t total)
      : set_(set), rows_(std::move(rows)), shelf_(shelf), options_(options), summary_(summary),
        done_(done), total_(total) {}

  // The order matters: OpenPieces fills pieces_, which the other steps index, and
  // MatchRowsAndEntries fills entry_of_row_, without which ReadItem would have no CRC to compare.
  void Run() {
    OpenPieces();
    CheckTrailersAgree();
    MatchRowsAndEntries();
    if (options_.read_data) ReadItems();
  }

 private:
  // Records a problem and lets the check go on. Offset -1 stands for a problem without a place in
  // the piece, and an empty item for one that concerns the piece as a whole.
  void Problem(std::u16string_view piece, int64_t offset, std::u16string_view item,
               std::string what) {
    summary_.problems.push_back(
        {set_.number, std::u16string(piece), offset, std::u16string(item), std::move(what)});
  }

  // The trailer of piece `seq` (1-based), or null when it could not be read.
  const TrailerContents* TrailerOf(size_t seq) const {
    // Seq 0, a seq past the set, a missing piece and an unreadable trailer all give null, so
    // callers need one test only.
    if (seq == 0 || seq > pieces_.size() || pieces_[seq - 1] == nullptr) return nullptr;
    const ShelvedPiece* piece = pieces_[seq - 1];
    return piece->trailer_result == 0 ? &piece->trailer : nullptr;
  }

  void OpenPieces() {
    for (size_t i = 0; i < set_.pieces.size(); ++i) {
      const BKBackupFileEntry& row = set_.pieces[i];
      ++summary_.pieces;
      // Pieces should be numbered 1, 2, 3 without gaps. With seqs 1 and 3, the second row is
      // reported as "no piece with seq 2 (this one has seq 3)".
      if (row.seq != static_cast<int32_t>(i + 1)) {
        Problem(row.path, -1, u"",
                "the set has no piece with seq " + Number(i + 1) + " (this one has seq " +
                    std::to_string(row.seq) + ")");
      }
      std::string tried;
      ShelvedPiece* piece = shelf_.Get(row.path, &tried);
      // A missing piece is stored as null rather than left out; otherwise later pieces would move
      // down and no longer sit at seq - 1.
      pieces_.push_back(piece);
      if (piece == nullptr) {
        Problem(row.path, -1, u"", "the piece is missing (looked at " + tried + ")");
      } else if (piece->trailer_result == kResultDamagedPiece) {
        // Points at the end block, the file's last kEndBlockSize bytes, or at 0 when the file is
        // too short to hold one.
        Problem(row.path, piece->file.size() >= kEndBlockSize
                              ? static_cast<int64_t>(piece->file.size() - kEndBlockSize)
                              : 0,
                u"", "the piece's trailer is damaged (8106, \"The format of the file is damaged.\")");
      } else if (piece->trailer_result != 0) {
        Problem(row.path, -1, u"",
                "the piece's trailer cannot be read: " + std::string(std::strerror(piece->file.error())));
      }
    }
  }

  // Compares each readable trailer with the catalog, with the first readable trailer and with the
  // final one. Unreadable trailers are skipped, as OpenPieces has reported them.
  void CheckTrailersAgree() {
    const size_t count = set_.pieces.size();
    SYSTEMTIME start{};
    const FILETIME catalog_time = Int64ToFileTime(set_.backup_time);
    // If the catalog's time does not convert, only the two times inside the trailer are compared
    // with each other.
    const bool have_time = FileTimeToSystemTime(&catalog_time, &start) != 0;
    const PackedTime catalog_packed = PackSystemTime(start);
    const TrailerContents* first = nullptr;
    const TrailerContents* final_trailer = TrailerOf(count);
    for (size_t seq = 1; seq <= count; ++seq) {
      const TrailerContents* t = TrailerOf(seq);
      if (t == nullptr) continue;
      const std::u16string& path = set_.pieces[seq - 1].path;
      // Problems are placed either at the start of the trailer (at_set) or at the file's end block
      // (at_end), depending on which record is wrong.
      const int64_t at_set = static_cast<int64_t>(t->end.trailer_offset);
      const int64_t at_end = static_cast<int64_t>(pieces_[seq - 1]->file.size() - kEndBlockSize);
      if (t->set.piece_number != seq) {
        Problem(path, at_set, u"", "the trailer says piece " + Number(t->set.piece_number) +
                                       ", the catalog says seq " + Number(seq));
      }
      if (t->end.piece_number != t->set.piece_number) {
        Problem(path, at_end, u"", "SSET and ESET disagree on the piece number");
      }
      if (t->set.trailer_offset != t->end.trailer_offset) {
        Problem(path, at_end, u"", "SSET and ESET disagree on the trailer offset");
      }
      const bool is_last = seq == count;
      const bool final_piece = t->set.final_piece != 0;
      // The final mark is stored three times, and all three must agree with the piece's place in
      // the set: set on the last piece, clear on the others.
      if (final_piece != is_last || (t->end.final_piece != 0) != final_piece ||
          (t->end.final_piece_again != 0) != final_piece) {
        Problem(path, at_set, u"",
                is_last ? "the set's last piece is not marked final"
                        : "a piece before the set's last is marked final");
      }
      // The split flag belongs to a set of several pieces: a final piece that stands alone must
      // have it clear, and the last of three must have it set.
      if (is_last && final_piece && (t->end.split != 0) != (count > 1)) {
        Problem(path, at_end, u"", "the final piece's split flag does not match the set's pieces");
      }
      if (!(t->set.backup_time == t->end.backup_time) ||
          (have_time && !(t->set.backup_time == catalog_packed))) {
        Problem(path, at_set, u"", "the trailer's backup time differs from the set's");
      }
      // The reference is the first trailer that could be read, which is piece 2 when the trailer
      // of piece 1 is damaged.
      if (first != nullptr &&
          (t->check.Encrypted() != first->check.Encrypted() ||
           t->check.Compressed() != first->check.Compressed() ||
           t->check.KeyBits() != first->check.KeyBits())) {
        Problem(path, at_set, u"", "the piece's compression or encryption differs from the set's first piece");
      }
      if (first == nullptr) first = t;
      // Only the file names are compared, so a set that was moved to another folder does not count
      // as a mismatch.
      if (!SameText(NamePart(t->piece_name), NamePart(path))) {
        Problem(path, at_set, u"", "the trailer names the piece \"" + Utf16ToUtf8(t->piece_name) + "\"");
      }
      // Piece lists: every intermediate piece lists the pieces closed so far;
      // the final piece of a split set lists them all.
      if (!final_piece) {
        // The piece itself is in its list: the trailer of piece 2 must name 2 pieces.
        if (t->piece_list.size() != seq) {
          Problem(path, at_set, u"", "the piece list names " + Number(t->piece_list.size()) +
                                         " pieces, expected " + Number(seq));
        }
      } else if (count > 1 && t->piece_list.size() != count) {
        Problem(path, at_set, u"", "the final piece list names " + Number(t->piece_list.size()) +
                                       " pieces, the catalog has " + Number(count));
      }
      if (final_trailer != nullptr && t != final_trailer) {
        const auto& mine = t->piece_list;
        const auto& all = final_trailer->piece_list;
        // An earlier list must be the beginning of the final one. The size test comes first
        // because std::equal would otherwise read past the end of the shorter final list.
        if (mine.size() > all.size() || !std::equal(mine.begin(), mine.end(), all.begin())) {
          Problem(path, at_set, u"", "the piece list differs from the final piece's");
        }
        CompareSharedEntries(*t, *final_trailer, path, seq);
      }
    }
    if (final_trailer != nullptr) CheckCounts(*final_trailer, set_.pieces[count - 1].path);
  }

  // The entries of pieces 1..k in trailer k must be those of the final trailer.
  void CompareSharedEntries(const TrailerContents& mine, const TrailerContents& final_trailer,
                            const std::u16string& path, size_t seq) {
    // Both lists are cut down to entries of pieces up to seq, since the final trailer also
    // describes the pieces that came later. The order of the entries is kept and counts in the
    // comparison.
    std::vector<const TrailerEntryContents*> a, b;
    for (const auto& e : mine.entries) {
      if (e.fields.header.piece_number <= seq) a.push_back(&e);
    }
    for (const auto& e : final_trailer.entries) {
      if (e.fields.header.piece_number <= seq) b.push_back(&e);
    }
    const auto same = [](const TrailerEntryContents* x, const TrailerEntryContents* y) {
      const FileBlockFields& f = x->fields;
      const FileBlockFields& g = y->fields;
      return x->name == y->name && f.type == g.type && f.header.offset == g.header.offset &&
             f.header.stored_length == g.header.stored_length &&
             f.header.last_portion == g.header.last_portion &&
             f.header.piece_number == g.header.piece_number && f.crc == g.crc &&
             f.flags == g.flags;
    };
    // Unequal sizes are caught first, as this form of std::equal expects the second range to be at
    // least as long as the first.
    if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin(), same)) {
      Problem(path, static_cast<int64_t>(mine.end.trailer_offset), u"",
              "the trailer describes pieces 1 to " + Number(seq) + " differently from the final piece");
    }
  }

  // The final ESET counts the set's files with a nonzero size.
  void CheckCounts(const TrailerContents& final_trailer, const std::u16string& path) {
    uint32_t files = 0;
    for (const auto& e : final_trailer.entries) {
      // A file split over three pieces has three entries, but only its last portion is counted, so
      // the file adds 1. Empty files and entries of other types add nothing.
      if (e.fields.type == kEntryTypeFile && e.fields.header.source_size != 0 &&
          e.fields.header.last_portion != 0) {
        ++files;
      }
    }
    if (files != final_trailer.end.file_count) {
      Problem(path, static_cast<int64_t>(pieces_.back()->file.size() - kEndBlockSize), u"",
              "the final trailer counts " + Number(final_trailer.end.file_count) +
                  " files with data, its entries hold " + Number(files));
    }
  }

  // The trailer that describes the most pieces: the final one when it could
  // be read, else the last intermediate one.
  const TrailerContents* DescribingTrailer(size_t* described) const {
    // Counts down from the last piece and stops before 0. If the last of three trailers is
    // unreadable, trailer 2 is returned with described = 2.
    for (size_t seq = set_.pieces.size(); seq >= 1; --seq) {
      if (const TrailerContents* t = TrailerOf(seq)) {
        *described = seq;
        return t;
      }
    }
    return nullptr;
  }

  // Pairs trailer entries with catalog rows by piece, offset, stored length, last-portion mark,
  // name and type. Each match takes its row out, so what is left over on either side is a problem.
  void MatchRowsAndEntries() {
    size_t described = 0;
    const TrailerContents* trailer = DescribingTrailer(&described);
    // A multimap, because rows may share a key; each entry then uses up just one of them.
    std::map<int32_t, std::multimap<PortionKey, const BKCatalogEntry*>> rows_by_piece;
    for (const BKCatalogEntry* row : rows_) {
      // Done for each row even when no trailer could be read, so that every portion is counted in
      // the summary.
      CheckPortionBounds(*row);
      rows_by_piece[row->seq].emplace(
          PortionKey{static_cast<uint64_t>(row->offset), static_cast<uint64_t>(row->comp_size),
                     static_cast<uint64_t>(row->last_fragment), row->name,
                     static_cast<uint32_t>(row->type)},
          row);
    }
    if (trailer == nullptr) return;
    for (const TrailerItem& item : ItemsOfTrailer(*trailer)) {
      const FileBlockFields& f = item.entry->fields;
      // Entries that the catalog does not list by design must not be reported as lacking a row.
      if (!item.catalogued) continue;
      const size_t seq = f.header.piece_number;
      const std::u16string piece_path =
          seq >= 1 && seq <= set_.pieces.size() ? set_.pieces[seq - 1].path : u"";
      auto& rows = rows_by_piece[static_cast<int32_t>(seq)];
      auto found = rows.find(PortionKey{f.header.offset, f.header.stored_length,
                                        f.header.last_portion, NamePart(item.path), f.type});
      if (found == rows.end()) {
        // A piece number outside the set has no path of its own, so the problem is put down to the
        // set's last piece.
        Problem(piece_path.empty() ? set_.pieces.back().path : piece_path,
                static_cast<int64_t>(item.entry->block_offset), item.path,
                "the trailer's entry for this portion (offset " + Number(f.header.offset) +
                    ", " + Number(f.header.stored_length) + " bytes) has no catalog row");
        continue;
      }
      // Remembers the entry under the row's id, so that ReadItem can later find the kept CRC from
      // the item's last row.
      entry_of_row_[found->second->id] = item.entry;
      rows.erase(found);
    }
    // With three pieces and described = 2, leftover rows of pieces 1 and 2 are reported and those
    // of piece 3 are not.
    for (auto& [seq, rows] : rows_by_piece) {
      for (auto& [key, row] : rows) {
        if (static_cast<size_t>(seq) > described) continue;  // no trailer describes its piece
        Problem(row->belong, row->offset, row->path,
                "the catalog row (offset " + Number(static_cast<uint64_t>(row->offset)) + ", " +
                    Number(static_cast<uint64_t>(row->comp_size)) +
                    " bytes) has no entry in the trailer");
      }
    }
  }

  void CheckPortionBounds(const BKCatalogEntry& row) {
    ++summary_.portions;
    if (row.seq < 1 || static_cast<size_t>(row.seq) > pieces_.size()) return;
    const ShelvedPiece* piece = pieces_[row.seq - 1];
    if (piece == nullptr || piece->trailer_result != 0) return;
    const uint64_t end = piece->DataEnd();
    // The size is compared with the room left after the offset, because adding offset and size
    // could overflow. With a data end of 1000, offset 900 and size 200, 200 exceeds the 100 left.
    // Negative values are refused before the casts would turn them into huge ones.
    if (row.offset < 0 || row.comp_size < 0 || static_cast<uint64_t>(row.offset) > end ||
        static_cast<uint64_t>(row.comp_size) > end - static_cast<uint64_t>(row.offset)) {
      Problem(row.belong, row.offset, row.path,
              "the portion (" + std::to_string(row.comp_size) +
                  " bytes) reaches past the piece's data area, which ends at " + Number(end));
    }
  }

  // Gathers the rows into items. Going by id, the portions of one item are expected in a row, with
  // the same path and with last_fragment set on the final one.
  void ReadItems() {
    std::vector<const BKCatalogEntry*> rows = rows_;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const BKCatalogEntry* a, const BKCatalogEntry* b) { return a->id < b->id; });
    std::vector<const BKCatalogEntry*> portions;
    for (size_t i = 0; i < rows.size(); ++i) {
      const BKCatalogEntry* row = rows[i];
      // A new path before a last portion means the previous item is incomplete. It is reported and
      // dropped, so that its portions are not joined to the next item.
      if (!portions.empty() && portions.back()->path != row->path) {
        Problem(portions.back()->belong, portions.back()->offset, portions.back()->path,
                "the item's last portion is not in the catalog");
        portions.clear();
      }
      portions.push_back(row);
      if (row->last_fragment != 0) {
        ReadItem(portions);
        portions.clear();
      }
    }
    // The loop notices an incomplete item only when another path follows, so one at the end of the
    // catalog is caught here.
    if (!portions.empty()) {
      Problem(portions.back()->belong, portions.back()->offset, portions.back()->path,
              "the item's last portion is not in the catalog");
    }
  }

  // Reads one item's portions as a single stream and reports at most one cause where one fault
  // explains the others: a failed read first, then a CRC mismatch, then the structure and the
  // sizes.
  void ReadItem(const std::vector<const BKCatalogEntry*>& rows) {
    // A piece that is missing or whose trailer is damaged was reported
    // once already; its items cannot be read.
    for (const BKCatalogEntry* row : rows) {
      if (row->seq < 1 || static_cast<size_t>(row->seq) > pieces_.size()) continue;
      const ShelvedPiece* piece = pieces_[row->seq - 1];
      if (piece == nullptr || piece->trailer_result != 0) return;
    }
    ++summary_.items;
    const BKCatalogEntry& last = *rows.back();
    std::vector<ItemPortion> portions;
    for (const BKCatalogEntry* row : rows) {
      portions.push_back({row->belong, static_cast<uint64_t>(row->offset),
                          static_cast<uint64_t>(row->comp_size)});
    }
    // Items with the encrypted attribute are read raw: their bytes are not parsed into stream
    // parts, which leaves the read itself and the CRC as their checks.
    const bool raw = (last.attribute & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    ItemStream stream(shelf_, std::move(portions), raw);
    StreamPartsParser parser;
    // Passes decoded data to the parser; a nonzero result tells the stream that the parser refused
    // it.
    const StoredStreamDecoder::Sink sink = [&](const uint8_t* data, size_t length) -> int32_t {
      if (raw) return 0;
      return parser.Feed(data, length) ? 0 : 1;
    };
    ItemStream::Step step = ItemStream::Step::kMore;
    uint64_t before = 0;
    while (step == ItemStream::Step::kMore) {
      // stored_read is a running total for the item, so only its growth is added to done_. Totals
      // of 4096 and then 10240 add 4096 and 6144.
      step = stream.Next(sink);
      *done_ += stream.stored_read() - before;
      before = stream.stored_read();
      if (options_.progress) options_.progress(*done_, total_);
    }
    summary_.stored_bytes_read += stream.stored_read();
    if (step == ItemStream::Step::kFailed) {
      const ItemFault& fault = stream.fault();
      std::string what = fault.what;
      // When the parser refused the data, its own message names the real cause, so it replaces the
      // stream's.
      if (parser.failed()) what = "the backup stream is damaged: " + parser.problem();
      Problem(fault.piece, static_cast<int64_t>(fault.offset), last.path, what);
      return;
    }
    // Stored bytes that are not those written explain whatever else looks
    // wrong in the item's stream: that one problem is told.
    auto entry = entry_of_row_.find(last.id);
    if (entry != entry_of_row_.end()) {
      const FileBlockFields& f = entry->second->fields;
      // The CRC is compared only if the entry says that one was kept. Rows without a matching
      // trailer entry have none to compare and go on to the checks below.
      if ((f.flags & kEntryCrcKept) != 0 && f.crc_present == 1 && f.crc != stream.crc()) {
        char text[96];
        std::snprintf(text, sizeof text, "CRC mismatch: the stored bytes give %08x, the entry keeps %08x",
                      stream.crc(), f.crc);
        Problem(last.belong, last.offset, last.path, text);
        return;
      }
    }
    const int64_t end_offset = last.offset + last.comp_size;
    // The data ran out although the parser still expected more of a part, so the problem is placed
    // at the end of the last portion.
    if (!raw && !parser.Ended()) {
      Problem(last.belong, end_offset, last.path, "the backup stream ends inside a part");
    }
    // The content size check below does not fit a link, whose row has a size although the stream
    // holds no content.
    if (!raw && !parser.reparse_bytes().empty()) {
      CheckLinkPart(parser.reparse_bytes(), last);
      return;
    }
    if (!raw && last.type == kEntryTypeFile && parser.content_size() != static_cast<uint64_t>(last.size)) {
      Problem(last.belong, last.offset, last.path,
              "the backup stream holds " + Number(parser.content_size()) +
                  " bytes of content, the catalog says " + std::to_string(last.size));
    }
  }

  // A link holds no content: a symbolic link's row keeps its target's
  // length as its size, a second name's row the size of the first name.
  void CheckLinkPart(const std::string& reparse_bytes, const BKCatalogEntry& last) {
    DWORD tag = 0;
    std::string data;
    if (!DecodeReparseBuffer(reparse_bytes, &tag, &data)) {
      Problem(last.belong, last.offset, last.path, "the backup stream is damaged: a link part of the wrong length");
      return;
    }
    // Only a symbolic link stores a target whose length can be compared with the row; for other
    // tags a well-formed link part is enough.
    if (tag != IO_REPARSE_TAG_LX_SYMLINK) return;
    std::string target;
    if (!DecodeLxSymlinkData(data, &target)) {
      Problem(last.belong, last.offset, last.path, "the backup stream is damaged: a symbolic link without a target");
    } else if (target.size() != static_cast<uint64_t>(last.size)) {
      Problem(last.belong, last.offset, last.path,
              "the symbolic link's target has " + Number(target.size()) + " bytes, the catalog says " +
                  std::to_string(last.size));
    }
  }

  const CatalogSet& set_;
  std::vector<const BKCatalogEntry*> rows_;
  PieceShelf& shelf_;
  const CheckOptions& options_;
  CheckSummary& summary_;
  uint64_t* done_;
  uint64_t total_;
  std::vector<ShelvedPiece*> pieces_;  // by seq - 1; null when missing
  // Maps a row's id to its trailer entry. The pointers lead into a trailer held by a piece in
  // pieces_, so that piece must not be released while they are in use.
  std::map<int64_t, const TrailerEntryContents*> entry_of_row_;
};

}  // namespace

// Returns 0 once the check has run, even if it found problems; these are in the summary. -1 with
// an error text means that the catalog could not be read or lacks the requested set.
int32_t CheckBackup(std::u16string_view catalog_path, const CheckOptions& options,
                    CheckSummary* summary, std::string* error) {
  *summary = CheckSummary{};
  std::list<BKBackupFileEntry> pieces;
  std::list<BKCatalogEntry> rows;
  {
    // The store lives only in this block. The rows have been copied into the lists by then, so the
    // catalog is no longer open during the long reading of pieces.
    CatalogStore store;
    if (store.Open(catalog_path) != 0 || store.ListBackupFiles(pieces) != 0 ||
        store.ListEntries(rows) != 0) {
      *error = "the catalog cannot be read (SQLite code " + std::to_string(store.LastResult()) + ")";
      return -1;
    }
  }
  const std::vector<CatalogSet> sets = GroupCatalogSets(pieces);
  // Set 0 stands for all sets. Ruling out an unknown number here is also what lets the loop below
  // use FindCatalogSet's result without a null test.
  if (options.set != 0 && FindCatalogSet(sets, options.set) == nullptr) {
    *error = "the catalog has no set " + std::to_string(options.set);
    return -1;
  }
  // Rows belong to the set with the same backup time. The pointers lead into the rows list, which
  // must not change from here on.
  std::map<int64_t, std::vector<const BKCatalogEntry*>> rows_by_set;
  uint64_t total = 0;
  for (const BKCatalogEntry& row : rows) {
    if (options.set != 0 && row.backup_time != FindCatalogSet(sets, options.set)->backup_time) continue;
    rows_by_set[row.backup_time].push_back(&row);
    // Negative sizes are left out of the progress total, as the cast would turn them into huge
    // numbers. CheckPortionBounds reports them where the piece can be read.
    if (row.comp_size > 0) total += static_cast<uint64_t>(row.comp_size);
  }
  PieceShelf shelf(options.piece_folders);
  uint64_t done = 0;
  for (const CatalogSet& set : sets) {
    if (options.set != 0 && set.number != options.set) continue;
    ++summary->sets;
    // The done count carries on from set to set, so progress runs over the whole check. A set
    // without rows gets an empty list, and its pieces and trailers are still checked.
    SetChecker(set, rows_by_set[set.backup_time], shelf, options, *summary, &done, total).Run();
  }
  return 0;
}
