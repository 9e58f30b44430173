/*
 * Holds the engine's one process-wide state, a device list and at most one burning session, and
 * checks arguments and state before passing calls on to the burner functions and BurningSession.
 * Init builds the list from a drive scan and the settings; until it has succeeded, calls that
 * read, burn or erase a disc answer ERROR_NOT_READY. CreateBurning opens the session,
 * CurrentSession lends it out while files are added, and CloseBurning burns or drops it. Deinit
 * returns the state to its beginning.
 */
#include "components/kilnor/kilnor.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "components/kilnor/burner.h"
#include "components/kilnor/burning_session.h"
#include "base/recorder_entry.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/win_error.h"

namespace kilnor {
namespace {

constexpr const char16_t* kSettingsFile = u"IOrvane.ini";
constexpr const char16_t* kRecordersSection = u"RECORDERS";
constexpr DWORD kSectionUnits = 32768;

// The session is owned here, so resetting the pointer is enough to drop its image and staging
// folder.
struct EngineState {
  bool started = false;
  std::vector<KN_DEVICE_TYPE> devices;
  std::unique_ptr<BurningSession> session;
};

// A local static is built on first use, so it does not depend on the order in which other globals
// are set up.
EngineState& State() {
  static EngineState state;
  return state;
}

int32_t Fail(DWORD code) {
  SetLastError(code);
  return static_cast<int32_t>(code);
}

// The field is zeroed and its last byte left alone, so a long address is cut but stays terminated,
// as Known requires.
void SetAddress(KN_DEVICE_TYPE* device, const std::string& address) {
  std::memset(device->address, 0, sizeof(device->address));
  std::strncpy(device->address, address.c_str(), sizeof(device->address) - 1);
}

// The entries of [RECORDERS], first entry of a letter counting.
std::vector<RecorderEntry> ReadRecorderEntries() {
  // Starts zeroed, so if nothing is read the first line is empty and the loop ends at once.
  std::vector<char16_t> buffer(kSectionUnits);
  GetPrivateProfileSectionW(kRecordersSection, buffer.data(), kSectionUnits, kSettingsFile);
  std::vector<RecorderEntry> entries;
  // The section arrives as strings ended by a zero each, with an empty string after the last.
  // Adding the length plus 1 steps over a line and its terminator.
  for (const char16_t* line = buffer.data(); *line != 0; line += std::char_traits<char16_t>::length(line) + 1) {
    std::u16string_view text(line);
    const size_t equals = text.find(u'=');
    // A line without '=' is passed over, as is one that ParseRecorderEntry refuses further down,
    // so one bad line does not spoil the rest.
    if (equals == std::u16string_view::npos) continue;
    std::u16string_view key = text.substr(0, equals);
    while (!key.empty() && key.back() == u' ') key.remove_suffix(1);
    std::optional<RecorderEntry> entry =
        ParseRecorderEntry(key, Utf16ToUtf8(text.substr(equals + 1)));
    if (!entry) continue;
    // With two lines for the letter E the first is kept and the second dropped.
    bool taken = false;
    for (const RecorderEntry& earlier : entries) taken = taken || earlier.letter == entry->letter;
    if (!taken) entries.push_back(*entry);
  }
  return entries;
}

// Checks the form of the address, not whether the device is in the list. The bounded length
// rejects a field without a terminator, which later string calls would read past, and an empty
// address is rejected too.
bool Known(const KN_DEVICE_TYPE* device) {
  if (device == nullptr) return false;
  return strnlen(device->address, sizeof(device->address)) < sizeof(device->address) &&
         device->address[0] != 0;
}

}  // namespace

BurningSession* CurrentSession() { return State().session.get(); }

int32_t Init(uint32_t interface_version, const char16_t*) {
  if (interface_version != kInterfaceVersion) return Fail(ERROR_INVALID_PARAMETER);
  if (int32_t result = StartDiscLibraries(); result != 0) return result;
  EngineState& state = State();
  // A repeated Init starts over: an open session is dropped unburned, and pointers from an earlier
  // GetDevice call are no longer valid.
  state.session.reset();
  state.devices.clear();

  const std::vector<RecorderEntry> entries = ReadRecorderEntries();
  std::vector<bool> writable;
  const std::vector<std::string> drives = ScanDrives(&writable);
  // Scanned drives go in first and without a letter, because the entries below search this list to
  // hand letters out. ScanDrives keeps both lists in step, so index i fits both.
  for (size_t i = 0; i < drives.size(); ++i) {
    KN_DEVICE_TYPE device;
    SetAddress(&device, drives[i]);
    if (writable[i]) device.capabilities |= kRecorderCanWrite;
    state.devices.push_back(device);
  }
  for (const RecorderEntry& entry : entries) {
    if (entry.pseudo) {
      KN_DEVICE_TYPE device;
      device.drive_letter = entry.letter;
      device.capabilities = kRecorderCanWrite | kRecorderPseudo;
      if (entry.rewritable) device.capabilities |= kRecorderRewritable;
      device.capacity_bytes = entry.capacity_bytes;
      SetAddress(&device, std::string(kPseudoRecorderPrefix) + entry.target);
      state.devices.push_back(device);
      continue;
    }
    // A real drive named by its device path: the scanned drive with that
    // address gets the letter (a drive the scan did not list is left out).
    const std::string address = DriveAddressOf(entry.target);
    for (KN_DEVICE_TYPE& device : state.devices) {
      // A drive that already has a letter is passed over, so when entries for E and F name the
      // same drive it stays E.
      if ((device.capabilities & kRecorderPseudo) == 0 && device.drive_letter == 0 &&
          address == device.address) {
        device.drive_letter = entry.letter;
      }
    }
  }
  state.started = true;
  return 0;
}

int32_t GetDeviceCount() { return static_cast<int32_t>(State().devices.size()); }

// The pointer leads into the device list itself and holds until Init or Deinit clears that list;
// the caller must not free it.
const KN_DEVICE_TYPE* GetDevice(int32_t index) {
  const std::vector<KN_DEVICE_TYPE>& devices = State().devices;
  // The sign is tested first, as a negative index would turn into a huge one in the cast.
  if (index < 0 || static_cast<size_t>(index) >= devices.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &devices[static_cast<size_t>(index)];
}

bool IsWritableDevice(const KN_DEVICE_TYPE* device) {
  return Known(device) && (device->capabilities & kRecorderCanWrite) != 0;
}

char16_t GetDriveLetter(const KN_DEVICE_TYPE* device) {
  return device == nullptr ? 0 : device->drive_letter;
}

int32_t RefreshDiscInfo(const KN_DEVICE_TYPE* device) {
  if (!State().started) return Fail(ERROR_NOT_READY);
  if (!Known(device)) return Fail(ERROR_INVALID_PARAMETER);
  // The details are dropped; the caller learns only whether a disc could be read.
  DISC_FULL_INFO info;
  return ReadDisc(*device, &info);
}

int32_t GetWriteSpeed(const KN_DEVICE_TYPE* device, uint32_t* speed, uint32_t*) {
  if (speed == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *speed = 0;
  if (!State().started) return Fail(ERROR_NOT_READY);
  if (!Known(device)) return Fail(ERROR_INVALID_PARAMETER);
  return ReadWriteSpeed(*device, speed);
}

int32_t CreateBurning(const KN_DEVICE_TYPE* device, const char16_t* label, bool simulate,
                      uint32_t speed, bool, bool finalize_disc, int32_t,
                      const char16_t* staging_folder, ZEPH_BOOTABLE_CD_TYPE bootable_type,
                      const char16_t*, BurnStatusCallback callback, void* user_data) {
  EngineState& state = State();
  if (!state.started) return Fail(ERROR_NOT_READY);
  // One session at a time: the earlier one has to go through CloseBurning first.
  if (state.session) return Fail(ERROR_BUSY);
  if (!IsWritableDevice(device) || staging_folder == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (bootable_type != ZEPH_BOOTABLE_NONE) return Fail(ERROR_NOT_SUPPORTED);

  DISC_FULL_INFO disc;
  // Read before anything is staged, both to insist on a blank disc and to get the free blocks that
  // become the session's limit.
  if (int32_t result = ReadDisc(*device, &disc); result != 0) return result;
  if (disc.status != kDiscBlank) return Fail(ERROR_WRITE_PROTECT);
  std::string staging;
  if (DWORD error = WindowsPathToLinux(staging_folder, &staging); error != 0) return Fail(error);

  BurnOptions options;
  options.simulate = simulate;
  options.speed = speed;
  options.finalize = finalize_disc;
  options.callback = callback;
  options.user_data = user_data;
  // Open fills state.session only on success, so after a failure the slot is still empty and the
  // call can be repeated. A null label becomes an empty one.
  return BurningSession::Open(*device, label == nullptr ? u"" : label, staging, disc.free_blocks,
                              options, &state.session);
}

int32_t GetDiscInfo(const KN_DEVICE_TYPE* device, DISC_FULL_INFO* info) {
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *info = DISC_FULL_INFO{};
  if (!State().started) return Fail(ERROR_NOT_READY);
  if (!Known(device)) return Fail(ERROR_INVALID_PARAMETER);
  BurningSession* session = CurrentSession();
  // Devices are matched by address, since the caller may pass its own copy. The answer comes from
  // the session without touching the drive and shows the room left after the files staged so far.
  if (session != nullptr && std::strcmp(session->device().address, device->address) == 0) {
    info->status = kDiscBlank;
    info->rewritable = (device->capabilities & kRecorderRewritable) != 0;
    info->free_blocks = session->FreeBlocks();
    return 0;
  }
  // The reserve comes off here to match the session's own count, which includes it: 1000 free
  // blocks are reported as 744, and 256 or fewer as 0.
  int32_t result = ReadDisc(*device, info);
  // What the image's own structures take is not room for files.
  info->free_blocks = info->free_blocks > kImageReserveBlocks ? info->free_blocks - kImageReserveBlocks : 0;
  return result;
}

int32_t CloseBurning(BYTE, bool cancel, bool finalize, bool eject) {
  EngineState& state = State();
  if (!state.session) return 0;
  // Taken out of the state first, so the slot is free whatever the outcome, and the session with
  // its staged files is destroyed on either return below. A failed burn therefore cannot be tried
  // again with the same session.
  std::unique_ptr<BurningSession> session = std::move(state.session);
  if (cancel) return 0;
  return session->Burn(finalize, eject);
}

int32_t EraseDisc(const KN_DEVICE_TYPE* device, int32_t erase_type, EraseDoneCallback done,
                  void* user_data) {
  if (!State().started) return Fail(ERROR_NOT_READY);
  if (!Known(device)) return Fail(ERROR_INVALID_PARAMETER);
  // Refused for any device while a session is open, since that session counts on the blank disc it
  // was opened with.
  if (State().session) return Fail(ERROR_BUSY);
  // 1 asks for the fast erase; any other value gives the full one.
  const int32_t result = EraseInsertedDisc(*device, erase_type == 1);
  // Called before this function returns, with the same code. The refusals above return without
  // calling it.
  if (done != nullptr) done(result, user_data);
  return result;
}

// The disc libraries stay started, as they are set up once per process, so a later Init only has
// to rebuild the list.
int32_t Deinit() {
  EngineState& state = State();
  state.session.reset();
  state.devices.clear();
  state.started = false;
  return 0;
}

}  // namespace kilnor
