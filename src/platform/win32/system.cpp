#include "platform/system.h"

#include "platform/win32/text.h"

// windows.h comes through text.h.

#include <atomic>
#include <new>

#include "platform/arg_split.h"
#include "platform/files.h"

namespace plat {

extern const char* const kLineBreak = "\r\n";

namespace {
bool RegisterCtrlTrampoline();
}  // namespace

void InitProcess() {
  // Failures come back as error codes, never as system dialog boxes.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Ours from the start, so that a Ctrl+C before the run's handler ends the
  // process our way rather than the system's default way.
  RegisterCtrlTrampoline();
}

namespace {

struct TThreadStart {
  void (*Proc)(void*);
  void* Arg;
};

DWORD WINAPI ThreadTrampoline(LPVOID AParam) {
  TThreadStart* Start = static_cast<TThreadStart*>(AParam);
  void (*Proc)(void*) = Start->Proc;
  void* Arg = Start->Arg;
  delete Start;
  Proc(Arg);
  return 0;
}

std::atomic<void (*)()> GCtrlHandler{nullptr};
std::atomic<bool> GTrampolineSet{false};
std::atomic<bool> GEndingEarly{false};
HANDLE GMainThread = nullptr;
// How long a Ctrl+C before the run's handler waits for the main thread to
// stop where it stands, before the process ends regardless (a step of the
// start that hangs in the system, on a drive that does not answer).
constexpr DWORD kParkWaitMs = 2000;

// Returns once the suspended main thread has stopped: on Windows and under
// wine alike, a thread's context is given only once it has.
DWORD WINAPI AwaitMainThreadStopped(LPVOID /*AParam*/) {
  alignas(16) CONTEXT Context{};
  Context.ContextFlags = CONTEXT_CONTROL;
  ::GetThreadContext(GMainThread, &Context);
  return 0;
}

// A Ctrl+C or Ctrl+Break before the run's handler: the process ends at
// once, with the system's code for it. The system's default ends it too, but
// by killing the main thread wherever it is, and then unloading: under wine
// the main thread can die inside one of wine's own locks (as a drive query
// of the start comes back, say), and the ending thread waits for it forever.
// Stopped first, the main thread is where it holds none of them.
[[noreturn]] void EndBeforeTheHandler() {
  if (!GEndingEarly.exchange(true) && GMainThread != nullptr &&
      ::SuspendThread(GMainThread) != static_cast<DWORD>(-1)) {
    if (HANDLE Await = ::CreateThread(nullptr, 0, AwaitMainThreadStopped, nullptr, 0, nullptr)) {
      ::WaitForSingleObject(Await, kParkWaitMs);
      ::CloseHandle(Await);
    }
  }
  // A second Ctrl+C meanwhile ends it the same way.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  for (;;) ::Sleep(INFINITE);
}

BOOL WINAPI CtrlTrampoline(DWORD ACtrlType) {
  void (*Handler)() = GCtrlHandler.load();
  if (Handler != nullptr) {
    Handler();
    return TRUE;
  }
  if (ACtrlType == CTRL_C_EVENT || ACtrlType == CTRL_BREAK_EVENT) EndBeforeTheHandler();
  return FALSE;  // the other events as the system handles them
}

bool RegisterCtrlTrampoline() {
  if (GTrampolineSet.load()) return true;
  if (GMainThread == nullptr)
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &GMainThread,
                      THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
  if (!::SetConsoleCtrlHandler(CtrlTrampoline, TRUE)) return false;
  GTrampolineSet.store(true);
  return true;
}

int WriteStd(DWORD AWhich, const std::string& ABytes) {
  if (ABytes.empty()) return 0;
  HANDLE H = ::GetStdHandle(AWhich);
  if (H == nullptr || H == INVALID_HANDLE_VALUE) return FailureCode(ERROR_INVALID_HANDLE);
  return WriteAll(reinterpret_cast<TFileHandle>(H), ABytes.data(), ABytes.size());
}

// FormatMessage's text for ACode, or nothing where it has none.
std::string MessageText(int ACode) {
  LPWSTR Buffer = nullptr;
  DWORD Length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
      static_cast<DWORD>(ACode), 0, reinterpret_cast<LPWSTR>(&Buffer), 0, nullptr);
  if (Length == 0 || Buffer == nullptr) {
    if (Buffer != nullptr) ::LocalFree(Buffer);
    return std::string();
  }
  std::string Text = Utf8(std::wstring(Buffer, Length));
  ::LocalFree(Buffer);
  while (!Text.empty()) {
    char C = Text.back();
    if (C != ' ' && C != '\t' && C != '\r' && C != '\n' && C != '.') break;
    Text.pop_back();
  }
  return Text;
}

}  // namespace

int LastErrorCode() {
  return static_cast<int>(::GetLastError());
}

// Windows' own texts of the codes that a run meets where wine's message
// table has none (a folder on a volume without a mount point answers 4390).
struct TKnownText {
  int Code;
  const char* Text;
};
constexpr TKnownText kKnownTexts[] = {
    {4390, "The file or directory is not a reparse point"},
};

