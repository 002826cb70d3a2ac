#include "workers/drive_writes.h"

#include <limits>
#include <optional>

namespace {

constexpr std::int64_t kDataUnitBytes = 512000;
constexpr std::int64_t kGroupUnitBytes = 1000000000;
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// How much a counter grew, or why that cannot be told.
enum class TGrowth { grGrew, grBackwards, grSaturated };

TGrowth Grow(std::uint64_t AStart, std::uint64_t AEnd, std::uint64_t& ADelta) {
  if (AStart == kSaturated || AEnd == kSaturated) return TGrowth::grSaturated;
  if (AEnd < AStart) return TGrowth::grBackwards;
  ADelta = AEnd - AStart;
  return TGrowth::grGrew;
}

// Counts of AUnit bytes in bytes; a count whose bytes outgrow 63 bits is saturated too.
TGrowth Bytes(std::uint64_t AStart, std::uint64_t AEnd, std::int64_t AUnit, std::int64_t& ABytes) {
  std::uint64_t Delta = 0;
  const TGrowth Growth = Grow(AStart, AEnd, Delta);
  if (Growth != TGrowth::grGrew) return Growth;
  if (Delta > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / AUnit))
    return TGrowth::grSaturated;
  ABytes = static_cast<std::int64_t>(Delta) * AUnit;
  return TGrowth::grGrew;
}

// "the health log's counters went backwards"; empty for grGrew.
std::string GrowthReason(TGrowth AGrowth, const std::string& ALog) {
  if (AGrowth == TGrowth::grBackwards) return "the " + ALog + "'s counters went backwards";
  if (AGrowth == TGrowth::grSaturated) return "the " + ALog + "'s counters are saturated";
  return {};
}

// The first of several growths that is not one.
TGrowth Worst(std::initializer_list<TGrowth> AGrowths) {
  for (const TGrowth Growth : AGrowths)
    if (Growth != TGrowth::grGrew) return Growth;
  return TGrowth::grGrew;
}

void HostFigures(const plat::TWriteCounters& AStart, const plat::TWriteCounters& AEnd,
                 TDriveWrites& AWrites) {
  const TGrowth Growth =
      Worst({Bytes(AStart.DataUnitsWritten, AEnd.DataUnitsWritten, kDataUnitBytes, AWrites.HostBytes),
             Grow(AStart.HostWriteCommands, AEnd.HostWriteCommands, AWrites.Commands),
             Grow(AStart.BusyMinutes, AEnd.BusyMinutes, AWrites.BusyMinutes)});
  AWrites.HostGiven = Growth == TGrowth::grGrew;
  AWrites.HostReason = GrowthReason(Growth, "health log");
  if (!AWrites.HostGiven) AWrites.HostBytes = AWrites.Commands = AWrites.BusyMinutes = 0;
}

// Why a log is not there in one of the readings; nothing when both have it.
std::optional<std::string> Missing(const plat::TLogOutcome& AStart, const plat::TLogOutcome& AEnd,
                                   const std::string& AName, bool& ADrives) {
  const plat::TLogOutcome& Outcome = AStart.Status != plat::TLogStatus::lsGiven ? AStart : AEnd;
  switch (Outcome.Status) {
    case plat::TLogStatus::lsGiven:
      return std::nullopt;
    case plat::TLogStatus::lsNotKept:
      return "no " + AName;
    case plat::TLogStatus::lsOtherLog:
      return std::string("a log C0h with another GUID");
    case plat::TLogStatus::lsRefused:
      break;
  }
  ADrives = false;
  return AName + ": " + Outcome.Refusal;
}

}  // namespace

const char* MediaLogName(TMediaLog ALog) {
  switch (ALog) {
    case TMediaLog::mlExtended:
      return "extended log";
    case TMediaLog::mlEnduranceGroup:
      return "endurance group log";
    case TMediaLog::mlNone:
      break;
  }
  return "";
}

namespace {

// The extended log's media bytes over the health log's host bytes, or why not.
std::string FromExtended(const plat::TWriteCounters& AStart, const plat::TWriteCounters& AEnd,
                         TDriveWrites& AWrites, bool& ADrives) {
  if (auto Why = Missing(AStart.Extended, AEnd.Extended, "extended log", ADrives)) return *Why;
  ADrives = false;
  std::int64_t Media = 0;
  const TGrowth Growth = Bytes(AStart.Media.MediaBytesWritten, AEnd.Media.MediaBytesWritten, 1, Media);
  if (Growth != TGrowth::grGrew) return GrowthReason(Growth, "extended log");
  if (!AWrites.HostGiven) return AWrites.HostReason;
  if (AWrites.HostBytes == 0) return "the host wrote nothing";
  AWrites.Source = TMediaLog::mlExtended;
  AWrites.MediaBytes = Media;
  AWrites.Amplification = static_cast<double>(Media) / static_cast<double>(AWrites.HostBytes);
  return {};
}

// The endurance group's media units over its own host units, or why not.
std::string FromGroup(const plat::TWriteCounters& AStart, const plat::TWriteCounters& AEnd,
                      TDriveWrites& AWrites, bool& ADrives) {
  if (auto Why = Missing(AStart.EnduranceGroup, AEnd.EnduranceGroup, "endurance group log", ADrives))
    return *Why;
  ADrives = false;
  std::int64_t Host = 0, Media = 0;
  const TGrowth Growth =
      Worst({Bytes(AStart.Group.DataUnitsWritten, AEnd.Group.DataUnitsWritten, kGroupUnitBytes, Host),
             Bytes(AStart.Group.MediaUnitsWritten, AEnd.Group.MediaUnitsWritten, kGroupUnitBytes, Media)});
  if (Growth != TGrowth::grGrew) return GrowthReason(Growth, "endurance group log");
  if (static_cast<std::uint64_t>(Host / kGroupUnitBytes) < kFewestGroupUnits)
    return "too little written for the endurance group log's units of 10^9 bytes";
  AWrites.Source = TMediaLog::mlEnduranceGroup;
  AWrites.MediaBytes = Media;
  AWrites.Amplification = static_cast<double>(Media) / static_cast<double>(Host);
  return {};
}

}  // namespace

TDriveWrites DriveWrites(const plat::TWriteCounters& AStart, const plat::TWriteCounters& AEnd) {
  TDriveWrites Writes;
  HostFigures(AStart, AEnd, Writes);
  // The extended log first: it counts bytes, the endurance group log 10^9 of them.
  bool Drives = true;
  const std::string Extended = FromExtended(AStart, AEnd, Writes, Drives);
  if (Writes.Source != TMediaLog::mlNone) return Writes;
  bool GroupDrives = true;
  const std::string Group = FromGroup(AStart, AEnd, Writes, GroupDrives);
  if (Writes.Source != TMediaLog::mlNone) return Writes;
  Writes.MediaReason = Group + ", " + Extended;
  Writes.DriveKeepsNeither = Drives && GroupDrives;
  return Writes;
}
