// Writing the trailers of the set being written from the job's state:
// the set (m_Container.set), its file records and the target file.
#ifndef KESTRUN_TARGETS_SET_TRAILER_H_
#define KESTRUN_TARGETS_SET_TRAILER_H_

#include <cstdint>
#include <functional>

#include "container/container_set.h"

class BKFileNodeList;
struct TargetJob;

// The "FILE" entry fields of every record, in list order, read from the
// list as the trailer is written: no copy of the records is made. The list
// must outlive the source.
class FileNodeTrailerRecords : public TrailerRecordSource {
 public:
  explicit FileNodeTrailerRecords(const BKFileNodeList* records) : records_(records) {}
  int32_t ForEach(const std::function<int32_t(const TrailerRecord&)>& visit) const override;

 private:
  const BKFileNodeList* records_;  // null: no records
};

// Writes the final trailer of the set into the current piece once the last
// item is stored. A nonzero `result_so_far` is returned unchanged and
// nothing is written. 0, 1133 when a "FILE" block cannot be written, or the
// code of the failed write.
int32_t WriteFinalSetTrailer(const TargetJob& job, int32_t result_so_far);

#endif  // KESTRUN_TARGETS_SET_TRAILER_H_
