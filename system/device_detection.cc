/*
 * Finds the removable drives and works out what kind of USB device each one is on. The drives are
 * listed first; the walk over the host controllers then goes down each hub tree and fills in the
 * entry of the drive that a device carries. That one vector is shared by the whole walk, which
 * adds and removes nothing, so a drive without a matching device keeps its defaults. DetectDevices
 * copies the letters and kinds into the caller's records.
 */
#include "system/device_detection.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>

#include "platform/drive_map.h"
#include "platform/mounts.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace {

// Device descriptor (USB 2.0, 9.6.1) and configuration walk (9.6.3-9.6.5).
constexpr size_t kDeviceDescriptorLength = 18;
constexpr size_t kVendorIdOffset = 8;   // idVendor, little-endian
constexpr size_t kProductIdOffset = 10; // idProduct, little-endian
constexpr size_t kConfigurationTotalLengthOffset = 2;
constexpr size_t kMaxConfigurationBytes = 256;
constexpr uint8_t kInterfaceDescriptorType = 4;
constexpr size_t kInterfaceClassOffset = 5;
constexpr uint8_t kConfigurationDescriptorType = 2;
// The class assumed when a configuration names no interface. It selects kind 1, unlike a missing
// configuration, which gives class 0 and kind 0.
constexpr uint8_t kNoInterfaceClass = 8;

// Kind codes of the interface classes 0 to 10; class 0 and classes above 10
// give row 0.
constexpr uint16_t kKindOfClass[11] = {0, 4, 100, 100, 100, 100, 100, 5, 1, 100, 100};

