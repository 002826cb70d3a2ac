#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

#include "app/command_line.h"
#include "app/ctrl_handler.h"
#include "base/console.h"
#include "base/errors.h"
#include "platform/system.h"
#include "run/stress_run.h"

namespace {
// For a failure outside the system's error kinds: the report on standard
// error, then exit code 1.
[[noreturn]] void ReportUnhandled(const std::string& AKind, const std::string& AMessage,
                                  const void* AAddress) {
  ConsoleFlush();
  char Address[32];
  std::snprintf(Address, sizeof Address, "%p", AAddress);
  std::string Message = AMessage;
  if (!Message.empty() && Message.back() != '.') Message += ".";
  const std::string Break = plat::kLineBreak;
  plat::WriteStderr(plat::EncodeErrorText("Exception " + AKind + " in module " + plat::ExecutableName() +
                                          " at " + Address + "." + Break + Message + Break + Break));
  std::_Exit(1);
}
}  // namespace

int main() {
  plat::InitProcess();
  ConsoleInit();
  int ExitCode = 0;
  try {
    try {
      ParseCommandLine();
      ExitCode = RunTest(&InstallCtrlHandler);
    } catch (const EKelvarin& E) {
      // A run that ends with an error line has failed: exit code 1.
      WriteLine(E.Kind() + ": " + E.Message());
      ExitCode = 1;
    } catch (const std::bad_alloc&) {
      WriteLine("EOutOfMemory: Out of memory");
      ExitCode = 1;
    }
    if (plat::DebuggerPresent()) plat::ReadStdinLine();
  } catch (const EKelvarin& E) {
    ReportUnhandled(E.Kind(), E.Message(), reinterpret_cast<const void*>(&main));
  } catch (const std::exception& E) {
    ReportUnhandled(typeid(E).name(), "", reinterpret_cast<const void*>(&main));
  } catch (...) {
    ReportUnhandled("Exception", "", reinterpret_cast<const void*>(&main));
  }
  // Lines that never reached the output make a failed run.
  if (ConsoleFlush() != 0) ExitCode = 1;
  return ExitCode;
}
