#include "vm/trace.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

namespace {

// The word after AKey in a trace line's arguments ("cid 12 nsid 0x1 ..."),
// read as a number in any base C knows; ADefault when it is missing.
std::uint64_t Field(const std::string& AArgs, const std::string& AKey, std::uint64_t ADefault = 0) {
  std::istringstream Words(AArgs);
  std::string Word;
  while (Words >> Word)
    if (Word == AKey && Words >> Word) return std::strtoull(Word.c_str(), nullptr, 0);
  return ADefault;
}

TNvmeOp OpFromName(const std::string& AArgs) {
  const std::size_t At = AArgs.find("opname '");
  if (At == std::string::npos) return TNvmeOp::noOther;
  const std::string Name = AArgs.substr(At + 8, AArgs.find('\'', At + 8) - (At + 8));
  if (Name == "NVME_NVM_CMD_READ") return TNvmeOp::noRead;
  if (Name == "NVME_NVM_CMD_WRITE") return TNvmeOp::noWrite;
  if (Name == "NVME_NVM_CMD_WRITE_ZEROES") return TNvmeOp::noWriteZeroes;
  if (Name == "NVME_NVM_CMD_FLUSH") return TNvmeOp::noFlush;
  if (Name == "NVME_NVM_CMD_DSM") return TNvmeOp::noDeallocate;
  return TNvmeOp::noOther;
}

const char* OpName(TNvmeOp AOp) {
  switch (AOp) {
    case TNvmeOp::noRead:
      return "reads";
    case TNvmeOp::noWrite:
      return "writes";
    case TNvmeOp::noWriteZeroes:
      return "write-zeroes";
    case TNvmeOp::noFlush:
      return "flushes";
    case TNvmeOp::noDeallocate:
      return "deallocates";
    case TNvmeOp::noOther:
      break;
  }
  return "other";
}

// Disjoint block spans [from, to), keyed by from.
class TSpans {
 public:
  void Add(std::uint64_t AFrom, std::uint64_t ATo) {
    Erase(AFrom, ATo);
    FSpans.emplace(AFrom, ATo);
  }
  // Whether any block of the span was there.
  bool Erase(std::uint64_t AFrom, std::uint64_t ATo) {
    auto It = FSpans.lower_bound(AFrom);
    if (It != FSpans.begin() && std::prev(It)->second > AFrom) --It;
    bool Erased = false;
    while (It != FSpans.end() && It->first < ATo) {
      const auto [From, To] = *It;
      It = FSpans.erase(It);
      if (From < AFrom) FSpans.emplace(From, AFrom);
      if (To > ATo) FSpans.emplace(ATo, To);
      Erased = true;
    }
    return Erased;
  }
  bool Empty() const { return FSpans.empty(); }
  bool Covers(std::uint64_t AFrom, std::uint64_t ATo) const {
    for (std::uint64_t Next = AFrom; Next < ATo;) {
      auto It = FSpans.upper_bound(Next);
      if (It == FSpans.begin() || (--It)->second <= Next) return false;
      Next = It->second;
    }
    return true;
  }
  // How many blocks of [AFrom, ATo) are in a span.
  std::uint64_t Within(std::uint64_t AFrom, std::uint64_t ATo) const {
    std::uint64_t Blocks = 0;
    auto It = FSpans.upper_bound(AFrom);
    if (It != FSpans.begin()) --It;
    for (; It != FSpans.end() && It->first < ATo; ++It)
      if (It->second > AFrom) Blocks += std::min(It->second, ATo) - std::max(It->first, AFrom);
    return Blocks;
  }
  // The spans as runs, adjacent ones joined.
  std::vector<TNvmeRange> Runs() const {
    std::vector<TNvmeRange> Result;
    for (const auto& [From, To] : FSpans) {
      if (!Result.empty() && Result.back().Lba + Result.back().Blocks == From)
        Result.back().Blocks += To - From;
      else
        Result.push_back({From, To - From});
    }
    return Result;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> FSpans;
};

TSpans SpansOf(const std::vector<TNvmeRange>& ARanges) {
  TSpans Spans;
  for (const TNvmeRange& Range : ARanges) Spans.Add(Range.Lba, Range.Lba + Range.Blocks);
  return Spans;
}

// Which part of a cut trace an item at ATime falls in: the number of cuts at
// or before it.
std::size_t PartAt(const std::vector<double>& ACuts, double ATime) {
  return static_cast<std::size_t>(std::upper_bound(ACuts.begin(), ACuts.end(), ATime) - ACuts.begin());
}

}  // namespace

std::uint64_t SharedBlocks(const std::vector<TNvmeRange>& AOne, const std::vector<TNvmeRange>& AOther) {
  const TSpans One = SpansOf(AOne);
  std::uint64_t Blocks = 0;
  for (const TNvmeRange& Run : SpansOf(AOther).Runs()) Blocks += One.Within(Run.Lba, Run.Lba + Run.Blocks);
  return Blocks;
}

std::size_t TVmTrace::Count(TNvmeOp AOp) const {
  return static_cast<std::size_t>(
      std::count_if(Commands.begin(), Commands.end(), [AOp](const TNvmeCommand& C) { return C.Op == AOp; }));
}

std::uint64_t TVmTrace::Bytes(TNvmeOp AOp) const {
  std::uint64_t Blocks = 0;
  if (AOp == TNvmeOp::noDeallocate) {
    for (const TNvmeRange& Range : Deallocated) Blocks += Range.Blocks;
  } else {
    for (const TNvmeCommand& C : Commands)
      if (C.Op == AOp) Blocks += C.Blocks;
  }
  return Blocks * kVmBlockSize;
}

std::uint64_t TVmTrace::BytesCompleted(TNvmeOp AOp, double AFrom, double ATo) const {
  std::uint64_t Blocks = 0;
  for (const TNvmeCommand& C : Commands)
    if (C.Op == AOp && C.Completed >= AFrom && C.Completed < ATo) Blocks += C.Blocks;
  return Blocks * kVmBlockSize;
}

bool TVmTrace::WritesCover(std::uint64_t ALba, std::uint64_t ABlocks) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Spans;
  for (const TNvmeCommand& C : Commands)
    if (C.Op == TNvmeOp::noWrite && C.Status == 0) Spans.emplace_back(C.Lba, C.Lba + C.Blocks);
  std::sort(Spans.begin(), Spans.end());
  std::uint64_t Next = ALba;
  const std::uint64_t End = ALba + ABlocks;
  for (const auto& [From, To] : Spans) {
    if (Next >= End) break;
    if (From > Next) break;
    Next = std::max(Next, To);
  }
  return Next >= End;
}

