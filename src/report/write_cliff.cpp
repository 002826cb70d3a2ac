#include "report/write_cliff.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace {

std::string WholeMBps(std::int32_t AMBps) {
  return std::to_string(AMBps) + " MB/s";
}

std::int32_t Rounded(double AMBps) {
  return static_cast<std::int32_t>(std::llround(AMBps));
}

}  // namespace

std::int64_t CliffSpanBytes(std::int64_t ATotalSize, std::int64_t AChunkSize) {
  if (AChunkSize <= 0) return TCliffRules().SpanBytes;
  const std::int64_t Span = std::min(TCliffRules().SpanBytes, ATotalSize / 4);
  return std::max<std::int64_t>(1, Span / AChunkSize) * AChunkSize;
}

void TWriteCliff::TStretch::Add(double AMBps, std::int64_t ABytes) {
  RateBytes += AMBps * static_cast<double>(ABytes);
  Bytes += static_cast<double>(ABytes);
}

TWriteCliff::TWriteCliff(const TCliffRules& ARules) : FRules(ARules) {
  FRules.WindowChunks = std::clamp(FRules.WindowChunks, 1, kMaxWindow);
  FWindow.resize(static_cast<std::size_t>(FRules.WindowChunks));
}

double TWriteCliff::Median() const {
  double Rates[kMaxWindow];
  const std::size_t Count = FCount;
  for (std::size_t I = 0; I < Count; ++I) Rates[I] = FWindow[I].MBps;
  std::nth_element(Rates, Rates + Count / 2, Rates + Count);
  return Rates[Count / 2];
}

const TWriteCliff::TChunk& TWriteCliff::StretchStart(double AThreshold, bool ABelow) const {
  // Newest first: past the newest chunks that are not beyond the threshold,
  // then back along the ones that are. An odd slow chunk a little before a
  // cliff, which the median let count, is not where it began.
  const std::size_t Size = FWindow.size();
  const TChunk* Start = &FWindow[(FNext + Size - 1) % Size];
  bool InRun = false;
  for (std::size_t Back = 1; Back <= FCount; ++Back) {
    const TChunk& Chunk = FWindow[(FNext + Size - Back) % Size];
    const bool Beyond = ABelow ? Chunk.MBps <= AThreshold : Chunk.MBps >= AThreshold;
    if (Beyond) {
      Start = &Chunk;
      InRun = true;
    } else if (InRun) {
      break;
    }
  }
  return *Start;
}

std::int64_t TWriteCliff::HeldTo(std::int64_t AEnd) const {
  // The median speaks for the middle of its window: the chunks after the
  // middle one may still turn it.
  if (FCount < FWindow.size()) return AEnd;
  const std::size_t Size = FWindow.size();
  return FWindow[(FNext + Size - 1 - Size / 2) % Size].End;
}

double TWriteCliff::RiseThreshold() const {
  // A rise so large that the old level would look like a cliff from the new
  // one starts a new level; after a cliff, so does coming back near the rate
  // before it, which is the recovery.
  const double NewLevel = FLevel.Mean() / (1 - FRules.FallFraction);
  return FTop > 0 ? std::min(NewLevel, Recovered()) : NewLevel;
}

double TWriteCliff::Recovered() const {
  return FTop * (1 - FRules.RecoverFraction);
}

void TWriteCliff::Begin(TPending AKind, double AThreshold) {
  const TChunk& Start = StretchStart(AThreshold, AKind == TPending::pdFall);
  FPending = AKind;
  FCandidate = TStretch();
  FCandidate.Start = Start.Start;
  FCandidate.Pass = Start.Pass;
  FCandidate.PassBytes = Start.Start - Start.PassStart;
}

