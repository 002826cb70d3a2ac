#include "base/file_create.h"

#include "base/errors.h"
#include "base/paths.h"

plat::TFile CreateFileOrRaise(const std::string& APath, plat::TSharing ASharing, bool AUnbuffered) {
  plat::TFileHandle Handle = plat::kNoFile;
  if (int Error = plat::CreateFileAlways(APath, ASharing, Handle, AUnbuffered)) {
    if (AUnbuffered && plat::IsUnbufferedRefusal(Error)) RaiseUnbufferedRefused(APath, Error);
    RaiseCreateError(APath, Error);
  }
  return plat::TFile(Handle);
}

plat::TFile CreateInFolderOrRaise(const plat::TFolder& AFolder, const std::string& AName,
                                  plat::TSharing ASharing, bool AUnbuffered, bool AQueued) {
  plat::TFileHandle Handle = plat::kNoFile;
  if (int Error = AFolder.CreateFile(AName, ASharing, Handle, AUnbuffered, AQueued)) {
    if (Error == plat::kNotRegularError) RaiseNotRegular(AName, AFolder.Path());
    if (Error == plat::kOtherNamesError) RaiseOtherNames(AName, AFolder.Path());
    const std::string Path = CombinePath(AFolder.Path(), AName);
    if (AUnbuffered && plat::IsUnbufferedRefusal(Error)) RaiseUnbufferedRefused(Path, Error);
    RaiseCreateError(Path, Error);
  }
  return plat::TFile(Handle);
}

void RefuseIrregularFiles(const plat::TFolder& AFolder, const std::vector<std::string>& ANames,
                          bool AWrites) {
  for (const std::string& Name : ANames) {
    plat::TEntryKind Kind = plat::TEntryKind::ekMissing;
    // A name that cannot even be looked at fails where it is opened.
    if (AFolder.Inspect(Name, Kind) != 0) continue;
    if (Kind == plat::TEntryKind::ekOther) RaiseNotRegular(Name, AFolder.Path());
    if (AWrites && Kind == plat::TEntryKind::ekLinked) RaiseOtherNames(Name, AFolder.Path());
  }
}

std::string ReplacementPath(const std::string& APath) {
  return APath + ".tmp";
}

int ReplaceFileContents(const std::string& APath, const std::string& AText, bool AFlush) {
  const std::string Temp = ReplacementPath(APath);
  plat::TFileHandle Handle = plat::kNoFile;
  if (int Error = plat::CreateFileAlways(Temp, plat::TSharing::shNone, Handle)) return Error;
  plat::TFile File(Handle);
  int Error = plat::WriteAll(File.Handle(), AText.data(), AText.size());
  if (Error == 0 && AFlush) Error = plat::FlushFile(File.Handle());
  File.Close();
  if (Error == 0) Error = plat::RenameOver(Temp, APath, AFlush);
  if (Error != 0) plat::DeleteFile(Temp);
  return Error;
}