bool TVmTrace::ReadsAfterWritesCover(std::uint64_t ALba, std::uint64_t ABlocks) const {
  // In the order the controller took them: a write makes its blocks unread again.
  TSpans ReadBack;
  for (const TNvmeCommand& C : Commands) {
    if (C.Op == TNvmeOp::noWrite)
      ReadBack.Erase(C.Lba, C.Lba + C.Blocks);
    else if (C.Op == TNvmeOp::noRead && C.Status == 0)
      ReadBack.Add(C.Lba, C.Lba + C.Blocks);
  }
  return ReadBack.Covers(ALba, ALba + ABlocks);
}

bool TVmTrace::FlushedBefore(std::size_t AIndex, const std::vector<TNvmeRange>& ARanges) const {
  if (AIndex >= Commands.size()) return false;
  const double Submitted = Commands[AIndex].Submitted;
  // Back from AIndex: each block's last write, and when the last of those completed.
  TSpans Unwritten;
  for (const TNvmeRange& Range : ARanges) Unwritten.Add(Range.Lba, Range.Lba + Range.Blocks);
  double Written = 0;
  for (std::size_t I = AIndex; I-- > 0 && !Unwritten.Empty();) {
    const TNvmeCommand& C = Commands[I];
    if (C.Op != TNvmeOp::noWrite || !Unwritten.Erase(C.Lba, C.Lba + C.Blocks)) continue;
    if (C.Status != 0 || C.Completed < 0 || C.Completed > Submitted) return false;
    Written = std::max(Written, C.Completed);
  }
  if (!Unwritten.Empty()) return false;
  // A flush promises only the writes completed before it was submitted.
  for (std::size_t I = 0; I < AIndex; ++I) {
    const TNvmeCommand& C = Commands[I];
    if (C.Op == TNvmeOp::noFlush && C.Status == 0 && C.Submitted >= Written && C.Completed >= 0 &&
        C.Completed <= Submitted)
      return true;
  }
  return false;
}

std::vector<TNvmeRange> TVmTrace::WrittenBlocks() const {
  TSpans Written;
  for (const TNvmeCommand& C : Commands)
    if (C.Op == TNvmeOp::noWrite && C.Status == 0) Written.Add(C.Lba, C.Lba + C.Blocks);
  return Written.Runs();
}

