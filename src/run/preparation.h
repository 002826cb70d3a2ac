// The run's preparation: the refusals that come before anything is created,
// then the test folder and its probe file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/run_files.h"
#include "platform/files.h"
#include "platform/path_identity.h"

// A level of the test path that the run created, and which folder it was.
struct TCreatedLevel {
  std::string Path;
  plat::TFileIdentity Identity;
};

// The test folder as a run holds it, from its preparation to its cleanup.
struct TTestFolder {
  plat::TFolder Folder;
  plat::TFolderLock Lock;
  bool Held = false;
  bool ProbeWritten = false;  // by this run, which deletes it again
  // The levels of the path that this run created, outermost first.
  std::vector<TCreatedLevel> CreatedLevels;
  // Lines for the console once the run has announced itself.
  std::vector<std::string> Notes;
};

// No folder, a system drive or a path the platform refuses: raises before
// anything is created.
void CheckTestPath(const std::string& ATestPath);
// The run's own file name that AName is, as the file system compares names
// (any case on Windows), spelled as the run spells it; empty for any other.
// TRIM files of any number count, another run's workers' included.
std::string RunFileNameOf(const std::string& AName);
// Every file name the run may create or replace in the folder.
std::vector<std::string> RunFileNames(std::int32_t ATrimWorkers, bool AAdaptive);
// Creates the folder with its missing levels, opens it and takes it for this
// run; refuses a run that holds it already, and a name of ARunFiles that
// stands for anything but a regular file, before anything in it is changed.
// Then clears the temporary files that a run which was killed left, and
// writes the one-byte probe. A failure leaves nothing of it behind.
void PrepareFolder(const std::string& ATestPath, const std::vector<std::string>& ARunFiles,
                   TTestFolder& AFolder);
// The end of a start that failed, or of a run: the probe deleted, the folder
// closed and its hold let go, and with ARemove the test folder and the levels the run created
// removed, as far as they are empty. A level that was there before the run
// is never removed, apart from the test folder itself at the end of a run
// (ARemoveTestFolder); nor is a folder that took the place of one of them.
void ReleaseTestFolder(TTestFolder& AFolder, bool ARemove, bool ARemoveTestFolder);
// Takes the folder for this run: a run that holds it already is a failure; a
// folder the system will not hold for another reason is used all the same,
// with a warning line at once. Returns whether it is held.
bool HoldFolder(const plat::TFolder& AFolder, plat::TFolderLock& ALock);
// With AJournaled, creates the flush journal anew; without it, deletes one
// that an earlier run left, since it describes a big file that this run
// replaces.
plat::TFile PrepareJournal(const plat::TFolder& AFolder, bool AJournaled);
