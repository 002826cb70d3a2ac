#include "platform/system.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/files.h"

namespace plat {

extern const char* const kLineBreak = "\n";

void InitProcess() {
  // A closed output is an error to report, not a signal that ends the process.
  ::signal(SIGPIPE, SIG_IGN);
}

int LastErrorCode() {
  return errno;
}

std::string SystemErrorText(int ACode) {
  char Buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* Text = strerror_r(ACode, Buffer, sizeof Buffer);
  std::string Result = Text ? Text : "";
  while (!Result.empty() &&
         (Result.back() == ' ' || Result.back() == '\r' || Result.back() == '\n' || Result.back() == '.'))
    Result.pop_back();
  return Result;
}

void* AllocPages(std::size_t ASize) {
  void* P = ::mmap(nullptr, ASize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return P == MAP_FAILED ? nullptr : P;
}

void FreePages(void* AAddress, std::size_t ASize) {
  if (AAddress) ::munmap(AAddress, ASize);
}

namespace {
struct TThreadStart {
  void (*Proc)(void*);
  void* Arg;
};

void* ThreadTrampoline(void* AStart) {
  TThreadStart Start = *static_cast<TThreadStart*>(AStart);
  delete static_cast<TThreadStart*>(AStart);
  Start.Proc(Start.Arg);
  return nullptr;
}
}  // namespace

int CreateSysThread(void (*AProc)(void*), void* AArg, TSysThread& AThread) {
  auto* Start = new TThreadStart{AProc, AArg};
  auto* Thread = new pthread_t;
  int Error = ::pthread_create(Thread, nullptr, ThreadTrampoline, Start);
  if (Error != 0) {
    delete Start;
    delete Thread;
    return Error;
  }
  AThread = Thread;
  return 0;
}

void JoinSysThread(TSysThread AThread) {
  ::pthread_join(*static_cast<pthread_t*>(AThread), nullptr);
}

void CloseSysThread(TSysThread AThread) {
  delete static_cast<pthread_t*>(AThread);
}

void SleepMs(int AMilliseconds) {
  if (AMilliseconds <= 0) return;
  timespec Ts{AMilliseconds / 1000, (AMilliseconds % 1000) * 1000000L};
  while (::nanosleep(&Ts, &Ts) != 0 && errno == EINTR) {
  }
}

unsigned ProcessorCount() {
  long N = ::sysconf(_SC_NPROCESSORS_ONLN);
  return N > 0 ? static_cast<unsigned>(N) : 1;
}

namespace {
// Every event shares one lock and one condition, so a thread can wait on two
// events at once; a Set wakes every waiter, and each looks at its own flags.
pthread_mutex_t EventMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t EventCond;
pthread_once_t EventOnce = PTHREAD_ONCE_INIT;
int EventInitError = 0;

void InitEventCond() {
  pthread_condattr_t Attr;
  ::pthread_condattr_init(&Attr);
  ::pthread_condattr_setclock(&Attr, CLOCK_MONOTONIC);
  EventInitError = ::pthread_cond_init(&EventCond, &Attr);
  ::pthread_condattr_destroy(&Attr);
}

struct TEventImpl {
  bool Signaled = false;
};

bool& Flag(void* AImpl) {
  return static_cast<TEventImpl*>(AImpl)->Signaled;
}

TWaitResult WaitFlags(void* AFirst, void* ASecond, std::uint32_t ATimeoutMs) {
  timespec Deadline;
  ::clock_gettime(CLOCK_MONOTONIC, &Deadline);
  Deadline.tv_sec += ATimeoutMs / 1000;
  Deadline.tv_nsec += static_cast<long>(ATimeoutMs % 1000) * 1000000L;
  if (Deadline.tv_nsec >= 1000000000L) {
    Deadline.tv_sec += 1;
    Deadline.tv_nsec -= 1000000000L;
  }
  auto Signaled = [&] { return Flag(AFirst) || (ASecond && Flag(ASecond)); };
  TWaitResult Result = TWaitResult::wrSignaled;
  ::pthread_mutex_lock(&EventMutex);
  while (!Signaled()) {
    int Error = ::pthread_cond_timedwait(&EventCond, &EventMutex, &Deadline);
    if (Error == ETIMEDOUT) {
      Result = Signaled() ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
      break;
    }
    if (Error != 0) {
      Result = TWaitResult::wrError;
      break;
    }
  }
  ::pthread_mutex_unlock(&EventMutex);
  return Result;
}
}  // namespace

std::unique_ptr<TEvent> TEvent::Create(int& AError) {
  ::pthread_once(&EventOnce, InitEventCond);
  AError = EventInitError;
  if (AError != 0) return nullptr;
  return std::unique_ptr<TEvent>(new TEvent(new TEventImpl));
}

TEvent::~TEvent() {
  delete static_cast<TEventImpl*>(FImpl);
}

void TEvent::Set() {
  ::pthread_mutex_lock(&EventMutex);
  Flag(FImpl) = true;
  ::pthread_cond_broadcast(&EventCond);
  ::pthread_mutex_unlock(&EventMutex);
}

TWaitResult TEvent::Wait(std::uint32_t ATimeoutMs) {
  return WaitFlags(FImpl, nullptr, ATimeoutMs);
}

TWaitResult TEvent::WaitEither(TEvent& AOther, std::uint32_t ATimeoutMs) {
  return WaitFlags(FImpl, AOther.FImpl, ATimeoutMs);
}

std::int64_t PerfCounter() {
  timespec Ts;
  ::clock_gettime(CLOCK_MONOTONIC, &Ts);
  return static_cast<std::int64_t>(Ts.tv_sec) * 1000000000LL + Ts.tv_nsec;
}

std::int64_t PerfFrequency() {
  return 1000000000LL;
}

TLocalTime LocalTimeNow() {
  timespec Ts;
  ::clock_gettime(CLOCK_REALTIME, &Ts);
  tm Tm;
  ::localtime_r(&Ts.tv_sec, &Tm);
  return {Tm.tm_year + 1900,
          Tm.tm_mon + 1,
          Tm.tm_mday,
          Tm.tm_hour,
          Tm.tm_min,
          Tm.tm_sec,
          static_cast<int>(Ts.tv_nsec / 1000000),
          static_cast<int>(Tm.tm_gmtoff / 60)};
}

std::string UserDecimalSeparator() {
  locale_t Locale = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (Locale == static_cast<locale_t>(0)) return ".";
  std::string Result = ::nl_langinfo_l(RADIXCHAR, Locale);
  ::freelocale(Locale);
  return Result.empty() ? "." : Result;
}

namespace {
void (*CtrlHandler)() = nullptr;
sigset_t CtrlSignals;

void* CtrlSignalThread(void*) {
  for (;;) {
    int Signal = 0;
    if (::sigwait(&CtrlSignals, &Signal) == 0 && CtrlHandler) CtrlHandler();
  }
  return nullptr;
}
}  // namespace

int InstallConsoleCtrlHandler(void (*AHandler)()) {
  // The signals are blocked in this thread, and so in every thread it starts
  // later, and taken by one thread of their own, where the handler may print
  // and take locks as the console control handler does on Windows.
  CtrlHandler = AHandler;
  sigemptyset(&CtrlSignals);
  sigaddset(&CtrlSignals, SIGINT);
  sigaddset(&CtrlSignals, SIGTERM);
  sigaddset(&CtrlSignals, SIGHUP);
  if (int Error = ::pthread_sigmask(SIG_BLOCK, &CtrlSignals, nullptr)) return Error;
  pthread_t Thread;
  if (int Error = ::pthread_create(&Thread, nullptr, CtrlSignalThread, nullptr)) {
    ::pthread_sigmask(SIG_UNBLOCK, &CtrlSignals, nullptr);
    return Error;
  }
  ::pthread_detach(Thread);
  return 0;
}

std::vector<std::string> ProcessArguments() {
  std::vector<std::string> Result;
  std::ifstream Cmdline("/proc/self/cmdline", std::ios::binary);
  std::string Word;
  bool First = true;
  while (std::getline(Cmdline, Word, '\0')) {
    if (First) {
      First = false;
      continue;
    }
    // Empty words never count, as on Windows.
    if (!Word.empty()) Result.push_back(Word);
  }
  return Result;
}

std::string ExecutableName() {
  char Buffer[4096];
  ssize_t N = ::readlink("/proc/self/exe", Buffer, sizeof Buffer - 1);
  if (N <= 0) return "kelvarin";
  std::string Path(Buffer, static_cast<std::size_t>(N));
  return Path.substr(Path.find_last_of('/') + 1);
}

std::string HostName() {
  char Buffer[256] = {};
  if (::gethostname(Buffer, sizeof Buffer - 1) != 0) return std::string();
  return Buffer;
}

bool DebuggerPresent() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("TracerPid:", 0) == 0) return std::strtol(Line.c_str() + 10, nullptr, 10) != 0;
  return false;
}

void ReadStdinLine() {
  char C;
  while (::read(STDIN_FILENO, &C, 1) == 1 && C != '\n') {
  }
}

bool StdoutIsConsole() {
  return ::isatty(STDOUT_FILENO) == 1;
}

std::string EncodeRedirectedText(const std::string& AText) {
  return AText;
}

int WriteConsoleText(const std::string& AText) {
  return WriteStdout(AText);
}

std::string EncodeErrorText(const std::string& AText) {
  return AText;
}

int WriteStdout(const std::string& ABytes) {
  return WriteAll(STDOUT_FILENO, ABytes.data(), ABytes.size());
}

void WriteStderr(const std::string& ABytes) {
  if (::write(STDERR_FILENO, ABytes.data(), ABytes.size()) < 0) {
  }
}

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

int StderrColumns() {
  winsize Size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) != 0) return 0;
  return Size.ws_col;
}

void RewriteStderrLine(const std::string& AText) {
  // To the line's start, then ANSI erase-line.
  const std::string Bytes = "\r\x1b[2K" + AText;
  WriteAll(STDERR_FILENO, Bytes.data(), Bytes.size());
}

}  // namespace plat
