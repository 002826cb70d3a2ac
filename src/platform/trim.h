// Whether space freed in a folder can reach its drive as TRIM, as far as the
// system can tell: the facts alone; the run puts them into words.
#pragma once

#include <string>

namespace plat {

enum class TTrimVerdict {
  tvReaches,      // the file system passes freed space on to a drive that takes TRIM
  tvHeldBack,     // the drive takes TRIM, but the file system holds it back until a trim pass
  tvSwitchedOff,  // a system setting keeps freed space from the drive
  tvNotTaken,     // the device under the folder takes no TRIM
  tvNoDrive,      // no drive under the folder (a RAM or network file system)
  tvUnknown       // a query failed: Failed, Subject and Error say which
};

// The query that could not be answered.
enum class TTrimQuery {
  tqNone,
  tqFolder,   // the folder itself
  tqMounts,   // the table of mounts (Error 0: no mount holds the folder)
  tqBacking,  // the device under a file system that names none (Subject: its mount point)
  tqQueue,    // the device's TRIM limit
  tqVolume,   // the volume that holds the folder
  tqDevice,   // the device's answer to the TRIM query
  tqSetting   // the system's TRIM setting
};

struct TTrimPath {
  TTrimVerdict Verdict = TTrimVerdict::tvUnknown;
  std::string Where;       // the mount point or volume that holds the folder
  std::string FileSystem;  // its file system type
  std::string Device;      // the device behind it
  std::string Setting;     // what passes TRIM on or keeps it back, with its value where it has one
  TTrimQuery Failed = TTrimQuery::tqNone;
  std::string Subject;  // what the failed query asked about
  int Error = 0;        // the system's code for the failure
};

// AResult, as far as it got, with the query that failed.
inline TTrimPath UnknownTrimPath(TTrimPath AResult, TTrimQuery AQuery, const std::string& ASubject,
                                 int AError) {
  AResult.Verdict = TTrimVerdict::tvUnknown;
  AResult.Failed = AQuery;
  AResult.Subject = ASubject;
  AResult.Error = AError;
  return AResult;
}

// Looks at the folder's mount or volume and its device; reads nothing of the
// folder's files and changes nothing.
TTrimPath InspectTrimPath(const std::string& AFolder);

}  // namespace plat
