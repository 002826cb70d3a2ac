#include "vm/guest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/child_process.h"
#include "support/temp_dir.h"
#include "vm/initramfs.h"

namespace {

const char* const kMark = "@@kelvarin-vm ";
// The drive's events: every I/O command with its opcode, the details of
// reads, writes and deallocates, the completions, and the monitor's lines.
const char* const kTraceEvents[] = {"pci_nvme_io_cmd",         "pci_nvme_read",
                                    "pci_nvme_write",          "pci_nvme_dsm",
                                    "pci_nvme_dsm_deallocate", "pci_nvme_enqueue_req_completion",
                                    "pci_nvme_get_log",        "handle_hmp_command"};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Terminal escapes (the firmware's, the monitor's) and carriage returns out.
std::string Plain(const std::string& AText) {
  std::string Result;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C == '\r') continue;
    if (C != '\x1b') {
      Result += C;
      continue;
    }
    if (I + 1 < AText.size() && AText[I + 1] == '[') {
      I += 2;
      while (I < AText.size() && !std::isalpha(static_cast<unsigned char>(AText[I]))) ++I;
    } else if (I + 1 < AText.size()) {
      ++I;  // ESC c and the like
    }
  }
  return Result;
}

std::string Tail(const std::string& AText, std::size_t ABytes) {
  return AText.size() <= ABytes ? AText : "..." + AText.substr(AText.size() - ABytes);
}

// Starts QEMU with standard output and error to ALogPath and no other
// descriptor of ours; it is killed when the thread that started it ends.
pid_t SpawnQemu(const std::vector<std::string>& AArgv, const std::string& ALogPath) {
  std::vector<char*> Argv;
  for (const std::string& Arg : AArgv) Argv.push_back(const_cast<char*>(Arg.c_str()));
  Argv.push_back(nullptr);
  const pid_t Parent = ::getpid();
  const pid_t Pid = ::fork();
  if (Pid != 0) return Pid;
  // Only async-signal-safe calls from here on: the test process has threads.
  const int In = ::open("/dev/null", O_RDONLY);
  const int Log = ::open(ALogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (In < 0 || Log < 0) ::_exit(127);
  ::dup2(In, 0);
  ::dup2(Log, 1);
  ::dup2(Log, 2);
  ::close_range(3, ~0U, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != Parent) ::_exit(127);
  ::execv(Argv[0], Argv.data());
  ::_exit(127);
}

}  // namespace

std::string TVmGuest::Unavailable() {
  return VmHost().Missing;
}

TVmGuest::TVmGuest(const std::string& AFolder, const TVmDrive& ADrive) : FFolder(AFolder), FDrive(ADrive) {
  FImage = FDrive.Image.empty() ? FFolder + "/drive.img" : FDrive.Image;
  FTracePath = FFolder + "/trace.log";
  FConsolePath = FFolder + "/console.txt";
  FMonitorPath = FFolder + "/monitor.sock";
  FQemuLog = FFolder + "/qemu.log";
}

TVmGuest::~TVmGuest() {
  if (FMonitor >= 0) ::close(FMonitor);
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
}

int TVmGuest::AddStep(const std::string& ACommand, TVmUser AUser, double ATimeoutSeconds) {
  FPlan.push_back({ACommand, AUser, ATimeoutSeconds});
  return static_cast<int>(FPlan.size()) - 1;
}

