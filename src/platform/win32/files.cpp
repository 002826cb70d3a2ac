#include "platform/files.h"

#include "platform/win32/folder_hold.h"
#include "platform/win32/handle_identity.h"
#include "platform/win32/text.h"

// windows.h comes through text.h.

// These Win32 macros would rename our own functions.
#undef DeleteFile
#undef CreateFile

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace plat {

extern const char kPathSeparator = '\\';
extern const int kNoProgressError = ERROR_DISK_FULL;
extern const int kNotRegularError = ERROR_CANT_ACCESS_FILE;
extern const int kOtherNamesError = ERROR_TOO_MANY_LINKS;

namespace {

HANDLE Handle(TFileHandle AFile) {
  return reinterpret_cast<HANDLE>(AFile);
}

bool IsAsciiLetter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

bool HasDrivePrefix(const std::string& APath, std::size_t AAt) {
  return APath.size() >= AAt + 2 && IsAsciiLetter(APath[AAt]) && APath[AAt + 1] == ':';
}

// "\\?\" hands the rest of the path to the system without normalising it.
bool HasVerbatimPrefix(const std::string& APath) {
  return APath.compare(0, 4, "\\\\?\\") == 0;
}

// Length of "server\share\" (or of all that is left) starting at AAt.
std::size_t ShareRootEnd(const std::string& APath, std::size_t AAt) {
  std::size_t I = AAt;
  while (I < APath.size() && !IsPathSeparator(APath[I])) ++I;
  if (I >= APath.size()) return APath.size();
  ++I;
  while (I < APath.size() && !IsPathSeparator(APath[I])) ++I;
  return I >= APath.size() ? APath.size() : I + 1;
}

bool HasOtherNames(HANDLE AFile) {
  BY_HANDLE_FILE_INFORMATION Info;
  return ::GetFileInformationByHandle(AFile, &Info) && Info.nNumberOfLinks > 1;
}

// Cuts the file to length 0; one just created is empty already and is left
// alone: a needless cut, which under wine even adds bytes to the file's
// later growth that the drive sees.
int CutToEmpty(HANDLE AFile) {
  LARGE_INTEGER Size{}, Start{};
  if (!::GetFileSizeEx(AFile, &Size)) return FailureCode();
  if (Size.QuadPart == 0) return 0;
  if (!::SetFilePointerEx(AFile, Start, nullptr, FILE_BEGIN) || !::SetEndOfFile(AFile)) return FailureCode();
  return 0;
}

// Takes a file opened (or created) for writing: refuses one with other
// names, then cuts it to length 0, only once it is known to be ours alone.
int TakeCreated(HANDLE AFile) {
  const int Error = HasOtherNames(AFile) ? kOtherNamesError : CutToEmpty(AFile);
  if (Error != 0) ::CloseHandle(AFile);
  return Error;
}

}  // namespace

int CreateFileAlways(const std::string& APath, TSharing ASharing, TFileHandle& AFile, bool AUnbuffered) {
  AFile = kNoFile;
  DWORD Share = ASharing == TSharing::shReadWrite ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  DWORD Flags = FILE_ATTRIBUTE_NORMAL;
  if (AUnbuffered) Flags |= FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH;
  const std::wstring Path = Wide(APath);
  // A link in the last place is not followed: it is refused.
  const DWORD Attributes = ::GetFileAttributesW(Path.c_str());
  if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return kNotRegularError;
  HANDLE H = ::CreateFileW(Path.c_str(), GENERIC_READ | GENERIC_WRITE, Share, nullptr, OPEN_ALWAYS,
                           Flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // An existing file leaves ERROR_ALREADY_EXISTS behind even on success.
  if (H == INVALID_HANDLE_VALUE) return FailureCode();
  if (int Error = TakeCreated(H)) return Error;
  AFile = reinterpret_cast<TFileHandle>(H);
  return 0;
}

bool IsUnbufferedRefusal(int AError) {
  return AError == ERROR_INVALID_PARAMETER || AError == ERROR_NOT_SUPPORTED;
}

int SetFileLength(TFileHandle AFile, std::int64_t ALength) {
  if (ALength < 0) return 0;
  LARGE_INTEGER Position;
  Position.QuadPart = ALength;
  if (!::SetFilePointerEx(Handle(AFile), Position, nullptr, FILE_BEGIN)) return FailureCode();
  if (!::SetEndOfFile(Handle(AFile))) return FailureCode();
  return 0;
}

int SeekFile(TFileHandle AFile, std::int64_t APosition) {
  LARGE_INTEGER Position;
  Position.QuadPart = APosition;
  return ::SetFilePointerEx(Handle(AFile), Position, nullptr, FILE_BEGIN) ? 0 : FailureCode();
}

int WriteFile(TFileHandle AFile, const void* AData, std::uint32_t ACount, std::uint32_t& AWritten) {
  DWORD Written = 0;
  BOOL Ok = ::WriteFile(Handle(AFile), AData, ACount, &Written, nullptr);
  AWritten = Written;
  return Ok ? 0 : FailureCode();
}

int FlushFile(TFileHandle AFile) {
  return ::FlushFileBuffers(Handle(AFile)) ? 0 : FailureCode();
}

void CloseFile(TFileHandle AFile) {
  ::CloseHandle(Handle(AFile));
}

namespace {
int OpenExisting(const std::string& APath, DWORD AFlags, TFileHandle& AFile) {
  AFile = kNoFile;
  HANDLE H = ::CreateFileW(Wide(APath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, AFlags,
                           nullptr);
  if (H == INVALID_HANDLE_VALUE) return FailureCode();
  AFile = reinterpret_cast<TFileHandle>(H);
  return 0;
}
}  // namespace

int OpenFileRead(const std::string& APath, TFileHandle& AFile) {
  return OpenExisting(APath, FILE_ATTRIBUTE_NORMAL, AFile);
}

int OpenForReadBack(const std::string& APath, TFileHandle& AFile, bool& AUnbuffered) {
  AUnbuffered = true;
  const int Error = OpenExisting(APath, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, AFile);
  if (Error == 0 || !IsUnbufferedRefusal(Error)) return Error;
  AUnbuffered = false;
  return OpenExisting(APath, FILE_FLAG_SEQUENTIAL_SCAN, AFile);
}

int DropFileCache(TFileHandle, bool& AFlushed, bool& ADropped) {
  // No call of an ordinary program drops one file's pages from the cache
  // (only the size of the whole cache can be set, with a privilege), and a
  // handle that only reads cannot flush: the reads go through the cache,
  // which holds what was written.
  AFlushed = ADropped = false;
  return 0;
}

int ReadFile(TFileHandle AFile, void* AData, std::uint32_t ACount, std::uint32_t& ARead) {
  DWORD Read = 0;
  BOOL Ok = ::ReadFile(Handle(AFile), AData, ACount, &Read, nullptr);
  ARead = Read;
  if (!Ok && ::GetLastError() == ERROR_HANDLE_EOF) return 0;
  return Ok ? 0 : FailureCode();
}

int FileLength(TFileHandle AFile, std::int64_t& ALength) {
  LARGE_INTEGER Size;
  if (!::GetFileSizeEx(Handle(AFile), &Size)) return FailureCode();
  ALength = Size.QuadPart;
  return 0;
}

int CheckWritable(const std::string& APath) {
  const std::wstring Path = Wide(APath);
  const DWORD Attributes = ::GetFileAttributesW(Path.c_str());
  if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return kNotRegularError;
  // Opened as a create would open it, then closed: an existing file stays as
  // it was, a new one goes with its handle.
  const bool Exists = Attributes != INVALID_FILE_ATTRIBUTES;
  HANDLE H = ::CreateFileW(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           Exists ? OPEN_EXISTING : CREATE_NEW,
                           Exists ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
  if (H == INVALID_HANDLE_VALUE) return FailureCode();
  const bool Linked = Exists && HasOtherNames(H);
  ::CloseHandle(H);
  return Linked ? kOtherNamesError : 0;
}

int DeleteFile(const std::string& APath) {
  return ::DeleteFileW(Wide(APath).c_str()) ? 0 : FailureCode();
}

int RenameOver(const std::string& AFrom, const std::string& ATo, bool ADurable) {
  const DWORD Flags = MOVEFILE_REPLACE_EXISTING | (ADurable ? MOVEFILE_WRITE_THROUGH : 0);
  return ::MoveFileExW(Wide(AFrom).c_str(), Wide(ATo).c_str(), Flags) ? 0 : FailureCode();
}

int CreateFolder(const std::string& APath) {
  return ::CreateDirectoryW(Wide(APath).c_str(), nullptr) ? 0 : FailureCode();
}

int RemoveFolder(const std::string& APath) {
  return ::RemoveDirectoryW(Wide(APath).c_str()) ? 0 : FailureCode();
}

int RemoveFolderIf(const std::string& APath, const TFileIdentity& AIdentity) {
  // The folder itself, never what a link leads to; looked at and removed
  // through one handle, so that nothing can take its place in between.
  HANDLE H = ::CreateFileW(Wide(APath).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (H == INVALID_HANDLE_VALUE) return FailureCode();
  BY_HANDLE_FILE_INFORMATION Info;
  TFileIdentity Found;
  int Error = 0;
  if (!::GetFileInformationByHandle(H, &Info))
    Error = FailureCode();
  else if ((Info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
           FILE_ATTRIBUTE_DIRECTORY)
    Error = ERROR_DIRECTORY;
  else if ((Error = HandleIdentity(H, Found)) == 0 && !(Found == AIdentity))
    Error = ERROR_ALREADY_EXISTS;
  // Removed as the handle closes; a folder that is not empty refuses it here.
  FILE_DISPOSITION_INFO Disposition{TRUE};
  if (Error == 0 && !::SetFileInformationByHandle(H, FileDispositionInfo, &Disposition, sizeof Disposition))
    Error = FailureCode();
  ::CloseHandle(H);
  return Error;
}

bool FolderExists(const std::string& APath) {
  std::wstring Path = Wide(APath);
  DWORD Attributes = ::GetFileAttributesW(Path.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link to a folder only counts when its target can be opened.
  HANDLE H = ::CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (H == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(H);
  return true;
}

bool FileExists(const std::string& APath) {
  std::wstring Path = Wide(APath);
  DWORD Attributes = ::GetFileAttributesW(Path.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD Error = ::GetLastError();
    if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND || Error == ERROR_INVALID_NAME)
      return false;
    // Other failures (a file held open without sharing, say) can still be
    // answered from the folder listing.
    WIN32_FIND_DATAW Data;
    HANDLE Find = ::FindFirstFileW(Path.c_str(), &Data);
    if (Find == INVALID_HANDLE_VALUE) return false;
    ::FindClose(Find);
    return (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if ((Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  // A link: the file is there when its target opens, or is merely busy.
  HANDLE H = ::CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (H == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(H);
  return true;
}

std::string FullPath(const std::string& APath) {
  std::wstring Path = Wide(APath);
  if (Path.empty()) return APath;
  std::vector<wchar_t> Buffer(MAX_PATH);
  // The needed size can change between calls when the current folder does.
  for (int Attempt = 0; Attempt < 4; ++Attempt) {
    DWORD Length =
        ::GetFullPathNameW(Path.c_str(), static_cast<DWORD>(Buffer.size()), Buffer.data(), nullptr);
    if (Length == 0) return APath;
    if (Length < Buffer.size()) return Utf8(std::wstring(Buffer.data(), Length));
    Buffer.resize(Length);
  }
  return APath;
}

namespace {

// The drive letter of a full path, upper case, through the "\\?\" and "\\.\"
// prefixes; 0 for a share or a path on no drive letter.
char FullPathDrive(const std::string& APath) {
  std::size_t At = 0;
  if (APath.size() >= 4 && IsPathSeparator(APath[0]) && IsPathSeparator(APath[1]) &&
      (APath[2] == '?' || APath[2] == '.') && IsPathSeparator(APath[3]))
    At = 4;
  if (!HasDrivePrefix(APath, At)) return 0;
  const char Letter = APath[At];
  return Letter >= 'a' && Letter <= 'z' ? static_cast<char>(Letter - 'a' + 'A') : Letter;
}

}  // namespace

bool OnSystemDrive(const std::string& APath) {
  wchar_t Windows[MAX_PATH];
  const UINT Length = ::GetSystemWindowsDirectoryW(Windows, MAX_PATH);
  if (Length == 0 || Length >= MAX_PATH) return false;
  const char System = FullPathDrive(Utf8(std::wstring(Windows, Length)));
  return System != 0 && FullPathDrive(FullPath(APath)) == System;
}

TPathProblem CheckPath(const std::string& APath) {
  if (APath.find_first_not_of(' ') == std::string::npos) return TPathProblem::ppEmpty;
  for (char C : APath) {
    if (static_cast<unsigned char>(C) < 32 || C == '"' || C == '<' || C == '>' || C == '|')
      return TPathProblem::ppInvalidChars;
  }
  if (!HasVerbatimPrefix(APath)) {
    for (std::size_t I = 0; I < APath.size(); ++I) {
      if (APath[I] == ':' && !(I == 1 && IsAsciiLetter(APath[0]))) return TPathProblem::ppFormat;
    }
  }
  if (HasDrivePrefix(APath, 0)) {
    wchar_t Root[] = {static_cast<wchar_t>(APath[0]), L':', L'\\', L'\0'};
    if (::GetDriveTypeW(Root) == DRIVE_NO_ROOT_DIR) return TPathProblem::ppNoDrive;
  }
  return TPathProblem::ppNone;
}

std::size_t PathRootLength(const std::string& APath) {
  if (HasVerbatimPrefix(APath)) {
    if (HasDrivePrefix(APath, 4)) return APath.size() > 6 && IsPathSeparator(APath[6]) ? 7 : 6;
    if (APath.compare(4, 4, "UNC\\") == 0) return ShareRootEnd(APath, 8);
    // Any other device ("\\?\Volume{...}\") is a root up to its first separator.
    std::size_t I = 4;
    while (I < APath.size() && !IsPathSeparator(APath[I])) ++I;
    return I >= APath.size() ? APath.size() : I + 1;
  }
  if (HasDrivePrefix(APath, 0)) return APath.size() > 2 && IsPathSeparator(APath[2]) ? 3 : 2;
  if (APath.size() >= 2 && IsPathSeparator(APath[0]) && IsPathSeparator(APath[1]))
    return ShareRootEnd(APath, 2);
  if (!APath.empty() && IsPathSeparator(APath[0])) return 1;
  return 0;
}

bool IsPathSeparator(char C) {
  return C == '\\' || C == '/';
}

namespace {

// The folder's normalized path, links resolved, as the system names it from
// the open folder whatever spelling opened it; empty where it cannot.
std::wstring FinalPath(HANDLE ADir, DWORD AVolumeName) {
  std::wstring Path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD Length = ::GetFinalPathNameByHandleW(ADir, Path.data(), static_cast<DWORD>(Path.size()),
                                                     FILE_NAME_NORMALIZED | AVolumeName);
    if (Length < Path.size()) return Path.substr(0, Length);
    Path.resize(Length);
  }
}

// FNV-1a over the folder's path with its volume's name, else within its
// volume; 0 where neither is given, which leaves the serial and the number alone.
std::uint64_t FinalPathHash(HANDLE ADir) {
  std::wstring Path = FinalPath(ADir, VOLUME_NAME_DOS);
  if (Path.empty()) Path = FinalPath(ADir, VOLUME_NAME_NONE);
  if (Path.empty()) return 0;
  std::uint64_t Hash = 14695981039346656037ull;
  for (const wchar_t C : Path) Hash = (Hash ^ static_cast<std::uint16_t>(C)) * 1099511628211ull;
  return Hash;
}

// The folder's identity in hex: the volume's 64-bit serial and the 128-bit
// file id where the system has them (two RAM disks under wine share the short
// serial), else the older pair; then the folder's own path, links resolved:
// where a system gives one serial to many file systems (wine's drive Z:), two
// folders of one number on two of them would otherwise meet the same hold.
int HoldName(HANDLE ADir, std::wstring& AName) {
  unsigned char Id[32] = {};
  FILE_ID_INFO IdInfo;
  BY_HANDLE_FILE_INFORMATION Info;
  if (::GetFileInformationByHandleEx(ADir, FileIdInfo, &IdInfo, sizeof IdInfo)) {
    std::memcpy(Id, &IdInfo.VolumeSerialNumber, 8);
    std::memcpy(Id + 8, IdInfo.FileId.Identifier, 16);
  } else if (::GetFileInformationByHandle(ADir, &Info)) {
    std::memcpy(Id, &Info.dwVolumeSerialNumber, 4);
    std::memcpy(Id + 8, &Info.nFileIndexLow, 4);
    std::memcpy(Id + 12, &Info.nFileIndexHigh, 4);
  } else {
    return FailureCode();
  }
  const std::uint64_t PathHash = FinalPathHash(ADir);
  std::memcpy(Id + 24, &PathHash, 8);
  wchar_t Hex[2 * sizeof Id + 1];
  for (std::size_t I = 0; I < sizeof Id; ++I)
    ::swprintf(Hex + 2 * I, 3, L"%02x", static_cast<unsigned>(Id[I]));
  AName = Hex;
  return 0;
}

}  // namespace

TFolderLock::~TFolderLock() {
  Release();
}

void TFolderLock::Release() {
  // The name first, then the folder whose number it carries.
  if (FHandle != -1) ReleaseHoldMutex(FHandle);
  if (FFolder != -1) ::CloseHandle(reinterpret_cast<HANDLE>(FFolder));
  FHandle = FFolder = -1;
}

int TFolderLock::Acquire(const TFolder& AFolder, bool& AInUse) {
  AInUse = false;
  // A named mutex for the folder's identity (its volume, file number and
  // resolved path), so that every spelling of the path, links included, meets
  // the same one and the folder itself stays open to everyone. The folder
  // stays open with full sharing while the hold lasts, so its number is not
  // given to another: opened again through the run's handle, never its path.
  HANDLE Dir =
      ::ReOpenFile(reinterpret_cast<HANDLE>(AFolder.FHandle), FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS);
  if (Dir == INVALID_HANDLE_VALUE) return FailureCode();
  std::wstring Name;
  int Error = HoldName(Dir, Name);
  // Global, so that runs of every session and user meet one name.
  if (Error == 0) Error = CreateHoldMutex(L"Global\\Kelvarin-folder-" + Name, FHandle, AInUse);
  if (Error != 0) {
    ::CloseHandle(Dir);
    return Error;
  }
  FFolder = reinterpret_cast<std::intptr_t>(Dir);
  return 0;
}

namespace {

// A name in the folder: the folder's path and the name, one separator between.
std::wstring InFolder(const std::string& AFolder, const std::string& AName) {
  const bool Separated = AFolder.empty() || IsPathSeparator(AFolder.back()) || AFolder.back() == ':';
  return Wide(Separated ? AFolder + AName : AFolder + "\\" + AName);
}

// A plain file: no folder, no reparse point (a link or a mount), no device.
// Wine shows a FIFO as a folder. (Not GetFileType: under wine it reads the
// file, which a slow drive would time.)
bool IsRegularHandle(HANDLE AFile) {
  BY_HANDLE_FILE_INFORMATION Info;
  if (!::GetFileInformationByHandle(AFile, &Info)) return false;
  return (Info.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Opens APath itself, never what a reparse point leads to, and keeps it only
// when it is a regular file.
int OpenRegular(const std::wstring& APath, DWORD AAccess, DWORD AShare, DWORD ADisposition, DWORD AFlags,
                HANDLE& AFile) {
  AFile = ::CreateFileW(APath.c_str(), AAccess, AShare, nullptr, ADisposition,
                        AFlags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (AFile == INVALID_HANDLE_VALUE) return FailureCode();
  if (IsRegularHandle(AFile)) return 0;
  ::CloseHandle(AFile);
  AFile = INVALID_HANDLE_VALUE;
  return kNotRegularError;
}

}  // namespace

TFolder::~TFolder() {
  Close();
}

void TFolder::Close() {
  if (FHandle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
  FHandle = -1;
}

namespace {
// Where the folder cannot be flushed (no write access to it, a file system
// without the call), NTFS has logged the new names in its journal, which the
// files' own flushes write out.
bool FolderFlushRefused(DWORD AError) {
  return AError == ERROR_ACCESS_DENIED || AError == ERROR_INVALID_FUNCTION || AError == ERROR_NOT_SUPPORTED;
}
}  // namespace

int TFolder::Open(const std::string& APath) {
  Close();
  // Open without delete sharing: the folder cannot be renamed or replaced
  // while the run names its files from it.
  HANDLE Dir = ::CreateFileW(Wide(APath).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (Dir == INVALID_HANDLE_VALUE) return FailureCode();
  FHandle = reinterpret_cast<std::intptr_t>(Dir);
  FPath = APath;
  return 0;
}

int TFolder::Identity(TFileIdentity& AIdentity) const {
  return HandleIdentity(reinterpret_cast<HANDLE>(FHandle), AIdentity);
}

int TFolder::Inspect(const std::string& AName, TEntryKind& AKind) const {
  AKind = TEntryKind::ekMissing;
  // Attributes only: a file that another opener holds without sharing still answers.
  HANDLE H = ::CreateFileW(InFolder(FPath, AName).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (H == INVALID_HANDLE_VALUE) {
    const DWORD Error = ::GetLastError();
    return Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND ? 0 : FailureCode();
  }
  if (!IsRegularHandle(H))
    AKind = TEntryKind::ekOther;
  else
    AKind = HasOtherNames(H) ? TEntryKind::ekLinked : TEntryKind::ekRegular;
  ::CloseHandle(H);
  return 0;
}

namespace {
// Looks at the name first, so that a link, a folder or a device is refused
// before the open could touch it, then opens the name itself.
int OpenNamed(const TFolder& AFolder, const std::string& AName, DWORD AAccess, DWORD AShare,
              DWORD ADisposition, DWORD AFlags, HANDLE& AFile) {
  AFile = INVALID_HANDLE_VALUE;
  TEntryKind Kind;
  if (int Error = AFolder.Inspect(AName, Kind)) return Error;
  if (Kind == TEntryKind::ekOther) return kNotRegularError;
  return OpenRegular(InFolder(AFolder.Path(), AName), AAccess, AShare, ADisposition, AFlags, AFile);
}
}  // namespace

int TFolder::CreateFile(const std::string& AName, TSharing ASharing, TFileHandle& AFile, bool AUnbuffered,
                        bool AQueued) const {
  AFile = kNoFile;
  const DWORD Share = ASharing == TSharing::shReadWrite ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  DWORD Flags = FILE_ATTRIBUTE_NORMAL;
  if (AUnbuffered) Flags |= FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH;
  if (AQueued) Flags |= FILE_FLAG_OVERLAPPED;
  HANDLE H = INVALID_HANDLE_VALUE;
  if (int Error = OpenNamed(*this, AName, GENERIC_READ | GENERIC_WRITE, Share, OPEN_ALWAYS, Flags, H))
    return Error;
  if (int Error = TakeCreated(H)) return Error;
  AFile = reinterpret_cast<TFileHandle>(H);
  return 0;
}

int TFolder::OpenRead(const std::string& AName, TFileHandle& AFile) const {
  AFile = kNoFile;
  HANDLE H = INVALID_HANDLE_VALUE;
  if (int Error =
          OpenNamed(*this, AName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, H))
    return Error;
  AFile = reinterpret_cast<TFileHandle>(H);
  return 0;
}

int TFolder::OpenForReadBack(const std::string& AName, TFileHandle& AFile, bool& AUnbuffered) const {
  AFile = kNoFile;
  AUnbuffered = true;
  HANDLE H = INVALID_HANDLE_VALUE;
  int Error = OpenNamed(*this, AName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                        FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, H);
  if (Error != 0 && IsUnbufferedRefusal(Error)) {
    AUnbuffered = false;
    Error =
        OpenNamed(*this, AName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, H);
  }
  if (Error != 0) return Error;
  AFile = reinterpret_cast<TFileHandle>(H);
  return 0;
}

int TFolder::Delete(const std::string& AName) const {
  // DeleteFileW removes a link itself, not its target.
  return ::DeleteFileW(InFolder(FPath, AName).c_str()) ? 0 : FailureCode();
}

int TFolder::Flush(TFileHandle) const {
  // FlushFileBuffers takes a folder handle only with write access to it.
  HANDLE Dir = ::CreateFileW(Wide(FPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (Dir == INVALID_HANDLE_VALUE) {
    const DWORD Error = ::GetLastError();
    return FolderFlushRefused(Error) ? 0 : static_cast<int>(Error);
  }
  const bool Flushed = ::FlushFileBuffers(Dir) != 0;
  const DWORD Error = Flushed ? 0 : ::GetLastError();
  ::CloseHandle(Dir);
  return Flushed || FolderFlushRefused(Error) ? 0 : static_cast<int>(Error);
}

int TFolder::List(std::vector<std::string>& ANames) const {
  ANames.clear();
  WIN32_FIND_DATAW Data;
  HANDLE Find = ::FindFirstFileW(InFolder(FPath, "*").c_str(), &Data);
  if (Find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : FailureCode();
  do {
    const std::string Name = Utf8(Data.cFileName);
    if (Name != "." && Name != "..") ANames.push_back(Name);
  } while (::FindNextFileW(Find, &Data));
  ::FindClose(Find);
  return 0;
}

}  // namespace plat
