// The system's error kinds. Every failure that reaches the error line is an
// EKelvarin with a kind name and a message; the message forms are built here
// and nowhere else.
#pragma once

#include <exception>
#include <string>

#include "platform/files.h"

class EKelvarin : public std::exception {
 public:
  EKelvarin(std::string AKind, std::string AMessage)
      : FKind(std::move(AKind)), FMessage(std::move(AMessage)) {}
  const std::string& Kind() const { return FKind; }
  const std::string& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FKind;
  std::string FMessage;
};

// "Exception": a bad argument or the run's own refusals.
[[noreturn]] void RaiseException(const std::string& AMessage);
// "EOSError" for a system error code.
[[noreturn]] void RaiseOSError(int ACode);
// "EFCreateError" for a file that cannot be created.
[[noreturn]] void RaiseCreateError(const std::string& APath, int ACode);
// "EFOpenError" for a file that should be there and cannot be opened.
[[noreturn]] void RaiseOpenError(const std::string& APath, int ACode);
// "Exception" for a journal that is none.
[[noreturn]] void RaiseNotAJournal(const std::string& APath);
// "Exception" for a journal with more records than its big file explains.
[[noreturn]] void RaiseJournalTooLong(const std::string& APath);
// "EFCreateError" for a big file whose file system refuses unbuffered writes.
[[noreturn]] void RaiseUnbufferedRefused(const std::string& APath, int ACode);
// "EWriteError": a stream write failed or was short.
[[noreturn]] void RaiseWriteError();
// "EThread": the system refused a thread.
[[noreturn]] void RaiseThreadError(int ACode);
// "EOutOfMemory".
[[noreturn]] void RaiseOutOfMemory();
// "EInOutError" for a console line that cannot be written.
[[noreturn]] void RaiseConsoleError(int ACode);
// "EInOutError" for a folder that cannot be created.
[[noreturn]] void RaiseFolderError(const std::string& APath, int ACode);
// "EInOutError" for a test folder that another run holds.
[[noreturn]] void RaiseFolderInUse(const std::string& APath);
// "EInOutError" for a run file name in the test folder that stands for a
// link, a folder, a FIFO or a device.
[[noreturn]] void RaiseNotRegular(const std::string& AName, const std::string& AFolder);
// "EInOutError" for a run file in the test folder that has other names (hard
// links), which its writes would reach.
[[noreturn]] void RaiseOtherNames(const std::string& AName, const std::string& AFolder);
// "EInOutError" for an output, or with ANeighbour the temporary file beside
// it (APath), that has other names.
[[noreturn]] void RaiseOutputOtherNames(const std::string& AOption, const std::string& APath,
                                        bool ANeighbour);
// The path checks' kinds, for a path the platform refuses.
[[noreturn]] void RaisePathError(plat::TPathProblem AProblem, const std::string& APath);
// "Exception" for -qd where the system refuses its write queue.
[[noreturn]] void RaiseWriteQueueRefused(int ACode);
// "ERangeError" and "EIntOverflow".
// "Exception" for a -healthdevice that names no NVMe controller.
[[noreturn]] void RaiseNotNvmeController(const std::string& APath);
[[noreturn]] void RaiseRangeError();
[[noreturn]] void RaiseIntOverflow();

// Checked 64-bit addition.
long long CheckedAdd(long long A, long long B);
