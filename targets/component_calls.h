// The calls the engine makes into the outside storage components, with the
// arguments it always passes and the results it relies on, fixed here once:
// the disc engine and disc file library (components/kilnor, brennor), the
// remote agent client (components/farlink) and the online-storage client
// (components/cloudkeep). Target files, disc sessions, agent sessions and
// catalog copies make their component calls through these.
#ifndef KESTRUN_TARGETS_COMPONENT_CALLS_H_
#define KESTRUN_TARGETS_COMPONENT_CALLS_H_

#include <cstdint>
#include <vector>

#include "components/brennor/brennor.h"
#include "components/cloudkeep/cloudkeep.h"
#include "components/farlink/farlink.h"
#include "components/kilnor/kilnor.h"
#include "platform/win_types.h"

// ---- Disc engine ----

// kilnor::Init (561, null): 0 on success.
int32_t DiscEngineInit();

// kilnor::GetDeviceCount and kilnor::GetDevice (0 … count − 1): the
// recorders, in the disc engine's order.
std::vector<kilnor::KN_DEVICE_TYPE> DiscRecorders();

// kilnor::Deinit (); the result is not used.
void DiscEngineDeinit();

// kilnor::RefreshDiscInfo (recorder): re-reads the inserted disc; the result
// is not used.
void DiscRefresh(const kilnor::KN_DEVICE_TYPE& recorder);

// kilnor::GetWriteSpeed (recorder, out speed, null): 0 and the speed.
int32_t DiscWriteSpeed(const kilnor::KN_DEVICE_TYPE& recorder, uint32_t* speed);

// kilnor::CreateBurning (recorder, label, false, speed, true, true, 10,
// staging folder, no boot image, null, a status callback that does nothing
// and returns 0, user data with all bits set): 0 when the session is open.
int32_t DiscCreateBurning(const kilnor::KN_DEVICE_TYPE& recorder, const char16_t* label,
                          uint32_t speed, const char16_t* staging_folder);

// kilnor::GetDiscInfo: the inserted disc's free blocks × 2048; 0 when the
// disc cannot be read.
uint64_t DiscFreeBytes(const kilnor::KN_DEVICE_TYPE& recorder);

// kilnor::CloseBurning (close flag, false, true, true): finishes the disc of
// the open session. 0, or the code of a burn that failed.
int32_t DiscCloseBurning(BYTE close_flag);

// kilnor::GetDiscInfo: whether the inserted disc is a rewritable one.
bool DiscIsRewritable(const kilnor::KN_DEVICE_TYPE& recorder);

// kilnor::GetDiscInfo: the capacity × 2048 of a written rewritable disc
// (the room it has once erased); 0 for any other disc.
uint64_t DiscErasableBytes(const kilnor::KN_DEVICE_TYPE& recorder);

// kilnor::EraseDisc (recorder, 1, a completion callback), then waits,
// looking every 10 milliseconds, until the callback has fired. The erase's
// code: that of the call, else the one the callback received.
int32_t DiscEraseAndWait(const kilnor::KN_DEVICE_TYPE& recorder);

// ---- Disc file library ----

// Data goes to a disc file in slices of at most this many bytes.
constexpr DWORD kDiscSliceBytes = 0x10000;

// kilnor::CreateFileW (name, 0, 0, true), name relative to the disc root.
int32_t DiscCreateFile(const char16_t* name);

// kilnor::WriteFile (data, length ≤ kDiscSliceBytes, out written, null).
int32_t DiscWriteSlice(const void* data, DWORD length, DWORD* written);

// kilnor::CloseFile (final name relative to the disc root, or null to keep
// the name the file was created with).
void DiscCloseFile(const char16_t* final_name);

// ---- Remote agent client ----

// The port every agent listens on.
constexpr uint16_t kAgentPort = 10002;

// AgentLogonW (address or host name, 10002, user, password): the session,
// or 0 with the reason as the thread's last error.
AGENT_SESSION AgentLogon(const char16_t* address, const char16_t* user, const char16_t* password);

// AgentCreateFileW with the access, share, disposition and flags of each use:
// writing a container (0xC0000000, 1, 2, 0), reading one (0x80000000, 1, 3,
// 1), copying the catalog (0x120116, 1, 2, 0). A file handle or 0.
AGENT_HANDLE AgentOpenForWrite(AGENT_SESSION session, const char16_t* path);
AGENT_HANDLE AgentOpenForRead(AGENT_SESSION session, const char16_t* path);
AGENT_HANDLE AgentOpenForCatalogCopy(AGENT_SESSION session, const char16_t* path);

// AgentGetDiskFreeSpace: sectors per cluster × bytes per sector × free
// clusters of the volume `volume_root`; 0 when the call fails.
uint64_t AgentFreeBytes(AGENT_SESSION session, const char16_t* volume_root);

// ---- Online-storage client ----

// The object's write operation, offered the bytes not yet taken until it has
// taken them all. 0, or the object's code (an object that takes nothing and
// reports success fails with ERROR_WRITE_FAULT rather than being offered the
// same bytes forever).
int32_t OnlineWriteAll(S3FileObject* object, const uint8_t* data, DWORD count);

// The object's write operation with (null, 0, true): finishes the upload.
int32_t OnlineFinishUpload(S3FileObject* object);

#endif  // KESTRUN_TARGETS_COMPONENT_CALLS_H_