std::string SystemErrorText(int ACode) {
  std::string Text = MessageText(ACode);
  if (!Text.empty()) return Text;
  for (const TKnownText& Known : kKnownTexts)
    if (Known.Code == ACode) return Known.Text;
  // Then the number is all there is to tell.
  return "error " + std::to_string(ACode) + ", no text from the system";
}

void* AllocPages(std::size_t ASize) {
  // Fresh committed pages come zero-filled and page-aligned.
  return ::VirtualAlloc(nullptr, ASize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreePages(void* AAddress, std::size_t /*ASize*/) {
  if (AAddress != nullptr) ::VirtualFree(AAddress, 0, MEM_RELEASE);
}

int CreateSysThread(void (*AProc)(void*), void* AArg, TSysThread& AThread) {
  AThread = nullptr;
  TThreadStart* Start = new (std::nothrow) TThreadStart{AProc, AArg};
  if (Start == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  HANDLE H = ::CreateThread(nullptr, 0, ThreadTrampoline, Start, CREATE_SUSPENDED, nullptr);
  if (H == nullptr) {
    int Error = FailureCode();
    delete Start;
    return Error;
  }
  if (::ResumeThread(H) == static_cast<DWORD>(-1)) {
    // The thread never ran, so the start block is still ours.
    int Error = FailureCode();
    ::TerminateThread(H, 0);
    ::WaitForSingleObject(H, INFINITE);
    ::CloseHandle(H);
    delete Start;
    return Error;
  }
  AThread = H;
  return 0;
}

void JoinSysThread(TSysThread AThread) {
  ::WaitForSingleObject(AThread, INFINITE);
}

void CloseSysThread(TSysThread AThread) {
  ::CloseHandle(AThread);
}

void SleepMs(int AMilliseconds) {
  ::Sleep(AMilliseconds < 0 ? 0 : static_cast<DWORD>(AMilliseconds));
}

unsigned ProcessorCount() {
  // Counts every processor group, not only the one this process started in.
  DWORD Count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (Count == 0) {
    SYSTEM_INFO Info;
    ::GetSystemInfo(&Info);
    Count = Info.dwNumberOfProcessors;
  }
  return Count < 1 ? 1u : static_cast<unsigned>(Count);
}

TEvent::~TEvent() {
  ::CloseHandle(static_cast<HANDLE>(FImpl));
}

std::unique_ptr<TEvent> TEvent::Create(int& AError) {
  AError = 0;
  HANDLE H = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (H == nullptr) {
    AError = FailureCode();
    return nullptr;
  }
  return std::unique_ptr<TEvent>(new TEvent(H));
}

void TEvent::Set() {
  ::SetEvent(static_cast<HANDLE>(FImpl));
}

namespace {
TWaitResult WaitHandles(DWORD ACount, const HANDLE* AHandles, std::uint32_t ATimeoutMs) {
  const DWORD Result = ::WaitForMultipleObjectsEx(ACount, AHandles, FALSE, ATimeoutMs, FALSE);
  if (Result == WAIT_TIMEOUT) return TWaitResult::wrTimeout;
  if (Result >= WAIT_OBJECT_0 && Result < WAIT_OBJECT_0 + ACount) return TWaitResult::wrSignaled;
  if (Result >= WAIT_ABANDONED_0 && Result < WAIT_ABANDONED_0 + ACount) return TWaitResult::wrAbandoned;
  return TWaitResult::wrError;
}
}  // namespace

TWaitResult TEvent::Wait(std::uint32_t ATimeoutMs) {
  HANDLE H = static_cast<HANDLE>(FImpl);
  return WaitHandles(1, &H, ATimeoutMs);
}

TWaitResult TEvent::WaitEither(TEvent& AOther, std::uint32_t ATimeoutMs) {
  const HANDLE Handles[2] = {static_cast<HANDLE>(FImpl), static_cast<HANDLE>(AOther.FImpl)};
  return WaitHandles(2, Handles, ATimeoutMs);
}

std::int64_t PerfCounter() {
  LARGE_INTEGER Value;
  ::QueryPerformanceCounter(&Value);
  return Value.QuadPart;
}

std::int64_t PerfFrequency() {
  LARGE_INTEGER Value;
  ::QueryPerformanceFrequency(&Value);
  return Value.QuadPart;
}

TLocalTime LocalTimeNow() {
  // One reading of the clock, turned into local time by the zone's rules for
  // that moment; the offset is the difference of the two.
  SYSTEMTIME Utc, T;
  ::GetSystemTime(&Utc);
  int Offset = 0;
  FILETIME UtcFile, LocalFile;
  if (::SystemTimeToTzSpecificLocalTime(nullptr, &Utc, &T) && ::SystemTimeToFileTime(&Utc, &UtcFile) &&
      ::SystemTimeToFileTime(&T, &LocalFile)) {
    auto Ticks = [](const FILETIME& AFile) {
      return static_cast<long long>((static_cast<unsigned long long>(AFile.dwHighDateTime) << 32) |
                                    AFile.dwLowDateTime);
    };
    // FILETIME counts 100 ns: 600,000,000 to the minute.
    Offset = static_cast<int>((Ticks(LocalFile) - Ticks(UtcFile)) / 600000000LL);
  } else {
    ::GetLocalTime(&T);
  }
  return TLocalTime{T.wYear, T.wMonth, T.wDay, T.wHour, T.wMinute, T.wSecond, T.wMilliseconds, Offset};
}

std::string UserDecimalSeparator() {
  wchar_t Buffer[16];
  int Length = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, Buffer, 16);
  if (Length <= 1) return ".";
  // The count includes the terminating null.
  std::string Separator = Utf8(std::wstring(Buffer, static_cast<std::size_t>(Length - 1)));
  return Separator.empty() ? std::string(".") : Separator;
}

int InstallConsoleCtrlHandler(void (*AHandler)()) {
  GCtrlHandler.store(AHandler);
  return RegisterCtrlTrampoline() ? 0 : FailureCode();
}

std::vector<std::string> ProcessArguments() {
  // Our own splitting rules, not the C runtime's, so quoting means the same
  // on every build.
  std::vector<std::wstring> Words = SplitCommandLine(::GetCommandLineW());
  std::vector<std::string> Arguments;
  for (std::size_t I = 1; I < Words.size(); ++I) Arguments.push_back(Utf8(Words[I]));
  return Arguments;
}

std::string ExecutableName() {
  std::wstring Path(MAX_PATH, L'\0');
  while (true) {
    DWORD Length = ::GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
    if (Length == 0) return std::string();
    // A full buffer means the name was cut short.
    if (Length < Path.size()) {
      Path.resize(Length);
      break;
    }
    if (Path.size() >= 32768) return std::string();
    Path.resize(Path.size() * 2);
  }
  std::size_t Slash = Path.find_last_of(L"\\/");
  return Utf8(Slash == std::wstring::npos ? Path : Path.substr(Slash + 1));
}

std::string HostName() {
  wchar_t Buffer[256];
  DWORD Size = sizeof Buffer / sizeof Buffer[0];
  if (!::GetComputerNameExW(ComputerNameDnsHostname, Buffer, &Size)) return std::string();
  return Utf8(std::wstring(Buffer, Size));
}

bool DebuggerPresent() {
  return ::IsDebuggerPresent() != 0;
}

void ReadStdinLine() {
  HANDLE In = ::GetStdHandle(STD_INPUT_HANDLE);
  if (In == nullptr || In == INVALID_HANDLE_VALUE) return;
  // Byte by byte, so nothing past the line is taken from the input.
  char C = 0;
  DWORD Read = 0;
  while (::ReadFile(In, &C, 1, &Read, nullptr) && Read == 1) {
    if (C == '\n') break;
  }
}

bool StdoutIsConsole() {
  DWORD Mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &Mode) != 0;
}

std::string EncodeRedirectedText(const std::string& AText) {
  return Narrow(Wide(AText), CP_ACP);
}

int WriteConsoleText(const std::string& AText) {
  const std::wstring Text = Wide(AText);
  HANDLE H = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // A console may take less than all in one call.
  for (std::size_t Done = 0; Done < Text.size();) {
    DWORD Written = 0;
    if (!::WriteConsoleW(H, Text.data() + Done, static_cast<DWORD>(Text.size() - Done), &Written, nullptr))
      return FailureCode();
    if (Written == 0) return FailureCode(ERROR_WRITE_FAULT);
    Done += Written;
  }
  return 0;
}

std::string EncodeErrorText(const std::string& AText) {
  return Narrow(Wide(AText), CP_OEMCP);
}

int WriteStdout(const std::string& ABytes) {
  return WriteStd(STD_OUTPUT_HANDLE, ABytes);
}

void WriteStderr(const std::string& ABytes) {
  WriteStd(STD_ERROR_HANDLE, ABytes);
}

bool StderrIsTerminal() {
  DWORD Mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &Mode) != 0;
}

int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO Info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &Info)) return 0;
  // The visible window, which is never wider than the buffer it wraps in.
  return Info.srWindow.Right - Info.srWindow.Left + 1;
}

void RewriteStderrLine(const std::string& AText) {
  // Blanks over the line short of its last column, which would wrap, then the text.
  const int Columns = StderrColumns();
  std::wstring Text = L"\r";
  if (Columns > 1) Text.append(static_cast<std::size_t>(Columns - 1), L' ');
  Text += L"\r" + Wide(AText);
  DWORD Written = 0;
  ::WriteConsoleW(::GetStdHandle(STD_ERROR_HANDLE), Text.data(), static_cast<DWORD>(Text.size()), &Written,
                  nullptr);
}

}  // namespace plat
