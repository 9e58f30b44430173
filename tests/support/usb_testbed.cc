/*
 * Fills a umockdev testbed with made-up USB and block devices, so that code using libudev can find
 * them. A device model becomes both text attributes and the raw descriptor bytes, built from the
 * same values. Methods that add a device return its sysfs path, which serves as the parent of the
 * next one, so a tree is built from the root hub down to the disk. Disks and partitions also get a
 * link by device number.
 */
#include "tests/support/usb_testbed.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>

namespace kestrun_test {
namespace {

// USB 2.0, 9.6.1 (device), 9.6.3 (configuration), 9.6.5 (interface) and
// 9.6.6 (endpoint) descriptors.
constexpr uint8_t kDeviceDescriptorType = 1;
constexpr uint8_t kConfigurationDescriptorType = 2;
constexpr uint8_t kInterfaceDescriptorType = 4;
constexpr uint8_t kEndpointDescriptorType = 5;
constexpr uint8_t kDeviceDescriptorLength = 18;
constexpr uint8_t kConfigurationDescriptorLength = 9;
constexpr uint8_t kInterfaceDescriptorLength = 9;
constexpr uint8_t kEndpointDescriptorLength = 7;

// USB descriptors are little-endian: 0x1d6b is stored as 6b 1d.
void Push16(std::vector<uint8_t>* bytes, uint16_t value) {
  bytes->push_back(static_cast<uint8_t>(value & 0xFF));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}

// Pads to four digits, so 0x0002 becomes "0002"; the case can be chosen to test readers against
// both spellings.
std::string Hex4(uint16_t value, bool lower) {
  char text[8];
  snprintf(text, sizeof(text), lower ? "%04x" : "%04X", value);
  return text;
}

std::string Hex2(uint8_t value) {
  char text[4];
  snprintf(text, sizeof(text), "%02x", value);
  return text;
}

// The form of the sysfs dev attribute and of the link names in /sys/dev/block, such as "8:17".
std::string DeviceNumberText(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

}  // namespace

// Writes the device descriptor, then one configuration with its interfaces and endpoints. Each
// interface adds 9 + 2 * 7 = 23 bytes, so a model with one interface gives 18 + 9 + 23 = 50 bytes.
std::vector<uint8_t> UsbDescriptorBytes(const UsbDeviceModel& model) {
  std::vector<uint8_t> bytes = {kDeviceDescriptorLength, kDeviceDescriptorType};
  Push16(&bytes, 0x0200);  // bcdUSB
  bytes.push_back(model.device_class);
  bytes.push_back(0);   // bDeviceSubClass
  bytes.push_back(0);   // bDeviceProtocol
  bytes.push_back(64);  // bMaxPacketSize0
  Push16(&bytes, model.vendor_id);
  Push16(&bytes, model.product_id);
  Push16(&bytes, 0x0100);  // bcdDevice
  // These are string indexes, where 0 means that the device has no such string. Each string keeps
  // its own number even when an earlier one is missing.
  bytes.push_back(model.manufacturer.empty() ? 0 : 1);
  bytes.push_back(model.product.empty() ? 0 : 2);
  bytes.push_back(model.serial.empty() ? 0 : 3);
  bytes.push_back(1);  // bNumConfigurations

  // Remembers where the configuration starts, because its length field can be filled in only when
  // all interfaces are written.
  size_t configuration = bytes.size();
  bytes.push_back(kConfigurationDescriptorLength);
  bytes.push_back(kConfigurationDescriptorType);
  Push16(&bytes, 0);  // wTotalLength, set below
  bytes.push_back(static_cast<uint8_t>(model.interface_classes.size()));
  bytes.push_back(1);     // bConfigurationValue
  bytes.push_back(0);     // iConfiguration
  bytes.push_back(0x80);  // bmAttributes: bus powered
  // The field counts in units of 2 mA.
  bytes.push_back(250);   // bMaxPower: 500 mA
  uint8_t number = 0;
  for (uint8_t interface_class : model.interface_classes) {
    // Interfaces are numbered from 0. The 2 is the endpoint count and must match the number of
    // addresses in the loop below.
    bytes.insert(bytes.end(), {kInterfaceDescriptorLength, kInterfaceDescriptorType, number++, 0, 2,
                               interface_class, 0, 0, 0});
    // The top bit of an address gives the direction: 0x81 is endpoint 1 towards the host, 0x02 is
    // endpoint 2 towards the device. The attribute 0x02 makes both bulk endpoints.
    for (uint8_t address : {uint8_t{0x81}, uint8_t{0x02}}) {
      bytes.insert(bytes.end(), {kEndpointDescriptorLength, kEndpointDescriptorType, address, 0x02});
      Push16(&bytes, 512);
      bytes.push_back(0);
    }
  }
  // The total covers the configuration and what follows it, not the device descriptor: with one
  // interface 50 - 18 = 32, stored as 20 00.
  uint16_t total = static_cast<uint16_t>(bytes.size() - configuration);
  bytes[configuration + 2] = static_cast<uint8_t>(total & 0xFF);
  bytes[configuration + 3] = static_cast<uint8_t>(total >> 8);
  return bytes;
}

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {}

// The testbed is a GObject, so it is released by dropping the reference taken at construction.
UsbTestbed::~UsbTestbed() { g_object_unref(testbed_); }

// True only when the process runs with umockdev's preload library, without which file access would
// go to the real /sys.
bool UsbTestbed::Active() { return umockdev_in_mock_environment(); }

// Bus 1 becomes "usb1". The empty parent puts the hub at the top of the tree, and 9 is the USB
// class for hubs.
std::string UsbTestbed::AddRootHub(int bus) {
  UsbDeviceModel hub;
  hub.vendor_id = 0x1d6b;  // the kernel's root hubs
  hub.product_id = 0x0002;
  hub.device_class = 9;
  hub.interface_classes = {9};
  hub.manufacturer = "Linux xhci-hcd";
  hub.product = "xHCI Host Controller";
  return AddUsbDevice("", "usb" + std::to_string(bus), hub);
}

std::string UsbTestbed::AddUsbDevice(const std::string& parent, const std::string& kernel_name,
                                     const UsbDeviceModel& model) {
  // The list alternates names and values and ends with a null. The three empty slots are filled
  // below, once the strings they point to exist; those strings must live until the add call
  // returns.
  std::vector<const gchar*> attributes = {"idVendor", nullptr, "idProduct", nullptr, "bDeviceClass", nullptr};
  std::string vendor = Hex4(model.vendor_id, model.lower_case_ids);
  std::string product = Hex4(model.product_id, model.lower_case_ids);
  std::string device_class = Hex2(model.device_class);
  attributes[1] = vendor.c_str();
  attributes[3] = product.c_str();
  attributes[5] = device_class.c_str();
  // An empty string gets no attribute at all, in agreement with the index 0 in the descriptor.
  if (!model.manufacturer.empty()) attributes.insert(attributes.end(), {"manufacturer", model.manufacturer.c_str()});
  if (!model.product.empty()) attributes.insert(attributes.end(), {"product", model.product.c_str()});
  if (!model.serial.empty()) attributes.insert(attributes.end(), {"serial", model.serial.c_str()});
  attributes.push_back(nullptr);
  // DEVTYPE tells a whole USB device from one of its interfaces in udev lookups.
  const gchar* properties[] = {"DEVTYPE", "usb_device", nullptr};
  gchar* path = umockdev_testbed_add_devicev(testbed_, "usb", kernel_name.c_str(),
                                             parent.empty() ? nullptr : parent.c_str(),
                                             const_cast<gchar**>(attributes.data()), const_cast<gchar**>(properties));
  // The returned text belongs to the caller, so it is copied before it is freed.
  std::string syspath = path;
  g_free(path);
  std::vector<uint8_t> descriptors = UsbDescriptorBytes(model);
  // Set as binary with an explicit length, because the descriptors contain zero bytes that would
  // end a text attribute early.
  umockdev_testbed_set_attribute_binary(testbed_, syspath.c_str(), "descriptors",
                                        descriptors.data(),
                                        static_cast<gint>(descriptors.size()));
  return syspath;
}

void UsbTestbed::LinkDeviceNumber(dev_t device, const std::string& syspath) {
  // libudev finds a block device by number through /sys/dev/block.
  gchar* root_dir = umockdev_testbed_get_root_dir(testbed_);
  std::string root = root_dir;
  g_free(root_dir);
  // The results are ignored because both folders already exist from the second call on.
  mkdir((root + "/sys/dev").c_str(), 0755);
  mkdir((root + "/sys/dev/block").c_str(), 0755);
  std::string link = root + "/sys/dev/block/" + DeviceNumberText(device);
  // symlink fails if the name exists, so an earlier link for the same number is removed first.
  unlink(link.c_str());
  // The link lies two levels below /sys, so "/sys/devices/x" becomes "../../devices/x". Being
  // relative, it stays inside the testbed's root.
  symlink(("../.." + syspath.substr(4)).c_str(), link.c_str());  // syspath begins with "/sys"
}

std::string UsbTestbed::AddDiskWithPartition(const std::string& parent, const std::string& disk_name, dev_t disk,
                                             dev_t partition, bool removable_flag, const std::string& uuid) {
  std::string disk_number = DeviceNumberText(disk);
  std::string disk_major = std::to_string(major(disk)), disk_minor = std::to_string(minor(disk));
  const gchar* disk_attributes[] = {"dev", disk_number.c_str(), "removable", removable_flag ? "1" : "0", nullptr};
  // udev takes a device's number from MAJOR and MINOR, so they must agree with the dev attribute
  // above.
  const gchar* disk_properties[] = {"DEVTYPE", "disk", "MAJOR", disk_major.c_str(), "MINOR", disk_minor.c_str(),
                                    nullptr};
  gchar* disk_path = umockdev_testbed_add_devicev(testbed_, "block", disk_name.c_str(),
                                                  parent.empty() ? nullptr : parent.c_str(),
                                                  const_cast<gchar**>(disk_attributes),
                                                  const_cast<gchar**>(disk_properties));
  std::string disk_syspath = disk_path;
  g_free(disk_path);
  LinkDeviceNumber(disk, disk_syspath);

  std::string part_number = DeviceNumberText(partition);
  std::string part_major = std::to_string(major(partition)), part_minor = std::to_string(minor(partition));
  const gchar* part_attributes[] = {"dev", part_number.c_str(), "partition", "1", nullptr};
  const gchar* part_properties[] = {"DEVTYPE", "partition", "MAJOR", part_major.c_str(), "MINOR",
                                    part_minor.c_str(), "ID_FS_UUID", uuid.c_str(), nullptr};
  // The partition is named after its disk, "sdb" giving "sdb1", and has the disk as parent. A
  // search upwards from the partition therefore passes the disk and then the parent given for it.
  gchar* part_path = umockdev_testbed_add_devicev(testbed_, "block", (disk_name + "1").c_str(),
                                                  disk_syspath.c_str(), const_cast<gchar**>(part_attributes),
                                                  const_cast<gchar**>(part_properties));
  std::string part_syspath = part_path;
  g_free(part_path);
  LinkDeviceNumber(partition, part_syspath);
  // Callers get the partition's path, not the disk's.
  return part_syspath;
}

}  // namespace kestrun_test
