#include "platform/trim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/posix/mount_table.h"
#include "platform/posix/small_file.h"

namespace plat {

namespace {

struct TMount {
  unsigned Major = 0, Minor = 0;
  std::string Point, FileSystem, Source;
  std::string Options;  // the mount's and the super block's, comma-separated
};

// One line: id parent major:minor root point options [optional...] - type source super-options.
bool ParseMount(const std::string& ALine, TMount& AMount) {
  std::istringstream Fields(ALine);
  std::string Id, Parent, Dev, Root, Point, Options, Field;
  if (!(Fields >> Id >> Parent >> Dev >> Root >> Point >> Options)) return false;
  while (Fields >> Field && Field != "-") {
  }
  std::string Type, Source, Super;
  if (!(Fields >> Type >> Source)) return false;
  Fields >> Super;
  const std::size_t Colon = Dev.find(':');
  if (Colon == std::string::npos) return false;
  AMount.Major = static_cast<unsigned>(std::strtoul(Dev.c_str(), nullptr, 10));
  AMount.Minor = static_cast<unsigned>(std::strtoul(Dev.c_str() + Colon + 1, nullptr, 10));
  AMount.Point = UnescapeMountField(Point);
  AMount.FileSystem = UnescapeMountField(Type);
  AMount.Source = UnescapeMountField(Source);
  AMount.Options = Options + "," + Super;
  return true;
}

// File systems in memory or across the network: no drive of this machine
// holds their files.
bool IsDriveless(const std::string& AType) {
  for (const char* Type : {"tmpfs", "ramfs", "rootfs", "devtmpfs", "hugetlbfs", "nfs", "nfs4", "cifs", "smb3",
                           "9p", "ceph", "fuse.sshfs"})
    if (AType == Type) return true;
  return false;
}

bool HasDiscard(const std::string& AOptions) {
  std::istringstream Options(AOptions);
  std::string Option;
  while (std::getline(Options, Option, ','))
    if (Option == "discard" || Option.rfind("discard=", 0) == 0) return true;
  return false;
}

// Whether APoint is APath or one of its parent folders.
bool Holds(const std::string& APoint, const std::string& APath) {
  if (APoint == "/") return true;
  return APath.compare(0, APoint.size(), APoint) == 0 &&
         (APath.size() == APoint.size() || APath[APoint.size()] == '/');
}

// The mount of the folder's device that is nearest to it; bind mounts of
// the same file system elsewhere do not count.
bool FindMount(const std::string& ATable, dev_t ADevice, const std::string& APath, TMount& AMount) {
  bool Found = false;
  std::istringstream Lines(ATable);
  std::string Line;
  while (std::getline(Lines, Line)) {
    TMount Candidate;
    if (!ParseMount(Line, Candidate)) continue;
    if (Candidate.Major != major(ADevice) || Candidate.Minor != minor(ADevice)) continue;
    if (!Holds(Candidate.Point, APath)) continue;
    if (!Found || Candidate.Point.size() >= AMount.Point.size()) AMount = Candidate;
    Found = true;
  }
  return Found;
}

// The most a discard may take on the device, as the system's text; AQueue
// names the file read last. A whole device has its own queue; a partition
// uses its disk's.
int ReadDiscardLimit(unsigned AMajor, unsigned AMinor, std::string& AQueue, std::string& ALimit) {
  const std::string Device = "/sys/dev/block/" + std::to_string(AMajor) + ":" + std::to_string(AMinor);
  AQueue = Device + "/queue/discard_max_bytes";
  int Error = ReadSmallFile(AQueue, ALimit);
  if (Error == ENOENT) {
    AQueue = Device + "/../queue/discard_max_bytes";
    Error = ReadSmallFile(AQueue, ALimit);
  }
  return Error;
}

}  // namespace

TTrimPath InspectTrimPath(const std::string& AFolder) {
  TTrimPath Result;
  struct stat Folder;
  if (::stat(AFolder.c_str(), &Folder) != 0)
    return UnknownTrimPath(Result, TTrimQuery::tqFolder, AFolder, errno);
  char Real[PATH_MAX];
  const std::string Path = ::realpath(AFolder.c_str(), Real) ? Real : AFolder;

  const std::string MountTable = "/proc/self/mountinfo";
  std::string Table;
  if (int Error = ReadSmallFile(MountTable, Table))
    return UnknownTrimPath(Result, TTrimQuery::tqMounts, MountTable, Error);
  TMount Mount;
  if (!FindMount(Table, Folder.st_dev, Path, Mount))
    return UnknownTrimPath(Result, TTrimQuery::tqMounts, AFolder, 0);
  Result.Where = Mount.Point;
  Result.FileSystem = Mount.FileSystem;
  Result.Device = Mount.Source;

  // A device-backed file system shows its device's number, or (btrfs) names
  // a block device as its source. Of the others, those in memory or across
  // the network have no drive here; what lies under the rest (overlay, zfs,
  // a FUSE file system) is not told.
  unsigned Major = Mount.Major, Minor = Mount.Minor;
  if (Major == 0) {
    struct stat Source;
    if (::stat(Mount.Source.c_str(), &Source) != 0 || !S_ISBLK(Source.st_mode)) {
      if (!IsDriveless(Mount.FileSystem))
        return UnknownTrimPath(Result, TTrimQuery::tqBacking, Mount.Point, 0);
      Result.Verdict = TTrimVerdict::tvNoDrive;
      return Result;
    }
    Major = major(Source.st_rdev);
    Minor = minor(Source.st_rdev);
  }

  std::string Queue, Limit;
  if (int Error = ReadDiscardLimit(Major, Minor, Queue, Limit))
    return UnknownTrimPath(Result, TTrimQuery::tqQueue, Queue, Error);
  if (std::strtoull(Limit.c_str(), nullptr, 10) == 0) {
    Result.Verdict = TTrimVerdict::tvNotTaken;
    return Result;
  }
  Result.Setting = "discard";
  Result.Verdict = HasDiscard(Mount.Options) ? TTrimVerdict::tvReaches : TTrimVerdict::tvHeldBack;
  return Result;
}

}  // namespace plat
