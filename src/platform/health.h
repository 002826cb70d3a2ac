// The drive's own health: which NVMe controller holds a folder, and what its
// SMART / Health Information log and its temperature sensor say. The facts
// alone; the run puts them into words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace plat {

// The 512-byte SMART / Health Information log (log page 0x02), little-endian.
inline constexpr std::size_t kHealthLogSize = 512;

struct THealthLog {
  std::uint8_t CriticalWarning =
      0;  // bit 0 spare, 1 temperature, 2 reliability, 3 read-only, 4 backup, 5 PMR
  std::optional<int> CompositeTempC;  // kelvin - 273; absent when the drive gives 0 K
  std::uint8_t AvailableSpare = 0;    // %
  std::uint8_t SpareThreshold = 0;    // %
  std::uint8_t PercentUsed = 0;       // %, may pass 100
  std::uint64_t DataUnitsRead = 0;    // units of 512,000 bytes; the 128-bit counters saturate
  std::uint64_t DataUnitsWritten = 0;
  std::uint64_t HostWriteCommands = 0;
  std::uint64_t BusyMinutes = 0;  // controller busy time
  std::uint64_t PowerOnHours = 0;
  std::uint64_t UnsafeShutdowns = 0;
  std::uint64_t MediaErrors = 0;  // media and data integrity errors
  std::uint64_t ErrorLogEntries = 0;
  std::uint32_t WarningTempMinutes = 0;
  std::uint32_t CriticalTempMinutes = 0;
  std::optional<int> SensorTempC[8];             // kelvin - 273; absent when 0 K
  std::uint32_t ThermalTransitions[2] = {0, 0};  // thermal management temperature 1 and 2
  std::uint32_t ThermalSeconds[2] = {0, 0};
};

// Reads a health log; nothing when ASize is shorter than kHealthLogSize.
std::optional<THealthLog> ParseHealthLog(const unsigned char* AData, std::size_t ASize);

// The drive's write counters beside the health log's: the Endurance Group
// Information log (0x09) and the SMART / Health Information Extended log
// (0xC0, a vendor page that only its GUID tells apart), 512 bytes each.
inline constexpr std::size_t kDriveLogSize = 512;
inline constexpr std::uint8_t kEnduranceGroupLogId = 0x09;
inline constexpr std::uint8_t kExtendedLogId = 0xC0;
// The extended log's GUID as its last 16 bytes hold it.
inline constexpr unsigned char kExtendedLogGuid[16] = {0xC5, 0xAF, 0x10, 0x28, 0xEA, 0xBF, 0xF2, 0xA4,
                                                       0x9C, 0x4F, 0x6F, 0x7C, 0xC9, 0x14, 0xD5, 0xAF};
inline constexpr std::size_t kExtendedLogGuidAt = kDriveLogSize - 16;

struct TEnduranceGroupLog {
  std::uint64_t DataUnitsWritten = 0;   // by the host; units of 10^9 bytes, rounded up
  std::uint64_t MediaUnitsWritten = 0;  // by the host and the controller; the same units
};
// Nothing when ASize is shorter than kDriveLogSize.
std::optional<TEnduranceGroupLog> ParseEnduranceGroupLog(const unsigned char* AData, std::size_t ASize);

struct TExtendedLog {
  std::uint64_t MediaBytesWritten = 0;  // Physical Media Units Written, in bytes
};
// Whether a log page read at 0xC0 is the extended log: its GUID says so.
bool IsExtendedLog(const unsigned char* AData, std::size_t ASize);
// Nothing for a page that is not the extended log.
std::optional<TExtendedLog> ParseExtendedLog(const unsigned char* AData, std::size_t ASize);

// What became of the request for one of those logs.
enum class TLogStatus {
  lsGiven,
  lsNotKept,   // the drive answered with an error status: it keeps no such log
  lsRefused,   // the system or its driver refused the request; Refusal says how
  lsOtherLog,  // log 0xC0 holds another GUID: some other vendor's page
};
struct TLogOutcome {
  TLogStatus Status = TLogStatus::lsNotKept;
  std::string Refusal;  // the system's words, for lsRefused
};

// One reading of the counters of what was written to the drive.
struct TWriteCounters {
  // From the health log; the 128-bit counters saturate at 2^64 - 1.
  std::uint64_t DataUnitsWritten = 0;  // units of 512,000 bytes, rounded up
  std::uint64_t HostWriteCommands = 0;
  std::uint64_t BusyMinutes = 0;
  TLogOutcome EnduranceGroup;
  TEnduranceGroupLog Group;  // where EnduranceGroup is given
  TLogOutcome Extended;
  TExtendedLog Media;  // where Extended is given
};

struct TWriteCountersRead {
  std::optional<TWriteCounters> Counters;  // none: Reason says why
  std::string Reason;                      // "need root", "not given by the driver (...)"
};

// One reading of the drive.
struct THealthSample {
  bool Read = false;              // false: this reading failed as a whole
  std::optional<int> TempC;       // the composite temperature, whole degrees Celsius
  std::optional<THealthLog> Log;  // where the platform gave the log
};

// The drive under a folder.
struct THealthDrive {
  std::string Name;                 // the system's name of the controller or disk ("nvme0", "PhysicalDrive1")
  std::string Model;                // empty where not known
  std::string Serial;               // empty where not known
  std::optional<int> WarningTempC;  // the drive's own thresholds, where the platform gives them
  std::optional<int> CriticalTempC;
  // Why the log is not read and only the temperature is ("media errors and
  // warnings need root"); empty when the log is read.
  std::string LogNote;
};

// Reads one drive; a read may take as long as the drive takes to answer.
class THealthSource {
 public:
  virtual ~THealthSource() = default;
  virtual THealthSample Read() = 0;
  // The health log's write counters with the logs of media writes, asked
  // for now; a source that cannot read them says why.
  virtual TWriteCountersRead ReadWriteCounters() {
    TWriteCountersRead Result;
    Result.Reason = "not read from this drive";
    return Result;
  }
};

struct THealthOpen {
  std::unique_ptr<THealthSource> Source;  // none: not available, Reason says why
  THealthDrive Drive;
  std::string Reason;  // "not an NVMe drive (sda)", "a device-mapper volume (dm-0)", ...
};

// Finds the drive under AFolder and opens what reading its health needs.
// Where the platform can only tell what the drive gives by asking, it asks
// once here; the first reading is the caller's.
THealthOpen OpenHealth(const std::string& AFolder);

// Whether APath names an NVMe controller, as -healthdevice takes it: on
// Linux /dev/nvme<N> as sysfs shows it, on Windows \\.\PhysicalDrive<N>
// on the NVMe bus. Asks the system only; sends the drive nothing.
bool IsNvmeController(const std::string& APath);
// OpenHealth for the controller that APath names (IsNvmeController).
THealthOpen OpenHealthDevice(const std::string& APath);

}  // namespace plat
