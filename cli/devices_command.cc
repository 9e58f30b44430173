// kestrun devices: the removable drives plugged in now, with the letter the
// library gives each, where it is mounted, the kind of device detection
// finds it to be and the USB device behind it. The detection is the
// library's own (the system module, linked statically), so the letters and
// kinds are exactly what a job with device types will select.
#include <cstdio>

#include "base/text.h"
#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/device_types.h"
#include "cli/json.h"
#include "cli/table.h"
#include "system/device_detection.h"

namespace cli {
namespace {

std::string UsbIds(const RemovableDrive& drive) {
  if (drive.vendor_id == 0 && drive.product_id == 0) return "";
  char text[16];
  std::snprintf(text, sizeof(text), "%04x:%04x", drive.vendor_id, drive.product_id);
  return text;
}

std::string DeviceName(const RemovableDrive& drive) {
  std::string name = drive.manufacturer;
  if (!drive.product.empty()) name += (name.empty() ? "" : " ") + drive.product;
  return name;
}

}  // namespace

int DevicesCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("devices", args, {}, global_home, &context);
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 0, "", &status)) return status;
  std::vector<RemovableDrive> drives = DetectRemovableDrives();
  if (context.json) {
    Json list = Json::Array();
    for (const RemovableDrive& drive : drives) {
      list.Push(Json::Object()
                    .Set("letter", std::string(1, static_cast<char>(drive.letter)))
                    .Set("mount_point", drive.mount_point)
                    .Set("volume", Utf16ToUtf8(drive.volume_name))
                    .Set("kind", static_cast<int64_t>(drive.kind))
                    .Set("kind_name", DeviceKindName(drive.kind))
                    .Set("job_type", *DeviceKindKeyword(drive.kind) ? Json(DeviceKindKeyword(drive.kind)) : Json::Null())
                    .Set("usb_id", UsbIds(drive).empty() ? Json::Null() : Json(UsbIds(drive)))
                    .Set("manufacturer", drive.manufacturer)
                    .Set("product", drive.product));
    }
    PrintJson(list);
    return kExitOk;
  }
  if (drives.empty()) {
    std::printf("no removable drive is mounted\n");
    return kExitOk;
  }
  Table table({"DRIVE", "KIND", "USB ID", "DEVICE", "MOUNTED AT"});
  for (const RemovableDrive& drive : drives) {
    table.Add({std::string(1, static_cast<char>(drive.letter)) + ":", DeviceKindName(drive.kind), UsbIds(drive),
               DeviceName(drive), drive.mount_point});
  }
  table.Print(stdout);
  return kExitOk;
}

}  // namespace cli
