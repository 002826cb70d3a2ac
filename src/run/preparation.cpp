#include "run/preparation.h"

#include <cstdint>

#include "base/console.h"
#include "base/errors.h"
#include "base/file_create.h"
#include "base/number.h"
#include "base/paths.h"
#include "platform/files.h"
#include "platform/system.h"

namespace {

void ForceFolders(const std::string& APath) {
  const std::size_t Root = plat::PathRootLength(APath);
  std::string Path = APath;
  while (Path.size() > Root && plat::IsPathSeparator(Path.back())) Path.pop_back();
  if (Path.size() <= Root || plat::FolderExists(Path)) return;
  std::size_t Cut = Path.size();
  while (Cut > Root && !plat::IsPathSeparator(Path[Cut - 1])) --Cut;
  if (Cut > Root) ForceFolders(Path.substr(0, Cut));
  if (int Error = plat::CreateFolder(Path))
    if (!plat::FolderExists(Path)) RaiseFolderError(Path, Error);
}

void WriteProbeFile(const std::string& AProbeFile) {
  plat::TFile File = CreateFileOrRaise(AProbeFile, plat::TSharing::shNone);
  if (int Error = plat::SetFileLength(File.Handle(), 1)) RaiseOSError(Error);
  const unsigned char Zero = 0;
  if (plat::SeekFile(File.Handle(), 0) != 0 || plat::WriteAll(File.Handle(), &Zero, 1) != 0)
    RaiseWriteError();
}

}  // namespace

void CheckTestPath(const std::string& ATestPath) {
  if (ATestPath.empty()) RaiseException("TestPath required");
  // "C:/" too where it names the drive's root, as it does on Windows.
  const std::string Start = AsciiLower(ATestPath.substr(0, 3));
  if (Start == "c:\\" || (Start == "c:/" && plat::PathRootLength(Start) == Start.size()))
    RaiseException("Refusing to run on system drive");
  // Any other spelling of a place there: drive-relative, "\\?\", "\\.\", "..".
  if (plat::OnSystemDrive(ATestPath)) RaiseException("Refusing to run on system drive");
  const plat::TPathProblem Problem = plat::CheckPath(ATestPath);
  if (Problem != plat::TPathProblem::ppNone && Problem != plat::TPathProblem::ppNoDrive)
    RaisePathError(Problem, ATestPath);
  if (plat::FolderExists(CombinePath(ATestPath, "Windows")))
    RaiseException("Refusing to run on system drive");
}

void PrepareFolder(const std::string& ATestPath, const std::string& AProbeFile, plat::TFolderLock& ALock) {
  if (plat::CheckPath(ATestPath) == plat::TPathProblem::ppNoDrive)
    RaisePathError(plat::TPathProblem::ppNoDrive, ATestPath);
  ForceFolders(ATestPath);
  HoldFolder(ATestPath, ALock);
  WriteProbeFile(AProbeFile);
}

void HoldFolder(const std::string& ATestPath, plat::TFolderLock& ALock) {
  bool InUse = false;
  const int Error = ALock.Acquire(ATestPath, InUse);
  if (Error == 0) return;
  if (InUse) RaiseFolderInUse(ATestPath);
  // Everything else about the folder may still work: the run goes on, said
  // at once, before anything of it can fail.
  WriteLine("[WARNING] This folder cannot be held (" + plat::SystemErrorText(Error) +
            "): a second run here would not be refused");
}

plat::TFile PrepareJournal(const std::string& AJournalFile, bool AJournaled) {
  if (AJournaled) return CreateFileOrRaise(AJournalFile, plat::TSharing::shNone);
  plat::DeleteFile(AJournalFile);
  return plat::TFile();
}
