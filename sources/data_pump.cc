/*
 * Turns an item's stream into fragments and writes them to the set, keeping the job's counters and
 * current record in step. PrepareDataPump fills the shared pump state once per job; PumpItemStream
 * then runs per item, reading passes into the work buffer and feeding them to an encoder. The
 * encoder's fragments come back through JobFragments to WriteFragment, which passes them to
 * PieceSink and updates the record. ReleaseDataPump empties the state again, after which
 * PumpItemStream refuses to run.
 */
#include "sources/data_pump.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "catalog/file_node.h"
#include "container/container_state.h"
#include "sources/backup_job.h"
#include "sources/deflate_ahead_pool.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "targets/piece_sink.h"
#include "targets/space_budget.h"

int32_t PrepareDataPump(const BackupJob& job) {
  PumpState& pump = job.m_Container.pump;
  const ContainerSet& set = job.m_Container.set;
  try {
    pump.work_buffer.assign(kWorkBufferSize, 0);
    pump.output_buffer.assign(kOutputBufferSize, 0);
  } catch (const std::bad_alloc& e) {
    job.channel.WriteLog(0, kResultOutOfMemory, kJobKindBackup, kLogLevelError,
                         Utf8ToUtf16(e.what()));
    return kResultOutOfMemory;
  }
  if (pump.zlib.Init(ZlibStream::Mode::kDeflate) != 0) {
    job.channel.WriteLog(0, pump.zlib.error(), kJobKindBackup, kLogLevelError, u"Zlib init error.");
    return kResultCompressionFailed;
  }
  if (set.compression_marker != 0) {
    // MakeDeflateAhead returns null when there are no helper threads; the job then runs with no
    // look-ahead set.
    pump.ahead = MakeDeflateAhead(pump.whole.limit());
    pump.whole.SetAhead(pump.ahead.get());
  }
  if (set.encrypted) {
    pump.cipher.DeriveKeyFromPassword(set.password, set.key_bits);
    pump.cipher.StartSet();
  }
  // Reset here and not per item, so the percentage runs over the whole job.
  pump.processed = 0;
  pump.percentage = 0;
  return 0;
}

void ReleaseDataPump(const BackupJob& job) {
  PumpState& pump = job.m_Container.pump;
  // Swapping with a temporary gives the memory back, which clear() would not.
  std::vector<uint8_t>().swap(pump.work_buffer);
  std::vector<uint8_t>().swap(pump.output_buffer);
  // Detached before the reset, so that pump.whole never points at a destroyed look-ahead.
  pump.whole.SetAhead(nullptr);
  pump.ahead.reset();  // stops and waits for its workers
  pump.whole.Release();
}

int32_t WriteFragment(const BackupJob& job, const uint8_t* bytes, uint32_t length, uint32_t flags) {
  try {
    PumpState& pump = job.m_Container.pump;
    ContainerSet& set = job.m_Container.set;
    PieceChangeLinks& links = job.m_Target.m_Links;
    PieceWriteContext& context = pump.write;
    if (links.current_record == nullptr || !context.item_started) {
      // Caught at the end of this function, so the caller gets kResultPumpFailure and not an
      // exception.
      throw std::logic_error("no item is being stored");
    }
    // A piece change inside the sink closes the record with these flags.
    links.fragment_flags = flags;
    context.piece_changed = false;
    const uint64_t before = context.piece_written;
    uint32_t count = length;
    int32_t result = PieceSink(job, bytes, &count, &context);
    if (result != 0) return result;
    uint32_t nothing = 0;
    result = PieceSink(job, bytes, &nothing, &context);
    if (result != 0) return result;

    // After a piece change the current record is the continuation, which
    // starts at offset 0 of the new piece.
    BKFileNode& record = *links.current_record;
    // The bytes this fragment put into the current piece. With 1000 before and 1500 after, that is
    // 500; if the piece changed and piece_written is now 300, it is 300.
    const uint64_t into_piece =
        context.piece_changed ? context.piece_written : context.piece_written - before;
    // data_end moves only when an item's last fragment is written, so until then the position is
    // data_end plus what was written since.
    const uint64_t current_end = set.data_end + context.piece_written;
    record.SetLastPortion(1);
    set.total_stored += length;

    if (flags & kFragmentLast) {
      record.SetStoredLength(current_end - record.GetOffset());
      set.data_end = current_end;
      record.SetFlags(record.GetFlags() | flags);
      if (flags & kFragmentCrcKept) {
        record.SetCrcKept(1);
        record.SetCrc(pump.crc);
      } else {
        record.SetCrcKept(0);
        record.SetCrc(0);
      }
    }

    // The total can be 0, which must not be divided by; the percentage then keeps its value. 512
    // of 2048 bytes give 25.
    if (pump.m_dwlTotalBytes != 0) {
      pump.percentage = static_cast<uint32_t>(pump.processed * 100 / pump.m_dwlTotalBytes);
    }
    int32_t answer = job.channel.Report(kReportKindBackup, kReportCodeProgress, pump.percentage, 0,
                                        0, record.GetPath().c_str());
    if (answer != 0) {
      job.channel.WriteLog(0, answer, kJobKindBackup, kLogLevelError, u"User Canceled.");
      // With the stop flag set, the walk returns this code; without it, the item would be reported
      // as skipped and the walk would go on.
      job.channel.RequestStop();
      return answer;
    }
    ChargeStoredFile(job, into_piece);
    return 0;
  } catch (const std::exception&) {
    job.channel.WriteLog(0, kResultPumpFailure, kJobKindBackup, kLogLevelError, u"Unknown Error!");
    return kResultPumpFailure;
  }
}

