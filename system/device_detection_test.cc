/*
 * Runs device detection against a simulated USB tree and a mount table written by the test, then
 * checks which letter and kind each drive gets. The fixture's helpers build both sides: a model
 * goes into the testbed as a USB device, AddVolume hangs a disk below it and adds a row to the
 * mount table, and Detected runs a detection and turns the records into comparable pairs. Devices
 * must be added before the volumes that hang on them, because AddVolume needs the parent's path.
 * The last two tests call the descriptor and classification functions directly and need no
 * testbed.
 */
#include "system/device_detection.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/drive_map.h"
#include "platform/mounts.h"
#include "platform/volumes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/usb_testbed.h"

namespace {

using kestrun_test::UsbDeviceModel;
using kestrun_test::UsbTestbed;

// kHub also serves as the device class of the hub models; the other codes are used as interface
// classes only.
constexpr uint8_t kAudio = 1, kHid = 3, kStillImage = 6, kMassStorage = 8, kHub = 9;

// A device class of 0 leaves the class to the interfaces, as USB defines it. The serial joins both
// ids in decimal, so 0x05ac and 0x1261 give "SN14524705", and two models with equal ids share a
// serial.
UsbDeviceModel Model(uint16_t vendor, uint16_t product, std::vector<uint8_t> classes, std::string manufacturer,
                   std::string product_name, uint8_t device_class = 0) {
  UsbDeviceModel model;
  model.vendor_id = vendor;
  model.product_id = product;
  model.device_class = device_class;
  model.interface_classes = std::move(classes);
  model.manufacturer = std::move(manufacturer);
  model.product = std::move(product_name);
  model.serial = "SN" + std::to_string(vendor) + std::to_string(product);
  return model;
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds. This
// surplus is the same in each call, so only the difference between two counts means anything.
int OpenDescriptorCount() {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (folder != nullptr && readdir(folder) != nullptr) ++count;
  if (folder != nullptr) closedir(folder);
  return count;
}

// A host folder, a testbed of devices and a mount table of the test's own
// whose mount points are real folders.
class DeviceDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UsbTestbed::Active()) GTEST_SKIP() << "not running under umockdev's preload library";
    // The settings file and the saved drive letters are looked for in this folder, so each test
    // starts without those of another.
    setenv("KESTRUN_HOST_FOLDER", host_.path().c_str(), 1);
  }
  void TearDown() override {
    // Both settings are process-wide and would carry over into the next test.
    SetMountInfoPathForTesting("");
    unsetenv("KESTRUN_HOST_FOLDER");
  }

  // One mounted partition: the device below a USB device (or none).
  void AddVolume(const std::string& name, const std::string& usb_parent, dev_t partition, bool removable_flag,
                 const std::string& uuid) {
    // The whole disk gets the minor number just below its partition's: partition 8:17 belongs to
    // disk 8:16.
    testbed_.AddDiskWithPartition(usb_parent, name, makedev(major(partition), minor(partition) - 1), partition,
                                  removable_flag, uuid);
    std::string folder = host_.path() + "/media-" + name;
    mkdir(folder.c_str(), 0755);
    // Must be set before WriteMountTable runs, which looks the folder up by name and would write
    // an empty mount point otherwise.
    mount_points_[name] = folder;
    mounted_.push_back({name, partition});
    WriteMountTable();
  }
  // Only the row in the mount table goes away. The device stays in the testbed and the folder in
  // mount_points_, so Remount can bring the same volume back.
  void Unmount(const std::string& name) {
    std::erase_if(mounted_, [&](const auto& m) { return m.first == name; });
    WriteMountTable();
  }
  // The row goes to the end of the table, so a remounted volume can stand behind one that was
  // mounted later.
  void Remount(const std::string& name, dev_t partition) {
    mounted_.push_back({name, partition});
    WriteMountTable();
  }
  // Writes the whole table anew in the format of /proc/self/mountinfo. Row 22 is the root file
  // system and the parent of the other rows, which are numbered from 30. The partition's name is
  // the disk name plus "1", which is why the card reader is called "mmcblk0p" and not "mmcblk0".
  void WriteMountTable() {
    std::string path = host_.path() + "/mountinfo";
    std::ofstream table(path, std::ios::trunc);
    table << "22 1 0:21 / / rw,relatime - ext4 /dev/vda1 rw\n";
    int id = 30;
    for (const auto& [name, device] : mounted_) {
      table << id++ << " 22 " << major(device) << ":" << minor(device) << " / " << mount_points_[name]
            << " rw,nosuid,nodev,relatime - vfat /dev/" << name << "1 rw\n";
    }
    // Closing flushes the rows to the file before a detection can read it.
    table.close();
    SetMountInfoPathForTesting(path);
  }
  std::vector<std::pair<char, int>> Detected() {
    DetectedDeviceRecord records[kMaxDetectedDrives];
    int32_t count = DetectDevices(records);
    std::vector<std::pair<char, int>> result;
    for (int32_t i = 0; i < count; ++i) result.emplace_back(static_cast<char>(records[i].letter), records[i].kind);
    return result;
  }

  kestrun_test::TempFolder host_;
  UsbTestbed testbed_;
  // Keyed by disk name; entries outlive an Unmount.
  std::map<std::string, std::string> mount_points_;
  // The rows of the table in mount order, each a disk name and its partition's device number.
  std::vector<std::pair<std::string, dev_t>> mounted_;
};

