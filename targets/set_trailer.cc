#include "targets/set_trailer.h"

#include "catalog/file_node.h"
#include "targets/target_job.h"
#include "targets/target_piece_io.h"

std::vector<TrailerRecord> TrailerRecordsOf(const BKFileNodeList& records) {
  std::vector<TrailerRecord> out;
  out.reserve(records.GetCount());
  for (const auto& node : records) {
    TrailerRecord record;
    record.name = node->GetName();
    record.attributes = node->GetAttributes();
    record.creation_time = FileTimeToInt64(node->GetCreationTime());
    record.last_access_time = FileTimeToInt64(node->GetLastAccessTime());
    record.last_write_time = FileTimeToInt64(node->GetLastWriteTime());
    record.size = node->GetSize();
    record.type = node->GetType();
    record.piece_number = node->GetPieceNumber();
    record.cut_marker = node->GetCutMarker();
    record.last_portion = node->GetLastPortion();
    record.cut_size = node->GetCutSize();
    record.stored_length = node->GetStoredLength();
    record.offset = node->GetOffset();
    record.flags = node->GetFlags();
    record.crc_kept = node->GetCrcKept();
    record.crc = node->GetCrc();
    out.push_back(record);
  }
  return out;
}

int32_t WriteFinalSetTrailer(const TargetJob& job, int32_t result_so_far) {
  if (result_so_far != 0) return result_so_far;
  const BKFileNodeList* records = job.m_Target.m_Links.records;
  std::vector<TrailerRecord> entries;
  if (records != nullptr) entries = TrailerRecordsOf(*records);
  TargetPieceOutput out(job);
  return WriteFinalTrailer(*job.m_Target.m_Links.set, 0, entries, out);
}