std::vector<TNvmeRange> TVmTrace::DeallocatedBlocks() const {
  return SpansOf(Deallocated).Runs();
}

std::uint64_t TVmTrace::WritesWithin(const std::vector<TNvmeRange>& ARanges) const {
  const TSpans Ranges = SpansOf(ARanges);
  std::uint64_t Blocks = 0;
  for (const TNvmeCommand& C : Commands)
    if (C.Op == TNvmeOp::noWrite && C.Status == 0) Blocks += Ranges.Within(C.Lba, C.Lba + C.Blocks);
  return Blocks;
}

std::vector<TVmTrace> TVmTrace::SplitAt(const std::vector<std::uint64_t>& AMarks) const {
  std::vector<TVmTrace> Parts(AMarks.size() + 1);
  // Commands go by their place, the rest by time: cut at each mark's submission.
  std::vector<double> Cuts;
  std::size_t Part = 0;
  for (const TNvmeCommand& C : Commands) {
    if (Part < AMarks.size() && C.Op == TNvmeOp::noRead && C.Blocks == 1 && C.Lba == AMarks[Part]) {
      Cuts.push_back(C.Submitted);
      ++Part;
      continue;
    }
    Parts[Part].Commands.push_back(C);
  }
  for (const TNvmeRange& Range : Deallocated) Parts[PartAt(Cuts, Range.Time)].Deallocated.push_back(Range);
  for (const TVmMonitorLine& Line : MonitorLines) Parts[PartAt(Cuts, Line.Time)].MonitorLines.push_back(Line);
  for (const TVmLogRead& Read : LogReads) Parts[PartAt(Cuts, Read.Time)].LogReads.push_back(Read);
  return Parts;
}

std::size_t TVmTrace::First(TNvmeOp AOp) const {
  for (std::size_t I = 0; I < Commands.size(); ++I)
    if (Commands[I].Op == AOp) return I;
  return std::string::npos;
}

std::size_t TVmTrace::Last(TNvmeOp AOp) const {
  for (std::size_t I = Commands.size(); I-- > 0;)
    if (Commands[I].Op == AOp) return I;
  return std::string::npos;
}

std::string TVmTrace::Summary() const {
  std::string Text;
  for (TNvmeOp Op :
       {TNvmeOp::noWrite, TNvmeOp::noFlush, TNvmeOp::noDeallocate, TNvmeOp::noRead, TNvmeOp::noWriteZeroes}) {
    if (!Text.empty()) Text += ", ";
    Text += std::to_string(Count(Op)) + " " + OpName(Op);
    if (Op != TNvmeOp::noFlush) Text += " (" + std::to_string(Bytes(Op) >> 10) + " KiB)";
  }
  return Text;
}