// A fall or rise under way: confirmed once it held for a span, dropped as
// soon as the rate is back.
std::optional<TCliffEvent> TWriteCliff::Pending(double AMedian, std::int64_t AEnd, std::int64_t ABytes) {
  const bool Fall = FPending == TPending::pdFall;
  const bool Holds = Fall ? AMedian <= FLevel.Mean() * (1 - FRules.FallFraction) : AMedian >= RiseThreshold();
  if (!Holds) {
    FPending = TPending::pdNone;
    FLevel.Add(AMedian, ABytes);
    return std::nullopt;
  }
  FCandidate.Add(AMedian, ABytes);
  if (HeldTo(AEnd) - FCandidate.Start < FRules.SpanBytes) return std::nullopt;
  std::optional<TCliffEvent> Event;
  const TCliffEvent Change{Fall ? TCliffKind::ckCliff : TCliffKind::ckRecovery,
                           Rounded(FLevel.Mean()),
                           Rounded(FCandidate.Mean()),
                           FCandidate.Start,
                           FCandidate.Pass,
                           FCandidate.PassBytes};
  // A fall counts only after a span at the higher rate; a short burst at the
  // start (a cache that was never full) makes no cliff, only a new level.
  if (Fall && FCandidate.Start - FLevel.Start >= FRules.SpanBytes) {
    Event = Change;
    if (FTop <= 0) FTop = FLevel.Mean();
  } else if (!Fall && FTop > 0 && FCandidate.Mean() >= Recovered()) {
    Event = Change;
    FTop = 0;
  }
  FLevel = FCandidate;
  FPending = TPending::pdNone;
  return Event;
}

std::optional<TCliffEvent> TWriteCliff::AddChunk(std::int64_t AWrittenBytes, std::int64_t AChunkBytes,
                                                 double AChunkSeconds, int APass) {
  if (AChunkBytes <= 0 || !(AChunkSeconds > 0)) return std::nullopt;
  const std::int64_t Start = AWrittenBytes - AChunkBytes;
  if (APass != FPass) {
    FPass = APass;
    FPassStart = Start;
  }
  FWindow[FNext] = {static_cast<double>(AChunkBytes) / kBytesPerMB / AChunkSeconds, Start, AWrittenBytes,
                    APass, FPassStart};
  FNext = (FNext + 1) % FWindow.size();
  FCount = std::min(FCount + 1, FWindow.size());
  const double Rate = Median();
  if (FLevel.Start < 0) {
    FLevel.Start = Start;
    FLevel.Pass = APass;
  }
  if (FPending != TPending::pdNone) return Pending(Rate, AWrittenBytes, AChunkBytes);
  if (FLevel.Bytes > 0 && Rate <= FLevel.Mean() * (1 - FRules.FallFraction)) {
    Begin(TPending::pdFall, FLevel.Mean() * (1 - FRules.FallFraction));
    return Pending(Rate, AWrittenBytes, AChunkBytes);
  }
  if (FLevel.Bytes > 0 && Rate >= RiseThreshold()) {
    Begin(TPending::pdRise, RiseThreshold());
    return Pending(Rate, AWrittenBytes, AChunkBytes);
  }
  FLevel.Add(Rate, AChunkBytes);
  return std::nullopt;
}

std::string CliffLine(const TCliffEvent& AEvent, bool ABuffered) {
  const std::string Where =
      " at " + FormatGigabytes(AEvent.AtBytes) + " GB (pass " + std::to_string(AEvent.Pass) + ")";
  std::string Line = AEvent.Kind == TCliffKind::ckCliff
                         ? "[CLIFF] Write rate fell from " + WholeMBps(AEvent.FromMBps) + " to " +
                               WholeMBps(AEvent.ToMBps) + Where
                         : "[CLIFF] Write rate recovered to " + WholeMBps(AEvent.ToMBps) + Where;
  if (ABuffered) Line += kBufferedNote;
  return Line;
}

int TWriteCliff::OpenPass(int ANextPass) const {
  // A change begins at a chunk of the window, or where the one under way began.
  int Pass = ANextPass;
  if (FCount > 0) Pass = std::min(Pass, FWindow[(FNext + FWindow.size() - FCount) % FWindow.size()].Pass);
  if (FPending != TPending::pdNone) Pass = std::min(Pass, FCandidate.Pass);
  return Pass;
}

bool TCacheTally::Alike(const TGroup& A, const TGroup& B) {
  return A.Rested == B.Rested && A.IdleLow == B.IdleLow && A.IdleHigh == B.IdleHigh &&
         (A.Quiet > 0) == (B.Quiet > 0) && (A.Fell > 0) == (B.Fell > 0) && A.LowBytes == B.LowBytes &&
         A.HighBytes == B.HighBytes && A.BeganLow == B.BeganLow;
}

