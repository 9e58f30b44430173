/*
 * Feeds the file records to the trailer writer one at a time, straight from the catalog's list,
 * and writes a set's final trailer through the job's target file.
 */
#include "targets/set_trailer.h"

#include "catalog/file_node.h"
#include "targets/target_job.h"
#include "targets/target_piece_io.h"

int32_t FileNodeTrailerRecords::ForEach(
    const std::function<int32_t(const TrailerRecord&)>& visit) const {
  // A null list counts as an empty one and succeeds without a visit.
  if (records_ == nullptr) return 0;
  return records_->ForEachFields([&visit](const FileNodeFields& node) {
    // One temporary record per node, valid during its visit; a visitor that needs it later must
    // copy it.
    TrailerRecord record;
    record.name = node.name;
    record.attributes = node.attributes;
    record.creation_time = FileTimeToInt64(node.creation_time);
    record.last_access_time = FileTimeToInt64(node.last_access_time);
    record.last_write_time = FileTimeToInt64(node.last_write_time);
    record.size = node.size;
    record.type = node.type;
    record.piece_number = node.piece_number;
    record.cut_marker = node.cut_marker;
    record.last_portion = node.last_portion;
    record.cut_size = node.cut_size;
    record.stored_length = node.stored_length;
    record.offset = node.offset;
    record.flags = node.flags;
    record.crc_kept = node.crc_kept;
    record.crc = node.crc;
    return visit(record);
  });
}

int32_t WriteFinalSetTrailer(const TargetJob& job, int32_t result_so_far) {
  // Passing an earlier failure through keeps its code and leaves the set without a final trailer.
  if (result_so_far != 0) return result_so_far;
  TargetPieceOutput out(job);
  return WriteFinalTrailer(*job.m_Target.m_Links.set, 0,
                           FileNodeTrailerRecords(job.m_Target.m_Links.records), out);
}
