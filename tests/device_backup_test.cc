// A job that names a device type backs up the device that is plugged in:
// a real vfat image, loop-mounted, whose block device the testbed places
// below a USB camera, is found as a camera, stored under its drive letter
// and restored byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "platform/drive_map.h"
#include "tests/e2e_support.h"
#include "tests/support/usb_testbed.h"

namespace fs = std::filesystem;

namespace {

constexpr int kJobId = 4;

// Runs a system command outside the testbed: umockdev's preload would show
// it the test's made-up /sys and /dev.
int RunOutsideTestbed(const std::string& command) {
  return system(("env -u LD_PRELOAD -u UMOCKDEV_DIR " + command + " >/dev/null 2>&1").c_str());
}

class DeviceBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount the camera's file system";
    if (!kestrun_test::UsbTestbed::Active()) GTEST_SKIP() << "not running under umockdev's preload library";
    image_ = work_.path() + "/camera.img";
    camera_ = work_.path() + "/camera";
    mkdir(camera_.c_str(), 0755);
    // A camera's card holds vfat; a kernel without vfat gets ext4, which
    // is as real a block-device file system for what is tested here.
    struct Format {
      const char* make;
      const char* uuid;
    } formats[] = {{"mkfs.vfat -i CAFE1234 -n CAMERA ", "CAFE-1234"},
                   {"mkfs.ext4 -q -U 0cafe123-0000-4000-8000-000000001234 ", "0cafe123-0000-4000-8000-000000001234"}};
    for (const Format& format : formats) {
      if (RunOutsideTestbed("rm -f " + image_ + " && truncate -s 8M " + image_) == 0 &&
          RunOutsideTestbed(format.make + image_) == 0 &&
          RunOutsideTestbed("mount -o loop " + image_ + " " + camera_) == 0) {
        mounted_ = true;
        uuid_ = format.uuid;
        break;
      }
    }
    if (!mounted_) GTEST_SKIP() << "cannot make and loop-mount a file system image here";
    fs::create_directories(camera_ + "/DCIM/100CANON");
    WriteFile(camera_ + "/DCIM/100CANON/IMG_0001.JPG", std::string(30000, '\x5a'));
    WriteFile(camera_ + "/DCIM/100CANON/IMG_0002.JPG", "second picture");
    WriteFile(camera_ + "/MISC/settings.dat", "white balance");
    sync();
  }
  void TearDown() override {
    if (mounted_) RunOutsideTestbed("umount -l " + camera_);
  }

  // The camera in the testbed, with the mounted file system's block device
  // below it.
  void PlugInCamera() {
    struct stat st;
    ASSERT_EQ(stat(camera_.c_str(), &st), 0);
    std::string bus = testbed_.AddRootHub(1);
    kestrun_test::UsbDeviceModel model;
    model.vendor_id = 0x04a9;
    model.product_id = 0x3218;
    model.interface_classes = {6};  // still image
    model.manufacturer = "Canon Inc.";
    model.product = "PowerShot";
    model.serial = "CAM0001";
    std::string camera = testbed_.AddUsbDevice(bus, "1-1", model);
    testbed_.AddDiskWithPartition(camera, "sdz", makedev(259, 4000), st.st_dev, false, uuid_);
  }

  void WriteJob(const std::string& extra_node) {
    JobOptions job;
    job.destination = destination_.path();
    host_.WriteJob(kJobId, job);
    std::string xml = ReadFile(host_.JobPath(kJobId));
    xml.replace(xml.find("<filesystem>"), 12,
                "<filesystem>" + extra_node);
    size_t filesystem = xml.find("<filesystem>");
    xml.insert(filesystem, "<removable><item type=\"digital_camera\"/></removable>");
    WriteFile(host_.JobPath(kJobId), xml);
  }

  std::list<BKCatalogEntry> Rows() const {
    std::list<BKCatalogEntry> rows;
    GetAllCatalog(WindowsForm(destination_ / "File and Folder Backup.CAL").c_str(), rows);
    return rows;
  }

  kestrun_test::TempFolder work_{"kestrun-device"};
  HostFolder host_;
  kestrun_test::TempFolder destination_{"kestrun-dst"};
  kestrun_test::TempFolder restored_{"kestrun-rout"};
  kestrun_test::UsbTestbed testbed_;
  std::string image_;
  std::string camera_;
  std::string uuid_;
  bool mounted_ = false;
};