TCacheTally::TGroup TCacheTally::Joined(const TGroup& AEarlier, const TGroup& ALater) {
  TGroup Group = AEarlier;
  Group.Last = ALater.Last;
  Group.Rested = AEarlier.Rested || ALater.Rested;
  Group.IdleLow = std::min(AEarlier.IdleLow, ALater.IdleLow);
  Group.IdleHigh = std::max(AEarlier.IdleHigh, ALater.IdleHigh);
  Group.Quiet += ALater.Quiet;
  Group.Fell += ALater.Fell;
  if (ALater.Fell > 0) {
    Group.LowBytes = AEarlier.Fell > 0 ? std::min(AEarlier.LowBytes, ALater.LowBytes) : ALater.LowBytes;
    Group.HighBytes = std::max(AEarlier.HighBytes, ALater.HighBytes);
  }
  Group.BeganLow = AEarlier.BeganLow && ALater.BeganLow;
  return Group;
}

void TCacheTally::StartPass(int APass, double AIdleSeconds, bool ABeganLow) {
  const std::int64_t Idle = AIdleSeconds > 0 ? std::llround(AIdleSeconds) : 0;
  FGroups.push_back({APass, APass, AIdleSeconds > 0, Idle, Idle, ABeganLow ? 0 : 1, ABeganLow ? 1 : 0,
                     ABeganLow ? 0 : -1, ABeganLow ? 0 : -1, ABeganLow});
  // With the open group before it, when they are alike.
  if (FGroups.size() >= FSettled + 2) JoinAlike(FGroups.size() - 2);
}

void TCacheTally::Isolate(int APass) {
  for (std::size_t I = FSettled; I < FGroups.size(); ++I) {
    TGroup& Group = FGroups[I];
    if (Group.First > APass || Group.Last < APass || Group.First == Group.Last) continue;
    // An open group is alike throughout: its parts are the same but for their passes.
    auto Part = [&](int AFirst, int ALast) {
      TGroup Copy = Group;
      Copy.First = AFirst;
      Copy.Last = ALast;
      (Copy.Quiet > 0 ? Copy.Quiet : Copy.Fell) = ALast - AFirst + 1;
      return Copy;
    };
    std::vector<TGroup> Parts;
    if (Group.First < APass) Parts.push_back(Part(Group.First, APass - 1));
    Parts.push_back(Part(APass, APass));
    if (Group.Last > APass) Parts.push_back(Part(APass + 1, Group.Last));
    FGroups.erase(FGroups.begin() + static_cast<std::ptrdiff_t>(I));
    FGroups.insert(FGroups.begin() + static_cast<std::ptrdiff_t>(I), Parts.begin(), Parts.end());
    return;
  }
}

void TCacheTally::Add(const TCliffEvent& AEvent) {
  Isolate(AEvent.Pass);
  for (std::size_t I = FSettled; I < FGroups.size(); ++I) {
    TGroup& Group = FGroups[I];
    if (Group.Last < AEvent.Pass) continue;
    const std::int64_t Passes = Group.Last - Group.First + 1;
    const bool Own = Group.First == AEvent.Pass;
    if (AEvent.Kind == TCliffKind::ckRecovery) {
      // Back by the pass's first byte: it began fast after all.
      if (Group.BeganLow && (!Own || AEvent.PassBytes == 0)) {
        Group.Quiet = Passes;
        Group.Fell = 0;
        Group.LowBytes = Group.HighBytes = -1;
        Group.BeganLow = false;
      }
    } else if (Own && (Group.Quiet > 0 || Group.BeganLow)) {
      // Its first fall: also in a pass that began low, what it wrote before falling again.
      Group.Quiet = 0;
      Group.Fell = Passes;
      Group.LowBytes = Group.HighBytes = AEvent.PassBytes;
      Group.BeganLow = false;
    } else if (!Own && Group.Quiet > 0) {  // a cliff confirmed only in a later pass: that pass began below it
      Group.Quiet = 0;
      Group.Fell = Passes;
      Group.LowBytes = Group.HighBytes = 0;
      Group.BeganLow = true;
    }
  }
  JoinAlike(FSettled);
}

