#include "support/tmpfs.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

TTmpfs::TTmpfs(const std::string& AMountPoint, long long ASizeBytes) : FPath(AMountPoint) {
  std::filesystem::create_directories(FPath);
  const std::string Options = "size=" + std::to_string(ASizeBytes) + ",mode=0777";
  if (::mount("kelvarin-test", FPath.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, Options.c_str()) == 0)
    FMounted = true;
  else
    FReason = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

TTmpfs::~TTmpfs() {
  if (FMounted && ::umount2(FPath.c_str(), 0) != 0) ::umount2(FPath.c_str(), MNT_DETACH);
}
