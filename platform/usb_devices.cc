/*
 * Reads USB devices through libudev and sysfs, and names block devices by USB identity or file
 * system UUID. ReadUsbBus collects one bus's devices as flat records, then builds the tree from
 * the port chains in their kernel names: sorted by depth, inserted below their hubs, and finally
 * ordered by port. The two block device lookups start from a device number and return an empty
 * string when they find nothing. Each call opens its own udev context, so no state is shared
 * between calls.
 */
#include "platform/usb_devices.h"

#include <dirent.h>
#include <libudev.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// One deleter serves the three handle types by overload; each unref drops the reference that the
// matching new call handed out.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using DevicePtr = std::unique_ptr<udev_device, UdevDeleter>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, UdevDeleter>;

// Turns a missing attribute into an empty string, so callers cannot tell it from an empty one.
std::string Attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  return value == nullptr ? std::string() : std::string(value);
}

unsigned long HexAttribute(udev_device* device, const char* name) {
  std::string text = Attribute(device, name);
  // These sysfs values are hexadecimal digits without a prefix, so base 16 must be given: "0123"
  // is 0x123. A missing attribute gives 0.
  return text.empty() ? 0 : strtoul(text.c_str(), nullptr, 16);
}

std::vector<uint8_t> ReadDescriptors(udev_device* device) {
  std::vector<uint8_t> bytes;
  // Read as a file because the data is binary, and Attribute would stop at its first zero byte. If
  // the file cannot be opened, the result is empty.
  std::string path = std::string(udev_device_get_syspath(device)) + "/descriptors";
  FILE* file = fopen(path.c_str(), "rbe");
  if (file == nullptr) return bytes;
  uint8_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(file);
  return bytes;
}

// The bus and port chain of a kernel name: "usb3" is bus 3's root hub,
// "3-1.4" port 4 of the hub on port 1 of bus 3. False for other names
// (interfaces such as "3-1.4:1.0").
bool ParseUsbName(const std::string& name, int* bus, std::vector<int>* ports) {
  // An empty chain after success marks a root hub; ReadUsbBus relies on this to tell it from other
  // devices.
  ports->clear();
  if (name.rfind("usb", 0) == 0) {
    char* end = nullptr;
    long value = strtol(name.c_str() + 3, &end, 10);
    if (end == name.c_str() + 3 || *end != 0 || value <= 0) return false;
    *bus = static_cast<int>(value);
    return true;
  }
  const char* p = name.c_str();
  char* end = nullptr;
  // For "3-1.4", strtol stops at '-' with bus 3, then at '.' with port 1, then at the end with
  // port 4, leaving {1, 4}.
  long value = strtol(p, &end, 10);
  if (end == p || *end != '-' || value <= 0) return false;
  *bus = static_cast<int>(value);
  p = end + 1;
  while (true) {
    long port = strtol(p, &end, 10);
    if (end == p || port <= 0) return false;
    ports->push_back(static_cast<int>(port));
    if (*end == 0) return true;
    // An interface name stops here, at its ':'. Bus and ports may already hold values then, so
    // callers must look at the result first.
    if (*end != '.') return false;
    p = end + 1;
  }
}

UsbDevice DeviceRecord(udev_device* device, std::vector<int> ports) {
  UsbDevice record;
  record.name = udev_device_get_sysname(device);
  record.ports = std::move(ports);
  record.vendor_id = static_cast<uint16_t>(HexAttribute(device, "idVendor"));
  record.product_id = static_cast<uint16_t>(HexAttribute(device, "idProduct"));
  record.device_class = static_cast<uint8_t>(HexAttribute(device, "bDeviceClass"));
  record.descriptors = ReadDescriptors(device);
  record.manufacturer = Attribute(device, "manufacturer");
  record.product = Attribute(device, "product");
  return record;
}

// Places `device` below its hub in `root`, making no missing hubs: a device
// whose hub is not listed is left out.
bool Insert(UsbDevice& root, UsbDevice device, size_t depth = 0) {
  // The chain {1, 4} looks for the child on port 1 at depth 0, then is added to that hub at depth
  // 1, where 1 + 1 equals its length.
  if (depth + 1 == device.ports.size()) {
    root.children.push_back(std::move(device));
    return true;
  }
  for (UsbDevice& child : root.children) {
    if (child.ports.size() == depth + 1 && child.ports[depth] == device.ports[depth]) {
      return Insert(child, std::move(device), depth + 1);
    }
  }
  return false;
}

