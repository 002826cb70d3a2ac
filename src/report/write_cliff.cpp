#include "report/write_cliff.h"

#include <algorithm>
#include <cmath>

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
  if (ABuffered) Line += " (buffered: use -direct to see the drive's own)";
  return Line;
}

void TCacheTally::StartPass(int APass, double AIdleSeconds, bool ABeganLow) {
  FPasses.push_back({APass, AIdleSeconds, ABeganLow ? 0 : -1, ABeganLow});
}

void TCacheTally::Add(const TCliffEvent& AEvent) {
  for (TPass& Pass : FPasses) {
    if (AEvent.Kind == TCliffKind::ckRecovery) {
      // Back by the pass's first byte: it began fast after all.
      if (Pass.BeganLow && (Pass.Pass > AEvent.Pass || (Pass.Pass == AEvent.Pass && AEvent.PassBytes == 0)))
        Pass = {Pass.Pass, Pass.IdleSeconds, -1, false};
      continue;
    }
    if (Pass.BeforeCliff >= 0) continue;
    if (Pass.Pass == AEvent.Pass)
      Pass.BeforeCliff = AEvent.PassBytes;
    else if (Pass.Pass > AEvent.Pass)  // a cliff confirmed only in a later pass: that pass began below it
      Pass = {Pass.Pass, Pass.IdleSeconds, 0, true};
  }
}

std::string TCacheTally::Line() const {
  const bool Any =
      std::any_of(FPasses.begin(), FPasses.end(), [](const TPass& APass) { return APass.BeforeCliff >= 0; });
  if (!Any) return "";
  std::string Line = "Cache: ";
  bool Named = false;  // "before the cliff" once, with the first figure
  for (std::size_t I = 0; I < FPasses.size(); ++I) {
    const TPass& Pass = FPasses[I];
    if (I > 0) Line += "; ";
    const std::string Number = "pass " + std::to_string(Pass.Pass);
    if (Pass.BeforeCliff < 0) {
      Line += "no cliff in " + Number;
    } else {
      Line +=
          FormatGigabytes(Pass.BeforeCliff) + " GB " + (Named ? "" : "before the cliff ") + "in " + Number;
      Named = true;
    }
    if (Pass.IdleSeconds > 0) Line += " after " + std::to_string(std::llround(Pass.IdleSeconds)) + " s idle";
  }
  return Line;
}