bool TVmGuest::Prepare() {
  const TVmHost& Host = VmHost();
  if (!Host.Missing.empty()) {
    FFailure = Host.Missing;
    return false;
  }
  std::string Error;
  const std::string Base = VmInitramfs(Host, KELVARIN_VM_DIR, Error);
  if (Base.empty()) {
    FFailure = "no initramfs: " + Error;
    return false;
  }
  // The job: one script a step, and the list that runs them.
  std::vector<TCpioEntry> Job;
  std::string Steps;
  for (std::size_t I = 0; I < FPlan.size(); ++I) {
    Job.push_back({"job/" + std::to_string(I) + ".sh", 0100644, FPlan[I].Command + "\n"});
    Steps += "Step " + std::to_string(I) + (FPlan[I].User == TVmUser::vuRoot ? " root\n" : " kelvarin\n");
  }
  Job.push_back({"job/steps", 0100644, Steps});
  // The kernel unpacks archives laid one after the other.
  WriteFileBytes(FFolder + "/initrd.cpio", ReadFileBytes(Base) + CpioArchive(Job));

  if (!FDrive.Image.empty()) {
    if (::access(FImage.c_str(), R_OK | W_OK) == 0) return true;
    FFailure = "no drive image at " + FImage + ": " + std::strerror(errno);
    return false;
  }
  // A sparse image of the size, formatted here (no root needed for a file).
  { std::ofstream Image(FImage, std::ios::binary | std::ios::trunc); }
  if (::truncate(FImage.c_str(), static_cast<off_t>(FDrive.SizeMiB) << 20) != 0) {
    FFailure = "cannot size " + FImage + ": " + std::strerror(errno);
    return false;
  }
  // Inode tables written now, so that no lazy initialisation in the guest
  // adds writes of its own to the trace.
  std::vector<std::string> Mkfs = {
      Host.Mkfs, "-F", "-q", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0,nodiscard"};
  Mkfs.insert(Mkfs.end(), FDrive.MkfsOptions.begin(), FDrive.MkfsOptions.end());
  Mkfs.push_back(FImage);
  const TChildResult Made = RunChild(Mkfs, TChildOptions{FFolder}, 120);
  if (Made.ExitCode != 0) {
    FFailure = "mkfs.ext4 failed: " + Made.Out + Made.Err;
    return false;
  }
  return true;
}

bool TVmGuest::Start(double ABootTimeoutSeconds) {
  FBootTimeout = ABootTimeoutSeconds;
  if (!Prepare()) return false;
  const TVmHost& Host = VmHost();
  std::vector<std::string> Argv = {
      Host.Qemu,    "-accel",
      "tcg",        "-cpu",
      "max",        "-smp",
      "2",          "-m",
      "512",        "-nographic",
      "-no-reboot", "-nodefaults",
      "-nic",       "none",
      "-kernel",    Host.Kernel,
      "-initrd",    FFolder + "/initrd.cpio",
      "-append",    "console=ttyS0 quiet loglevel=1 panic=-1",
      "-drive",     "file=" + FImage + ",if=none,id=" + kVmDriveId + ",format=raw,discard=unmap",
      "-device",    std::string("nvme,drive=") + kVmDriveId + ",serial=kelvarin-vm,id=nvme0",
      "-serial",    "file:" + FConsolePath,
      "-monitor",   "unix:" + FMonitorPath + ",server=on,wait=off",
      "-msg",       "timestamp=on"};
  for (const char* Event : kTraceEvents) {
    Argv.push_back("-trace");
    Argv.push_back(std::string("enable=") + Event);
  }
  Argv.push_back("-trace");
  Argv.push_back("file=" + FTracePath);
  FStarted = FPhaseStarted = Now();
  FPid = SpawnQemu(Argv, FQemuLog);
  if (FPid < 0) {
    FFailure = std::string("cannot start QEMU: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void TVmGuest::Kill(const std::string& AWhy) {
  if (FFailure.empty()) FFailure = AWhy;
  if (FPid <= 0) return;
  // Asked first, so that QEMU writes out the trace so far; then made to.
  ::kill(FPid, SIGTERM);
  const double Deadline = Now() + 5;
  while (::waitpid(FPid, nullptr, WNOHANG) != FPid) {
    if (Now() > Deadline) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FPid = -1;
}

void TVmGuest::PowerCut() {
  if (FPid <= 0) return;
  // No SIGTERM first: QEMU must not get to write out anything more.
  ::kill(FPid, SIGKILL);
  ::waitpid(FPid, nullptr, 0);
  FPid = -1;
  FCut = true;
}

// Reads what the guest printed so far, notes the steps' progress and ends a
// guest that has taken too long.
void TVmGuest::Pump() {
  int Status = 0;
  const bool Exited = FPid > 0 && ::waitpid(FPid, &Status, WNOHANG) == FPid;
  FRaw = Plain(ReadFileBytes(FConsolePath));
  std::istringstream Lines(FRaw);
  for (std::string Line; std::getline(Lines, Line);) {
    // The firmware may leave its last line open: a mark can follow it.
    const std::size_t At = Line.find(kMark);
    if (At == std::string::npos) continue;
    Line.erase(0, At);
    std::istringstream Words(Line.substr(std::strlen(kMark)));
    std::string Word;
    int Number = -1;
    Words >> Word >> Number;
    if (Word == "ready" && !FReady) {
      FReady = true;
      FPhaseStarted = Now();
    } else if (Word == "begin" && Number > FRunning) {
      FRunning = Number;
      FPhaseStarted = Now();
    } else if (Word == "end" && Number > FEnded) {
      FEnded = Number;
      FPhaseStarted = Now();
    } else if (Word == "done") {
      FDone = true;
    } else if (Word == "insmod" && FFailure.empty()) {
      FFailure = "a kernel module would not load: " + Line.substr(std::strlen(kMark));
    } else if (Word == "no" && FFailure.empty()) {
      FFailure = std::string("the guest found no ") + kVmDevice;
    }
  }
  if (Exited) {
    FPid = -1;
    if (!FDone && FFailure.empty())
      FFailure = "QEMU ended before the guest powered off (" +
                 std::string(WIFEXITED(Status) ? "exit code " + std::to_string(WEXITSTATUS(Status))
                                               : "signal " + std::to_string(WTERMSIG(Status))) +
                 "): " + Tail(ReadFileBytes(FQemuLog), 2000);
    return;
  }
  if (FPid <= 0) return;
  const double Elapsed = Now() - FPhaseStarted;
  if (!FReady) {
    if (Elapsed > FBootTimeout)
      Kill("the guest did not boot within " + std::to_string(int(FBootTimeout)) + " s");
  } else if (FRunning > FEnded && FRunning < static_cast<int>(FPlan.size())) {
    const TStep& Running = FPlan[static_cast<std::size_t>(FRunning)];
    if (Elapsed > Running.Timeout)
      Kill("step " + std::to_string(FRunning) + " (" + Running.Command + ") did not end within " +
           std::to_string(int(Running.Timeout)) + " s");
  } else if (Elapsed > 60) {
    Kill("the guest hung between steps or on its way to power off");
  }
}

std::string TVmGuest::ConsoleSinceReady() const {
  const std::size_t Ready = FRaw.find(std::string(kMark) + "ready\n");
  return Ready == std::string::npos ? "" : FRaw.substr(Ready);
}

bool TVmGuest::WaitForOutput(const std::string& AText, double ATimeoutSeconds) {
  const double Deadline = Now() + ATimeoutSeconds;
  for (;;) {
    Pump();
    if (ConsoleSinceReady().find(AText) != std::string::npos) return true;
    if (FPid <= 0 || Now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string TVmGuest::Monitor(const std::string& ALine) {
  // Reads until the monitor's prompt, at most ten seconds.
  auto ReadToPrompt = [this](std::string& AText) {
    const double Deadline = Now() + 10;
    while (Plain(AText).find("(qemu) ") == std::string::npos && Now() < Deadline) {
      pollfd Poll{FMonitor, POLLIN, 0};
      if (::poll(&Poll, 1, 100) <= 0) continue;
      char Buffer[4096];
      const ssize_t N = ::read(FMonitor, Buffer, sizeof Buffer);
      if (N <= 0) break;
      AText.append(Buffer, static_cast<std::size_t>(N));
    }
  };
  if (FMonitor < 0) {
    const double Deadline = Now() + 10;
    while (FMonitor < 0 && Now() < Deadline) {
      const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un Address{};
      Address.sun_family = AF_UNIX;
      std::strncpy(Address.sun_path, FMonitorPath.c_str(), sizeof Address.sun_path - 1);
      if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0) {
        FMonitor = Fd;
      } else {
        ::close(Fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (FMonitor < 0) return "no monitor at " + FMonitorPath;
    std::string Banner;
    ReadToPrompt(Banner);
  }
  const std::string Line = ALine + "\n";
  if (::write(FMonitor, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size()))
    return "monitor write failed";
  std::string Answer;
  ReadToPrompt(Answer);
  // The monitor echoes the line (redrawn with escapes), then answers.
  Answer = Plain(Answer);
  const std::size_t EchoEnd = Answer.find('\n');
  Answer = EchoEnd == std::string::npos ? "" : Answer.substr(EchoEnd + 1);
  const std::size_t Prompt = Answer.rfind("(qemu) ");
  if (Prompt != std::string::npos) Answer.erase(Prompt);
  while (!Answer.empty() && std::isspace(static_cast<unsigned char>(Answer.back()))) Answer.pop_back();
  return Answer;
}

void TVmGuest::Finish(double AShutdownTimeoutSeconds) {
  while (FPid > 0) {
    Pump();
    if (FPid <= 0) break;
    if (FEnded + 1 == static_cast<int>(FPlan.size()) && Now() - FPhaseStarted > AShutdownTimeoutSeconds)
      Kill("the guest did not power off within " + std::to_string(int(AShutdownTimeoutSeconds)) +
           " s after its last step");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Pump();
  FSeconds = FStarted > 0 ? Now() - FStarted : 0;
  if (FMonitor >= 0) {
    ::close(FMonitor);
    FMonitor = -1;
  }
  FConsole = FRaw;
  if (FFailure.empty() && !FCut && FEnded + 1 != static_cast<int>(FPlan.size()))
    FFailure =
        "the guest ran " + std::to_string(FEnded + 1) + " of " + std::to_string(FPlan.size()) + " steps";

  std::vector<TVmTrace> StepTraces;
  ParseVmTrace(ReadFileBytes(FTracePath), FTrace, StepTraces);
  FSteps.assign(FPlan.size(), TVmStepResult());
  for (std::size_t I = 0; I < FPlan.size(); ++I) {
    TVmStepResult& Step = FSteps[I];
    Step.Command = FPlan[I].Command;
    if (I < StepTraces.size()) Step.Trace = StepTraces[I];
    const std::string Begin = std::string(kMark) + "begin " + std::to_string(I) + "\n";
    const std::string End = "\n" + std::string(kMark) + "end " + std::to_string(I) + " ";
    const std::size_t From = FConsole.find(Begin);
    if (From == std::string::npos) continue;
    const std::size_t To = FConsole.find(End, From);
    Step.Output = FConsole.substr(From + Begin.size(),
                                  To == std::string::npos ? std::string::npos : To - From - Begin.size());
    if (To == std::string::npos) continue;
    Step.Ended = true;
    Step.ExitCode = std::atoi(FConsole.c_str() + To + End.size());
  }
}

std::string TVmGuest::Debugfs(const std::string& ARequest) const {
  return RunChild({VmHost().Debugfs, "-R", ARequest, FImage}, TChildOptions{FFolder}, 60).Out;
}

std::optional<std::vector<std::string>> TVmGuest::ImageFolder(const std::string& APath) const {
  const TChildResult Result =
      RunChild({VmHost().Debugfs, "-R", "ls -p " + APath, FImage}, TChildOptions{FFolder}, 60);
  if (Result.Out.empty()) return std::nullopt;
  // "/inode/mode/uid/gid/name/size/" a line.
  std::vector<std::string> Names;
  std::istringstream Lines(Result.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    std::vector<std::string> Fields;
    std::istringstream Parts(Line);
    for (std::string Part; std::getline(Parts, Part, '/');) Fields.push_back(Part);
    if (Fields.size() >= 6 && Fields[5] != "." && Fields[5] != "..") Names.push_back(Fields[5]);
  }
  return Names;
}

std::optional<std::string> TVmGuest::ImageFile(const std::string& APath) const {
  const TChildResult Result =
      RunChild({VmHost().Debugfs, "-R", "cat " + APath, FImage}, TChildOptions{FFolder}, 60);
  if (Result.Err.find("not found") != std::string::npos) return std::nullopt;
  return Result.Out;
}

std::vector<TNvmeRange> TVmGuest::ImageFileBlocks(const std::string& APath) const {
  // File system blocks of 4096 bytes (as formatted), drive blocks of 512.
  constexpr std::uint64_t kPerBlock = 4096 / kVmBlockSize;
  // The data's extents from "stat", as "(0-732):2065-2797" or "(5):1234";
  // the extent tree's own blocks ("(ETB0):…") are metadata, not the file.
  const std::string Stat = Debugfs("stat " + APath);
  const std::size_t At = Stat.find("EXTENTS:");
  std::vector<TNvmeRange> Runs;
  if (At == std::string::npos) return Runs;
  std::istringstream Extents(Stat.substr(At + 8));
  for (std::string Entry; Extents >> Entry;) {
    if (Entry.back() == ',') Entry.pop_back();
    const std::size_t Colon = Entry.find("):");
    if (Entry.rfind("(ETB", 0) == 0 || Colon == std::string::npos) continue;
    const std::string Physical = Entry.substr(Colon + 2);
    const std::size_t Dash = Physical.find('-');
    const std::uint64_t First = std::stoull(Physical.substr(0, Dash));
    const std::uint64_t Last = Dash == std::string::npos ? First : std::stoull(Physical.substr(Dash + 1));
    const TNvmeRange Range{First * kPerBlock, (Last - First + 1) * kPerBlock};
    if (!Runs.empty() && Runs.back().Lba + Runs.back().Blocks == Range.Lba)
      Runs.back().Blocks += Range.Blocks;
    else
      Runs.push_back(Range);
  }
  return Runs;
}
