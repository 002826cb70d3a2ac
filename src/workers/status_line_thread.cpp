#include "workers/status_line_thread.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/console.h"
#include "base/format.h"
#include "base/stop_signal.h"
#include "base/stopwatch.h"
#include "base/units.h"

namespace {
constexpr std::uint32_t kRedrawEveryMs = 250;
constexpr double kRateWindowSeconds = 3.0;
constexpr int kDefaultColumns = 80;

std::string WholeMBps(double AMBps) {
  if (!(AMBps >= 0)) return "-";
  return std::to_string(std::llround(AMBps));
}

// h:mm:ss, or m:ss under an hour.
std::string Duration(std::int64_t ASeconds) {
  const std::int64_t Hours = ASeconds / 3600;
  const std::int64_t Minutes = ASeconds / 60 % 60;
  auto TwoDigits = [](std::int64_t AValue) { return (AValue < 10 ? "0" : "") + std::to_string(AValue); };
  const std::string Seconds = TwoDigits(ASeconds % 60);
  if (Hours == 0) return std::to_string(Minutes) + ":" + Seconds;
  return std::to_string(Hours) + ":" + TwoDigits(Minutes) + ":" + Seconds;
}

// A time that is too long to tell: a rate that has all but stopped.
std::string Left(double ASeconds) {
  if (!(ASeconds < 1e9)) return "-:-- left";
  return Duration(std::llround(ASeconds)) + " left";
}

std::string TimeLeft(const TStatusState& AState) {
  if (AState.Stopping) return "stopping";
  // A run for a time ends with its time, whatever its rate.
  if (AState.DurationSeconds > 0) return Left(std::max(0.0, AState.DurationSeconds - AState.ElapsedSeconds));
  std::int64_t Remaining = AState.Total - AState.Written;
  if (AState.Pass > 0) Remaining = AState.Passes > 0 ? AState.Total * AState.Passes - AState.Written : -1;
  if (AState.Pass > 0 && AState.Passes == 0) return "-:-- left";
  if (Remaining <= 0) return "0:00 left";
  if (AState.Written <= 0 || !(AState.ElapsedSeconds > 0)) return "-:-- left";
  return Left(static_cast<double>(Remaining) * AState.ElapsedSeconds / static_cast<double>(AState.Written));
}

struct TField {
  std::string Text;
  int Rank;  // the fields of the highest rank are left out first
};
}  // namespace

std::string StatusLineText(const TStatusState& AState, int AColumns, const std::string& ASeparator) {
  const std::int64_t InFile = AState.Pass > 0 ? AState.PassWritten : AState.Written;
  const std::int64_t Percent =
      AState.Total <= 0 || InFile >= AState.Total ? 100 : InFile * 100 / AState.Total;
  const int TotalDecimals = AState.Total % kGiB == 0 ? 0 : 2;
  const double AverageMBps = AState.ElapsedSeconds > 0
                                 ? static_cast<double>(AState.Written) / kBytesPerMB / AState.ElapsedSeconds
                                 : -1;
  std::string Trim = "TRIM " + std::to_string(AState.TrimWorkers);
  if (AState.AdaptiveWorkers > 0) Trim += "+" + std::to_string(AState.AdaptiveWorkers);
  // No TRIM worker runs beside the read-back: the field tells the phase.
  if (AState.ReadingBack) Trim = "reading back";

  std::vector<TField> Fields = {
      {std::to_string(Percent < 0 ? 0 : Percent) + "%", 0},
      {FormatGigabytes(InFile, 2, ASeparator) + "/" +
           FormatGigabytes(AState.Total, TotalDecimals, ASeparator) + " GB",
       4},
      {WholeMBps(AState.CurrentMBps) + " MB/s now", 2},
      {WholeMBps(AverageMBps) + " MB/s avg", 3},
      {TimeLeft(AState), 1},
      {Trim, 6},
  };
  if (AState.LongestChunkMs >= 0)
    Fields.push_back({"max " + std::to_string(AState.LongestChunkMs) + "ms", 5});
  if (AState.Pass > 0)
    Fields.insert(Fields.begin() + 1, {"pass " + std::to_string(AState.Pass) +
                                           (AState.Passes > 0 ? "/" + std::to_string(AState.Passes) : ""),
                                       1});

  // The last column is left free: writing into it wraps on some terminals.
  const std::size_t Room = static_cast<std::size_t>((AColumns > 0 ? AColumns : kDefaultColumns) - 1);
  for (int Cut = 7; Cut > 0; --Cut) {
    std::string Line;
    for (const TField& Field : Fields)
      if (Field.Rank < Cut) Line += "  " + Field.Text;
    if (Line.size() <= Room) return Line;
  }
  // The percentage alone, without its indent; no field is ever cut.
  return Fields[0].Text.size() <= Room ? Fields[0].Text : std::string();
}

