#include "base/errors.h"

#include "platform/files.h"
#include "platform/system.h"
#include "platform/write_queue.h"

void RaiseException(const std::string& AMessage) {
  throw EKelvarin("Exception", AMessage);
}

void RaiseOSError(int ACode) {
  if (ACode == 0) throw EKelvarin("EOSError", "A call to an OS function failed");
  throw EKelvarin("EOSError", "System Error.  Code: " + std::to_string(ACode) + "." + plat::kLineBreak +
                                  plat::SystemErrorText(ACode));
}

void RaiseCreateError(const std::string& APath, int ACode) {
  // The system's own text for the code speaks of too many links.
  const std::string Why = ACode == plat::kOtherNamesError ? std::string("It has other names (hard links)")
                                                          : plat::SystemErrorText(ACode);
  throw EKelvarin("EFCreateError", "Cannot create file \"" + plat::FullPath(APath) + "\". " + Why);
}

void RaiseOpenError(const std::string& APath, int ACode) {
  throw EKelvarin("EFOpenError",
                  "Cannot open file \"" + plat::FullPath(APath) + "\". " + plat::SystemErrorText(ACode));
}

void RaiseNotAJournal(const std::string& APath) {
  throw EKelvarin("Exception", "Not a Kelvarin flush journal: " + plat::FullPath(APath));
}

void RaiseJournalTooLong(const std::string& APath) {
  throw EKelvarin("Exception", "The flush journal has more records than the big file's length can explain: " +
                                   plat::FullPath(APath));
}

void RaiseUnbufferedRefused(const std::string& APath, int ACode) {
  throw EKelvarin("EFCreateError", "Cannot create file \"" + plat::FullPath(APath) +
                                       "\" for unbuffered writes (-direct): the file system refuses them. " +
                                       plat::SystemErrorText(ACode));
}

void RaiseWriteError() {
  throw EKelvarin("EWriteError", "Stream write error");
}

void RaiseThreadError(int ACode) {
  throw EKelvarin("EThread", "Thread creation error: " + plat::SystemErrorText(ACode));
}

void RaiseOutOfMemory() {
  throw EKelvarin("EOutOfMemory", "Out of memory");
}

void RaiseConsoleError(int ACode) {
  const char* Text = nullptr;
  switch (ACode) {
    case 2:
      Text = "File not found";
      break;
    case 3:
      Text = "Invalid filename";
      break;
    case 4:
      Text = "Too many open files";
      break;
    case 5:
      Text = "File access denied";
      break;
    case 100:
      Text = "Read beyond end of file";
      break;
    case 101:
      Text = "Disk full";
      break;
    case 106:
      Text = "Invalid numeric input";
      break;
  }
  throw EKelvarin("EInOutError", Text ? Text : "I/O error " + std::to_string(ACode));
}

void RaiseFolderError(const std::string& APath, int ACode) {
  throw EKelvarin("EInOutError", plat::SystemErrorText(ACode) + plat::kLineBreak + "[" + APath + "]");
}

void RaiseFolderInUse(const std::string& APath) {
  throw EKelvarin("EInOutError", std::string("Another Kelvarin run is using this folder") + plat::kLineBreak +
                                     "[" + APath + "]");
}

void RaiseNotNvmeController(const std::string& APath) {
  RaiseException("-healthdevice " + APath + " is not an NVMe controller");
}

void RaiseNotRegular(const std::string& AName, const std::string& AFolder) {
  throw EKelvarin("EInOutError", AName + " in the test folder is not a regular file" + plat::kLineBreak +
                                     "[" + AFolder + "]");
}

void RaiseOtherNames(const std::string& AName, const std::string& AFolder) {
  throw EKelvarin("EInOutError", AName + " in the test folder has other names (hard links)" +
                                     plat::kLineBreak + "[" + AFolder + "]");
}

void RaiseOutputOtherNames(const std::string& AOption, const std::string& APath, bool ANeighbour) {
  const std::string What =
      ANeighbour ? "The temporary file of " + AOption + " has" : AOption + " names a file that has";
  throw EKelvarin("EInOutError", What + " other names (hard links)" + plat::kLineBreak + "[" + APath + "]");
}

void RaisePathError(plat::TPathProblem AProblem, const std::string& APath) {
  const std::string Bracketed = std::string(plat::kLineBreak) + "[" + APath + "]";
  switch (AProblem) {
    case plat::TPathProblem::ppEmpty:
      throw EKelvarin("EInOutArgumentException", "Path is empty");
    case plat::TPathProblem::ppInvalidChars:
      throw EKelvarin("EInOutArgumentException", "Invalid characters in path" + Bracketed);
    case plat::TPathProblem::ppFormat:
      throw EKelvarin("ENotSupportedException", "The path format is not supported");
    case plat::TPathProblem::ppNoDrive:
      throw EKelvarin("EDirectoryNotFoundException", "The drive cannot be found" + Bracketed);
    case plat::TPathProblem::ppNone:
      break;
  }
  throw EKelvarin("EInOutArgumentException", "Invalid characters in path" + Bracketed);
}

void RaiseWriteQueueRefused(int ACode) {
  throw EKelvarin("Exception", std::string("-qd needs ") + plat::kWriteQueueName +
                                   ", which this system refuses: " + plat::SystemErrorText(ACode));
}

void RaiseRangeError() {
  throw EKelvarin("ERangeError", "Range check error");
}

void RaiseIntOverflow() {
  throw EKelvarin("EIntOverflow", "Integer overflow");
}

long long CheckedAdd(long long A, long long B) {
  long long Sum;
  if (__builtin_add_overflow(A, B, &Sum)) RaiseIntOverflow();
  return Sum;
}
