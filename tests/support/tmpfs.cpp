#include "support/tmpfs.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

TTmpfs::TTmpfs(const std::string& AMountPoint, long long ASizeBytes, const std::string& AType)
    : FPath(AMountPoint) {
  std::filesystem::create_directories(FPath);
  const std::string Options =
      (AType == "tmpfs" ? "size=" + std::to_string(ASizeBytes) + "," : "") + "mode=0777";
  if (::mount("kelvarin-test", FPath.c_str(), AType.c_str(), MS_NOSUID | MS_NODEV, Options.c_str()) == 0)
    FMounted = true;
  else
    FReason = "cannot mount a " + AType + " here: " + std::strerror(errno);
}

TTmpfs::~TTmpfs() {
  if (FMounted && ::umount2(FPath.c_str(), 0) != 0) ::umount2(FPath.c_str(), MNT_DETACH);
}
