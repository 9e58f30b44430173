/*
 * Drives libburn for everything done to a recorder: finding drives, reading what a disc holds,
 * burning a stream and erasing. Image files are handled with plain file calls when read or erased,
 * but BurnImage runs them through the same libburn write as real drives. A call on a real drive
 * grabs it, lets its status settle, does the work and releases it on return. Burning and erasing
 * also clear old messages, start the job, poll it to its end and judge it by the drive's verdict
 * and any new message. StartDiscLibraries has to succeed before the other libburn calls.
 */
#include "components/kilnor/burner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include "base/recorder_entry.h"
#include "platform/win_error.h"

namespace kilnor {
namespace {

using namespace burn;

constexpr useconds_t kPollMicroseconds = 10000;
constexpr int kPercent = 100;

// Sets the last error and returns the same code, so a caller can read the failure either way.
int32_t Fail(DWORD code) {
  SetLastError(code);
  return static_cast<int32_t>(code);
}

bool IsPseudo(const KN_DEVICE_TYPE& device) { return (device.capabilities & kRecorderPseudo) != 0; }

// A drive grabbed for the life of the object.
class GrabbedDrive {
 public:
  // The buffer starts zeroed and its last byte is not copied over, so a long address is cut but
  // stays terminated. After a failed grab infos_ is null: drive() then answers null, which callers
  // must test, and the destructor has nothing to release.
  explicit GrabbedDrive(const KN_DEVICE_TYPE& device) {
    char address[BURN_DRIVE_ADR_LEN] = {};
    std::strncpy(address, device.address, sizeof(address) - 1);
    if (burn_drive_scan_and_grab(&infos_, address, 1) != 1 || infos_ == nullptr) infos_ = nullptr;
  }
  ~GrabbedDrive() {
    if (infos_ == nullptr) return;
    // The release has to come first, because the drive pointer is read out of infos_.
    burn_drive_release(infos_[0].drive, eject_ ? 1 : 0);
    burn_drive_info_free(infos_);
  }
  GrabbedDrive(const GrabbedDrive&) = delete;
  GrabbedDrive& operator=(const GrabbedDrive&) = delete;

  struct burn_drive* drive() const { return infos_ == nullptr ? nullptr : infos_[0].drive; }
  // Only notes the wish; the tray opens when the destructor releases the drive, after the caller's
  // last use of it.
  void EjectOnRelease() { eject_ = true; }

 private:
  struct burn_drive_info* infos_ = nullptr;
  bool eject_ = false;
};

// Waits until a real drive has settled on what it holds.
enum burn_disc_status SettledStatus(struct burn_drive* drive) {
  // libburn answers BURN_DISC_UNREADY while it is still examining the medium, so callers wait here
  // before they ask about erasability, space or speed.
  enum burn_disc_status status;
  while ((status = burn_disc_get_status(drive)) == BURN_DISC_UNREADY) usleep(kPollMicroseconds);
  return status;
}

// Empties libburn's queue of problems; whether any was queued.
bool TakeQueuedProblems() {
  // A message leaves the queue when it is obtained. Callers run this before a job to drop old
  // messages and again after it, so that a true answer then belongs to that job.
  bool any = false;
  int code = 0;
  char text[BURN_MSGS_MESSAGE_LEN];
  int os_errno = 0;
  char severity[80];
  while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, text, &os_errno, severity) == 1)
    any = true;
  return any;
}

// Waits until the drive has no background work.
void WaitForIdleDrive(struct burn_drive* drive) {
  while (burn_drive_get_status(drive, nullptr) != BURN_DRIVE_IDLE) usleep(kPollMicroseconds);
}