namespace {

// Hands the encoder's fragments to WriteFragment with the item's CRC.
class JobFragments : public FragmentOutput {
 public:
  explicit JobFragments(const BackupJob& job) : job_(job) {}
  int32_t WriteFragment(const uint8_t* data, uint32_t length, uint32_t flags,
                        uint32_t crc) override {
    // Set before the call, because WriteFragment copies pump.crc into the record on the closing
    // fragment.
    job_.m_Container.pump.crc = crc;
    // The leading :: selects the free function; the unqualified name would find this method.
    return ::WriteFragment(job_, data, length, flags);
  }

 private:
  const BackupJob& job_;
};

}  // namespace

int32_t PumpItemStream(const BackupJob& job, std::u16string_view path, ItemSource& source) {
  PumpState& pump = job.m_Container.pump;
  const ContainerSet& set = job.m_Container.set;
  pump.crc = 0;
  pump.item_read = 0;
  if (pump.work_buffer.empty() || pump.output_buffer.empty()) {
    // PrepareDataPump has not run: storing nothing would pass as success.
    job.channel.WriteLog(0, kResultPumpFailure, kJobKindBackup, kLogLevelError, u"Unknown Error!");
    return kResultPumpFailure;
  }
  pump.write.StartFile(job.m_Target.m_dwlSpaceLeft);
  JobFragments out(job);
  StoredStreamEncoder encoder(pump.zlib, &pump.whole, pump.cipher, pump.output_buffer, out,
                              set.compression_marker != 0, set.encrypted != 0);
  // Holds until the first WriteFragment call, which replaces it with that fragment's own flags.
  job.m_Target.m_Links.fragment_flags = kFragmentStart;
  int32_t result = encoder.Start();
  while (result == 0) {
    int64_t count = source.ReadStream(pump.work_buffer.data(),
                                      static_cast<uint32_t>(pump.work_buffer.size()));
    if (count < 0) {
      // Read at once, before a later call can overwrite the thread's last error.
      const DWORD error = GetLastError();
      encoder.MarkReadFailed();
      job.channel.ReportSkipped(path, static_cast<int32_t>(error), 1, kJobKindBackup);
      // The result is still 0, so Finish runs and the item is closed with the bytes read so far.
      break;
    }
    if (count == 0) break;
    pump.item_read += static_cast<uint64_t>(count);
    // Counted when read, not when stored, so progress follows source bytes even if compression
    // shrinks them.
    pump.processed += static_cast<uint64_t>(count);
    result = encoder.Add(pump.work_buffer.data(), static_cast<size_t>(count));
  }
  if (result == 0) result = encoder.Finish();
  // Only compression failures are translated; a code from WriteFragment is returned unchanged.
  if (result != 0 && encoder.compress_failed()) {
    job.channel.WriteLog(0, pump.zlib.error(), kJobKindBackup, kLogLevelError,
                         u"Compress data error.");
    return kResultCompressionFailed;
  }
  return result;
}