TEST_F(DeviceDetectionTest, EveryDeviceGetsItsKindInLetterOrder) {
  // Fixes E for the iPod's folder although that volume is mounted first. The other volumes then
  // take D and, from F on, the letters in mount order.
  std::ofstream(host_.path() + "/IOrvane.ini") << "[DRIVES]\nE=" << host_.path() << "/media-sdb\n";
  std::string bus1 = testbed_.AddRootHub(1);
  std::string ipod = testbed_.AddUsbDevice(bus1, "1-1", Model(0x05ac, 0x1261, {kMassStorage}, "Apple Inc.", "iPod"));
  std::string psp = testbed_.AddUsbDevice(bus1, "1-2", Model(0x054c, 0x02d2, {kMassStorage}, "Sony", "PSP Type A"));
  // Two nested hubs put the stick two levels below the root hub, so it is found only if the walk
  // goes through each of them.
  std::string hub = testbed_.AddUsbDevice(bus1, "1-3", Model(0x05e3, 0x0608, {kHub}, "", "USB2.0 Hub", kHub));
  std::string inner = testbed_.AddUsbDevice(hub, "1-3.1", Model(0x05e3, 0x0610, {kHub}, "", "USB2.0 Hub", kHub));
  std::string stick = testbed_.AddUsbDevice(inner, "1-3.1.4", Model(0x0781, 0x5567, {kMassStorage}, "SanDisk", "Cruzer"));
  // Lower-case hex digits in its ids; two interfaces, the last one counts.
  std::string player = testbed_.AddUsbDevice(bus1, "1-4", Model(0xabcd, 0xef12, {kMassStorage, kAudio}, "Acme", "Tune"));
  std::string bus2 = testbed_.AddRootHub(2);
  std::string camera = testbed_.AddUsbDevice(bus2, "2-1", Model(0x04a9, 0x3218, {kStillImage}, "Canon Inc.", "PowerShot"));
  std::string bus11 = testbed_.AddRootHub(11);  // controller 10: not searched
  std::string far = testbed_.AddUsbDevice(bus11, "11-1", Model(0x0951, 0x1666, {kMassStorage}, "Kingston", "DataTraveler"));
  // Has no disk below it and must therefore add no entry to the list.
  std::string keyboard = testbed_.AddUsbDevice(bus2, "2-2", Model(0x046d, 0xc31c, {kHid}, "Logitech", "Keyboard"));

  AddVolume("sdb", ipod, makedev(8, 17), false, "1111-0001");
  AddVolume("sdc", psp, makedev(8, 33), false, "1111-0002");
  AddVolume("sdd", stick, makedev(8, 49), false, "1111-0003");
  AddVolume("sde", player, makedev(8, 65), false, "1111-0004");
  AddVolume("sdf", camera, makedev(8, 81), false, "1111-0005");
  AddVolume("sdg", far, makedev(8, 97), false, "1111-0006");
  AddVolume("mmcblk0p", "", makedev(179, 1), true, "1111-0007");  // a card reader on another bus
  (void)keyboard;

  // Counted after the testbed is built, so only descriptors left open by the two detections below
  // would change the number.
  int descriptors_before = OpenDescriptorCount();
  std::vector<std::pair<char, int>> expected = {{'D', 3}, {'E', 2}, {'F', 1}, {'G', 4},
                                                {'H', 100}, {'I', 0}, {'J', 0}};
  EXPECT_EQ(Detected(), expected);
  EXPECT_EQ(DetectDevices(nullptr), 7);
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);

  // The drives are drives like any other.
  EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_REMOVABLE);  // a USB disk whose removable flag is 0
  // The lower-case letter must lead to the same drive.
  EXPECT_EQ(DriveFolder(u'h'), mount_points_["sdf"]);
  char16_t volume[80];
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"H:\\", volume, 80));
  EXPECT_EQ(std::u16string(volume), u"\\\\?\\Volume{1111-0005}\\");
  EXPECT_EQ(LinuxPathToDrivePath(mount_points_["sdf"] + "/DCIM/IMG_0001.JPG"), u"H:\\DCIM\\IMG_0001.JPG");

  std::vector<RemovableDrive> described = DetectRemovableDrives();
  ASSERT_EQ(described.size(), 7u);
  // The list starts at D, so index 4 is H, the camera, and index 6 is J, which has no USB device
  // to take strings from.
  EXPECT_EQ(described[4].manufacturer, "Canon Inc.");
  EXPECT_EQ(described[4].vendor_id, 0x04a9);
  EXPECT_EQ(described[6].manufacturer, "");
}

