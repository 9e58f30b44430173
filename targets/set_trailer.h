// Writing the trailers of the set being written from the job's state:
// the set (m_Container.set), its file records and the target file.
#ifndef KESTRUN_TARGETS_SET_TRAILER_H_
#define KESTRUN_TARGETS_SET_TRAILER_H_

#include <cstdint>
#include <vector>

#include "container/container_set.h"

class BKFileNodeList;
struct TargetJob;

// The "FILE" entry fields of every record, in list order. The views refer
// to the records' names, so the list must outlive the result.
std::vector<TrailerRecord> TrailerRecordsOf(const BKFileNodeList& records);

// Writes the final trailer of the set into the current piece once the last
// item is stored. A nonzero `result_so_far` is returned unchanged and
// nothing is written. 0, 1133 when a "FILE" block cannot be written, or the
// code of the failed write.
int32_t WriteFinalSetTrailer(const TargetJob& job, int32_t result_so_far);

#endif  // KESTRUN_TARGETS_SET_TRAILER_H_