void TCacheTally::JoinAlike(std::size_t AFrom) {
  for (std::size_t I = AFrom; I + 1 < FGroups.size();) {
    if (I + 1 == FSettled || !Alike(FGroups[I], FGroups[I + 1])) {
      ++I;
      continue;
    }
    FGroups[I] = Joined(FGroups[I], FGroups[I + 1]);
    FGroups.erase(FGroups.begin() + static_cast<std::ptrdiff_t>(I) + 1);
    if (I + 1 < FSettled) --FSettled;
  }
}

void TCacheTally::Settle(int AOpenPass) {
  Isolate(AOpenPass);
  while (FSettled < FGroups.size() && FGroups[FSettled].Last < AOpenPass) {
    TGroup Group = FGroups[FSettled];
    Group.BeganLow = false;
    FGroups.erase(FGroups.begin() + static_cast<std::ptrdiff_t>(FSettled));
    Keep(Group);
  }
  JoinAlike(FSettled);
}

void TCacheTally::Keep(const TGroup& AGroup) {
  auto Passes = [](const TGroup& A) { return std::int64_t{A.Last} - A.First + 1; };
  if (FSettled > 0 && (Alike(FGroups[FSettled - 1], AGroup) || Passes(FGroups[FSettled - 1]) < FPerGroup)) {
    FGroups[FSettled - 1] = Joined(FGroups[FSettled - 1], AGroup);
    // It may have become alike to the one before it.
    if (FSettled >= 2) JoinAlike(FSettled - 2);
    return;
  }
  if (FSettled == kSettledGroups) {
    for (std::size_t I = 0; I < kSettledGroups / 2; ++I)
      FGroups[I] = Joined(FGroups[2 * I], FGroups[2 * I + 1]);
    FGroups.erase(FGroups.begin() + kSettledGroups / 2, FGroups.begin() + kSettledGroups);
    FSettled = kSettledGroups / 2;
    FPerGroup *= 2;
    JoinAlike(0);
    if (Alike(FGroups[FSettled - 1], AGroup)) {
      FGroups[FSettled - 1] = Joined(FGroups[FSettled - 1], AGroup);
      return;
    }
  }
  FGroups.insert(FGroups.begin() + static_cast<std::ptrdiff_t>(FSettled), AGroup);
  ++FSettled;
}

std::string TCacheTally::Phrase(const TGroup& AGroup, bool ANamed) {
  const std::string Passes = AGroup.First == AGroup.Last ? "pass " + std::to_string(AGroup.First)
                                                         : "passes " + std::to_string(AGroup.First) + "-" +
                                                               std::to_string(AGroup.Last);
  std::string Text = "no cliff in " + Passes;
  if (AGroup.Fell > 0) {
    std::string Figure = FormatGigabytes(AGroup.LowBytes);
    if (const std::string High = FormatGigabytes(AGroup.HighBytes); High != Figure) Figure += "-" + High;
    Text = (AGroup.Quiet > 0 ? "no cliff or " : "") + Figure + " GB " + (ANamed ? "" : "before the cliff ") +
           "in " + Passes;
  }
  if (AGroup.Rested)
    Text += " after " + (AGroup.IdleLow == AGroup.IdleHigh ? "" : std::to_string(AGroup.IdleLow) + "-") +
            std::to_string(AGroup.IdleHigh) + " s idle";
  return Text;
}

std::string TCacheTally::Line() const {
  TCacheTally Settled = *this;
  Settled.Settle(std::numeric_limits<int>::max());
  const std::vector<TGroup>& Groups = Settled.FGroups;
  if (std::none_of(Groups.begin(), Groups.end(), [](const TGroup& AGroup) { return AGroup.Fell > 0; }))
    return "";
  std::string Line = "Cache: ";
  bool Named = false;  // "before the cliff" once, with the first figure
  for (std::size_t I = 0; I < Groups.size(); ++I) {
    if (I > 0) Line += "; ";
    Line += Phrase(Groups[I], Named);
    Named = Named || Groups[I].Fell > 0;
  }
  return Line;
}
