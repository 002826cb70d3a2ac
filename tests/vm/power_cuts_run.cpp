// A power-cut campaign of any length on the emulated NVMe drive, its table
// printed at the end (bench/power-cuts runs it):
//   kelvarin_power_cuts [N] [--seed S] [--size SIZE] [--window SECONDS] [--keep FOLDER]
// N cuts (default 10) at moments drawn from seed S (default: a new one, printed)
// in the first SECONDS after the run's pre-allocation line. Exit code 0 when
// every cut's check found what was promised, 1 when not, 2 when the rig failed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "support/temp_dir.h"
#include "vm/guest.h"
#include "vm/power_cuts.h"

namespace {

int Usage() {
  std::fprintf(
      stderr, "usage: kelvarin_power_cuts [N] [--seed S] [--size SIZE] [--window SECONDS] [--keep FOLDER]\n");
  return 2;
}

}  // namespace

int main(int AArgc, char** AArgv) {
  TCampaignPlan Plan;
  Plan.Cuts = 10;
  Plan.Window = 20;
  Plan.Seed = std::random_device()();
  std::string Keep;
  for (int I = 1; I < AArgc; ++I) {
    const std::string Arg = AArgv[I];
    const bool HasValue = I + 1 < AArgc;
    if (Arg == "--seed" && HasValue) {
      Plan.Seed = std::strtoull(AArgv[++I], nullptr, 10);
    } else if (Arg == "--size" && HasValue) {
      Plan.TotalSize = AArgv[++I];
    } else if (Arg == "--window" && HasValue) {
      Plan.Window = std::atof(AArgv[++I]);
    } else if (Arg == "--keep" && HasValue) {
      Keep = AArgv[++I];
    } else if (!Arg.empty() && Arg.find_first_not_of("0123456789") == std::string::npos) {
      Plan.Cuts = std::atoi(Arg.c_str());
    } else {
      return Usage();
    }
  }
  if (Plan.Cuts < 1) return Usage();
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
  std::printf("Seed %llu: %d cuts\n", static_cast<unsigned long long>(Plan.Seed), Plan.Cuts);
  std::fflush(stdout);
  Plan.OnCut = [](int ANumber, const TCutResult& ACut) {
    std::printf("cut %d at %.1f s (%s): exit code %d, %s\n", ANumber, ACut.Moment, CutPhaseName(ACut.Phase),
                ACut.ExitCode, CutVerdictName(ACut.Verdict));
    std::fflush(stdout);
  };
  const TCampaign Campaign = RunPowerCuts(std::filesystem::absolute(Keep).string(), Plan);
  std::printf("%s", CampaignTable(Campaign, Plan).c_str());
  if (!Campaign.Failure.empty()) return 2;
  return Campaign.Failures() == 0 ? 0 : 1;
}
