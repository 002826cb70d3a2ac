#include "platform/path_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace plat {

namespace {

// APath with its links resolved where it exists; as given where it does not.
std::string RealOrAsGiven(const std::string& APath) {
  char Real[PATH_MAX];
  return ::realpath(APath.c_str(), Real) ? std::string(Real) : APath;
}

std::string Parent(const std::string& APath) {
  const std::size_t Cut = APath.find_last_of('/');
  return Cut == 0 || Cut == std::string::npos ? "/" : APath.substr(0, Cut);
}

}  // namespace

std::string ResolvedPath(const std::string& APath) {
  std::string Resolved = "/";
  if (APath.empty() || APath[0] != '/') {
    char Cwd[PATH_MAX];
    if (::getcwd(Cwd, sizeof Cwd) == nullptr) return APath;
    Resolved = RealOrAsGiven(Cwd);
  }
  // Level by level, so that a ".." after a link leaves the link's target, as
  // the system takes it, and a level after a missing one may exist again.
  for (std::size_t Start = 0; Start <= APath.size();) {
    std::size_t End = APath.find('/', Start);
    if (End == std::string::npos) End = APath.size();
    const std::string Level = APath.substr(Start, End - Start);
    Start = End + 1;
    if (Level.empty() || Level == ".") continue;
    if (Level == "..") {
      Resolved = Parent(Resolved);
      continue;
    }
    Resolved = RealOrAsGiven(Resolved == "/" ? "/" + Level : Resolved + "/" + Level);
  }
  return Resolved;
}

std::string PathKey(const std::string& APath) {
  return APath;
}

int FileIdentity(const std::string& APath, TFileIdentity& AIdentity) {
  struct stat St;
  if (::stat(APath.c_str(), &St) != 0) return errno;
  AIdentity = {static_cast<std::uint64_t>(St.st_dev), 0, static_cast<std::uint64_t>(St.st_ino)};
  return 0;
}

}  // namespace plat