// Waits for the drive's background work (a burn, an erase) to end, passing
// the progress to `callback`; a non-zero answer cancels the burn.
void WaitUntilIdle(struct burn_drive* drive, BurnStatusCallback callback, void* user_data) {
  // A job that is still BURN_DRIVE_SPAWNING has no progress to show, so the callback is first
  // asked after that phase.
  struct burn_progress progress {};
  while (burn_drive_get_status(drive, nullptr) == BURN_DRIVE_SPAWNING) usleep(kPollMicroseconds);
  // After a cancel the callback is not asked again, but the loop still runs until the drive is
  // idle, because BurnImage frees the burn objects as soon as this returns.
  bool cancelled = false;
  while (burn_drive_get_status(drive, &progress) != BURN_DRIVE_IDLE) {
    if (callback != nullptr && !cancelled) {
      // Sector 150 of 600 gives 150 * 100 / 600 = 25. The product is taken in 64 bits, as a 32-bit
      // int would overflow from sector 21474837 on. A total of 0 gives 0 percent instead of a
      // division by zero.
      int32_t percent = progress.sectors > 0
                            ? static_cast<int32_t>(int64_t{progress.sector} * kPercent / progress.sectors)
                            : 0;
      if (callback(kBurnStatusWriting, percent, user_data) != 0) {
        burn_drive_cancel(drive);
        cancelled = true;
      }
    }
    usleep(kPollMicroseconds);
  }
}

}  // namespace

int32_t StartDiscLibraries() {
  static std::once_flag once;
  // Static, so a failed start is remembered: later calls do not try again but return the same code
  // and set the last error anew.
  static int32_t result = 0;
  std::call_once(once, [] {
    if (burn_initialize() != 1) {
      result = kErrorDllInitFailed;
      return;
    }
    // Problems are queued, not printed: a burn that libburn refused shows
    // as a queued message.
    burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"),
                             const_cast<char*>("kilnor: "));
    if (iso_init() < 0) {
      result = kErrorDllInitFailed;
      return;
    }
    iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"),
                            const_cast<char*>("kilnor: "));
    // Names reach libisofs as UTF-8 whatever the process's locale says.
    iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
  });
  if (result != 0) SetLastError(static_cast<DWORD>(result));
  return result;
}

std::vector<std::string> ScanDrives(std::vector<bool>* writable) {
  std::vector<std::string> addresses;
  struct burn_drive_info* infos = nullptr;
  unsigned int count = 0;
  // The scan runs in the background until it reports its end.
  int scanned;
  while ((scanned = burn_drive_scan(&infos, &count)) == 0) usleep(kPollMicroseconds);
  // A failed scan looks to the caller like a machine without drives: an empty list and no error
  // code.
  if (scanned != 1 || infos == nullptr) return addresses;
  // An address and its flag are pushed together, so an index means the same drive in both lists
  // even when a drive without an address is skipped. Flags are appended, so the caller should pass
  // an empty vector.
  for (unsigned int i = 0; i < count; ++i) {
    char address[BURN_DRIVE_ADR_LEN] = {};
    if (burn_drive_get_adr(&infos[i], address) == 1) {
      addresses.emplace_back(address);
      writable->push_back(infos[i].write_cdr != 0 || infos[i].write_cdrw != 0 ||
                          infos[i].write_dvdr != 0 || infos[i].write_dvdram != 0);
    }
    // Forgotten so that later calls can grab the drive by its address.
    burn_drive_info_forget(&infos[i], 0);
  }
  burn_drive_info_free(infos);
  return addresses;
}

std::string DriveAddressOf(const std::string& path) {
  char address[BURN_DRIVE_ADR_LEN] = {};
  // The libburn call takes a non-const char pointer, hence the terminated copy.
  std::vector<char> given(path.begin(), path.end());
  given.push_back('\0');
  if (burn_drive_convert_fs_adr(given.data(), address) == 1) return address;
  return path;
}

std::string PseudoImagePath(const KN_DEVICE_TYPE& device) {
  std::string address(device.address);
  // The prefix is 6 characters long: "stdio:/srv/a.iso" gives "/srv/a.iso", and an address without
  // it comes back unchanged.
  return address.substr(0, 6) == "stdio:" ? address.substr(6) : address;
}