void SortByPort(UsbDevice& hub) {
  // Siblings share every port but the last, so that one orders them. back() needs a non-empty
  // chain, which holds because only devices with ports become children.
  std::sort(hub.children.begin(), hub.children.end(),
            [](const UsbDevice& a, const UsbDevice& b) { return a.ports.back() < b.ports.back(); });
  for (UsbDevice& child : hub.children) SortByPort(child);
}

DevicePtr BlockDevice(udev* context, dev_t dev) {
  // Block and character devices can share a number, so the 'b' is needed to pick the right one.
  return DevicePtr(udev_device_new_from_devnum(context, 'b', dev));
}

}  // namespace

std::optional<UsbDevice> ReadUsbBus(int bus) {
  UdevPtr context(udev_new());
  if (!context) return std::nullopt;
  EnumeratePtr enumerate(udev_enumerate_new(context.get()));
  if (!enumerate) return std::nullopt;
  udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
  // The usb subsystem also lists interfaces; this keeps whole devices only.
  udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "usb_device");
  if (udev_enumerate_scan_devices(enumerate.get()) < 0) return std::nullopt;
  std::optional<UsbDevice> root;
  std::vector<UsbDevice> devices;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    DevicePtr device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    // A device unplugged since the scan can no longer be opened and is skipped without failing the
    // whole read.
    if (!device) continue;
    int device_bus = 0;
    std::vector<int> ports;
    if (!ParseUsbName(udev_device_get_sysname(device.get()), &device_bus, &ports) || device_bus != bus) continue;
    if (ports.empty()) {
      root = DeviceRecord(device.get(), {});
    } else {
      devices.push_back(DeviceRecord(device.get(), std::move(ports)));
    }
  }
  // Without the root hub there is nothing to hang devices on, so a bus that does not exist also
  // ends here.
  if (!root) return std::nullopt;
  // Hubs before what hangs below them.
  std::sort(devices.begin(), devices.end(),
            [](const UsbDevice& a, const UsbDevice& b) { return a.ports.size() < b.ports.size(); });
  for (UsbDevice& device : devices) Insert(*root, std::move(device));
  SortByPort(*root);
  return root;
}

std::string UsbDeviceIdOfBlockDevice(dev_t dev) {
  UdevPtr context(udev_new());
  if (!context) return std::string();
  DevicePtr block = BlockDevice(context.get(), dev);
  if (!block) return std::string();
  // The parent is owned by the child device.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(block.get(), "usb", "usb_device");
  // No USB device among the ancestors means the disk is attached some other way.
  if (usb == nullptr) return std::string();
  char id[64];
  // Pads to four uppercase digits, so vendor 0x12a and product 0x7 give "USB\VID_012A&PID_0007"; a
  // serial number follows after another backslash.
  snprintf(id, sizeof(id), "USB\\VID_%04lX&PID_%04lX", HexAttribute(usb, "idVendor"), HexAttribute(usb, "idProduct"));
  std::string result = id;
  std::string serial = Attribute(usb, "serial");
  if (!serial.empty()) result += "\\" + serial;
  return result;
}

std::string FileSystemUuidOfBlockDevice(dev_t dev) {
  UdevPtr context(udev_new());
  if (context) {
    DevicePtr block = BlockDevice(context.get(), dev);
    if (block) {
      const char* uuid = udev_device_get_property_value(block.get(), "ID_FS_UUID");
      // An absent or empty property falls through to the search in /dev.
      if (uuid != nullptr && uuid[0] != 0) return uuid;
    }
  }
  // Without udev's records, the links udev left in /dev name it.
  DIR* folder = opendir("/dev/disk/by-uuid");
  if (folder == nullptr) return std::string();
  std::string found;
  while (struct dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st;
    std::string link = std::string("/dev/disk/by-uuid/") + entry->d_name;
    // stat follows the link to the device node, whose st_rdev is the device it stands for; st_dev
    // would be the file system holding the node.
    if (stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) {
      found = entry->d_name;
      break;
    }
  }
  closedir(folder);
  return found;
}
