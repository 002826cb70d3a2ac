#include "vm/power_cuts.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "vm/guest.h"

namespace {

const char* const kMount = "mount -t ext4 /dev/nvme0n1 /mnt";
const char* const kCheck = "kelvarin -testpath /mnt/run -verifyonly";
// How many flushes the journal on the drive promised; nothing when it is gone.
const char* const kRecords = "grep -c '^flushed ' /mnt/run/bigfile.journal 2>/dev/null || true";
const char* const kRunEnded = "run ended ";

double Figure(const std::string& ALine, const std::regex& APattern, bool& AFound) {
  std::smatch Match;
  AFound = std::regex_search(ALine, Match, APattern);
  return AFound ? std::stod(Match[1]) : 0;
}

// Where the run was when the power went, from what it had printed.
TCutPhase PhaseOf(const std::string& ARunOutput) {
  if (ARunOutput.find("\nFiles kept: ") != std::string::npos ||
      ARunOutput.find(kRunEnded) != std::string::npos)
    return TCutPhase::cpEnded;
  if (ARunOutput.find("\nComplete. Avg: ") != std::string::npos) return TCutPhase::cpReadBack;
  return TCutPhase::cpLoop;
}

std::string Tail(const std::string& AText) {
  return AText.size() <= 3000 ? AText : "..." + AText.substr(AText.size() - 3000);
}

struct TBoot {
  int Mount = -1, Check = -1, Records = -1, Run = -1;
};

// The cut's check, from the boot after it.
TCutResult CheckedCut(const TVmGuest& AGuest, const TBoot& ASteps, double AMoment, TCutPhase APhase) {
  TCutResult Cut;
  Cut.Moment = AMoment;
  Cut.Phase = APhase;
  const TVmStepResult& Check = AGuest.Step(ASteps.Check);
  Cut.ExitCode = Check.Ended ? Check.ExitCode : -1;
  Cut.Output = Check.Output;
  Cut.Figures = ParseKeptFigures(Check.Output);
  Cut.JournalRecords = std::atoi(AGuest.Step(ASteps.Records).Output.c_str());
  Cut.Verdict = JudgeCut(Cut.ExitCode, Cut.Figures, Cut.JournalRecords);
  return Cut;
}

// Waits for the trigger, then for the moment, and pulls the plug; false
// when the trigger never came.
bool CutAfterTrigger(TVmGuest& AGuest, const TCampaignPlan& APlan, double AMoment) {
  if (!AGuest.WaitForOutput(APlan.Trigger, 900)) return false;
  std::this_thread::sleep_for(std::chrono::duration<double>(AMoment));
  AGuest.PowerCut();
  return true;
}

}  // namespace

TKeptFigures ParseKeptFigures(const std::string& AOutput) {
  static const std::regex Flushed(R"((\d+\.\d\d) GB flushed)");
  static const std::regex Intact(R"((\d+\.\d\d) GB intact)");
  static const std::regex After(R"((\d+\.\d\d) GB written after the last flush)");
  TKeptFigures Figures;
  std::istringstream Lines(AOutput);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.rfind("Verify: ", 0) != 0) continue;
    bool Found = false;
    const double FlushedGB = Figure(Line, Flushed, Found);
    if (!Found) continue;
    Figures = TKeptFigures{};
    Figures.Found = true;
    Figures.FlushedGB = FlushedGB;
    Figures.Ended = Line.rfind("Verify: the run ended cleanly", 0) == 0;
    Figures.IntactGB = Figure(Line, Intact, Found);
    if (!Found && Line.find(" GB flushed and intact") != std::string::npos) Figures.IntactGB = FlushedGB;
    Figures.WrittenAfterGB = Figure(Line, After, Found);
  }
  return Figures;
}

TCutVerdict JudgeCut(int AExitCode, const TKeptFigures& AFigures, int AJournalRecords) {
  if (AExitCode == 0)
    return AJournalRecords == 0 && AFigures.FlushedGB == 0 ? TCutVerdict::cvNothingPromised
                                                           : TCutVerdict::cvIntact;
  if (AExitCode == 1) return AFigures.Found ? TCutVerdict::cvDataLost : TCutVerdict::cvUnusable;
  return TCutVerdict::cvUnchecked;
}

bool IsFailure(TCutVerdict AVerdict, int AJournalRecords) {
  switch (AVerdict) {
    case TCutVerdict::cvIntact:
    case TCutVerdict::cvNothingPromised:
      return false;
    case TCutVerdict::cvUnusable:
      // Files that a journal with records vouched for must be there.
      return AJournalRecords > 0;
    default:
      return true;
  }
}

int TCampaign::WhileWriting() const {
  int Count = 0;
  for (const TCutResult& Cut : Cuts) Count += Cut.Phase == TCutPhase::cpLoop;
  return Count;
}

double TCampaign::PromisedGB() const {
  double Sum = 0;
  for (const TCutResult& Cut : Cuts) Sum += Cut.Figures.FlushedGB;
  return Sum;
}

double TCampaign::IntactGB() const {
  double Sum = 0;
  for (const TCutResult& Cut : Cuts) Sum += Cut.Figures.IntactGB;
  return Sum;
}

int TCampaign::Failures() const {
  int Count = 0;
  for (const TCutResult& Cut : Cuts) Count += IsFailure(Cut.Verdict, Cut.JournalRecords);
  return Count;
}