int32_t ReadDisc(const KN_DEVICE_TYPE& device, DISC_FULL_INFO* info) {
  *info = DISC_FULL_INFO{};
  if (IsPseudo(device)) {
    // The folder must exist for an image to be written there; an image
    // already in place is a finished disc.
    const std::string path = PseudoImagePath(device);
    struct stat st {};
    info->rewritable = (device.capabilities & kRecorderRewritable) != 0;
    info->capacity_blocks = device.capacity_bytes / kRecorderBlockBytes;
    if (stat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return Fail(ERROR_NOT_READY);
      // An empty file counts as blank because that is what EraseInsertedDisc leaves behind. For a
      // finished disc free_blocks stays 0.
      info->status = st.st_size == 0 ? kDiscBlank : kDiscFinished;
    } else {
      const size_t slash = path.find_last_of('/');
      // "/srv/discs/a.iso" gives "/srv/discs", while "/a.iso" needs the special case, since the
      // part before its slash is empty. A path without a slash yields itself, which was just not
      // found, and so ends as ERROR_NOT_READY.
      const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
      struct stat folder_st {};
      // Only a file that is plainly missing makes a blank disc; another error, such as a denied
      // access, does not show that the place is free.
      if (errno != ENOENT || stat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) {
        return Fail(ERROR_NOT_READY);
      }
      info->status = kDiscBlank;
    }
    if (info->status == kDiscBlank) info->free_blocks = info->capacity_blocks;
    return 0;
  }
  GrabbedDrive grabbed(device);
  if (grabbed.drive() == nullptr) return Fail(ERROR_NOT_READY);
  const enum burn_disc_status status = SettledStatus(grabbed.drive());
  info->rewritable = burn_disc_erasable(grabbed.drive()) == 1;
  if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNSUITABLE) return Fail(ERROR_NOT_READY);
  if (status == BURN_DISC_BLANK) {
    // The room depends on the write options, so a default set is made for this one question.
    struct burn_write_opts* opts = burn_write_opts_new(grabbed.drive());
    const off_t bytes = burn_disc_available_space(grabbed.drive(), opts);
    burn_write_opts_free(opts);
    info->status = kDiscBlank;
    // An answer of 0 or less means no room; cast unchecked, a negative one would become a huge
    // block count.
    info->free_blocks = bytes > 0 ? static_cast<uint64_t>(bytes) / kRecorderBlockBytes : 0;
    info->capacity_blocks = info->free_blocks;
  } else {
    // A disc that could still be appended to lands here too and is reported as finished.
    info->status = kDiscFinished;
  }
  return 0;
}

int32_t ReadWriteSpeed(const KN_DEVICE_TYPE& device, uint32_t* speed) {
  *speed = 0;
  if (IsPseudo(device)) return 0;
  GrabbedDrive grabbed(device);
  if (grabbed.drive() == nullptr) return Fail(ERROR_NOT_READY);
  SettledStatus(grabbed.drive());
  const int kilobytes_per_second = burn_drive_get_write_speed(grabbed.drive());
  *speed = kilobytes_per_second > 0 ? static_cast<uint32_t>(kilobytes_per_second) : 0;
  return 0;
}

