#include "e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

struct TChild::TImpl {
  pid_t Pid = -1;
  bool Reaped = false;
  int Status = 0;
  std::string Out, Err;
  std::thread OutReader, ErrReader;
};

namespace {
void ReadAll(int AFd, std::string& ATarget) {
  char Buffer[65536];
  for (;;) {
    ssize_t N = ::read(AFd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    ATarget.append(Buffer, static_cast<std::size_t>(N));
  }
  ::close(AFd);
}
}  // namespace

TChild::TChild(const std::vector<std::string>& AArgv, const TChildOptions& AOptions) : FImpl(new TImpl) {
  int OutPipe[2], ErrPipe[2];
  if (::pipe2(OutPipe, O_CLOEXEC) != 0 || ::pipe2(ErrPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> Argv;
  for (const auto& Arg : AArgv) Argv.push_back(const_cast<char*>(Arg.c_str()));
  Argv.push_back(nullptr);
  const pid_t Parent = ::getpid();
  // Blocked across the fork too, so that none sent at once reaches the child unblocked.
  sigset_t Blocked, Before;
  sigemptyset(&Blocked);
  for (int Signal : AOptions.BlockedSignals) sigaddset(&Blocked, Signal);
  ::pthread_sigmask(SIG_BLOCK, &Blocked, &Before);
  FImpl->Pid = ::fork();
  if (FImpl->Pid != 0) ::pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  if (FImpl->Pid == 0) {
    if (AOptions.EndsWithTest) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != Parent) ::_exit(124);  // the test ended before the call
    }
    if (AOptions.StdoutPath.empty()) {
      ::dup2(OutPipe[1], 1);
    } else {
      int Out = ::open(AOptions.StdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (Out < 0) ::_exit(125);
      ::dup2(Out, 1);
    }
    ::dup2(ErrPipe[1], 2);
    int Null = ::open("/dev/null", O_RDONLY);
    ::dup2(Null, 0);
    if (!AOptions.WorkDir.empty() && ::chdir(AOptions.WorkDir.c_str()) != 0) ::_exit(126);
    if (AOptions.FileSizeLimit >= 0) {
      rlimit Limit{static_cast<rlim_t>(AOptions.FileSizeLimit), static_cast<rlim_t>(AOptions.FileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &Limit);
      ::signal(SIGXFSZ, SIG_IGN);  // the write fails with an error instead
    }
    for (const auto& Var : AOptions.Env) ::putenv(const_cast<char*>(Var.c_str()));
    // The signals the program handles start at their defaults, as from a shell.
    ::sigprocmask(SIG_SETMASK, &Blocked, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::execvp(Argv[0], Argv.data());
    ::_exit(127);
  }
  ::close(OutPipe[1]);
  ::close(ErrPipe[1]);
  FImpl->OutReader = std::thread(ReadAll, OutPipe[0], std::ref(FImpl->Out));
  FImpl->ErrReader = std::thread(ReadAll, ErrPipe[0], std::ref(FImpl->Err));
}

TChild::~TChild() {
  if (!FImpl->Reaped && FImpl->Pid > 0) {
    ::kill(FImpl->Pid, SIGKILL);
    ::waitpid(FImpl->Pid, &FImpl->Status, 0);
  }
  if (FImpl->OutReader.joinable()) FImpl->OutReader.join();
  if (FImpl->ErrReader.joinable()) FImpl->ErrReader.join();
  delete FImpl;
}

void TChild::Signal(int ASignal) {
  if (!FImpl->Reaped) ::kill(FImpl->Pid, ASignal);
}

bool TChild::Running() {
  if (FImpl->Reaped) return false;
  if (::waitpid(FImpl->Pid, &FImpl->Status, WNOHANG) == FImpl->Pid) FImpl->Reaped = true;
  return !FImpl->Reaped;
}

TChildResult TChild::Wait(double ATimeoutSeconds) {
  TChildResult Result;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(ATimeoutSeconds);
  while (Running()) {
    if (std::chrono::steady_clock::now() > Deadline) {
      ::kill(FImpl->Pid, SIGKILL);
      ::waitpid(FImpl->Pid, &FImpl->Status, 0);
      FImpl->Reaped = true;
      Result.TimedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (FImpl->OutReader.joinable()) FImpl->OutReader.join();
  if (FImpl->ErrReader.joinable()) FImpl->ErrReader.join();
  Result.Out = FImpl->Out;
  Result.Err = FImpl->Err;
  Result.ExitCode = WIFEXITED(FImpl->Status) ? WEXITSTATUS(FImpl->Status) : 128 + WTERMSIG(FImpl->Status);
  return Result;
}

TChildResult RunChild(const std::vector<std::string>& AArgv, const TChildOptions& AOptions,
                      double ATimeoutSeconds) {
  TChild Child(AArgv, AOptions);
  return Child.Wait(ATimeoutSeconds);
}

void WaitUntilFileHolds(TChild& AChild, const std::string& AFile, unsigned long long ABytes) {
  std::error_code Ignored;
  while (AChild.Running() &&
         !(std::filesystem::exists(AFile, Ignored) && std::filesystem::file_size(AFile, Ignored) >= ABytes))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