TEST_F(DeviceBackupTest, TheCameraIsBackedUpUnderItsLetterOnceAndRestored) {
  PlugInCamera();
  std::u16string drive = LinuxPathToDrivePath(camera_);
  ASSERT_EQ(drive.size(), 3u) << Utf8(drive);  // "X:\", the camera's own letter
  // A folder node on the camera's drive is not selected a second time.
  WriteJob("<node path=\"" + Utf8(drive) + "DCIM\"/>");
  RecordingCallback calls;
  ASSERT_EQ(RunBackupJob(kJobId, calls), 0);

  std::list<BKCatalogEntry> rows = Rows();
  int pictures = 0, settings = 0;
  for (const BKCatalogEntry& row : rows) {
    if (row.type != kEntryTypeFile) continue;
    pictures += row.name == u"IMG_0001.JPG" || row.name == u"IMG_0002.JPG";
    settings += row.name == u"settings.dat";
    EXPECT_EQ(row.path.substr(0, 3), drive) << Utf8(row.path);
  }
  EXPECT_EQ(pictures, 2);
  EXPECT_EQ(settings, 1);

  std::u16string root = WindowsForm(restored_.path()) + u"\\";
  std::list<BKCatalogEntry> selection = rows;
  ASSERT_EQ(StartFileRestore(root.c_str(), 3, &selection, u"", &calls, &RecordingCallback::Callback), 0);
  int compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(restored_.path())) {
    if (entry.path().filename() == "IMG_0001.JPG") {
      EXPECT_EQ(ReadFile(entry.path()), std::string(30000, '\x5a'));
      ++compared;
    }
    if (entry.path().filename() == "settings.dat") {
      EXPECT_EQ(ReadFile(entry.path()), "white balance");
      ++compared;
    }
  }
  EXPECT_EQ(compared, 2);
}

// The command line shows the camera with the library's letter, and a job
// made with --device camera backs it up.
TEST_F(DeviceBackupTest, TheCommandLineListsTheCameraAndBacksItUp) {
  PlugInCamera();
  std::string letter = Utf8(LinuxPathToDrivePath(camera_)).substr(0, 1);
  auto run = [&](const std::string& arguments, std::string* out) {
    std::string command = std::string(KESTRUN_BINARY) + " --home " + host_.path() + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    out->clear();
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out->append(buffer, n);
    return pclose(pipe);
  };
  std::string out;
  ASSERT_EQ(run("devices", &out), 0) << out;
  std::string line = out.substr(out.find('\n') + 1);  // the row below the header
  line = line.substr(0, line.find('\n'));
  for (const std::string& field : {letter + ":", std::string(" camera "), std::string(" 04a9:3218 "),
                                   std::string(" Canon Inc. PowerShot "), camera_}) {
    EXPECT_NE(line.find(field), std::string::npos) << field << " in " << out;
  }
  ASSERT_EQ(run("job create 9 --device camera --dest " + destination_.path(), &out), 0) << out;
  std::string job_file = ReadFile(host_.JobPath(9));
  size_t removable = job_file.find("<removable>");
  ASSERT_NE(removable, std::string::npos) << job_file;
  EXPECT_EQ(job_file.find("<item type=\"digital_camera\"/>"), job_file.find("<item", removable)) << job_file;
  ASSERT_EQ(run("backup 9 --yes", &out), 0) << out;
  int pictures = 0;
  for (const BKCatalogEntry& row : Rows()) pictures += row.name == u"IMG_0001.JPG";
  EXPECT_EQ(pictures, 1);
  EXPECT_NE(run("job create 10 --device toaster --dest " + destination_.path() + "/b", &out), 0);
  EXPECT_NE(out.find("unknown device type \"toaster\""), std::string::npos) << out;
}

TEST_F(DeviceBackupTest, WithNoCameraPluggedInTheJobSelectsNothingAndSaysSo) {
  WriteJob("");
  RecordingCallback calls;
  RunBackupJob(kJobId, calls);
  EXPECT_TRUE(LogHas(ReadLogRows(host_.LogPath()), u"No connected portable device is of a type the job names."));
  for (const BKCatalogEntry& row : Rows()) EXPECT_NE(row.type, kEntryTypeFile) << Utf8(row.name);
}

}  // namespace
