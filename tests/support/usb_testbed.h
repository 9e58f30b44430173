// Test support: USB devices and the block devices below them, made up in a
// umockdev testbed so that the system's device detection reads them from a
// sysfs of the test's own.
//
// The testbed only takes effect in a process that runs under umockdev's
// preload library (tests registered with the umockdev launcher, see
// tests/support/CMakeLists.txt); Active() says whether it does. Descriptors are
// real byte sequences laid out as USB 2.0 lays them out (chapter 9):
// a device descriptor, then one configuration with one interface (and two
// bulk endpoints) per interface class given.
#ifndef KESTRUN_TESTS_SUPPORT_USB_TESTBED_H_
#define KESTRUN_TESTS_SUPPORT_USB_TESTBED_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace kestrun_test {

struct UsbDeviceModel {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint8_t device_class = 0;                 // 9 for a hub
  std::vector<uint8_t> interface_classes;   // in configuration order
  std::string manufacturer;                 // empty: no string
  std::string product;
  std::string serial;
  bool lower_case_ids = true;               // sysfs writes idVendor as "05ac"
};

// The device descriptor and first configuration of `model`.
std::vector<uint8_t> UsbDescriptorBytes(const UsbDeviceModel& model);

class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Whether this process sees the testbed (runs under umockdev's preload).
  static bool Active();

  // The root hub of bus `bus` ("usbN"); returns its sysfs path.
  std::string AddRootHub(int bus);
  // A device (or hub) named `kernel_name` ("1-2", "1-2.3") below `parent`.
  std::string AddUsbDevice(const std::string& parent, const std::string& kernel_name, const UsbDeviceModel& model);
  // A disk with one partition below `parent` (a USB device, or empty for a
  // disk on no bus of interest); the partition holds a file system with
  // `uuid`. Returns the partition's sysfs path.
  std::string AddDiskWithPartition(const std::string& parent, const std::string& disk_name, dev_t disk,
                                   dev_t partition, bool removable_flag, const std::string& uuid);

 private:
  void LinkDeviceNumber(dev_t device, const std::string& syspath);

  UMockdevTestbed* testbed_;
};

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_USB_TESTBED_H_
