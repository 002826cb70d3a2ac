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

}  // namespace plat
