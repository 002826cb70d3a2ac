#include "workers/health_lines.h"

namespace {

std::string DriveName(const plat::THealthDrive& ADrive) {
  std::string Text = ADrive.Name;
  if (!ADrive.Model.empty()) Text += " " + ADrive.Model;
  if (!ADrive.Serial.empty()) Text += " (serial " + ADrive.Serial + ")";
  return Text;
}

}  // namespace

std::string HealthOpeningLine(const std::string& AFolder, const plat::THealthOpen& AOpen,
                              const plat::THealthSample& AFirst) {
  if (!AOpen.Source) return "Health: not available for " + AFolder + " (" + AOpen.Reason + ")";
  std::string Line = "Health: " + DriveName(AOpen.Drive);
  if (!AFirst.Read) return Line + ", the first reading failed";
  if (AFirst.TempC) Line += ", " + std::to_string(*AFirst.TempC) + "C";
  if (AFirst.Log) {
    const plat::THealthLog& Log = *AFirst.Log;
    if (Log.CriticalWarning) Line += ", critical warning " + CriticalWarningText(Log.CriticalWarning);
    Line += ", media errors " + std::to_string(Log.MediaErrors) + ", spare " +
            std::to_string(Log.AvailableSpare) + "%, used " + std::to_string(Log.PercentUsed) + "%";
  } else if (!AOpen.Drive.LogNote.empty()) {
    Line += " (" + AOpen.Drive.LogNote + ")";
  }
  return Line;
}

std::string HealthSummaryLine(const THealthTally& ATally, const plat::THealthDrive& ADrive) {
  std::string Line = "Health: ";
  if (ATally.MinTempC)
    Line += std::to_string(*ATally.MinTempC) + "-" + std::to_string(*ATally.MaxTempC) + "C";
  else
    Line += "no temperature";
  if (!ATally.LogSeen) return Line + (ADrive.LogNote.empty() ? "" : " (" + ADrive.LogNote + ")");
  if (ATally.Throttles == 0)
    Line += ", throttling none";
  else
    Line += ", throttling " + std::to_string(ATally.Throttles) +
            (ATally.Throttles == 1 ? " time" : " times") + " (" + std::to_string(ATally.ThrottleSeconds) +
            " s)";
  Line += ", media errors +" + std::to_string(ATally.NewMediaErrors) + ", warnings " +
          (ATally.Warnings ? CriticalWarningText(ATally.Warnings) : "none");
  return Line;
}