bool BeginsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The caller makes sure that offset + 1 is in range. The bytes 0x34 0x12 give 0x1234.
uint16_t LittleEndian16(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// The names are tested before the class, so these players keep their own kinds whatever interface
// they report. Otherwise class 7 gives 5 and class 8 gives 1, while class 11 falls back to row 0
// and gives 0.
uint16_t ClassifyDevice(const std::string& manufacturer, const std::string& product, uint8_t interface_class) {
  if (BeginsWith(manufacturer, "Sony") && BeginsWith(product, "PSP")) return 3;
  if (BeginsWith(manufacturer, "Apple") && BeginsWith(product, "iPod")) return 2;
  return interface_class <= 10 ? kKindOfClass[interface_class] : kKindOfClass[0];
}

uint8_t GetInterfaceClass(const UsbDevice& device) {
  const std::vector<uint8_t>& bytes = device.descriptors;
  // The first configuration follows the device descriptor.
  size_t start = kDeviceDescriptorLength;
  // At least 22 bytes are needed, 18 of the device descriptor and 4 up to the end of the total
  // length.
  if (bytes.size() < start + kConfigurationTotalLengthOffset + 2 || bytes[start + 1] != kConfigurationDescriptorType) {
    return 0;
  }
  size_t total = LittleEndian16(bytes, start + kConfigurationTotalLengthOffset);
  // The walk stops at whichever comes first: the bytes held, the length the device claims or the
  // 256-byte cap. A claimed total of 32 ends it at offset 50 if that many bytes are there.
  size_t end = std::min({bytes.size(), start + total, start + kMaxConfigurationBytes});
  uint8_t interface_class = kNoInterfaceClass;
  for (size_t at = start; at + 1 < end;) {
    uint8_t length = bytes[at];
    // A length of 0 would never move the position on, and the loop would not end.
    if (length == 0) break;
    if (bytes[at + 1] == kInterfaceDescriptorType && at + kInterfaceClassOffset < end) {
      interface_class = bytes[at + kInterfaceClassOffset];  // the last interface wins
    }
    at += length;
  }
  return interface_class;
}

std::vector<RemovableDrive> ListRemovableDrives() {
  std::vector<RemovableDrive> drives;
  DWORD logical = GetLogicalDrives();
  for (int index = 0; index < 26; ++index) {
    // Bit 0 stands for A and bit 25 for Z.
    if ((logical & (1u << index)) == 0) continue;
    char16_t root[] = {static_cast<char16_t>(u'A' + index), u':', u'\\', 0};
    if (GetDriveTypeW(root) != DRIVE_REMOVABLE) continue;
    char16_t volume[257];
    if (!GetVolumeNameForVolumeMountPointW(root, volume, 257)) continue;
    RemovableDrive drive;
    drive.letter = root[0];
    drive.volume_name = volume;
    drive.mount_point = DriveFolder(root[0]).value_or("");
    drives.push_back(std::move(drive));
  }
  return drives;
}

int FindDriveOfUsbDevice(const std::string& id_prefix, const std::vector<RemovableDrive>& drives) {
  // WalkHub prints its hexadecimal digits in lower case, so "VID_0a5c" becomes "VID_0A5C" before
  // the comparison.
  std::string prefix = UpperAscii(id_prefix);
  for (size_t i = 0; i < drives.size(); ++i) {
    std::optional<MountEntry> mount = FindMountOfPath(drives[i].mount_point);
    // The drive's folder has to be the mount point itself; a plain folder would otherwise be
    // credited to the disk it happens to lie on. Major number 0 marks file systems with no block
    // device, such as network mounts.
    if (!mount || mount->mount_point != drives[i].mount_point || mount->dev_major == 0) continue;
    std::string id = UsbDeviceIdOfBlockDevice(makedev(mount->dev_major, mount->dev_minor));
    // The start of the id is enough, so whatever follows the vendor and product numbers plays no
    // part.
    if (!id.empty() && id.rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

void WalkHub(const UsbDevice& hub, std::vector<RemovableDrive>* drives) {
  for (const UsbDevice& device : hub.children) {
    if (device.IsHub()) {
      WalkHub(device, drives);
      continue;
    }
    // The ids are read at offsets 8 to 11 without further checks, so a short descriptor has to be
    // turned away here.
    if (device.descriptors.size() < kDeviceDescriptorLength) continue;
    uint16_t vendor = LittleEndian16(device.descriptors, kVendorIdOffset);
    uint16_t product = LittleEndian16(device.descriptors, kProductIdOffset);
    char prefix[32];
    // The finished text, such as "USB\VID_1234&PID_5678", takes 21 characters and fits the buffer.
    snprintf(prefix, sizeof(prefix), "USB\\VID_%02x%02x&PID_%02x%02x", vendor >> 8, vendor & 0xFF, product >> 8,
             product & 0xFF);
    int index = FindDriveOfUsbDevice(prefix, *drives);
    // A device that carries none of the listed drives, a keyboard for instance, is passed over.
    if (index < 0) continue;
    RemovableDrive& drive = (*drives)[static_cast<size_t>(index)];
    drive.kind = ClassifyDevice(device.manufacturer, device.product, GetInterfaceClass(device));
    drive.manufacturer = device.manufacturer;
    drive.product = device.product;
    drive.vendor_id = vendor;
    drive.product_id = product;
  }
}

void WalkHostController(int controller, std::vector<RemovableDrive>* drives) {
  // Buses are numbered from 1 and controllers from 0, so controller 0 reads bus 1. A bus that
  // cannot be read adds nothing.
  std::optional<UsbDevice> root_hub = ReadUsbBus(controller + 1);
  if (root_hub) WalkHub(*root_hub, drives);
}

std::vector<RemovableDrive> DetectRemovableDrives() {
  std::vector<RemovableDrive> drives = ListRemovableDrives();
  for (int controller = 0; controller < kHostControllerCount; ++controller) WalkHostController(controller, &drives);
  return drives;
}

int32_t DetectDevices(DetectedDeviceRecord* records) {
  std::vector<RemovableDrive> drives = DetectRemovableDrives();
  // Cut before the copy, so a caller's array of kMaxDetectedDrives records is not overrun; the
  // count returned is the cut one.
  if (drives.size() > static_cast<size_t>(kMaxDetectedDrives)) drives.resize(kMaxDetectedDrives);
  // With null records the call just counts the drives.
  if (records != nullptr) {
    for (size_t i = 0; i < drives.size(); ++i) {
      records[i].letter = drives[i].letter;
      records[i].kind = drives[i].kind;
    }
  }
  return static_cast<int32_t>(drives.size());
}
