/*
 * Thin wrappers that fix the arguments the backup targets use for three components: the disc
 * engine, the remote agent and the online storage upload. Most pass the component's own result
 * straight back. The ones that do more turn block and cluster counts into bytes, wait for an erase
 * that finishes through a callback, and repeat partial uploads until a buffer is used up. The size
 * queries return 0 on failure, so a caller can't tell a failed query from a full medium.
 */
#include "targets/component_calls.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win_error.h"

namespace {

constexpr uint32_t kDiscEngineInterface = 561;
constexpr int32_t kBurnBufferMegabytes = 10;
constexpr uint64_t kDiscBlockBytes = 2048;

// This mask contains the bit of kAgentReadAccess, 0x80000000, plus 0x40000000.
constexpr DWORD kAgentWriteAccess = 0xC0000000u;
constexpr DWORD kAgentReadAccess = 0x80000000u;
constexpr DWORD kAgentCatalogCopyAccess = 0x120116u;
constexpr DWORD kAgentShareRead = 1;
constexpr DWORD kAgentCreateAlways = 2;
constexpr DWORD kAgentOpenExisting = 3;

int32_t IgnoreBurnStatus(int32_t, int32_t, void*) { return 0; }

}  // namespace

int32_t DiscEngineInit() { return kilnor::Init(kDiscEngineInterface, nullptr); }

std::vector<kilnor::KN_DEVICE_TYPE> DiscRecorders() {
  std::vector<kilnor::KN_DEVICE_TYPE> recorders;
  const int32_t count = kilnor::GetDeviceCount();
  for (int32_t index = 0; index < count; ++index) {
    // A null device is skipped, so the list can be shorter than the count. Each entry is copied,
    // so callers don't hold the engine's pointers.
    if (const kilnor::KN_DEVICE_TYPE* recorder = kilnor::GetDevice(index)) recorders.push_back(*recorder);
  }
  return recorders;
}

void DiscEngineDeinit() { kilnor::Deinit(); }

void DiscRefresh(const kilnor::KN_DEVICE_TYPE& recorder) { kilnor::RefreshDiscInfo(&recorder); }

int32_t DiscWriteSpeed(const kilnor::KN_DEVICE_TYPE& recorder, uint32_t* speed) {
  return kilnor::GetWriteSpeed(&recorder, speed, nullptr);
}

int32_t DiscCreateBurning(const kilnor::KN_DEVICE_TYPE& recorder, const char16_t* label,
                          uint32_t speed, const char16_t* staging_folder) {
  // The last argument is user data with all bits set; IgnoreBurnStatus never looks at it, so it
  // must not be used as a pointer.
  return kilnor::CreateBurning(&recorder, label, false, speed, true, true, kBurnBufferMegabytes,
                               staging_folder, kilnor::ZEPH_BOOTABLE_NONE, nullptr,
                               IgnoreBurnStatus, reinterpret_cast<void*>(~uintptr_t{0}));
}

uint64_t DiscFreeBytes(const kilnor::KN_DEVICE_TYPE& recorder) {
  kilnor::DISC_FULL_INFO info{};
  if (kilnor::GetDiscInfo(&recorder, &info) != 0) return 0;
  // The block size is a 64-bit constant, so the product is too: 3,000,000 free blocks give
  // 6,144,000,000 bytes, more than 32 bits hold.
  return info.free_blocks * kDiscBlockBytes;
}

int32_t DiscCloseBurning(BYTE close_flag) {
  return kilnor::CloseBurning(close_flag, false, true, true);
}

bool DiscIsRewritable(const kilnor::KN_DEVICE_TYPE& recorder) {
  kilnor::DISC_FULL_INFO info{};
  return kilnor::GetDiscInfo(&recorder, &info) == 0 && info.rewritable;
}

