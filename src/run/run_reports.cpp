#include "run/run_reports.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/stop_signal.h"
#include "base/units.h"
#include "base/version.h"
#include "platform/files.h"
#include "report/chart/chart.h"
#include "report/chart/qos_plot.h"
#include "report/latency_stats.h"
#include "run/modes.h"
#include "run/settings.h"
#include "workers/health_record.h"

namespace {

// Every setting as given (or its default), under its option's name.
std::vector<std::pair<std::string, TSettingValue>> GivenSettings() {
  auto Path = [](const std::string& AValue) -> TSettingValue {
    if (AValue.empty()) return nullptr;
    return AValue;
  };
  return {{"testpath", TestPath},
          {"mode", std::string(ModeOptionName(TestMode))},
          {"totalsize", TotalSize},
          {"flushmode", std::string(FlushModeOptionName(FlushMode))},
          {"nopreallocate", NoPreallocate},
          {"keepfiles", KeepFiles},
          {"randomdata", RandomData},
          {"maxentropy", MaxEntropy},
          {"fragmentedtrim", FragmentedTrim},
          {"adaptivetrim", AdaptiveTrim},
          {"smartpoll", SmartPoll},
          {"nvmelogs", NvmeLogs},
          {"telemetrypath", Path(TelemetryPath)},
          {"direct", Direct},
          {"latencystats", LatencyStats},
          {"watchdog", Watchdog},
          {"plotpath", Path(PlotPath)},
          {"quiet", Quiet},
          {"metricsfile", Path(MetricsPath)},
          {"jsonpath", Path(JsonPath)},
          {"verify", Verify},
          {"verifyonly", VerifyOnly},
          {"trimcheck", TrimCheck},
          {"health", Health},
          {"healthdevice", Path(HealthDevice)},
          {"qos", Path(QosText)},
          {"qosplotpath", Path(QosPlotPath)}};
}

// A repeated run's settings, after the others; the times in seconds, null
// for a count or a time not given.
void AddPassSettings(std::vector<std::pair<std::string, TSettingValue>>& ASettings) {
  auto Given = [](std::int64_t AValue) -> TSettingValue {
    if (AValue <= 0) return nullptr;
    return AValue;
  };
  ASettings.emplace_back("passes", Given(Passes));
  ASettings.emplace_back("duration", Given(DurationSeconds));
  ASettings.emplace_back("passmode", std::string(PassModeOptionName(PassMode)));
  ASettings.emplace_back("idle", IdleSeconds);
  ASettings.emplace_back("untilsteady", UntilSteady);
  ASettings.emplace_back("round", RoundSeconds);
}

// The failure's kind and message as the error line gives them, with line feeds for its line breaks.
void DescribeFailure(const std::exception_ptr& AFailure, std::string& AKind, std::string& AMessage) {
  try {
    std::rethrow_exception(AFailure);
  } catch (const EKelvarin& E) {
    AKind = E.Kind();
    AMessage = E.Message();
  } catch (const std::bad_alloc&) {
    AKind = "EOutOfMemory";
    AMessage = "Out of memory";
  } catch (const std::exception& E) {
    AKind = "Exception";
    AMessage = E.what();
  } catch (...) {
    AKind = "Exception";
    AMessage.clear();
  }
  for (std::size_t At; (At = AMessage.find("\r\n")) != std::string::npos;) AMessage.erase(At, 1);
}

double GBOf(std::int64_t ABytes) {
  return static_cast<double>(ABytes) / kBytesPerGB;
}

// Where the passes began, the pauses and deletions between them, the cliffs
// and the steady state, in GB written.
// Passes and cliffs merged in the summary are merged on the chart too: a
// mark where the first of them began.
TRunMarks RunMarks(const TLoopTotals& AWritten) {
  TRunMarks Marks;
  Marks.Passes = std::max<std::int64_t>(1, AWritten.PassCount);
  std::int64_t Start = 0;
  for (const TPassFigures& Pass : AWritten.Passes.Items()) {
    if (Pass.Number > 1) Marks.PassStarts.push_back({GBOf(Start), Pass.Number});
    const std::int64_t Last = Pass.LastNumber > 0 ? Pass.LastNumber : Pass.Number;
    if (Pass.Idles > 0)
      Marks.Pauses.push_back({false, GBOf(Start), Pass.IdleSeconds, Pass.Idles, Pass.Number, Last});
    if (Pass.Deletions > 0)
      Marks.Pauses.push_back(
          {true, GBOf(Start), static_cast<double>(Pass.DeleteMs) / 1000, Pass.Deletions, Pass.Number, Last});
    Start += Pass.Bytes;
  }
  for (const TCliffEntry& Entry : AWritten.Cliffs.Items()) {
    const TCliffEvent& Cliff = Entry.First;
    Marks.Cliffs.push_back(
        {Cliff.Kind == TCliffKind::ckRecovery, GBOf(Cliff.AtBytes), Cliff.FromMBps, Entry.ToMBps});
  }
  const int Reached = AWritten.Rounds.Steady.ReachedRound();
  if (Reached > 0 && AWritten.Rounds.SteadyBytes >= 0) {
    Marks.SteadyGB = GBOf(AWritten.Rounds.SteadyBytes);
    Marks.SteadyRound = Reached;
  }
  return Marks;
}

}  // namespace