void ParseVmTrace(const std::string& AText, TVmTrace& AWhole, std::vector<TVmTrace>& AStepTraces) {
  AWhole = TVmTrace();
  AStepTraces.clear();
  // Each item with the step it happened in (-1: between steps).
  std::vector<int> CommandStep, RangeStep, MonitorStep, LogStep;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> Pending;  // (queue, cid) -> command
  std::map<std::uint64_t, std::size_t> PendingLogs;                        // admin cid -> log read
  constexpr std::size_t kMark = static_cast<std::size_t>(-1);
  std::size_t LastCommand = kMark;
  int Step = -1;

  std::istringstream Lines(AText);
  std::string Line;
  while (std::getline(Lines, Line)) {
    // "pid@seconds.micro:event args" with -msg timestamp=on, else "event args".
    double Time = 0;
    const std::size_t At = Line.find('@');
    const std::size_t Colon = Line.find(':');
    if (At != std::string::npos && Colon != std::string::npos && At < Colon &&
        Line.find_first_not_of("0123456789") == At) {
      Time = std::strtod(Line.c_str() + At + 1, nullptr);
      Line.erase(0, Colon + 1);
    }
    const std::size_t Space = Line.find(' ');
    const std::string Event = Line.substr(0, Space);
    const std::string Args = Space == std::string::npos ? "" : Line.substr(Space + 1);

    if (Event == "pci_nvme_io_cmd") {
      TNvmeCommand Command;
      Command.Op = OpFromName(Args);
      Command.Submitted = Time;
      AWhole.Commands.push_back(Command);
      CommandStep.push_back(Step);
      LastCommand = AWhole.Commands.size() - 1;
      Pending[{Field(Args, "sqid"), Field(Args, "cid")}] = LastCommand;
    } else if ((Event == "pci_nvme_read" || Event == "pci_nvme_write") && LastCommand != kMark) {
      TNvmeCommand& Command = AWhole.Commands[LastCommand];
      Command.Lba = Field(Args, "lba");
      Command.Blocks = Field(Args, "nlb");
      // The guest's marks: one block at 4n+1 (step n begins) or 4n+3 (it ends).
      // Steps run one after the other, so a mark out of turn is none.
      const int Marked = static_cast<int>(Command.Lba / 4);
      const bool Begins =
          Step == -1 && Marked == static_cast<int>(AStepTraces.size()) && Command.Lba % 4 == 1;
      const bool Ends = Step == Marked && Command.Lba % 4 == 3;
      if (Command.Op == TNvmeOp::noRead && Command.Blocks == 1 && (Begins || Ends)) {
        if (Begins) AStepTraces.emplace_back();
        Step = Begins ? Marked : -1;
        CommandStep[LastCommand] = -2;  // left out everywhere
      }
      LastCommand = kMark;
    } else if (Event == "pci_nvme_dsm" && LastCommand != kMark) {
      // Deallocate is attribute bit 2; a DSM without it is a mere hint.
      if ((Field(Args, "attr") & 4) == 0) AWhole.Commands[LastCommand].Op = TNvmeOp::noOther;
      LastCommand = kMark;
    } else if (Event == "pci_nvme_dsm_deallocate") {
      AWhole.Deallocated.push_back({Field(Args, "slba"), Field(Args, "nlb"), Time});
      RangeStep.push_back(Step);
    } else if (Event == "pci_nvme_enqueue_req_completion") {
      const std::uint64_t Queue = Field(Args, "cqid");
      const auto Log = Queue == 0 ? PendingLogs.find(Field(Args, "cid")) : PendingLogs.end();
      if (Log != PendingLogs.end()) {
        AWhole.LogReads[Log->second].Status = static_cast<int>(Field(Args, "status"));
        PendingLogs.erase(Log);
      }
      const auto Found = Pending.find({Queue, Field(Args, "cid")});
      if (Found != Pending.end()) {
        AWhole.Commands[Found->second].Completed = Time;
        AWhole.Commands[Found->second].Status = static_cast<int>(Field(Args, "status"));
        Pending.erase(Found);
      }
    } else if (Event == "pci_nvme_get_log") {
      AWhole.LogReads.push_back({Time, static_cast<unsigned>(Field(Args, "lid"))});
      PendingLogs[Field(Args, "cid")] = AWhole.LogReads.size() - 1;
      LogStep.push_back(Step);
    } else if (Event == "handle_hmp_command") {
      const std::size_t Text = Args.find("cmdline: ");
      AWhole.MonitorLines.push_back({Time, Text == std::string::npos ? Args : Args.substr(Text + 9)});
      MonitorStep.push_back(Step);
    }
  }

  // Completions came in after the commands: now every copy gets them.
  TVmTrace Whole;
  Whole.Deallocated = AWhole.Deallocated;
  Whole.MonitorLines = AWhole.MonitorLines;
  Whole.LogReads = AWhole.LogReads;
  for (std::size_t I = 0; I < AWhole.Commands.size(); ++I) {
    if (CommandStep[I] == -2) continue;
    Whole.Commands.push_back(AWhole.Commands[I]);
    if (CommandStep[I] >= 0)
      AStepTraces[static_cast<std::size_t>(CommandStep[I])].Commands.push_back(AWhole.Commands[I]);
  }
  for (std::size_t I = 0; I < AWhole.Deallocated.size(); ++I)
    if (RangeStep[I] >= 0)
      AStepTraces[static_cast<std::size_t>(RangeStep[I])].Deallocated.push_back(AWhole.Deallocated[I]);
  for (std::size_t I = 0; I < AWhole.MonitorLines.size(); ++I)
    if (MonitorStep[I] >= 0)
      AStepTraces[static_cast<std::size_t>(MonitorStep[I])].MonitorLines.push_back(AWhole.MonitorLines[I]);
  for (std::size_t I = 0; I < AWhole.LogReads.size(); ++I)
    if (LogStep[I] >= 0)
      AStepTraces[static_cast<std::size_t>(LogStep[I])].LogReads.push_back(AWhole.LogReads[I]);
  AWhole = std::move(Whole);
}
