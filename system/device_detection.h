// Device detection: which drive letters belong to portable devices now, and
// of what kind.
//
// A detection lists the removable drives (GetLogicalDrives, DRIVE_REMOVABLE,
// with a volume name), then walks the USB tree of host controllers 0 to 9
// (controller n is USB bus n + 1; controllers numbered 10 and above are not
// searched) depth-first, ports in ascending order, through every hub. Each
// device that is not a hub is tied to the removable drive whose block device
// hangs below it, and that drive gets the device's kind:
//
//   3    manufacturer string begins with "Sony" and product with "PSP"
//   2    manufacturer "Apple", product "iPod" (whatever the class)
//   4    otherwise interface class 1 (audio)
//   5    interface class 7
//   1    interface class 8 (mass storage)
//   100  interface class 2, 3, 4, 5, 6, 9 or 10
//   0    any other class, or no USB device found for the drive
//
// The interface class is that of the last interface descriptor of the
// device's first configuration (read from its descriptors, at most 256
// bytes, walked by their length bytes), 8 when it has none and 0 when the
// configuration cannot be read. Detection never fails: a part of the tree
// that cannot be read is skipped, and a drive not tied to a device keeps
// kind 0. The removable-drive list is rebuilt by every detection.
#ifndef KESTRUN_SYSTEM_DEVICE_DETECTION_H_
#define KESTRUN_SYSTEM_DEVICE_DETECTION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb_devices.h"

// One detected drive, as the detection hands it out: 8 bytes.
struct DetectedDeviceRecord {
  int32_t letter;  // 'A' to 'Z'
  int32_t kind;    // the code of the table above
};
static_assert(sizeof(DetectedDeviceRecord) == 8);

constexpr int kMaxDetectedDrives = 26;
constexpr int kHostControllerCount = 10;

// One entry of the removable-drive list, with what a detection found for it.
struct RemovableDrive {
  char16_t letter = 0;
  std::u16string volume_name;  // "\\?\Volume{...}\"
  uint16_t kind = 0;
  std::string mount_point;
  // The USB device tied to the drive (all empty or 0 when none).
  std::string manufacturer;
  std::string product;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};

// Runs a whole detection and returns the list, in drive-letter order.
std::vector<RemovableDrive> DetectRemovableDrives();

// Runs a whole detection. Fills `records` (room for kMaxDetectedDrives, or
// null for the count only) in list order and returns the count.
int32_t DetectDevices(DetectedDeviceRecord* records);

// The parts of a detection, in the order it uses them.
std::vector<RemovableDrive> ListRemovableDrives();
void WalkHostController(int controller, std::vector<RemovableDrive>* drives);
void WalkHub(const UsbDevice& hub, std::vector<RemovableDrive>* drives);
// The index in `drives` of the drive whose block device hangs below the USB
// device with the device-id prefix `id_prefix` (compared in upper case), or
// -1.
int FindDriveOfUsbDevice(const std::string& id_prefix, const std::vector<RemovableDrive>& drives);
uint8_t GetInterfaceClass(const UsbDevice& device);
uint16_t ClassifyDevice(const std::string& manufacturer, const std::string& product, uint8_t interface_class);

#endif  // KESTRUN_SYSTEM_DEVICE_DETECTION_H_
