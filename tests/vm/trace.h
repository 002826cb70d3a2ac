// What the emulated NVMe drive received: QEMU's trace of the controller's
// commands, read back into commands, deallocated ranges and monitor lines,
// and cut into the windows of the guest's steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The drive's logical block: QEMU's NVMe namespace default.
inline constexpr std::uint64_t kVmBlockSize = 512;

enum class TNvmeOp { noRead, noWrite, noWriteZeroes, noFlush, noDeallocate, noOther };

struct TNvmeCommand {
  TNvmeOp Op = TNvmeOp::noOther;
  std::uint64_t Lba = 0;     // reads and writes: the first block
  std::uint64_t Blocks = 0;  // reads and writes: how many
  double Submitted = 0;      // seconds (the host's wall clock) when the controller took it
  double Completed = -1;     // when it posted the completion; below 0: never seen
  int Status = 0;            // the completion's status; 0: success
};

// A run of blocks: one range of a Dataset Management (deallocate) command,
// or a file's extent.
struct TNvmeRange {
  std::uint64_t Lba = 0;
  std::uint64_t Blocks = 0;
  double Time = 0;  // a deallocated range: when the controller began it
};

// How many blocks the two lists share, each block once however often a list
// names it.
std::uint64_t SharedBlocks(const std::vector<TNvmeRange>& AOne, const std::vector<TNvmeRange>& AOther);

// A line typed into QEMU's monitor, as QEMU logged it.
struct TVmMonitorLine {
  double Time = 0;
  std::string Line;
};

// A Get Log Page command the controller took.
struct TVmLogRead {
  double Time = 0;
  unsigned Page = 0;  // the log identifier; 0x02: SMART / Health Information
  int Status = -1;    // the completion's status (0x4002: no such log); below 0: never seen
};

class TVmTrace {
 public:
  std::vector<TNvmeCommand> Commands;
  std::vector<TVmLogRead> LogReads;
  std::vector<TNvmeRange> Deallocated;
  std::vector<TVmMonitorLine> MonitorLines;

  std::size_t Count(TNvmeOp AOp) const;
  // Reads and writes: the data; deallocates: the ranges.
  std::uint64_t Bytes(TNvmeOp AOp) const;
  // The data of the commands of this kind completed within [AFrom, ATo).
  std::uint64_t BytesCompleted(TNvmeOp AOp, double AFrom, double ATo) const;
  // Whether the writes cover every block of [ALba, ALba + ABlocks).
  bool WritesCover(std::uint64_t ALba, std::uint64_t ABlocks) const;
  // Whether every block of the range was read after its last write: data
  // read back from the drive itself, not from a cache in front of it.
  bool ReadsAfterWritesCover(std::uint64_t ALba, std::uint64_t ABlocks) const;
  // Whether, before the command at AIndex was submitted, every block of
  // ARanges had been written and a flush completed that was submitted after
  // the last write of each of them completed: what the drive had promised to
  // keep when that command came.
  bool FlushedBefore(std::size_t AIndex, const std::vector<TNvmeRange>& ARanges) const;
  // Every block written (successfully) or deallocated, each once, as runs.
  std::vector<TNvmeRange> WrittenBlocks() const;
  std::vector<TNvmeRange> DeallocatedBlocks() const;
  // The blocks of ARanges the writes carried, counted once per write: a
  // range written twice counts twice.
  std::uint64_t WritesWithin(const std::vector<TNvmeRange>& ARanges) const;
  // The trace cut at the first one-block read of each of AMarks, in turn
  // (marks a step makes itself with dd): AMarks.size() + 1 parts, the marks
  // left out; a mark not found leaves its part and those after it empty.
  std::vector<TVmTrace> SplitAt(const std::vector<std::uint64_t>& AMarks) const;
  // Where in Commands the first and last command of this kind is; npos: none.
  std::size_t First(TNvmeOp AOp) const;
  std::size_t Last(TNvmeOp AOp) const;
  // Counts and sizes in one line, for failure messages.
  std::string Summary() const;
};

// Reads QEMU's trace. The guest marks where each step begins and ends with a
// one-block read at block 4n+1 and 4n+3 (n: the step), which nothing else
// reads: AStepTraces gets one trace a step, AWhole everything but the marks.
void ParseVmTrace(const std::string& AText, TVmTrace& AWhole, std::vector<TVmTrace>& AStepTraces);
