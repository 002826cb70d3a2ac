// The Linux side of the drive's health: from a block device to its NVMe
// controller through sysfs. Every path starts at a root folder, so the tests
// run it on sysfs-like trees of their own; the system's own root is "/".
#pragma once

#include <optional>
#include <string>

#include "platform/health.h"

namespace plat {

// An NVMe controller as sysfs shows it.
struct TNvmeController {
  std::string Reason;  // empty when the controller was found
  std::string Folder;  // the controller's sysfs folder
  std::string Hwmon;   // its hwmon folder whose name is "nvme"; empty when it has none
  unsigned Nsid = 0;   // the namespace's id, from its nsid file; 0 where sysfs has none
  THealthDrive Drive;  // name, model, serial and the hwmon thresholds; no LogNote
};

// The controller that holds block device AMajor:AMinor (not 0), read from
// ARoot's sys/dev/block; reads sysfs files only, sends the drive nothing.
TNvmeController FindNvmeController(const std::string& ARoot, unsigned AMajor, unsigned AMinor);

// The controller that APath names ("/dev/nvme<N>", a character device whose
// number is the one of ARoot's sys/class/nvme/nvme<N>/dev); Reason says why
// it is none. Nsid stays 0: the namespace is not known.
TNvmeController NamedNvmeController(const std::string& ARoot, const std::string& APath);

// A hwmon temperature (millidegrees Celsius) in whole degrees, rounded to
// nearest; nothing for a text that is no number, or a reading outside
// -273..1000 C.
std::optional<int> MillidegreesToC(const std::string& AText);

// OpenHealth after the folder's stat: the controller of AMajor:AMinor under
// ARoot, and ARoot's dev/<controller> opened for its log.
THealthOpen OpenHealthAt(const std::string& ARoot, unsigned AMajor, unsigned AMinor);
// The same for a controller found already.
THealthOpen OpenController(const std::string& ARoot, const TNvmeController& AController);

}  // namespace plat
