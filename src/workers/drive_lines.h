// The texts of the "Drive:" lines: what the drive counted of the run's
// writes, for the whole run and pass by pass, and the "[DRIVE]" line of a
// rise in write amplification. GB are 2^30 bytes, as on every console line.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "workers/drive_writes.h"

// "Drive: the host wrote 52.31 GB in 409600 commands (Kelvarin 50.00 GB, its
// TRIM files 2.05 GB), busy 2 min", or "Drive: host writes not given (...)".
std::string DriveHostLine(const TDriveWrites& AWrites, std::int64_t AKelvarinBytes, std::int64_t ATrimBytes);
// "Drive: write amplification 1.07 (media 55.97 GB)", or "Drive: write
// amplification not given by this drive (no endurance group log, no extended log)".
std::string DriveAmplificationLine(const TDriveWrites& AWrites);
// "Drive: host and media writes need root": AReason is the source's.
std::string DriveUnreadLine(const std::string& AReason);

// The line after each pass's "Pass n:" line, and the "[DRIVE]" line when the
// write amplification rises to 1.5 times the first pass's or more (once for
// each rise past that mark). A reason is told the first time only.
class TDrivePassLines {
 public:
  // Passes AFirst to ALast (one reading covered them all) wrote AWrites.
  std::vector<std::string> Add(int AFirst, int ALast, const TDriveWrites& AWrites);

 private:
  std::string Told(const std::string& AReason);

  std::optional<double> FFirst;  // the first pass's amplification
  bool FRisen = false;           // the latest amplification stands at the mark or above
  std::set<std::string> FTold;
};