void WriteChart(plat::TFile& AFile, const std::string& AMode, const std::string& ATestPath,
                std::int64_t ATotalSize, const TRunRecord& ARecord, const THealthRecord* AHealth,
                const std::exception_ptr& AFailure, const TLoopTotals* AWritten) {
  TChartData Data{AMode,           ATestPath, ATotalSize, StopRequested.load(), "", ARecord.ChartMarks(),
                  ARecord.Events()};
  Data.Latencies = ARecord.Latencies();
  if (AWritten) Data.Marks = RunMarks(*AWritten);
  if (AHealth) {
    Data.Temperatures = AHealth->Temperatures();
    Data.HealthEvents = AHealth->Events();
  }
  if (AFailure) {
    try {
      std::rethrow_exception(AFailure);
    } catch (const EKelvarin& E) {
      Data.Failure = E.Kind() + ": " + E.Message().substr(0, E.Message().find_first_of("\r\n"));
    } catch (...) {
      Data.Failure = "failed";
    }
  }
  const std::string Svg = RenderChartSvg(Data);
  if (plat::WriteAll(AFile.Handle(), Svg.data(), Svg.size()) != 0) RaiseWriteError();
  AFile.Close();
}

void WriteQosPlot(plat::TFile& AFile, const std::string& AMode, const std::string& ATestPath,
                  const std::array<TOpHistogram, kOpKindCount>& AHistograms,
                  const std::optional<std::vector<TQosResult>>& AQos) {
  TQosPlotData Data{AMode, ATestPath, &AHistograms, AQos ? *AQos : std::vector<TQosResult>{}};
  const std::string Svg = RenderQosPlotSvg(Data);
  if (plat::WriteAll(AFile.Handle(), Svg.data(), Svg.size()) != 0) RaiseWriteError();
  AFile.Close();
}

TRunOutcome RunOutcome(const std::exception_ptr& AFailure, const TLoopTotals& AWritten,
                       const std::optional<TReadBackResult>& AReadBack, bool AQosMissed) {
  if (AReadBack && AReadBack->BadBlocks > 0) return TRunOutcome::roDataLost;
  if (AFailure) return TRunOutcome::roFailed;
  if (AQosMissed) return TRunOutcome::roQosMissed;
  // A stop at any moment, also after the loop or during the read-back.
  const bool Stopped = !AWritten.Done || (AReadBack && AReadBack->Stopped) || StopRequested.load();
  return Stopped ? TRunOutcome::roInterrupted : TRunOutcome::roFinished;
}

