#include "platform/path_identity.h"

#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/win32/handle_identity.h"
#include "platform/win32/text.h"

namespace plat {

namespace {

// Opened for its attributes only, folders too, sharing everything, so that
// the look does not get in anyone's way.
HANDLE OpenForLook(const std::string& APath) {
  return ::CreateFileW(Wide(APath).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The existing file's or folder's path as the system names it (links
// resolved, long names, its own case), without the "\\?\" it comes with;
// empty where it cannot.
std::string FinalPath(const std::string& APath) {
  HANDLE H = OpenForLook(APath);
  if (H == INVALID_HANDLE_VALUE) return std::string();
  std::wstring Path(MAX_PATH, L'\0');
  DWORD Length;
  while ((Length = ::GetFinalPathNameByHandleW(H, Path.data(), static_cast<DWORD>(Path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) >= Path.size())
    Path.resize(Length);
  ::CloseHandle(H);
  std::string Final = Utf8(Path.substr(0, Length));
  if (Final.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + Final.substr(8);
  if (Final.compare(0, 4, "\\\\?\\") == 0) return Final.substr(4);
  return Final;
}

}  // namespace

std::string ResolvedPath(const std::string& APath) {
  const std::string Full = FullPath(APath);
  const std::size_t Root = PathRootLength(Full);
  // The deepest level that exists, up to the root, and the missing rest after it.
  for (std::size_t Cut = Full.size();;) {
    std::string Final = FinalPath(Full.substr(0, Cut));
    if (!Final.empty()) {
      while (!Final.empty() && IsPathSeparator(Final.back())) Final.pop_back();
      return Final + Full.substr(Cut);
    }
    while (Cut > Root && !IsPathSeparator(Full[Cut - 1])) --Cut;
    while (Cut > Root && IsPathSeparator(Full[Cut - 1])) --Cut;
    if (Cut <= Root) return Full;
  }
}

std::string PathKey(const std::string& APath) {
  std::wstring Key = Wide(APath);
  if (!Key.empty()) ::CharUpperBuffW(Key.data(), static_cast<DWORD>(Key.size()));
  return Utf8(Key);
}

int HandleIdentity(HANDLE AFile, TFileIdentity& AIdentity) {
  // The 128-bit id where the file system gives one, else the older 64-bit pair.
  FILE_ID_INFO IdInfo;
  BY_HANDLE_FILE_INFORMATION Info;
  if (::GetFileInformationByHandleEx(AFile, FileIdInfo, &IdInfo, sizeof IdInfo)) {
    AIdentity.Volume = IdInfo.VolumeSerialNumber;
    std::memcpy(&AIdentity.FileLow, IdInfo.FileId.Identifier, 8);
    std::memcpy(&AIdentity.FileHigh, IdInfo.FileId.Identifier + 8, 8);
    return 0;
  }
  if (!::GetFileInformationByHandle(AFile, &Info)) return FailureCode();
  AIdentity = {Info.dwVolumeSerialNumber, 0,
               (static_cast<std::uint64_t>(Info.nFileIndexHigh) << 32) | Info.nFileIndexLow};
  return 0;
}

int FileIdentity(const std::string& APath, TFileIdentity& AIdentity) {
  HANDLE H = OpenForLook(APath);
  if (H == INVALID_HANDLE_VALUE) return FailureCode();
  const int Error = HandleIdentity(H, AIdentity);
  ::CloseHandle(H);
  return Error;
}

}  // namespace plat
