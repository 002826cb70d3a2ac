// Memory, threads, events, clocks, locale and process services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Sets the process up before anything else runs.
void InitProcess();

// The system's last error code for the calling thread.
int LastErrorCode();
// The system's message for a code, without trailing blanks, line breaks and full stops;
// never empty: where the system has none, it says so with the code's number.
std::string SystemErrorText(int ACode);
// The line break inside messages and at the end of console lines.
extern const char* const kLineBreak;

// Page-aligned, zero-filled memory; nullptr when it cannot be had.
void* AllocPages(std::size_t ASize);
void FreePages(void* AAddress, std::size_t ASize);

// Threads. The thread runs AProc(AArg) as soon as it is created.
using TSysThread = void*;
int CreateSysThread(void (*AProc)(void*), void* AArg, TSysThread& AThread);
void JoinSysThread(TSysThread AThread);
void CloseSysThread(TSysThread AThread);
void SleepMs(int AMilliseconds);
unsigned ProcessorCount();

// A manual-reset event.
enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };
class TEvent {
 public:
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;
  ~TEvent();
  // Returns nullptr and sets AError when the system refuses the event.
  static std::unique_ptr<TEvent> Create(int& AError);
  void Set();
  TWaitResult Wait(std::uint32_t ATimeoutMs);
  // Waits until this event or AOther is set.
  TWaitResult WaitEither(TEvent& AOther, std::uint32_t ATimeoutMs);

 private:
  explicit TEvent(void* AImpl) : FImpl(AImpl) {}
  void* FImpl;
};

// High-resolution counter; never a wall clock.
std::int64_t PerfCounter();
std::int64_t PerfFrequency();

struct TLocalTime {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
  int OffsetMinutes;  // local time minus UTC, in minutes (east of UTC is positive)
};
// The wall clock in the system's time zone, with that zone's offset now.
TLocalTime LocalTimeNow();

// The decimal separator of the user's numeric settings.
std::string UserDecimalSeparator();

// Console control events (Ctrl+C and the others; SIGINT, SIGTERM, SIGHUP).
// AHandler runs on a thread of its own, once per event. Returns 0 or the
// system's error code.
int InstallConsoleCtrlHandler(void (*AHandler)());

// The program's name and three example folders, as the usage text shows them.
extern const char* const kProgramName;
extern const char* const kExampleFolders[3];

// Process arguments after the program name, as UTF-8.
std::vector<std::string> ProcessArguments();
std::string ExecutableName();  // without folder
// The machine's host name; empty when the system does not tell.
std::string HostName();
bool DebuggerPresent();
void ReadStdinLine();

// Standard output and error, raw bytes.
bool StdoutIsConsole();
// Converts UTF-8 text to the bytes that redirected output carries (Windows:
// the ANSI code page, which scripts that read it rely on).
std::string EncodeRedirectedText(const std::string& AText);
// Writes UTF-8 text to standard output as a console shows it: every
// character, through the console's Unicode output on Windows. 0 or the error code.
int WriteConsoleText(const std::string& AText);
std::string EncodeErrorText(const std::string& AText);
int WriteStdout(const std::string& ABytes);  // 0 or the error code
void WriteStderr(const std::string& ABytes);

// Standard error as a terminal (a console on Windows), for a line that is
// rewritten in place.
bool StderrIsTerminal();
// The terminal's width in columns; 0 when it cannot be read.
int StderrColumns();
// Replaces the terminal line the cursor stands on with AText (ASCII, no line
// break, narrower than the terminal); an empty text leaves the line blank with
// the cursor at its start. What the terminal refuses is dropped.
void RewriteStderrLine(const std::string& AText);

}  // namespace plat
