#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace plat {

extern const char kPathSeparator = '/';
extern const int kNoProgressError = ENOSPC;
// No code of the system says this; the run turns it into its own message.
extern const int kNotRegularError = EPERM;
extern const int kOtherNamesError = EMLINK;

namespace {
int Fd(TFileHandle AFile) {
  return static_cast<int>(AFile);
}
}  // namespace

namespace {

bool HasOtherNames(int AFd) {
  struct stat St;
  return ::fstat(AFd, &St) == 0 && St.st_nlink > 1;
}

// Takes a file just opened for writing: refuses one with other names and a
// second opener without sharing, then cuts it to length 0, only once it is ours.
int TakeCreated(int AFd, TSharing ASharing, TFileHandle& AFile) {
  if (HasOtherNames(AFd)) {
    ::close(AFd);
    return kOtherNamesError;
  }
  if (ASharing == TSharing::shNone && ::flock(AFd, LOCK_EX | LOCK_NB) != 0) {
    int Error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(AFd);
    return Error;
  }
  if (::ftruncate(AFd, 0) != 0) {
    int Error = errno;
    ::close(AFd);
    return Error;
  }
  AFile = AFd;
  return 0;
}

}  // namespace

int CreateFileAlways(const std::string& APath, TSharing ASharing, TFileHandle& AFile, bool AUnbuffered) {
  AFile = kNoFile;
  const int Direct = AUnbuffered ? O_DIRECT | O_DSYNC : 0;
  // A link in the last place is not followed: it is refused.
  int Fd = ::open(APath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | Direct, 0666);
  if (Fd < 0) return errno;
  return TakeCreated(Fd, ASharing, AFile);
}

bool IsUnbufferedRefusal(int AError) {
  return AError == EINVAL || AError == EOPNOTSUPP;
}

int SetFileLength(TFileHandle AFile, std::int64_t ALength) {
  if (ALength < 0) return 0;
  struct stat St;
  if (::fstat(Fd(AFile), &St) != 0) return errno;
  if (ALength > St.st_size) {
    // Reserve the space for real, so the file is not sparse.
    if (::fallocate(Fd(AFile), 0, St.st_size, ALength - St.st_size) != 0) {
      // A file system that cannot reserve space gets the plain length.
      if (errno != EOPNOTSUPP) return errno;
      if (::ftruncate(Fd(AFile), ALength) != 0) return errno;
    }
  } else if (::ftruncate(Fd(AFile), ALength) != 0) {
    return errno;
  }
  return SeekFile(AFile, ALength);
}

int SeekFile(TFileHandle AFile, std::int64_t APosition) {
  return ::lseek(Fd(AFile), APosition, SEEK_SET) < 0 ? errno : 0;
}

int WriteFile(TFileHandle AFile, const void* AData, std::uint32_t ACount, std::uint32_t& AWritten) {
  AWritten = 0;
  for (;;) {
    const ssize_t N = ::write(Fd(AFile), AData, ACount);
    if (N >= 0) {
      AWritten = static_cast<std::uint32_t>(N);
      return 0;
    }
    // A signal before anything was written: the call never happened.
    if (errno != EINTR) return errno;
  }
}

int FlushFile(TFileHandle AFile) {
  return ::fsync(Fd(AFile)) != 0 ? errno : 0;
}

void CloseFile(TFileHandle AFile) {
  ::close(Fd(AFile));
}

int OpenFileRead(const std::string& APath, TFileHandle& AFile) {
  AFile = kNoFile;
  const int Fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return errno;
  AFile = Fd;
  return 0;
}

