#include "workers/health_lines.h"

#include "base/format.h"

namespace {

const char* const kWarningBits[8] = {"spare below threshold",
                                     "temperature",
                                     "reliability degraded",
                                     "read-only",
                                     "volatile memory backup failed",
                                     "persistent memory read-only",
                                     "bit 6",
                                     "bit 7"};

std::string Hex2(std::uint8_t AValue) {
  const char* const Digits = "0123456789ABCDEF";
  return std::string("0x") + Digits[AValue >> 4] + Digits[AValue & 15];
}

std::string Place(std::int64_t ABytes) {
  return FormatGigabytes(ABytes) + "GB";
}

std::string DriveName(const plat::THealthDrive& ADrive) {
  std::string Text = ADrive.Name;
  if (!ADrive.Model.empty()) Text += " " + ADrive.Model;
  if (!ADrive.Serial.empty()) Text += " (serial " + ADrive.Serial + ")";
  return Text;
}

}  // namespace

std::string CriticalWarningText(std::uint8_t AWarning) {
  std::string Names;
  for (int Bit = 0; Bit < 8; ++Bit)
    if (AWarning & (1u << Bit)) Names += (Names.empty() ? "" : ", ") + std::string(kWarningBits[Bit]);
  return Hex2(AWarning) + " (" + Names + ")";
}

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

THealthChange CriticalWarningChange(std::uint8_t AWarning, std::int64_t AWritten) {
  return {"[HEALTH] Critical warning " + CriticalWarningText(AWarning) + " at " + Place(AWritten),
          "warning " + Hex2(AWarning)};
}

THealthChange MediaErrorsChange(std::uint64_t ABefore, std::uint64_t ANow, std::int64_t AWritten) {
  return {"[HEALTH] Media errors " + std::to_string(ABefore) + " -> " + std::to_string(ANow) + " at " +
              Place(AWritten),
          "media errors " + std::to_string(ANow)};
}

THealthChange ThrottlingChange(int ALevel, std::int64_t AWritten) {
  return {"[HEALTH] Thermal throttling (level " + std::to_string(ALevel) + ") began at " + Place(AWritten),
          "throttling " + std::to_string(ALevel)};
}

THealthChange TemperatureChange(int ATempC, const char* AThreshold, int ALimitC, std::int64_t AWritten) {
  return {"[HEALTH] Temperature " + std::to_string(ATempC) + "C at " + Place(AWritten) +
              ": above the drive's " + AThreshold + " threshold " + std::to_string(ALimitC) + "C",
          std::to_string(ATempC) + "C"};
}