TEST_F(DeviceDetectionTest, TheSameFileSystemGetsTheSameLetterAgain) {
  std::string bus1 = testbed_.AddRootHub(1);
  std::string camera = testbed_.AddUsbDevice(bus1, "1-1", Model(0x04a9, 0x3218, {kStillImage}, "Canon Inc.", "PowerShot"));
  std::string stick = testbed_.AddUsbDevice(bus1, "1-2", Model(0x0781, 0x5567, {kMassStorage}, "SanDisk", "Cruzer"));
  AddVolume("sdb", camera, makedev(8, 17), false, "CAFE-0001");
  EXPECT_EQ(Detected(), (std::vector<std::pair<char, int>>{{'D', 100}}));
  Unmount("sdb");
  EXPECT_TRUE(Detected().empty());
  // Another file system while the camera is away does not take its letter.
  AddVolume("sdc", stick, makedev(8, 33), false, "CAFE-0002");
  EXPECT_EQ(Detected(), (std::vector<std::pair<char, int>>{{'E', 1}}));
  Remount("sdb", makedev(8, 17));
  // The camera's row now stands after the stick's, yet it comes first: the result follows the
  // letters, not the mount table.
  EXPECT_EQ(Detected(), (std::vector<std::pair<char, int>>{{'D', 100}, {'E', 1}}));
  // The letters are kept in this file with the file system's id, which ties D to the camera's
  // volume and not to its device name.
  std::ifstream state(host_.path() + "/RemovableDrives.ini");
  std::string text((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("D=\"CAFE-0001\""), std::string::npos) << text;

  // The settings file takes D for a folder: the camera gets a new letter.
  std::ofstream(host_.path() + "/IOrvane.ini") << "[DRIVES]\nD=" << host_.path() << "\n";
  // The stick keeps its saved E, so the camera moves to F, the next free letter.
  EXPECT_EQ(Detected(), (std::vector<std::pair<char, int>>{{'E', 1}, {'F', 100}}));
}

TEST_F(DeviceDetectionTest, NoDevicesNoDrives) {
  // The table holds only the root file system, which must not count as a removable drive.
  WriteMountTable();
  EXPECT_EQ(DetectDevices(nullptr), 0);
}

TEST(InterfaceClass, LastInterfaceWinsAndEmptyConfigurationsAreMassStorage) {
  struct Case {
    std::vector<uint8_t> classes;
    uint8_t expected;
  } cases[] = {{{8}, 8}, {{8, 1}, 1}, {{1, 3, 6}, 6}, {{}, 8}, {{255}, 255}};
  for (const Case& c : cases) {
    UsbDevice device;
    kestrun_test::UsbDeviceModel model;
    model.interface_classes = c.classes;
    device.descriptors = kestrun_test::UsbDescriptorBytes(model);
    EXPECT_EQ(GetInterfaceClass(device), c.expected);
  }
  UsbDevice unreadable;
  // The first byte announces 18 bytes but only four are there, so no configuration can be reached.
  // That gives 0, unlike the 8 of a configuration without interfaces.
  unreadable.descriptors = {18, 1, 0, 2};  // cut short
  EXPECT_EQ(GetInterfaceClass(unreadable), 0);
}

// The iPod row has audio class 1 and would be kind 4 if the class were looked at first. The iPhone
// and Walkman rows match the manufacturer only, so their class decides. Classes 0, 11 and 255 lie
// outside the table.
TEST(ClassifyDevice, StringsFirstThenTheClassTable) {
  struct Case {
    const char* manufacturer;
    const char* product;
    uint8_t interface_class;
    uint16_t kind;
  } cases[] = {
      {"Sony", "PSP Type A", 8, 3},   {"Apple Inc.", "iPod", 1, 2},  {"Apple Inc.", "iPhone", 6, 100},
      {"Sony", "Walkman", 1, 4},      {"", "", 7, 5},                {"", "", 8, 1},
      {"", "", 2, 100},               {"", "", 10, 100},             {"", "", 0, 0},
      {"", "", 11, 0},                {"", "", 255, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyDevice(c.manufacturer, c.product, c.interface_class), c.kind)
        << c.manufacturer << "/" << c.product << "/" << int(c.interface_class);
  }
}

}  // namespace
