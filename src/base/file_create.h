// Creating a file the run needs, or raising the error that says why not.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

// Creates APath anew (or cuts it to length 0). Raises "EFCreateError"; with
// AUnbuffered, a file system that refuses unbuffered writes gets an error
// that says so.
plat::TFile CreateFileOrRaise(const std::string& APath, plat::TSharing ASharing, bool AUnbuffered = false);

// Creates AName in the test folder anew. A name that stands for anything but
// a regular file, or for a file with other names, raises the refusal that
// names it; other failures raise "EFCreateError" as above. AQueued: as
// TFolder::CreateFile's.
plat::TFile CreateInFolderOrRaise(const plat::TFolder& AFolder, const std::string& AName,
                                  plat::TSharing ASharing, bool AUnbuffered = false, bool AQueued = false);
// Raises the refusal for every name in ANames that stands in the folder as
// anything but a regular file, before any of them is opened; with AWrites
// also for a file that has other names (hard links), which the writes would
// reach under them.
void RefuseIrregularFiles(const plat::TFolder& AFolder, const std::vector<std::string>& ANames, bool AWrites);

// The temporary file beside APath that ReplaceFileContents writes first:
// APath with ".tmp" added, so its name never ends in ".prom" or ".json".
std::string ReplacementPath(const std::string& APath);
// Writes AText to the temporary file beside APath, then renames it over APath
// in one step, so a reader finds the old contents or the new and never a part.
// AFlush forces both the contents and the rename to the disk, so the new file
// outlasts a drive that hangs right after. Returns 0 or the system's error
// code; a failure leaves APath as it was (or, when only the rename's flush
// failed, with the new contents) and the temporary file removed.
int ReplaceFileContents(const std::string& APath, const std::string& AText, bool AFlush);
