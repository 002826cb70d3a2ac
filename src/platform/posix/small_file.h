// The whole of a small system file (sysfs, procfs), as the Linux port reads them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace plat {

// 0 or the system's code.
inline int ReadSmallFile(const std::string& APath, std::string& AText) {
  AText.clear();
  const int Fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return errno;
  char Buffer[4096];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      const int Error = errno;
      ::close(Fd);
      return Error;
    }
    if (N == 0) break;
    AText.append(Buffer, static_cast<std::size_t>(N));
  }
  ::close(Fd);
  return 0;
}

}  // namespace plat