std::string SummaryDocument(const TSummaryInputs& AInputs, const std::exception_ptr& AFailure) {
  TSummaryData Data;
  Data.Version = kProgramVersion;
  Data.Host = AInputs.Host;
  Data.Settings = GivenSettings();
  Data.Profile = AInputs.Profile.ProfileText;
  Data.StartTime = AInputs.StartTime;
  Data.EndTime = plat::LocalTimeNow();
  Data.BytesWritten = AInputs.Written.BytesWritten;
  Data.LoopSeconds = AInputs.Written.Seconds;
  Data.Latency = SummariseLatency(AInputs.Record.Latencies(), AInputs.Record.Events());
  if (AInputs.OpLatencies) Data.Ops = &AInputs.OpLatencies->Run();
  Data.Tally = AInputs.Record.Tally();
  const bool QosMissedAny = AInputs.Qos && QosMissed(*AInputs.Qos);
  Data.Outcome = RunOutcome(AFailure, AInputs.Written, AInputs.ReadBack, QosMissedAny);
  Data.ExitCode = AFailure || Data.Outcome == TRunOutcome::roDataLost || QosMissedAny ? 1 : 0;
  Data.Qos = AInputs.Qos;
  Data.Verify = AInputs.ReadBack;
  if (AInputs.Drive) Data.Drive = *AInputs.Drive;
  if (RepeatedRun) {
    AddPassSettings(Data.Settings);
    Data.Passes = AInputs.Written.Passes.Items();
    Data.Cliffs = AInputs.Written.Cliffs.Items();
    const TRoundsTaken& Taken = AInputs.Written.Rounds;
    Data.Rounds.Count = Taken.Count;
    Data.Rounds.PerEntry = Taken.Rounds.PerItem();
    for (const TRoundEntry& Round : Taken.Rounds.Items()) Data.Rounds.MBps.push_back(Round.MBps());
    Data.Rounds.Steady = Taken.Steady.Steady();
    Data.Rounds.ReachedRound = Taken.Steady.ReachedRound();
    Data.Rounds.LeftRound = Taken.Steady.LeftRound();
  }
  // The queue depth's settings, after all others, in a run that writes at one.
  if (QueueDepth > 0) {
    Data.Settings.emplace_back("qd", QueueDepth);
    Data.Settings.emplace_back("iosize", IoSize);
  }
  if (AFailure) DescribeFailure(AFailure, Data.ErrorKind, Data.ErrorMessage);
  return RenderJsonSummary(Data);
}

const char* VerifyOnlyOutcome(const TVerifyOnlyInputs& AInputs, const std::exception_ptr& AFailure,
                              int& AExitCode) {
  const bool Lost = (AInputs.ReadBack && AInputs.ReadBack->BadBlocks > 0) ||
                    (AInputs.Kept && AInputs.Kept->FileEndsBeforeFlush);
  AExitCode = Lost || AFailure ? 1 : 0;
  if (Lost) return "data_lost";
  if (AFailure) return "failed";
  if (!AInputs.ReadBack || !AInputs.ReadBack->Stopped) return "intact";
  AExitCode = 2;
  return "interrupted";
}

std::string VerifyOnlyDocument(const TVerifyOnlyInputs& AInputs, const std::exception_ptr& AFailure) {
  TVerifyOnlySummaryData Data;
  Data.Version = kProgramVersion;
  Data.Host = AInputs.Host;
  Data.Settings = GivenSettings();
  Data.StartTime = AInputs.StartTime;
  Data.EndTime = plat::LocalTimeNow();
  Data.Verify = AInputs.ReadBack;
  Data.Kept = AInputs.Kept;
  Data.Outcome = VerifyOnlyOutcome(AInputs, AFailure, Data.ExitCode);
  if (AFailure) DescribeFailure(AFailure, Data.ErrorKind, Data.ErrorMessage);
  return RenderVerifyOnlySummary(Data);
}