uint64_t DiscErasableBytes(const kilnor::KN_DEVICE_TYPE& recorder) {
  kilnor::DISC_FULL_INFO info{};
  if (kilnor::GetDiscInfo(&recorder, &info) != 0) return 0;
  // Only a rewritable disc that is finished reports its capacity here; a blank or still open one
  // gives 0.
  if (!info.rewritable || info.status != kilnor::kDiscFinished) return 0;
  return info.capacity_blocks * kDiscBlockBytes;
}

namespace {

// Both fields are atomic because the callback may run on another thread than the one that waits.
struct EraseWait {
  std::atomic<bool> done{false};
  std::atomic<int32_t> result{0};
};

void EraseDone(int32_t result, void* user_data) {
  auto* wait = static_cast<EraseWait*>(user_data);
  // The result is stored before the flag. In the other order the waiting side could see done and
  // read a result that isn't there yet.
  wait->result.store(result);
  wait->done.store(true);
}

}  // namespace

int32_t DiscEraseAndWait(const kilnor::KN_DEVICE_TYPE& recorder) {
  // The callback writes into this local object, so after a successful start the function must not
  // return before done is set.
  EraseWait wait;
  const int32_t started = kilnor::EraseDisc(&recorder, 1, &EraseDone, &wait);
  if (started != 0) return started;
  while (!wait.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return wait.result.load();
}

int32_t DiscCreateFile(const char16_t* name) { return kilnor::CreateFileW(name, 0, 0, true); }

int32_t DiscWriteSlice(const void* data, DWORD length, DWORD* written) {
  return kilnor::WriteFile(data, length, written, nullptr);
}

void DiscCloseFile(const char16_t* final_name) { kilnor::CloseFile(final_name); }

AGENT_SESSION AgentLogon(const char16_t* address, const char16_t* user, const char16_t* password) {
  return AgentLogonW(address, kAgentPort, user, password);
}

AGENT_HANDLE AgentOpenForWrite(AGENT_SESSION session, const char16_t* path) {
  return AgentCreateFileW(session, path, kAgentWriteAccess, kAgentShareRead, kAgentCreateAlways, 0);
}

AGENT_HANDLE AgentOpenForRead(AGENT_SESSION session, const char16_t* path) {
  return AgentCreateFileW(session, path, kAgentReadAccess, kAgentShareRead, kAgentOpenExisting, 1);
}

AGENT_HANDLE AgentOpenForCatalogCopy(AGENT_SESSION session, const char16_t* path) {
  return AgentCreateFileW(session, path, kAgentCatalogCopyAccess, kAgentShareRead,
                          kAgentCreateAlways, 0);
}

uint64_t AgentFreeBytes(AGENT_SESSION session, const char16_t* volume_root) {
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD total_clusters = 0;
  if (!AgentGetDiskFreeSpace(session, volume_root, &sectors_per_cluster, &bytes_per_sector,
                             &free_clusters, &total_clusters)) {
    return 0;
  }
  // Widening the first factor makes the whole product 64-bit: 8 sectors of 512 bytes and 2,000,000
  // free clusters give 8,192,000,000 bytes.
  return uint64_t{sectors_per_cluster} * bytes_per_sector * free_clusters;
}

// Write may take less than it is offered: of 100 bytes it may take 60, and the next round offers
// the other 40. With a count of 0 the object is not called at all.
int32_t OnlineWriteAll(S3FileObject* object, const uint8_t* data, DWORD count) {
  while (count > 0) {
    DWORD taken = 0;
    int32_t result = object->Write(data, count, false, &taken);
    if (result != 0) return result;
    // Taking nothing would repeat the loop forever, and taking more than offered would wrap the
    // unsigned count below zero, so both end as a write fault.
    if (taken == 0 || taken > count) return static_cast<int32_t>(ERROR_WRITE_FAULT);
    data += taken;
    count -= taken;
  }
  return 0;
}

int32_t OnlineFinishUpload(S3FileObject* object) {
  // The final call carries no data, just the flag that OnlineWriteAll leaves false, so it belongs
  // after the last buffer.
  return object->Write(nullptr, 0, true, nullptr);
}
