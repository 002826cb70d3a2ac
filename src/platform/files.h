// Files and folders, as thin calls over the operating system. Every function
// that can fail returns the system's error code (0 on success) so that the run
// decides which error kind a failure becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/path_identity.h"

namespace plat {

using TFileHandle = std::intptr_t;
inline constexpr TFileHandle kNoFile = -1;

enum class TSharing { shNone, shReadWrite };

// Opens for reading and writing, creating the file or cutting it to length 0.
// AUnbuffered bypasses the system's cache and writes through to the drive.
// A file that has other names (hard links) is refused (kOtherNamesError)
// before it is cut, as the writes would reach it under them too.
int CreateFileAlways(const std::string& APath, TSharing ASharing, TFileHandle& AFile,
                     bool AUnbuffered = false);
// Whether a create failed because the file system refuses unbuffered writes.
bool IsUnbufferedRefusal(int AError);
// Sets the length (allocating the space when it grows); the position is left
// at the new end. A negative length leaves the file as it is, like a failed
// seek before the length is set.
int SetFileLength(TFileHandle AFile, std::int64_t ALength);
int SeekFile(TFileHandle AFile, std::int64_t APosition);
// One write call for ACount bytes at the current position. AWritten is what
// the system reported written, which may be less.
int WriteFile(TFileHandle AFile, const void* AData, std::uint32_t ACount, std::uint32_t& AWritten);
// Writes the whole block, call after call; a call that writes nothing is a
// failure (kNoProgressError). Returns 0 or the system's error code.
int WriteAll(TFileHandle AFile, const void* AData, std::size_t ASize);
// The code for a write that made no progress: the disk is full.
extern const int kNoProgressError;
int FlushFile(TFileHandle AFile);
void CloseFile(TFileHandle AFile);

// Opens an existing file for reading, at its start, sharing it with readers.
int OpenFileRead(const std::string& APath, TFileHandle& AFile);
// Opens an existing file, sharing it with readers, so that its data can be
// read back from the drive: AUnbuffered tells whether the reads bypass the
// system's cache (they need a page-aligned buffer and whole pages), or the
// file system refused that and the handle reads through the cache.
int OpenForReadBack(const std::string& APath, TFileHandle& AFile, bool& AUnbuffered);
// For a handle that reads through the cache: makes the file's data durable
// (AFlushed) and drops its pages from the cache, so that the reads that follow
// come from the drive, as far as the system lets a program do so. ADropped
// only where the pages were seen to go: a file system that keeps them in
// memory reads through the cache.
int DropFileCache(TFileHandle AFile, bool& AFlushed, bool& ADropped);
// One read call of up to ACount bytes at the current position; ARead is 0 at
// the end of the file.
int ReadFile(TFileHandle AFile, void* AData, std::uint32_t ACount, std::uint32_t& ARead);
// Reads call after call until ASize bytes or the end of the file; ARead is
// what arrived. Returns 0 or the system's error code.
int ReadAll(TFileHandle AFile, void* AData, std::size_t ASize, std::size_t& ARead);
int FileLength(TFileHandle AFile, std::int64_t& ALength);

// Whether APath could be created, or opened for writing, changing nothing
// that is there: an existing file is opened without being cut, a missing one
// is created and removed again. A link in the last place and a file with
// other names are refused, as CreateFileAlways refuses them.
int CheckWritable(const std::string& APath);

int DeleteFile(const std::string& APath);
// Renames AFrom to ATo in one step, replacing a file that stands at ATo, so a
// reader finds the old file or the new one and never a part (Linux: rename;
// Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING). ADurable also forces
// the new name to the disk before returning (Linux: the folder of ATo is
// fsynced; Windows: MOVEFILE_WRITE_THROUGH); a failure there leaves the
// rename done.
int RenameOver(const std::string& AFrom, const std::string& ATo, bool ADurable = false);
int CreateFolder(const std::string& APath);  // one level; an existing entry is an error
int RemoveFolder(const std::string& APath);  // fails unless empty
// Removes the empty folder at APath only while it is the folder of that
// identity, never one (or a link) that took its place.
int RemoveFolderIf(const std::string& APath, const TFileIdentity& AIdentity);
bool FolderExists(const std::string& APath);  // follows links
// The stall monitor's probe: is there a regular file here, following links.
bool FileExists(const std::string& APath);
std::string FullPath(const std::string& APath);
// Whether the path, made full, names a place on the drive that holds the
// system's own folder, however it is spelt (Windows: the drive of the Windows
// folder; a share is on none). Linux has no such drive: always false.
bool OnSystemDrive(const std::string& APath);

// Path checks of the platform's path services.
enum class TPathProblem { ppNone, ppEmpty, ppInvalidChars, ppFormat, ppNoDrive };
TPathProblem CheckPath(const std::string& APath);
// Where the missing levels of a folder path start: the prefix that names a
// root (drive, share, "/") and is never created.
std::size_t PathRootLength(const std::string& APath);
bool IsPathSeparator(char C);

extern const char kPathSeparator;

// A hold on a folder that only one Kelvarin run at a time can have, whatever
// the spelling of its path; other programs' use of the folder is not
// hindered. Released with the object, or by the system when the process ends.
class TFolder;
class TFolderLock {
 public:
  TFolderLock() = default;
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  ~TFolderLock();
  // 0 when held; AInUse tells that another run has it. Any other failure is
  // the system's code.
  // The hold is taken through the open folder, never its path again.
  int Acquire(const TFolder& AFolder, bool& AInUse);
  // Lets the folder go before the object does; nothing when not held.
  void Release();