int32_t BurnImage(const KN_DEVICE_TYPE& device, const BurnRequest& request) {
  GrabbedDrive grabbed(device);
  struct burn_drive* drive = grabbed.drive();
  if (drive == nullptr) return Fail(ERROR_NOT_READY);
  // Even an appendable disc is refused; the write below starts from a blank one.
  if (SettledStatus(drive) != BURN_DISC_BLANK) return Fail(ERROR_WRITE_PROTECT);

  // The parts nest: one disc holds one session with one track, and the track reads request.image.
  // Cancelling that stream after a failure is left to the caller.
  struct burn_disc* disc = burn_disc_create();
  struct burn_session* session = burn_session_create();
  struct burn_track* track = burn_track_create();
  burn_disc_add_session(disc, session, BURN_POS_END);
  // No offset and no tail, with padding on, so that a last sector the stream does not fill is
  // completed.
  burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
  burn_track_set_source(track, request.image);
  burn_session_add_track(session, track, BURN_POS_END);

  struct burn_write_opts* opts = burn_write_opts_new(drive);
  burn_write_opts_set_perform_opc(opts, 0);
  // The reverse of finalize: 1 leaves the disc open for further sessions, 0 closes it.
  burn_write_opts_set_multi(opts, request.finalize ? 0 : 1);
  burn_write_opts_set_simulate(opts, request.simulate ? 1 : 0);
  burn_write_opts_set_underrun_proof(opts, 1);
  char reasons[BURN_REASONS_LEN] = {};
  int32_t result = 0;
  // libburn picks a write type that suits the medium and the layout. With BURN_WRITE_NONE there is
  // none, nothing has been started, and control goes straight to the frees.
  if (burn_write_opts_auto_write_type(opts, disc, reasons, 0) == BURN_WRITE_NONE) {
    result = Fail(ERROR_WRITE_PROTECT);
  } else {
    if (!IsPseudo(device)) burn_drive_set_speed(drive, 0, static_cast<int>(request.speed));
    WaitForIdleDrive(drive);
    // Has to be the last step before the write, or a message from the setup above would count as a
    // write fault.
    TakeQueuedProblems();
    burn_disc_write(opts, disc);
    WaitUntilIdle(drive, request.callback, request.user_data);
    // A write libburn refused to start leaves only a queued problem.
    const bool problems = TakeQueuedProblems();
    if (burn_drive_wrote_well(drive) != 1 || problems) result = Fail(ERROR_WRITE_FAULT);
  }
  // Reached by refused and finished burns alike. After a write the drive is idle by now, so
  // libburn no longer uses these objects.
  burn_write_opts_free(opts);
  burn_track_free(track);
  burn_session_free(session);
  burn_disc_free(disc);

  // A partial file has data in it, so ReadDisc would take it for a finished disc; once it is gone
  // the recorder reads as blank again.
  if (result != 0 && IsPseudo(device)) unlink(PseudoImagePath(device).c_str());
  if (result == 0 && request.callback != nullptr)
    request.callback(kBurnStatusDone, kPercent, request.user_data);
  if (result == 0 && request.eject && !IsPseudo(device)) grabbed.EjectOnRelease();
  return result;
}

int32_t EraseInsertedDisc(const KN_DEVICE_TYPE& device, bool fast) {
  if (IsPseudo(device)) {
    if ((device.capabilities & kRecorderRewritable) == 0) return Fail(ERROR_NOT_SUPPORTED);
    // An erased image disc is an empty image file: blank, and still there.
    const std::string path = PseudoImagePath(device);
    // A missing image already reads as blank, so ENOENT counts as success.
    if (truncate(path.c_str(), 0) != 0 && errno != ENOENT) {
      return Fail(Win32ErrorFromErrno(errno));
    }
    return 0;
  }
  GrabbedDrive grabbed(device);
  struct burn_drive* drive = grabbed.drive();
  if (drive == nullptr) return Fail(ERROR_NOT_READY);
  const enum burn_disc_status status = SettledStatus(drive);
  // A blank rewritable disc is refused as well, since only a full or appendable one has something
  // to erase.
  if (burn_disc_erasable(drive) != 1 || (status != BURN_DISC_FULL && status != BURN_DISC_APPENDABLE))
    return Fail(ERROR_NOT_SUPPORTED);
  WaitForIdleDrive(drive);
  TakeQueuedProblems();
  burn_disc_erase(drive, fast ? 1 : 0);
  WaitUntilIdle(drive, nullptr, nullptr);
  const bool problems = TakeQueuedProblems();
  if (burn_drive_wrote_well(drive) != 1 || problems) return Fail(ERROR_WRITE_FAULT);
  return 0;
}

}  // namespace kilnor