void TRateWindow::Add(double ASeconds, std::int64_t ABytes) {
  FSamples.push_back({ASeconds, ABytes});
  // The oldest sample kept is the newest that still spans the window.
  while (FSamples.size() > 2 && ASeconds - FSamples[1].Seconds >= FWindow) FSamples.pop_front();
}

double TRateWindow::MBps() const {
  if (FSamples.size() < 2) return -1;
  const double Span = FSamples.back().Seconds - FSamples.front().Seconds;
  if (!(Span > 0)) return -1;
  return static_cast<double>(FSamples.back().Bytes - FSamples.front().Bytes) / kBytesPerMB / Span;
}

namespace {
// The line as the terminal shows it, handed to the console, which erases it
// for every line it prints; erased and handed back on every way out.
class TShownLine {
 public:
  TShownLine() {
    SetConsoleOverlay([this] { Erase(); });
  }
  ~TShownLine() {
    UpdateConsoleOverlay([this] { Show(""); });
    SetConsoleOverlay(nullptr);
  }
  TShownLine(const TShownLine&) = delete;
  TShownLine& operator=(const TShownLine&) = delete;

  // Under the console's lock.
  void Show(const std::string& AText) {
    if (AText == FText) return;
    FText = AText;
    plat::RewriteStderrLine(FText);
  }

 private:
  // A blank line stays as it is.
  void Erase() {
    if (!FText.empty()) plat::RewriteStderrLine("");
    FText.clear();
  }

  std::string FText;
};
}  // namespace

TStatusLineThread::TPhase TStatusLineThread::Running() const {
  if (const std::int64_t Start = FProgress.StartCount.load(); Start != 0) return {Start, false};
  return {FProgress.ReadBack.StartCount.load(), true};
}

std::int64_t TStatusLineThread::Done(const TPhase& APhase) const {
  return APhase.ReadingBack ? FProgress.ReadBack.Read.load() : FProgress.Written.load();
}

TStatusState TStatusLineThread::State(const TPhase& APhase, double ASeconds, std::int64_t ADone,
                                      double ACurrentMBps) const {
  if (APhase.ReadingBack) {
    const TReadBackFeed& Feed = FProgress.ReadBack;
    return {ADone,    Feed.Total.load(),
            ASeconds, ACurrentMBps,
            0,        0,
            -1,       StopRequests.load() != Feed.StopsBefore.load(),
            true};
  }
  TStatusState State{ADone,
                     FTotalSize,
                     ASeconds,
                     ACurrentMBps,
                     FTrimWorkers,
                     FProgress.AdaptiveWorkers.load(),
                     FProgress.LongestChunkMs.load(),
                     StopRequested.load()};
  State.Pass = FProgress.Pass.load();
  State.PassWritten = FProgress.PassWritten.load();
  State.Passes = FProgress.PassesTarget.load();
  State.DurationSeconds = static_cast<double>(FProgress.DurationSeconds.load());
  return State;
}

void TStatusLineThread::Execute() {
  TShownLine Shown;
  TRateWindow Rate(kRateWindowSeconds);
  std::int64_t PhaseStart = 0;
  while (!Terminated() && WaitTerminated(kRedrawEveryMs) == plat::TWaitResult::wrTimeout) {
    // Read under the console's lock: a line printed before it was published
    // with figures the line now shows at least, and a phase that has ended
    // has hidden the line, which must not come back with its last figures.
    UpdateConsoleOverlay([&] {
      const TPhase Phase = Running();
      if (Phase.Start == 0) return Shown.Show("");
      if (Phase.Start != PhaseStart) {
        PhaseStart = Phase.Start;
        Rate = TRateWindow(kRateWindowSeconds);
        Rate.Add(0, 0);
      }
      const double Seconds =
          static_cast<double>(CountsToTicks(plat::PerfCounter() - Phase.Start, plat::PerfFrequency())) * 1e-7;
      const std::int64_t Done = this->Done(Phase);
      Rate.Add(Seconds, Done);
      Shown.Show(StatusLineText(State(Phase, Seconds, Done, Rate.MBps()), plat::StderrColumns(),
                                DecimalSeparator()));
    });
  }
}
