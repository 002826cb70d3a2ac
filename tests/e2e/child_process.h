// Starts the real program as a child process and collects what it prints.
#pragma once

#include <string>
#include <vector>

struct TChildOptions {
  std::string WorkDir;           // empty: the test's own
  long long FileSizeLimit = -1;  // bytes; a file system that fills at this size
  std::vector<std::string> Env;  // NAME=value added to the environment
  std::string StdoutPath;        // standard output goes to this file; empty: to Out
  bool EndsWithTest = false;     // killed by the system if the thread that starts it ends first
  // Blocked from its start: sent before the program handles them, they wait
  // for its handler (a Ctrl+C that comes as the handler is set up).
  std::vector<int> BlockedSignals;
};

struct TChildResult {
  std::string Out;
  std::string Err;
  int ExitCode = -1;
  bool TimedOut = false;
};

class TChild {
 public:
  TChild(const std::vector<std::string>& AArgv, const TChildOptions& AOptions = {});
  ~TChild();  // a child still running is killed: no test leaves a process behind
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  void Signal(int ASignal);
  bool Running();
  // Waits for the end, at most ATimeoutSeconds; a child that takes longer is killed.
  TChildResult Wait(double ATimeoutSeconds = 300);

 private:
  struct TImpl;
  TImpl* FImpl;
};

// Waits while AChild runs until the file AFile holds at least ABytes (a big
// file written that far); polls every 5 ms.
void WaitUntilFileHolds(TChild& AChild, const std::string& AFile, unsigned long long ABytes);

// Starts, waits and returns.
TChildResult RunChild(const std::vector<std::string>& AArgv, const TChildOptions& AOptions = {},
                      double ATimeoutSeconds = 300);
