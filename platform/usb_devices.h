// USB devices and the block devices below them, read from sysfs through
// libudev.
//
// A USB bus is the tree below its root hub ("usbN"); a device's place in it
// is its port chain, read from its kernel name ("1-2.3": bus 1, port 2 of
// the root hub, port 3 of the hub there). Children of a hub are listed in
// ascending port order, so a depth-first walk visits the ports as a hub
// numbers them.
#ifndef KESTRUN_PLATFORM_USB_DEVICES_H_
#define KESTRUN_PLATFORM_USB_DEVICES_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr uint8_t kUsbClassHub = 9;

struct UsbDevice {
  std::string name;                  // kernel name: "usb1", "1-2", "1-2.3"
  std::vector<int> ports;            // port chain from the root hub; empty for the root hub
  uint16_t vendor_id = 0;            // idVendor
  uint16_t product_id = 0;           // idProduct
  uint8_t device_class = 0;          // bDeviceClass
  std::vector<uint8_t> descriptors;  // sysfs "descriptors": the device descriptor, then the configurations
  std::string manufacturer;          // UTF-8; empty when the device names none
  std::string product;
  std::vector<UsbDevice> children;   // for a hub, in port order

  bool IsHub() const { return device_class == kUsbClassHub; }
};

// The root hub of USB bus `bus` (1, 2, ...) with every device below it, or
// nullopt when there is no such bus.
std::optional<UsbDevice> ReadUsbBus(int bus);

// The device id of the USB device that holds block device `dev` (a disk or
// a partition), in the form "USB\VID_05AC&PID_1261" followed by
// "\<serial>" when the device has a serial number, hex digits in upper
// case; empty when the block device is not on USB.
std::string UsbDeviceIdOfBlockDevice(dev_t dev);

// The file-system UUID of block device `dev` as udev recorded it
// (ID_FS_UUID), else as /dev/disk/by-uuid names it; empty when unknown.
std::string FileSystemUuidOfBlockDevice(dev_t dev);

#endif  // KESTRUN_PLATFORM_USB_DEVICES_H_
