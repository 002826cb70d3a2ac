#include "workers/drive_lines.h"

#include "base/format.h"

namespace {

// A rise this many times the first pass's amplification is garbage collection at work.
constexpr double kRiseFactor = 1.5;

std::string Gigabytes(std::int64_t ABytes) {
  return FormatGigabytes(ABytes) + " GB";
}

std::string Ratio(double AValue) {
  return FormatFixed(AValue, 2);
}

std::string NotGiven(const TDriveWrites& AWrites) {
  return std::string("write amplification not given") + (AWrites.DriveKeepsNeither ? " by this drive" : "") +
         " (" + AWrites.MediaReason + ")";
}

std::string Passes(int AFirst, int ALast) {
  if (AFirst == ALast) return "pass " + std::to_string(AFirst);
  return "passes " + std::to_string(AFirst) + "-" + std::to_string(ALast);
}

}  // namespace

std::string DriveHostLine(const TDriveWrites& AWrites, std::int64_t AKelvarinBytes, std::int64_t ATrimBytes) {
  if (!AWrites.HostGiven) return "Drive: host writes not given (" + AWrites.HostReason + ")";
  return "Drive: the host wrote " + Gigabytes(AWrites.HostBytes) + " in " + std::to_string(AWrites.Commands) +
         (AWrites.Commands == 1 ? " command" : " commands") + " (Kelvarin " + Gigabytes(AKelvarinBytes) +
         ", its TRIM files " + Gigabytes(ATrimBytes) + "), busy " + std::to_string(AWrites.BusyMinutes) +
         " min";
}

std::string DriveAmplificationLine(const TDriveWrites& AWrites) {
  if (AWrites.Source == TMediaLog::mlNone) return "Drive: " + NotGiven(AWrites);
  return "Drive: write amplification " + Ratio(AWrites.Amplification) + " (media " +
         Gigabytes(AWrites.MediaBytes) + ")";
}

std::string DriveUnreadLine(const std::string& AReason) {
  return "Drive: host and media writes " + AReason;
}

std::string TDrivePassLines::Told(const std::string& AReason) {
  return FTold.insert(AReason).second ? AReason : std::string();
}

std::vector<std::string> TDrivePassLines::Add(int AFirst, int ALast, const TDriveWrites& AWrites) {
  const std::string Head = "Drive: " + Passes(AFirst, ALast) + ": ";
  if (!AWrites.HostGiven) {
    const std::string Reason = Told(AWrites.HostReason);
    return {Head + "not given" + (Reason.empty() ? "" : " (" + Reason + ")")};
  }
  std::vector<std::string> Lines{Head + "host " + Gigabytes(AWrites.HostBytes)};
  if (AWrites.Source == TMediaLog::mlNone) {
    const std::string Reason = Told(NotGiven(AWrites));
    if (!Reason.empty()) Lines[0] += ", " + Reason;
    return Lines;
  }
  Lines[0] +=
      ", media " + Gigabytes(AWrites.MediaBytes) + ", write amplification " + Ratio(AWrites.Amplification);
  if (!FFirst) {
    if (AWrites.Amplification > 0) FFirst = AWrites.Amplification;
    return Lines;
  }
  const bool Risen = AWrites.Amplification >= kRiseFactor * *FFirst;
  if (Risen && !FRisen)
    Lines.push_back("[DRIVE] Write amplification rose from " + Ratio(*FFirst) + " to " +
                    Ratio(AWrites.Amplification) + " in " + Passes(AFirst, ALast));
  FRisen = Risen;
  return Lines;
}
