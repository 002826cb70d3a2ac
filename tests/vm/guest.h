// A virtual machine with an emulated NVMe drive: QEMU (TCG, no KVM, no
// network) boots the host's kernel with a small initramfs, formats nothing
// itself (the drive image is formatted with mkfs.ext4 on the host), runs the
// steps a test gives it in order, and powers off. What comes back: each
// step's console output and exit code, the commands the drive received while
// it ran (QEMU's trace), and the files left on the image (debugfs).
//
// Bounded: a boot, a step or the power-off that takes longer than its time
// is ended by killing QEMU, and Failure() says where it hung. QEMU dies with
// the thread that started it, and with the object: no process is left behind.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "vm/trace.h"

enum class TVmUser { vuRoot, vuUser };  // vuUser: "kelvarin", uid and gid 1000

// The drive's image, made and formatted on the host.
struct TVmDrive {
  int SizeMiB = 1024;
  std::vector<std::string> MkfsOptions;  // more options for mkfs.ext4
  // An image an earlier guest left, used as it is (neither made nor
  // formatted): a second boot finds the drive as the first one left it.
  std::string Image;
};

struct TVmStepResult {
  std::string Command;
  bool Ended = false;  // began and ended in the guest
  int ExitCode = -1;
  std::string Output;  // what it printed (standard output and error), LF line ends
  TVmTrace Trace;      // what the drive received while it ran
};

// QEMU's name of the drive, for monitor commands such as block_set_io_throttle.
inline constexpr const char* kVmDriveId = "drive0";
// The guest's block device and the test user.
inline constexpr const char* kVmDevice = "/dev/nvme0n1";

class TVmGuest {
 public:
  // Why no guest can boot on this machine; empty when one can.
  static std::string Unavailable();

  // AFolder: the test's own folder, for the image, the trace and the console.
  TVmGuest(const std::string& AFolder, const TVmDrive& ADrive = {});
  ~TVmGuest();
  TVmGuest(const TVmGuest&) = delete;
  TVmGuest& operator=(const TVmGuest&) = delete;

  // Before Start: a shell command for the guest (run with sh, in /tmp, with
  // kelvarin and busybox on the PATH). Returns its number.
  int AddStep(const std::string& ACommand, TVmUser AUser = TVmUser::vuRoot, double ATimeoutSeconds = 300);
  // Makes the drive and the initramfs and boots. False (and Failure() says
  // why) when that went wrong.
  bool Start(double ABootTimeoutSeconds = 180);
  // While it runs: waits until the console shows AText (after the boot).
  bool WaitForOutput(const std::string& AText, double ATimeoutSeconds);
  // A line for QEMU's human monitor; its answer, without the echo.
  std::string Monitor(const std::string& ALine);
  // While it runs: pulls the plug. QEMU is killed at once (SIGKILL, no
  // shutdown), so what the guest had not yet sent to the drive is lost; the
  // step it was running is left unended, and that is no failure.
  void PowerCut();
  // Waits for the power-off, then reads the trace and splits the console.
  void Finish(double AShutdownTimeoutSeconds = 60);

  // After Finish: empty when the guest booted, ran every step and powered off.
  const std::string& Failure() const { return FFailure; }
  const std::string& Console() const { return FConsole; }  // all of it, terminal escapes removed
  const TVmStepResult& Step(int AStep) const { return FSteps.at(static_cast<std::size_t>(AStep)); }
  const TVmTrace& Trace() const { return FTrace; }
  double Seconds() const { return FSeconds; }  // from start to power-off
  const std::string& ImagePath() const { return FImage; }

  // The image, read on the host without a mount (debugfs).
  std::string Debugfs(const std::string& ARequest) const;
  // A folder's names (without . and ..); nothing when it is not there.
  std::optional<std::vector<std::string>> ImageFolder(const std::string& APath) const;
  std::optional<std::string> ImageFile(const std::string& APath) const;
  // A file's data blocks on the drive (its extents, not the extent tree), as
  // drive blocks: [first, count) runs.
  std::vector<TNvmeRange> ImageFileBlocks(const std::string& APath) const;

 private:
  struct TStep {
    std::string Command;
    TVmUser User;
    double Timeout;
  };
  bool Prepare();
  void Pump();
  void Kill(const std::string& AWhy);
  std::string ConsoleSinceReady() const;

  std::string FFolder, FImage, FTracePath, FConsolePath, FMonitorPath, FQemuLog;
  TVmDrive FDrive;
  std::vector<TStep> FPlan;
  pid_t FPid = -1;
  int FMonitor = -1;
  double FStarted = 0, FPhaseStarted = 0, FBootTimeout = 180;
  // The console as read so far, and what it told.
  std::string FRaw;
  bool FReady = false, FDone = false, FCut = false;
  int FRunning = -1, FEnded = -1;
  std::string FFailure, FConsole;
  std::vector<TVmStepResult> FSteps;
  TVmTrace FTrace;
  double FSeconds = 0;
};