int OpenForReadBack(const std::string& APath, TFileHandle& AFile, bool& AUnbuffered) {
  AFile = kNoFile;
  AUnbuffered = true;
  int Fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (Fd < 0 && IsUnbufferedRefusal(errno)) {
    AUnbuffered = false;
    Fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (Fd < 0) return errno;
  AFile = Fd;
  return 0;
}

namespace {

// At most this many pages, spread over the file, are looked at.
constexpr std::int64_t kResidencySample = 1024;

// Whether (nearly) none of the file's pages are in the cache, by mincore on a
// sample of them. tmpfs and ramfs take the advice to drop them and keep every
// one; where the system will not tell (a file of another user's that we may
// not write), mincore says every page is there. A few resident ones, read
// again by someone else, do not make the reads the cache's.
bool PagesLeftTheCache(int AFd) {
  struct stat St;
  if (::fstat(AFd, &St) != 0) return false;
  if (St.st_size == 0) return true;
  const std::int64_t Page = ::sysconf(_SC_PAGESIZE);
  const std::int64_t Pages = (St.st_size + Page - 1) / Page;
  const auto Length = static_cast<std::size_t>(St.st_size);
  void* Map = ::mmap(nullptr, Length, PROT_READ, MAP_SHARED, AFd, 0);
  if (Map == MAP_FAILED) return false;
  const std::int64_t Sample = std::min(Pages, kResidencySample);
  std::int64_t Resident = 0;
  bool Seen = true;
  for (std::int64_t I = 0; I < Sample && Seen; ++I) {
    unsigned char In = 0;
    Seen = ::mincore(static_cast<char*>(Map) + I * Pages / Sample * Page, static_cast<std::size_t>(Page),
                     &In) == 0;
    Resident += In & 1;
  }
  ::munmap(Map, Length);
  return Seen && Resident * 64 <= Sample;
}

}  // namespace

int DropFileCache(TFileHandle AFile, bool& AFlushed, bool& ADropped) {
  AFlushed = ADropped = false;
  // Only clean pages can be dropped: what the cache holds goes to the drive first.
  if (::fsync(Fd(AFile)) != 0) return errno;
  AFlushed = true;
  // The advice is taken without a word where the pages stay: only what the
  // cache then holds says whether they went.
  ADropped = ::posix_fadvise(Fd(AFile), 0, 0, POSIX_FADV_DONTNEED) == 0 && PagesLeftTheCache(Fd(AFile));
  return 0;
}

int ReadFile(TFileHandle AFile, void* AData, std::uint32_t ACount, std::uint32_t& ARead) {
  ARead = 0;
  for (;;) {
    const ssize_t N = ::read(Fd(AFile), AData, ACount);
    if (N >= 0) {
      ARead = static_cast<std::uint32_t>(N);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int FileLength(TFileHandle AFile, std::int64_t& ALength) {
  struct stat St;
  if (::fstat(Fd(AFile), &St) != 0) return errno;
  ALength = St.st_size;
  return 0;
}

int CheckWritable(const std::string& APath) {
  // Not blocking on a FIFO without a reader; a link is ELOOP, as a create gives.
  int Fd = ::open(APath.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (Fd >= 0) {
    const bool Linked = HasOtherNames(Fd);
    ::close(Fd);
    return Linked ? kOtherNamesError : 0;
  }
  if (errno != ENOENT) return errno;
  Fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (Fd < 0) return errno;
  ::close(Fd);
  ::unlink(APath.c_str());
  return 0;
}

int DeleteFile(const std::string& APath) {
  return ::unlink(APath.c_str()) != 0 ? errno : 0;
}

namespace {
// A name lives in its folder: the folder's own fsync makes a rename last.
int FlushFolderOf(const std::string& APath) {
  const std::size_t Slash = APath.find_last_of('/');
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : APath.substr(0, Slash);
  const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir < 0) return errno;
  const int Error = ::fsync(Dir) != 0 ? errno : 0;
  ::close(Dir);
  return Error;
}
}  // namespace

int RenameOver(const std::string& AFrom, const std::string& ATo, bool ADurable) {
  if (::rename(AFrom.c_str(), ATo.c_str()) != 0) return errno;
  return ADurable ? FlushFolderOf(ATo) : 0;
}

int CreateFolder(const std::string& APath) {
  return ::mkdir(APath.c_str(), 0777) != 0 ? errno : 0;
}

int RemoveFolder(const std::string& APath) {
  return ::rmdir(APath.c_str()) != 0 ? errno : 0;
}

int RemoveFolderIf(const std::string& APath, const TFileIdentity& AIdentity) {
  // No call removes a folder by its identity: the look comes right before the
  // removal, which fails anyway on a folder that is not empty.
  struct stat St;
  if (::lstat(APath.c_str(), &St) != 0) return errno;
  const TFileIdentity Found{static_cast<std::uint64_t>(St.st_dev), 0, static_cast<std::uint64_t>(St.st_ino)};
  if (!S_ISDIR(St.st_mode) || !(Found == AIdentity)) return EEXIST;
  return RemoveFolder(APath);
}

bool FolderExists(const std::string& APath) {
  struct stat St;
  return ::stat(APath.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool FileExists(const std::string& APath) {
  struct stat St;
  return ::stat(APath.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

std::string FullPath(const std::string& APath) {
  if (!APath.empty() && APath[0] == '/') return APath;
  char Buffer[PATH_MAX];
  if (::getcwd(Buffer, sizeof Buffer) == nullptr) return APath;
  std::string Dir = Buffer;
  if (APath.empty()) return Dir;
  return Dir == "/" ? Dir + APath : Dir + "/" + APath;
}

bool OnSystemDrive(const std::string&) {
  return false;
}

TPathProblem CheckPath(const std::string& APath) {
  if (APath.find_first_not_of(' ') == std::string::npos) return TPathProblem::ppEmpty;
  return TPathProblem::ppNone;
}

std::size_t PathRootLength(const std::string& APath) {
  return !APath.empty() && APath[0] == '/' ? 1 : 0;
}

bool IsPathSeparator(char C) {
  return C == '/';
}

TFolderLock::~TFolderLock() {
  Release();
}

void TFolderLock::Release() {
  if (FHandle >= 0) ::close(static_cast<int>(FHandle));
  FHandle = -1;
}

int TFolderLock::Acquire(const TFolder& AFolder, bool& AInUse) {
  AInUse = false;
  // The folder itself carries the lock, so every path that leads to it meets
  // it; flock needs more than the path descriptor, so the folder is opened
  // again through it, never through its path.
  const int Dir = ::openat(static_cast<int>(AFolder.FHandle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir < 0) return errno;
  if (::flock(Dir, LOCK_EX | LOCK_NB) != 0) {
    const int Error = errno;
    ::close(Dir);
    AInUse = Error == EWOULDBLOCK;
    return Error;
  }
  FHandle = Dir;
  return 0;
}

TFolder::~TFolder() {
  Close();
}

void TFolder::Close() {
  if (FHandle >= 0) ::close(static_cast<int>(FHandle));
  FHandle = -1;
}

int TFolder::Open(const std::string& APath) {
  Close();
  // A path descriptor: the folder needs no read permission to be named from.
  const int Dir = ::open(APath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (Dir < 0) return errno;
  FHandle = Dir;
  FPath = APath;
  return 0;
}

int TFolder::Identity(TFileIdentity& AIdentity) const {
  struct stat St;
  if (::fstat(static_cast<int>(FHandle), &St) != 0) return errno;
  AIdentity = {static_cast<std::uint64_t>(St.st_dev), 0, static_cast<std::uint64_t>(St.st_ino)};
  return 0;
}

int TFolder::Inspect(const std::string& AName, TEntryKind& AKind) const {
  struct stat St;
  AKind = TEntryKind::ekMissing;
  if (::fstatat(static_cast<int>(FHandle), AName.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(St.st_mode))
    AKind = TEntryKind::ekOther;
  else
    AKind = St.st_nlink > 1 ? TEntryKind::ekLinked : TEntryKind::ekRegular;
  return 0;
}

namespace {

// Opens AName in the folder without following a link and without blocking on
// a FIFO, and keeps it only when it is a regular file.
int OpenRegularAt(int ADir, const std::string& AName, int AFlags, int& AFd) {
  struct stat St;
  if (::fstatat(ADir, AName.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(St.st_mode))
    return kNotRegularError;
  const int Fd = ::openat(ADir, AName.c_str(), AFlags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (Fd < 0) return errno == ELOOP ? kNotRegularError : errno;
  // Swapped between the look and the open: still not ours to use.
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    ::close(Fd);
    return kNotRegularError;
  }
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  AFd = Fd;
  return 0;
}

}  // namespace

int TFolder::CreateFile(const std::string& AName, TSharing ASharing, TFileHandle& AFile, bool AUnbuffered,
                        bool) const {
  AFile = kNoFile;
  const int Direct = AUnbuffered ? O_DIRECT | O_DSYNC : 0;
  int Fd = -1;
  if (int Error = OpenRegularAt(static_cast<int>(FHandle), AName, O_RDWR | O_CREAT | Direct, Fd))
    return Error;
  return TakeCreated(Fd, ASharing, AFile);
}

int TFolder::OpenRead(const std::string& AName, TFileHandle& AFile) const {
  AFile = kNoFile;
  int Fd = -1;
  if (int Error = OpenRegularAt(static_cast<int>(FHandle), AName, O_RDONLY, Fd)) return Error;
  AFile = Fd;
  return 0;
}

int TFolder::OpenForReadBack(const std::string& AName, TFileHandle& AFile, bool& AUnbuffered) const {
  AFile = kNoFile;
  AUnbuffered = true;
  int Fd = -1;
  int Error = OpenRegularAt(static_cast<int>(FHandle), AName, O_RDONLY | O_DIRECT, Fd);
  if (Error != 0 && IsUnbufferedRefusal(Error)) {
    AUnbuffered = false;
    Error = OpenRegularAt(static_cast<int>(FHandle), AName, O_RDONLY, Fd);
  }
  if (Error != 0) return Error;
  AFile = Fd;
  return 0;
}

int TFolder::Delete(const std::string& AName) const {
  return ::unlinkat(static_cast<int>(FHandle), AName.c_str(), 0) != 0 ? errno : 0;
}

int TFolder::Flush(TFileHandle AFileInFolder) const {
  // The path descriptor cannot be flushed: the folder opened for reading can.
  const int Fd = ::openat(static_cast<int>(FHandle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd >= 0) {
    const int Error = ::fsync(Fd) != 0 ? errno : 0;
    ::close(Fd);
    return Error;
  }
  if (errno != EACCES) return errno;
  // A folder that may not be read: its whole file system is synced, through
  // the file given, or else through the folder's parent where that is on the
  // same file system (syncfs refuses the path descriptor itself).
  if (AFileInFolder != kNoFile) return ::syncfs(static_cast<int>(AFileInFolder)) != 0 ? errno : 0;
  const int Parent = ::openat(static_cast<int>(FHandle), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Parent < 0) return EACCES;
  struct stat Folder, Above;
  int Error = EACCES;
  if (::fstat(static_cast<int>(FHandle), &Folder) == 0 && ::fstat(Parent, &Above) == 0 &&
      Folder.st_dev == Above.st_dev)
    Error = ::syncfs(Parent) != 0 ? errno : 0;
  ::close(Parent);
  return Error;
}

int TFolder::List(std::vector<std::string>& ANames) const {
  ANames.clear();
  const int Fd = ::openat(static_cast<int>(FHandle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return errno;
  DIR* Dir = ::fdopendir(Fd);
  if (Dir == nullptr) {
    const int Error = errno;
    ::close(Fd);
    return Error;
  }
  while (const dirent* Entry = ::readdir(Dir)) {
    const std::string Name = Entry->d_name;
    if (Name != "." && Name != "..") ANames.push_back(Name);
  }
  ::closedir(Dir);
  return 0;
}

}  // namespace plat
