/*
 * Moves an item's stream from its source into the container. PumpItemStream reads passes into the
 * work buffer, the encoder turns them into fragments, and each fragment comes back through
 * EngineFragments to WriteFragment, which hands it to PieceSink and updates the current record.
 * These steps share engine.m_Container.pump, so PrepareDataPump must succeed before the first
 * item, and no item can be stored after ReleaseDataPump until it has run again. Results are 0 or
 * an error code.
 */
#include "container/data_pump.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "catalog/file_node.h"
#include "container/container_state.h"
#include "engine/job_engine.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "sources/skip_report.h"
#include "targets/piece_sink.h"
#include "targets/space_budget.h"

int32_t PrepareDataPump(CJobEngine& engine) {
  PumpState& pump = engine.m_Container.pump;
  const ContainerSet& set = engine.m_Container.set;
  try {
    pump.work_buffer.assign(kWorkBufferSize, 0);
    pump.output_buffer.assign(kOutputBufferSize, 0);
  } catch (const std::bad_alloc& e) {
    engine.WriteLog(0, kResultOutOfMemory, 0, 3, Utf8ToUtf16(e.what()));
    return kResultOutOfMemory;
  }
  if (pump.zlib.Init(ZlibStream::Mode::kDeflate) != 0) {
    engine.WriteLog(0, pump.zlib.error(), 0, 3, u"Zlib init error.");
    return kResultCompressionFailed;
  }
  // The key comes from the set's password and key_bits, so both must be in place before this call.
  if (set.encrypted) {
    pump.cipher.DeriveKeyFromPassword(set.password, set.key_bits);
    pump.cipher.StartSet();
  }
  pump.processed = 0;
  pump.percentage = 0;
  return 0;
}

void ReleaseDataPump(CJobEngine& engine) {
  PumpState& pump = engine.m_Container.pump;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // The empty buffers also make PumpItemStream refuse further items.
  std::vector<uint8_t>().swap(pump.work_buffer);
  std::vector<uint8_t>().swap(pump.output_buffer);
}

int32_t WriteFragment(CJobEngine& engine, const uint8_t* bytes, uint32_t length, uint32_t flags) {
  try {
    PumpState& pump = engine.m_Container.pump;
    ContainerSet& set = engine.m_Container.set;
    PieceChangeLinks& links = engine.m_Target.m_Links;
    PieceWriteContext& context = pump.write;
    if (links.current_record == nullptr || context.engine == nullptr) {
      throw std::logic_error("no item is being stored");
    }
    // A piece change inside the sink closes the record with these flags.
    links.fragment_flags = flags;
    // Cleared for each fragment, so that after the sink returns it tells only whether this
    // fragment crossed into a new piece.
    context.piece_changed = false;
    const uint64_t before = context.piece_written;
    uint32_t count = length;
    int32_t result = PieceSink(bytes, &count, &context);
    if (result != 0) return result;
    uint32_t nothing = 0;
    result = PieceSink(bytes, &nothing, &context);
    if (result != 0) return result;

    // After a piece change the current record is the continuation, which
    // starts at offset 0 of the new piece.
    BKFileNode& record = *links.current_record;
    // With 1000 bytes written before and 1500 after, 500 went into this piece. If the piece
    // changed and piece_written is now 200, the old count no longer applies and the answer is 200.
    const uint64_t into_piece =
        context.piece_changed ? context.piece_written : context.piece_written - before;
    // data_end stays put until the item's last fragment, so the running end is data_end plus what
    // this item has in the piece: 300 + 120 = 420.
    const uint64_t current_end = set.data_end + context.piece_written;
    record.SetLastPortion(1);
    set.total_stored += length;

    if (flags & kFragmentLast) {
      // The length covers only the portion in this piece. With an end of 420 and a record offset
      // of 300 it is 120.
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

    // A total of zero leaves the percentage as it was and avoids a division by zero; 50 of 200
    // bytes gives 25.
    if (pump.m_dwlTotalBytes != 0) {
      pump.percentage = static_cast<uint32_t>(pump.processed * 100 / pump.m_dwlTotalBytes);
    }
    int32_t answer =
        engine.Report(0, 5, pump.percentage, 0, 0, record.GetPath().c_str(), nullptr);
    // Any nonzero answer counts as a cancel: it stops the whole job through m_bStop and is
    // returned as the result.
    if (answer != 0) {
      engine.WriteLog(0, answer, 0, 3, u"User Canceled.");
      engine.m_bStop = 1;
      return answer;
    }
    ChargeStoredFile(engine, into_piece);
    return 0;
  } catch (const std::exception&) {
    engine.WriteLog(0, kResultPumpFailure, 0, 3, u"Unknown Error!");
    return kResultPumpFailure;
  }
}

namespace {

// Hands the encoder's fragments to WriteFragment with the item's CRC.
class EngineFragments : public FragmentOutput {
 public:
  explicit EngineFragments(CJobEngine& engine) : engine_(engine) {}
  int32_t WriteFragment(const uint8_t* data, uint32_t length, uint32_t flags,
                        uint32_t crc) override {
    // Must be set before the call, because WriteFragment copies pump.crc into the record on the
    // last fragment.
    engine_.m_Container.pump.crc = crc;
    // The leading :: is needed: the member of the same name would otherwise hide the free
    // function.
    return ::WriteFragment(engine_, data, length, flags);
  }

 private:
  CJobEngine& engine_;
};

}  // namespace

int32_t PumpItemStream(CJobEngine& engine, std::u16string_view path, ItemSource& source) {
  PumpState& pump = engine.m_Container.pump;
  const ContainerSet& set = engine.m_Container.set;
  pump.crc = 0;
  pump.item_read = 0;
  if (pump.work_buffer.empty() || pump.output_buffer.empty()) {
    // PrepareDataPump has not run: storing nothing would pass as success.
    engine.WriteLog(0, kResultPumpFailure, 0, 3, u"Unknown Error!");
    return kResultPumpFailure;
  }
  pump.write.StartFile(&engine, engine.m_Target.m_dwlSpaceLeft);
  EngineFragments out(engine);
  StoredStreamEncoder encoder(pump.zlib, pump.cipher, pump.output_buffer, out,
                              set.compression_marker != 0, set.encrypted != 0);
  engine.m_Target.m_Links.fragment_flags = kFragmentStart;
  int32_t result = encoder.Start();
  while (result == 0) {
    int64_t count = source.ReadStream(pump.work_buffer.data(),
                                      static_cast<uint32_t>(pump.work_buffer.size()));
    if (count < 0) {
      // Fetched first, before another call can overwrite the thread's last error.
      const DWORD error = GetLastError();
      encoder.MarkReadFailed();
      ReportSkipped(engine, path, static_cast<int32_t>(error), 1, 0);
      // result is still 0 here, so Finish() runs and ends the item properly. A read failure is
      // thus reported as a skip and not returned as an error.
      break;
    }
    if (count == 0) break;
    // item_read restarts with each item, while processed runs on across items and drives the
    // percentage.
    pump.item_read += static_cast<uint64_t>(count);
    pump.processed += static_cast<uint64_t>(count);
    result = encoder.Add(pump.work_buffer.data(), static_cast<size_t>(count));
  }
  if (result == 0) result = encoder.Finish();
  // Only a compressor failure is logged and replaced here; other errors go back unchanged.
  if (result != 0 && encoder.compress_failed()) {
    engine.WriteLog(0, pump.zlib.error(), 0, 3, u"Compress data error.");
    return kResultCompressionFailed;
  }
  return result;
}
