#include "run/preparation.h"

#include <cstdint>

#include "base/console.h"
#include "base/errors.h"
#include "base/file_create.h"
#include "base/number.h"
#include "base/paths.h"
#include "platform/files.h"
#include "platform/path_identity.h"
#include "platform/system.h"
#include "run/adaptive.h"
#include "run/worker_set.h"

namespace {

// A fragmented worker's file is four of the largest profile's blocks.
constexpr std::int64_t kMaxTrimFileLength = 4 * 0x2000000;

// Creates the missing levels of APath, outermost first, and notes each one
// that it created.
void ForceFolders(const std::string& APath, std::vector<TCreatedLevel>& ACreated) {
  const std::size_t Root = plat::PathRootLength(APath);
  std::string Path = APath;
  while (Path.size() > Root && plat::IsPathSeparator(Path.back())) Path.pop_back();
  if (Path.size() <= Root || plat::FolderExists(Path)) return;
  std::size_t Cut = Path.size();
  while (Cut > Root && !plat::IsPathSeparator(Path[Cut - 1])) --Cut;
  if (Cut > Root) ForceFolders(Path.substr(0, Cut), ACreated);
  if (int Error = plat::CreateFolder(Path)) {
    if (!plat::FolderExists(Path)) RaiseFolderError(Path, Error);
  } else if (TCreatedLevel Level{Path, {}}; plat::FileIdentity(Path, Level.Identity) == 0) {
    ACreated.push_back(Level);
  }
}

// Whether the file holds what a run writes there, zeros and no more than its
// largest such file (a fragmented torture worker's); anything else is the
// user's, whatever its name.
bool HoldsOnlyRunZeros(const plat::TFolder& AFolder, const std::string& AName, std::int64_t AMaxLength) {
  plat::TFileHandle Handle = plat::kNoFile;
  if (AFolder.OpenRead(AName, Handle) != 0) return false;
  plat::TFile File(Handle);
  std::int64_t Length = 0;
  if (plat::FileLength(File.Handle(), Length) != 0 || Length > AMaxLength) return false;
  std::vector<char> Block(1 << 20);
  for (;;) {
    std::size_t Read = 0;
    if (plat::ReadAll(File.Handle(), Block.data(), Block.size(), Read) != 0) return false;
    for (std::size_t I = 0; I < Read; ++I)
      if (Block[I] != 0) return false;
    if (Read < Block.size()) return true;
  }
}

// The probe and the TRIM files of a run that never reached its cleanup;
// never a big file or a journal, the evidence of a power cut.
void ClearStaleFiles(TTestFolder& AFolder) {
  std::vector<std::string> Names;
  if (AFolder.Folder.List(Names) != 0) return;
  int Cleared = 0;
  for (const std::string& Name : Names) {
    const std::string Own = RunFileNameOf(Name);
    const bool Probe = Own == kProbeFileName;
    if (!Probe && Own.rfind(kTrimFilePrefix, 0) != 0) continue;
    if (HoldsOnlyRunZeros(AFolder.Folder, Name, Probe ? 1 : kMaxTrimFileLength) &&
        AFolder.Folder.Delete(Name) == 0)
      ++Cleared;
  }
  if (Cleared > 0)
    AFolder.Notes.push_back("Cleared " + std::to_string(Cleared) +
                            (Cleared == 1 ? " temporary file" : " temporary files") +
                            " left by an earlier run");
}

void WriteProbeFile(TTestFolder& AFolder) {
  plat::TFile File = CreateInFolderOrRaise(AFolder.Folder, kProbeFileName, plat::TSharing::shNone);
  AFolder.ProbeWritten = true;
  if (int Error = plat::SetFileLength(File.Handle(), 1)) RaiseOSError(Error);
  const unsigned char Zero = 0;
  if (plat::SeekFile(File.Handle(), 0) != 0 || plat::WriteAll(File.Handle(), &Zero, 1) != 0)
    RaiseWriteError();
}

void TakeFolder(const std::string& ATestPath, const std::vector<std::string>& ARunFiles,
                TTestFolder& AFolder) {
  ForceFolders(ATestPath, AFolder.CreatedLevels);
  // Opened once: the hold and every file of the run go through this handle.
  if (int Error = AFolder.Folder.Open(ATestPath)) RaiseFolderError(ATestPath, Error);
  // The hold first: a folder that another run has is refused before anything else.
  AFolder.Held = HoldFolder(AFolder.Folder, AFolder.Lock);
  RefuseIrregularFiles(AFolder.Folder, ARunFiles, true);
  // Only a folder that is held can tell a killed run's files from a live one's.
  if (AFolder.Held) ClearStaleFiles(AFolder);
  WriteProbeFile(AFolder);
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

std::string RunFileNameOf(const std::string& AName) {
  const std::string Key = plat::PathKey(AName);
  for (const char* Own : {kBigFileName, kJournalFileName, kProbeFileName})
    if (Key == plat::PathKey(Own)) return Own;
  const std::string Prefix = plat::PathKey(kTrimFilePrefix);
  const std::string Suffix = plat::PathKey(kTrimFileSuffix);
  if (Key.size() <= Prefix.size() + Suffix.size() || !Key.starts_with(Prefix) || !Key.ends_with(Suffix))
    return "";
  const std::string Number = Key.substr(Prefix.size(), Key.size() - Prefix.size() - Suffix.size());
  if (Number.find_first_not_of("0123456789") != std::string::npos) return "";
  return kTrimFilePrefix + Number + kTrimFileSuffix;
}

std::vector<std::string> RunFileNames(std::int32_t ATrimWorkers, bool AAdaptive) {
  std::vector<std::string> Names{kBigFileName, kJournalFileName, kProbeFileName};
  for (std::int32_t I = 0; I < ATrimWorkers; ++I) Names.push_back(TTrimThread::FileName(I));
  if (AAdaptive)
    for (int I = 0; I < kMaxAdaptiveThreads; ++I)
      Names.push_back(TTrimThread::FileName(kFirstAdaptiveId + I));
  return Names;
}

void PrepareFolder(const std::string& ATestPath, const std::vector<std::string>& ARunFiles,
                   TTestFolder& AFolder) {
  if (plat::CheckPath(ATestPath) == plat::TPathProblem::ppNoDrive)
    RaisePathError(plat::TPathProblem::ppNoDrive, ATestPath);
  try {
    TakeFolder(ATestPath, ARunFiles, AFolder);
  } catch (...) {
    ReleaseTestFolder(AFolder, true, false);
    throw;
  }
}

bool HoldFolder(const plat::TFolder& AFolder, plat::TFolderLock& ALock) {
  bool InUse = false;
  const int Error = ALock.Acquire(AFolder, InUse);
  if (Error == 0) return true;
  if (InUse) RaiseFolderInUse(AFolder.Path());
  // Everything else about the folder may still work: the run goes on, said
  // at once, before anything of it can fail.
  WriteLine("[WARNING] This folder cannot be held (" + plat::SystemErrorText(Error) +
            "): a second run here would not be refused");
  return false;
}

void ReleaseTestFolder(TTestFolder& AFolder, bool ARemove, bool ARemoveTestFolder) {
  if (AFolder.ProbeWritten) AFolder.Folder.Delete(kProbeFileName);
  AFolder.ProbeWritten = false;
  // Closed first: a folder that is open cannot be removed everywhere. Only
  // the folder the run had is removed, still at its path; one that took its
  // place there is not the run's.
  const std::string TestPath = AFolder.Folder.Path();
  plat::TFileIdentity Identity;
  const bool Known = AFolder.Folder.IsOpen() && AFolder.Folder.Identity(Identity) == 0;
  AFolder.Folder.Close();
  // Fails, as it should, while anything else stands in the folder.
  if (ARemove && ARemoveTestFolder && Known) plat::RemoveFolderIf(TestPath, Identity);
  // The cleanup has ended: the folder is another run's to take. (A removed
  // folder's number may already name a new one.) Let go before the levels
  // above it, which Windows keeps while a handle stays open below them.
  AFolder.Lock.Release();
  if (!ARemove) return;
  for (auto Level = AFolder.CreatedLevels.rbegin(); Level != AFolder.CreatedLevels.rend(); ++Level)
    plat::RemoveFolderIf(Level->Path, Level->Identity);
  AFolder.CreatedLevels.clear();
}

plat::TFile PrepareJournal(const plat::TFolder& AFolder, bool AJournaled) {
  if (AJournaled) return CreateInFolderOrRaise(AFolder, kJournalFileName, plat::TSharing::shNone);
  AFolder.Delete(kJournalFileName);
  return plat::TFile();
}
