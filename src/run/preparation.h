// The run's preparation: the refusals that come before anything is created,
// then the test folder and its probe file.
#pragma once

#include <string>

#include "platform/files.h"

// The run's own files in the test folder.
inline constexpr const char* kBigFileName = "bigfile.bin";
inline constexpr const char* kProbeFileName = "probe.tmp";
inline constexpr const char* kJournalFileName = "bigfile.journal";

// No folder, a system drive or a path the platform refuses: raises before
// anything is created.
void CheckTestPath(const std::string& ATestPath);
// Creates the folder with its missing levels, takes it for this run (a run
// that holds it already is a failure, before anything is changed) and writes
// the one-byte probe.
void PrepareFolder(const std::string& ATestPath, const std::string& AProbeFile, plat::TFolderLock& ALock);
// Takes the folder for this run: a run that holds it already is a failure; a
// folder the system will not hold for another reason is used all the same,
// with a warning line.
void HoldFolder(const std::string& ATestPath, plat::TFolderLock& ALock);
// With AJournaled, creates the flush journal anew; without it, deletes one
// that an earlier run left, since it describes a big file that this run
// replaces.
plat::TFile PrepareJournal(const std::string& AJournalFile, bool AJournaled);