 private:
  std::intptr_t FHandle = -1;
  // Where the hold is keyed by the folder's file number: the folder kept open
  // while it lasts, so that no new folder can take that number meanwhile.
  std::intptr_t FFolder = -1;
};

// What stands at a name in a folder, a link not followed; ekLinked is a
// regular file that has other names too (hard links).
enum class TEntryKind { ekMissing, ekRegular, ekLinked, ekOther };

// The test folder, opened once: the run's own files are named relative to it
// and are never reached through a link, so neither a link planted in the
// folder nor a level of its path swapped for one during the run can send a
// write elsewhere. A link given as the folder itself is followed once, here.
class TFolder {
 public:
  TFolder() = default;
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
  ~TFolder();
  int Open(const std::string& APath);
  void Close();
  bool IsOpen() const { return FHandle != -1; }
  // The path as it was given, for messages.
  const std::string& Path() const { return FPath; }
  // The identity of the folder that was opened, wherever it stands now.
  int Identity(TFileIdentity& AIdentity) const;

  int Inspect(const std::string& AName, TEntryKind& AKind) const;
  // As CreateFileAlways, for a name in the folder; a name that stands for
  // anything but a regular file is refused (kNotRegularError) before it is
  // opened for data, as opening a FIFO or a device may block or act, and a
  // file with other names (kOtherNamesError) before it is cut. AQueued:
  // written through a TWriteQueue only (Windows: overlapped; Linux: as any).
  int CreateFile(const std::string& AName, TSharing ASharing, TFileHandle& AFile, bool AUnbuffered = false,
                 bool AQueued = false) const;
  // As OpenFileRead and OpenForReadBack, with the same refusal of what is no
  // regular file; reading a file with other names changes nothing.
  int OpenRead(const std::string& AName, TFileHandle& AFile) const;
  int OpenForReadBack(const std::string& AName, TFileHandle& AFile, bool& AUnbuffered) const;
  // Removes the name itself: a link, never what it points to.
  int Delete(const std::string& AName) const;
  // The names of the folder's entries, "." and ".." left out.
  int List(std::vector<std::string>& ANames) const;
  // Makes the names created in the folder durable, for file systems whose
  // file flush does not commit a new name (Linux: fsync of the folder; where
  // the folder may not be read, syncfs through AFileInFolder, a file in it,
  // or with kNoFile through the folder's parent on the same file system).
  // Windows: FlushFileBuffers on the folder where the system grants it;
  // elsewhere NTFS has logged the names, which the files' flushes write out.
  int Flush(TFileHandle AFileInFolder) const;

 private:
  friend class TFolderLock;
  std::intptr_t FHandle = -1;
  std::string FPath;
};
// The code for a name that stands for something else than a regular file.
extern const int kNotRegularError;
// The code for a file that a write would reach under other names too.
extern const int kOtherNamesError;

// Closes a file when it goes out of scope.
class TFile {
 public:
  TFile() = default;
  explicit TFile(TFileHandle AHandle) : FHandle(AHandle) {}
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  TFile(TFile&& AOther) noexcept : FHandle(AOther.Release()) {}
  TFile& operator=(TFile&& AOther) noexcept {
    if (this != &AOther) Reset(AOther.Release());
    return *this;
  }
  ~TFile() { Close(); }
  TFileHandle Handle() const { return FHandle; }
  bool IsOpen() const { return FHandle != kNoFile; }
  void Reset(TFileHandle AHandle) {
    Close();
    FHandle = AHandle;
  }
  void Close() {
    if (FHandle != kNoFile) CloseFile(FHandle);
    FHandle = kNoFile;
  }
  // Gives the handle up without closing it.
  TFileHandle Release() {
    const TFileHandle Handle = FHandle;
    FHandle = kNoFile;
    return Handle;
  }

 private:
  TFileHandle FHandle = kNoFile;
};

}  // namespace plat