std::string CampaignRunCommand(const TCampaignPlan& APlan) {
  // The sleep keeps the guest up after the run: a late cut still finds it.
  return "kelvarin -testpath /mnt/run -totalsize " + APlan.TotalSize +
         " -verify -keepfiles -flushmode always; echo \"" + kRunEnded + "$?\"; sleep 3600";
}

TCampaign RunPowerCuts(const std::string& AFolder, const TCampaignPlan& APlan) {
  TCampaign Campaign;
  std::mt19937_64 Random(APlan.Seed);
  std::uniform_real_distribution<double> Moments(0, APlan.Window > 0 ? APlan.Window : 1);
  std::string Image;
  double Moment = 0;
  TCutPhase Phase = TCutPhase::cpLoop;
  for (int Number = 0; Number <= APlan.Cuts; ++Number) {
    const std::string Folder = AFolder + "/boot" + std::to_string(Number);
    std::filesystem::create_directories(Folder);
    TVmDrive Drive;
    Drive.SizeMiB = APlan.DriveMiB;
    Drive.Image = Image;
    TVmGuest Guest(Folder, Drive);
    TBoot Steps;
    Steps.Mount = Guest.AddStep(kMount);
    if (Number > 0) {
      Steps.Check = Guest.AddStep(kCheck, TVmUser::vuRoot, 900);
      Steps.Records = Guest.AddStep(kRecords);
    }
    const bool Cuts = Number < APlan.Cuts;
    if (Cuts) Steps.Run = Guest.AddStep(CampaignRunCommand(APlan), TVmUser::vuRoot, 1800);
    const double Next = APlan.Window > 0 ? Moments(Random) : 0;
    const bool Started = Guest.Start();
    const bool Cut = Started && Cuts && CutAfterTrigger(Guest, APlan, Next);
    Guest.Finish();
    if (Image.empty()) Image = Guest.ImagePath();
    const std::string Boot = "boot " + std::to_string(Number) + ": ";
    if (!Guest.Failure().empty()) {
      Campaign.Failure = Boot + Guest.Failure() + "\n" + Tail(Guest.Console());
      break;
    }
    if (Guest.Step(Steps.Mount).ExitCode != 0) {
      Campaign.Failure = Boot + "the mount failed:\n" + Guest.Step(Steps.Mount).Output;
      break;
    }
    if (Number > 0) {
      Campaign.Cuts.push_back(CheckedCut(Guest, Steps, Moment, Phase));
      if (APlan.OnCut) APlan.OnCut(Number, Campaign.Cuts.back());
    }
    if (Cuts && !Cut) {
      Campaign.Failure = Boot + "the run never printed \"" + APlan.Trigger + "\"\n" + Tail(Guest.Console());
      break;
    }
    Moment = Next;
    if (Cuts) Phase = PhaseOf(Guest.Step(Steps.Run).Output);
  }
  return Campaign;
}

const char* CutPhaseName(TCutPhase APhase) {
  switch (APhase) {
    case TCutPhase::cpLoop:
      return "loop";
    case TCutPhase::cpReadBack:
      return "read-back";
    default:
      return "ended";
  }
}

const char* CutVerdictName(TCutVerdict AVerdict) {
  switch (AVerdict) {
    case TCutVerdict::cvIntact:
      return "intact";
    case TCutVerdict::cvNothingPromised:
      return "nothing promised";
    case TCutVerdict::cvDataLost:
      return "DATA LOST";
    case TCutVerdict::cvUnusable:
      return "files unusable";
    default:
      return "NOT CHECKED";
  }
}

std::string CampaignTable(const TCampaign& ACampaign, const TCampaignPlan& APlan) {
  char Line[256];
  const std::string Run = CampaignRunCommand(APlan);
  if (APlan.Window > 0)
    std::snprintf(Line, sizeof Line, "Power cuts: seed %llu, cut %.1f s or less after \"%s\" of `%s`\n",
                  static_cast<unsigned long long>(APlan.Seed), APlan.Window, APlan.Trigger.c_str(),
                  Run.substr(0, Run.find(';')).c_str());
  else
    std::snprintf(Line, sizeof Line, "Power cuts: cut at once on \"%s\" of `%s`\n", APlan.Trigger.c_str(),
                  Run.substr(0, Run.find(';')).c_str());
  std::string Table = Line;
  Table += "Cut   At s  Phase      Records  Flushed GB  Intact GB  Exit  Verdict\n";
  for (std::size_t I = 0; I < ACampaign.Cuts.size(); ++I) {
    const TCutResult& Cut = ACampaign.Cuts[I];
    const bool Failed = IsFailure(Cut.Verdict, Cut.JournalRecords);
    std::snprintf(Line, sizeof Line, "%3zu  %5.1f  %-9s  %7d  %10.2f  %9.2f  %4d  %s%s\n", I + 1, Cut.Moment,
                  CutPhaseName(Cut.Phase), Cut.JournalRecords, Cut.Figures.FlushedGB, Cut.Figures.IntactGB,
                  Cut.ExitCode, CutVerdictName(Cut.Verdict), Failed ? " (failure)" : "");
    Table += Line;
  }
  std::snprintf(Line, sizeof Line,
                "Cuts: %zu, %d while the loop wrote; promised %.2f GB, found intact %.2f GB; failures: %d\n",
                ACampaign.Cuts.size(), ACampaign.WhileWriting(), ACampaign.PromisedGB(), ACampaign.IntactGB(),
                ACampaign.Failures());
  Table += Line;
  if (!ACampaign.Failure.empty()) Table += "Stopped: " + ACampaign.Failure + "\n";
  return Table;
}
