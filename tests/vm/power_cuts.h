// A power-cut campaign on the emulated NVMe drive: runs of
// `-verify -keepfiles -flushmode always` cut at seeded random moments, each
// followed by a boot on the same drive that runs `-verifyonly`, and the
// next run started in that boot. One drive for the whole campaign, as a lab
// has one drive on its switched outlet: N cuts cost N + 1 boots.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The figures of -verifyonly's closing line, read loosely: the line's
// wording and separators may change, its figures and their names stay.
struct TKeptFigures {
  bool Found = false;  // a closing line with figures
  bool Ended = false;  // "the run ended cleanly"
  double FlushedGB = 0;
  double IntactGB = 0;
  double WrittenAfterGB = 0;
};
TKeptFigures ParseKeptFigures(const std::string& AOutput);

enum class TCutPhase { cpLoop, cpReadBack, cpEnded };
enum class TCutVerdict {
  cvIntact,           // exit code 0, something was promised
  cvNothingPromised,  // no record in the journal: the cut came before the first flush
  cvDataLost,         // exit code 1 with the figures: flushed blocks not intact
  cvUnusable,         // exit code 1 without figures: the files could not be checked
  cvUnchecked,        // exit code 2 or none: the check did not end
};

// What the exit code, the closing line and the journal's records say of one cut.
TCutVerdict JudgeCut(int AExitCode, const TKeptFigures& AFigures, int AJournalRecords);
// Whether a verdict is a fault of the drive or of Kelvarin.
bool IsFailure(TCutVerdict AVerdict, int AJournalRecords);

struct TCutResult {
  double Moment = 0;  // seconds after the trigger line
  TCutPhase Phase = TCutPhase::cpLoop;
  int JournalRecords = 0;  // "flushed" lines in the journal after the cut
  int ExitCode = -1;       // -verifyonly's
  TKeptFigures Figures;
  TCutVerdict Verdict = TCutVerdict::cvUnchecked;
  std::string Output;  // -verifyonly's
};

struct TCampaignPlan {
  int Cuts = 3;
  std::uint64_t Seed = 1;
  std::string TotalSize = "512M";
  // The cut comes uniformly in [0, Window) seconds after the trigger line; 0: at once.
  double Window = 30;
  std::string Trigger = "Pre-allocating ";
  int DriveMiB = 2048;
  std::function<void(int, const TCutResult&)> OnCut;  // after each check, for progress
};

struct TCampaign {
  std::vector<TCutResult> Cuts;
  // A guest that did not boot, run its steps or reach the trigger: the
  // campaign stopped there.
  std::string Failure;
  int WhileWriting() const;
  double PromisedGB() const;
  double IntactGB() const;
  int Failures() const;
};

// AFolder: the campaign's own; a folder a boot in it.
TCampaign RunPowerCuts(const std::string& AFolder, const TCampaignPlan& APlan);
// The run each cut interrupts.
std::string CampaignRunCommand(const TCampaignPlan& APlan);
// The table: a row a cut, then the totals.
std::string CampaignTable(const TCampaign& ACampaign, const TCampaignPlan& APlan);
const char* CutPhaseName(TCutPhase APhase);
const char* CutVerdictName(TCutVerdict AVerdict);
