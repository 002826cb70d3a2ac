// Runs commands in the test guest by hand and prints what came back:
//   kelvarin_vm_run [--size MiB] [--mkfs OPTION]... [--keep FOLDER] [--root|--user] [--timeout S] COMMAND...
// Each COMMAND is one step (a shell command line), run as root or, after
// --user, as the unprivileged user, and ended (with the guest) after S
// seconds (default 300); --keep leaves the image, the trace and the console
// in FOLDER.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "vm/guest.h"

int main(int AArgc, char** AArgv) {
  TVmDrive Drive;
  std::string Keep;
  TVmUser User = TVmUser::vuRoot;
  double Timeout = 300;
  struct TPlanned {
    std::string Command;
    TVmUser User;
    double Timeout;
  };
  std::vector<TPlanned> Steps;
  for (int I = 1; I < AArgc; ++I) {
    const std::string Arg = AArgv[I];
    if (Arg == "--size" && I + 1 < AArgc) {
      Drive.SizeMiB = std::atoi(AArgv[++I]);
    } else if (Arg == "--mkfs" && I + 1 < AArgc) {
      Drive.MkfsOptions.push_back(AArgv[++I]);
    } else if (Arg == "--keep" && I + 1 < AArgc) {
      Keep = AArgv[++I];
    } else if (Arg == "--timeout" && I + 1 < AArgc) {
      Timeout = std::atof(AArgv[++I]);
    } else if (Arg == "--user") {
      User = TVmUser::vuUser;
    } else if (Arg == "--root") {
      User = TVmUser::vuRoot;
    } else if (Arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "unknown option %s\n", Arg.c_str());
      return 2;
    } else {
      Steps.push_back({Arg, User, Timeout});
    }
  }
  if (Steps.empty()) {
    std::fprintf(stderr,
                 "usage: kelvarin_vm_run [--size MiB] [--mkfs OPTION]... [--keep FOLDER] [--root|--user] "
                 "[--timeout S] COMMAND...\n");
    return 2;
  }
  if (const std::string Missing = TVmGuest::Unavailable(); !Missing.empty()) {
    std::fprintf(stderr, "no guest can boot here: %s\n", Missing.c_str());
    return 2;
  }
  std::unique_ptr<TTempDir> Temporary;
  if (Keep.empty()) {
    Temporary = std::make_unique<TTempDir>();
    Keep = Temporary->Path().string();
  }
  std::filesystem::create_directories(Keep);
  Keep = std::filesystem::absolute(Keep).string();

  TVmGuest Guest(Keep, Drive);
  for (const TPlanned& Step : Steps) Guest.AddStep(Step.Command, Step.User, Step.Timeout);
  Guest.Start();
  Guest.Finish();
  for (std::size_t I = 0; I < Steps.size(); ++I) {
    const TVmStepResult& Step = Guest.Step(static_cast<int>(I));
    std::printf("== step %zu%s: %s\n", I, Steps[I].User == TVmUser::vuUser ? " (user)" : "",
                Step.Command.c_str());
    std::printf("%s", Step.Output.c_str());
    if (!Step.Output.empty() && Step.Output.back() != '\n') std::printf("\n");
    std::printf("-- exit code %d; the drive received %s\n", Step.ExitCode, Step.Trace.Summary().c_str());
  }
  std::printf("== %.1f s from start to power-off\n", Guest.Seconds());
  if (!Temporary) std::printf("== kept in %s (drive.img, trace.log, console.txt, qemu.log)\n", Keep.c_str());
  if (!Guest.Failure().empty()) {
    std::printf("== failed: %s\n%s\n", Guest.Failure().c_str(), Guest.Console().c_str());
    return 1;
  }
  return 0;
}
