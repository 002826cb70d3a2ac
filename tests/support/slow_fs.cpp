#include "support/slow_fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/posix/mount_table.h"

namespace {

constexpr long kFuseSuperMagic = 0x65735546;

using TClock = std::chrono::steady_clock;

// Starts AArgv with stdin from /dev/null and stdout and stderr to AOutPath
// (or /dev/null); the child gets none of our other descriptors, so it holds
// no pipe of another test child open. It dies with us.
pid_t Spawn(const std::vector<std::string>& AArgv, const std::string& AOutPath) {
  std::vector<char*> Argv;
  for (const std::string& Arg : AArgv) Argv.push_back(const_cast<char*>(Arg.c_str()));
  Argv.push_back(nullptr);
  const char* Out = AOutPath.empty() ? "/dev/null" : AOutPath.c_str();
  const pid_t Parent = ::getpid();
  const pid_t Pid = ::fork();
  if (Pid != 0) return Pid;
  // Only async-signal-safe calls from here on: the test process has threads.
  int In = ::open("/dev/null", O_RDONLY);
  int Log = ::open(Out, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (In < 0 || Log < 0) ::_exit(127);
  ::dup2(In, 0);
  ::dup2(Log, 1);
  ::dup2(Log, 2);
  ::close_range(3, ~0U, 0);
  // A test process that crashes still gets its fixture ended: SIGTERM makes
  // kelvarin_slowfs unmount itself on the way out.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != Parent) ::_exit(127);
  ::execvp(Argv[0], Argv.data());
  ::_exit(127);
}

// True once APid has ended (and is reaped), within ASeconds.
bool WaitExit(pid_t APid, double ASeconds, int* AStatus = nullptr) {
  const auto Deadline = TClock::now() + std::chrono::duration<double>(ASeconds);
  for (;;) {
    int Status = 0;
    const pid_t Done = ::waitpid(APid, &Status, WNOHANG);
    if (Done == APid || (Done < 0 && errno == ECHILD)) {
      if (AStatus) *AStatus = Status;
      return true;
    }
    if (TClock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs a tool to its end, at most ten seconds; true when it exited 0.
bool RunTool(const std::vector<std::string>& AArgv) {
  const pid_t Pid = Spawn(AArgv, "");
  if (Pid < 0) return false;
  int Status = 0;
  if (!WaitExit(Pid, 10, &Status)) {
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, &Status, 0);
    return false;
  }
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

std::string Describe(int AStatus) {
  if (WIFEXITED(AStatus)) return "exit code " + std::to_string(WEXITSTATUS(AStatus));
  if (WIFSIGNALED(AStatus)) return std::string("signal ") + ::strsignal(WTERMSIG(AStatus));
  return "status " + std::to_string(AStatus);
}

}  // namespace

TSlowFs::TSlowFs(const std::string& ATempDir, const TSlowFsOptions& AOptions) {
#ifndef KELVARIN_SLOWFS_EXE
  (void)ATempDir;
  (void)AOptions;
  FReason = "kelvarin_slowfs was not built (libfuse3 not found at configure time)";
#else
  const std::string Exe = KELVARIN_SLOWFS_EXE;
  if (::access(Exe.c_str(), X_OK) != 0) {
    FReason = "kelvarin_slowfs not found at " + Exe;
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    FReason = std::string("no usable /dev/fuse: ") + std::strerror(errno);
    return;
  }
  namespace fs = std::filesystem;
  const fs::path Base = fs::canonical(ATempDir);
  fs::create_directories(Base / "backing");
  fs::create_directories(Base / "mnt");
  FBackingDir = (Base / "backing").string();
  FMountPoint = (Base / "mnt").string();
  FLogPath = (Base / "slowfs.log").string();

  std::vector<std::string> Argv = {Exe, FBackingDir, FMountPoint, "-f"};
  Argv.push_back("--write-delay-ms=" + std::to_string(AOptions.WriteDelayMs));
  Argv.push_back("--write-delay-match=" + AOptions.WriteMatch);
  Argv.push_back("--stat-delay-ms=" + std::to_string(AOptions.StatDelayMs));
  Argv.push_back("--stat-delay-match=" + AOptions.StatMatch);
  Argv.push_back("--delay-after-mib=" + std::to_string(AOptions.DelayAfterMiB));
  if (AOptions.FirstN >= 0) Argv.push_back("--write-delay-first-n=" + std::to_string(AOptions.FirstN));
  if (AOptions.NthDelayMs > 0) {
    Argv.push_back("--nth-delay-ms=" + std::to_string(AOptions.NthDelayMs));
    Argv.push_back("--nth-delay-every=" + std::to_string(AOptions.NthDelayEvery));
    Argv.push_back("--nth-delay-align=" + std::to_string(AOptions.NthDelayAlign));
  }
  if (AOptions.FullAfterBytes >= 0) {
    Argv.push_back("--full-after-bytes=" + std::to_string(AOptions.FullAfterBytes));
    Argv.push_back("--full-match=" + AOptions.FullMatch);
    if (AOptions.FullRefusals >= 0)
      Argv.push_back("--full-refusals=" + std::to_string(AOptions.FullRefusals));
  }
  if (!AOptions.FsyncErrorMatch.empty()) Argv.push_back("--fsync-error-match=" + AOptions.FsyncErrorMatch);
  if (AOptions.ReadDelayMs > 0) {
    Argv.push_back("--read-delay-ms=" + std::to_string(AOptions.ReadDelayMs));
    Argv.push_back("--read-delay-match=" + AOptions.ReadMatch);
  }
  if (!AOptions.ReadErrorMatch.empty()) Argv.push_back("--read-error-match=" + AOptions.ReadErrorMatch);
  if (!AOptions.OpendirErrorMatch.empty())
    Argv.push_back("--opendir-error-match=" + AOptions.OpendirErrorMatch);
  if (!AOptions.RefuseDirectMatch.empty())
    Argv.push_back("--refuse-direct-match=" + AOptions.RefuseDirectMatch);
  if (AOptions.TruncateDelayMs > 0) {
    Argv.push_back("--truncate-delay-ms=" + std::to_string(AOptions.TruncateDelayMs));
    Argv.push_back("--truncate-delay-prefix=" + AOptions.TruncatePrefix);
  }
  Argv.push_back("--fault-match=" + AOptions.FaultMatch);
  const std::pair<const char*, long long> Faults[] = {{"--flip-byte-at=", AOptions.FlipByteAt},
                                                      {"--drop-write-at=", AOptions.DropWriteAt},
                                                      {"--drop-write-bytes=", AOptions.DropWriteBytes},
                                                      {"--misdirect-from=", AOptions.MisdirectFrom},
                                                      {"--misdirect-to=", AOptions.MisdirectTo},
                                                      {"--cut-loses-at=", AOptions.CutLosesAt},
                                                      {"--drop-overwrite-at=", AOptions.DropOverwriteAt},
                                                      {"--drop-overwrite-nth=", AOptions.DropOverwriteNth}};
  for (const auto& [Option, Value] : Faults)
    if (Value >= 0) Argv.push_back(Option + std::to_string(Value));
  if (!AOptions.VolatileMatch.empty()) {
    Argv.push_back("--volatile-match=" + AOptions.VolatileMatch);
    Argv.push_back("--volatile-limit-mib=" + std::to_string(AOptions.VolatileLimitMiB));
  }
  if (AOptions.CacheFastMiB > 0) {
    Argv.push_back("--cache-match=" + AOptions.CacheMatch);
    const std::pair<const char*, int> Cache[] = {{"--cache-fast-mib=", AOptions.CacheFastMiB},
                                                 {"--cache-fast-mbps=", AOptions.CacheFastMBps},
                                                 {"--cache-slow-mbps=", AOptions.CacheSlowMBps},
                                                 {"--cache-idle-ms=", AOptions.CacheIdleMs},
                                                 {"--cache-refill-mbps=", AOptions.CacheRefillMBps}};
    for (const auto& [Option, Value] : Cache) Argv.push_back(Option + std::to_string(Value));
  }
  if (!AOptions.DiscardMatch.empty()) Argv.push_back("--discard-match=" + AOptions.DiscardMatch);
  if (!AOptions.HoldOp.empty()) {
    FGatePath = (Base / "hold.gate").string();
    std::ofstream(FGatePath).put('\n');
    Argv.push_back("--hold-op=" + AOptions.HoldOp);
    Argv.push_back("--hold-match=" + AOptions.HoldMatch);
    Argv.push_back("--hold-gate=" + FGatePath);
    Argv.push_back("--hold-skip=" + std::to_string(AOptions.HoldSkip));
  }
  FPid = Spawn(Argv, FLogPath);
  if (FPid < 0) {
    FReason = std::string("cannot start kelvarin_slowfs: ") + std::strerror(errno);
    Stop();
    return;
  }
  if (!WaitForMount()) {
    Stop();
    return;
  }
  FAvailable = true;
#endif
}

TSlowFs::~TSlowFs() {
  Stop();
}

std::string TSlowFs::Log() const {
  std::ifstream In(FLogPath, std::ios::binary);
  std::string Text(std::istreambuf_iterator<char>(In), {});
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) Text.pop_back();
  return Text;
}

std::string TSlowFs::LogLines(const std::string& APrefix) const {
  std::istringstream Lines(Log());
  std::string Result;
  for (std::string Line; std::getline(Lines, Line);)
    if (Line.rfind(APrefix, 0) == 0) Result += Line + "\n";
  return Result;
}

bool TSlowFs::WaitForLogLine(const std::string& ALine, double ASeconds) const {
  const auto Deadline = TClock::now() + std::chrono::duration<double>(ASeconds);
  for (;;) {
    std::istringstream Lines(Log());
    for (std::string Line; std::getline(Lines, Line);)
      if (Line == ALine) return true;
    if (TClock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TSlowFs::Cut(bool ALoseFlushed) {
  if (FPid <= 0 || ::kill(FPid, ALoseFlushed ? SIGUSR2 : SIGUSR1) != 0) return false;
  return WaitForLogLine("cut " + std::to_string(++FCuts), 10);
}

void TSlowFs::Release() {
  std::error_code Ignored;
  if (!FGatePath.empty()) std::filesystem::remove(FGatePath, Ignored);
}

bool TSlowFs::Mounted() const {
  if (FMountPoint.empty()) return false;
  std::ifstream In("/proc/self/mountinfo");
  std::string Line;
  while (std::getline(In, Line)) {
    // id parent dev root MOUNTPOINT options [optional...] - fstype source super
    std::istringstream Fields(Line);
    std::string Id, Parent, Dev, Root, Point;
    Fields >> Id >> Parent >> Dev >> Root >> Point;
    if (plat::UnescapeMountField(Point) == FMountPoint) return true;
  }
  return false;
}

bool TSlowFs::WaitForMount() {
  // Mounting takes milliseconds; ten seconds covers a loaded machine.
  const auto Deadline = TClock::now() + std::chrono::seconds(10);
  while (TClock::now() < Deadline) {
    int Status = 0;
    if (::waitpid(FPid, &Status, WNOHANG) == FPid) {
      FPid = -1;
      FReason = "kelvarin_slowfs could not mount (" + Describe(Status) + "): " + Log();
      return false;
    }
    struct statfs St;
    // statfs goes to the fixture itself, so an answer means it serves.
    if (Mounted() && ::statfs(FMountPoint.c_str(), &St) == 0 && St.f_type == kFuseSuperMagic) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FReason = "kelvarin_slowfs did not mount within 10 s: " + Log();
  return false;
}

void TSlowFs::Stop() {
  FAvailable = false;
  // Nothing held outlives the test, nor keeps the unmount waiting.
  Release();
  const bool WasMounted = Mounted();
  if (WasMounted && !RunTool({"fusermount3", "-u", FMountPoint}) && Mounted())
    ::umount2(FMountPoint.c_str(), 0);
  if (FPid > 0) {
    // Unmounted, the fixture sees its device close and ends by itself; one
    // still busy or never mounted gets no such news, so it is told to go.
    if (!WasMounted || Mounted() || !WaitExit(FPid, 5)) {
      ::kill(FPid, SIGTERM);
      if (!WaitExit(FPid, 5)) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
      }
    }
    FPid = -1;
  }
  // Still there (busy, or its process killed): detach it lazily.
  if (Mounted() && ::umount2(FMountPoint.c_str(), MNT_DETACH) != 0 && Mounted())
    RunTool({"fusermount3", "-u", "-z", FMountPoint});
  // Never remove through a live mount.
  if (Mounted()) return;
  std::error_code Ignored;
  if (!FMountPoint.empty()) std::filesystem::remove_all(FMountPoint, Ignored);
  if (!FBackingDir.empty()) std::filesystem::remove_all(FBackingDir, Ignored);
  if (!FLogPath.empty()) std::filesystem::remove(FLogPath, Ignored);
}
