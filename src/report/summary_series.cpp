#include "report/summary_series.h"

#include <algorithm>

#include "base/units.h"

std::int64_t PassesOf(const TPassFigures& AEntry) {
  return AEntry.LastNumber > 0 ? std::int64_t{AEntry.LastNumber} - AEntry.Number + 1 : 1;
}

TPassFigures MergePasses(const TPassFigures& AEarlier, const TPassFigures& ALater) {
  return {AEarlier.Number,
          AEarlier.Bytes + ALater.Bytes,
          AEarlier.Seconds + ALater.Seconds,
          std::max(AEarlier.SlowestChunkMs, ALater.SlowestChunkMs),
          std::max(AEarlier.P99Ms, ALater.P99Ms),
          ALater.LastNumber > 0 ? ALater.LastNumber : ALater.Number,
          AEarlier.Idles + ALater.Idles,
          AEarlier.IdleSeconds + ALater.IdleSeconds,
          AEarlier.Deletions + ALater.Deletions,
          AEarlier.DeleteMs + ALater.DeleteMs,
          MergeOpTails(AEarlier.Ops, ALater.Ops)};
}

TPassOpTails MergeOpTails(const TPassOpTails& AEarlier, const TPassOpTails& ALater) {
  return {std::max(AEarlier.WriteP9999Ns, ALater.WriteP9999Ns),
          std::max(AEarlier.WriteMaxNs, ALater.WriteMaxNs),
          std::max(AEarlier.TrimTruncateP9999Ns, ALater.TrimTruncateP9999Ns),
          std::max(AEarlier.TrimTruncateMaxNs, ALater.TrimTruncateMaxNs)};
}

void TPassRecord::NoteOps(std::int32_t APass, const TPassOpTails& AOps) {
  TPassFigures* Last = FSeries.Last();
  if (Last && APass >= Last->Number && APass <= std::max(Last->Number, Last->LastNumber)) {
    Last->Ops = MergeOpTails(Last->Ops, AOps);
    return;
  }
  FOpsPass = APass;
  FOps = AOps;
}

void TPassRecord::NoteIdle(double ASeconds) {
  if (!(ASeconds > 0)) return;
  FBefore.Idles = 1;
  FBefore.IdleSeconds = ASeconds;
}

void TPassRecord::NoteDeletion(std::int64_t AMs) {
  FBefore.Deletions = 1;
  FBefore.DeleteMs = std::max<std::int64_t>(AMs, 0);
}

void TPassRecord::Add(const TPassFigures& APass) {
  TPassFigures Pass = APass;
  Pass.Idles = FBefore.Idles;
  Pass.IdleSeconds = FBefore.IdleSeconds;
  Pass.Deletions = FBefore.Deletions;
  Pass.DeleteMs = FBefore.DeleteMs;
  FBefore = {0, 0, 0, 0, 0};
  if (FOpsPass == Pass.Number) Pass.Ops = MergeOpTails(Pass.Ops, FOps);
  // Kept only for a pass still to come.
  if (FOpsPass <= Pass.Number) FOpsPass = 0;
  FSeries.Add(Pass);
}

TCliffEntry CliffEntry(const TCliffEvent& AEvent) {
  const bool Cliff = AEvent.Kind == TCliffKind::ckCliff;
  return {AEvent, AEvent.ToMBps, AEvent.AtBytes, AEvent.Pass, Cliff ? 1 : 0, Cliff ? 0 : 1};
}

std::int64_t EventsOf(const TCliffEntry& AEntry) {
  return AEntry.Cliffs + AEntry.Recoveries;
}

TCliffEntry MergeCliffs(const TCliffEntry& AEarlier, const TCliffEntry& ALater) {
  return {AEarlier.First,
          ALater.ToMBps,
          ALater.LastAtBytes,
          ALater.LastPass,
          AEarlier.Cliffs + ALater.Cliffs,
          AEarlier.Recoveries + ALater.Recoveries};
}

double TRoundEntry::MBps() const {
  return Seconds > 0 ? static_cast<double>(Bytes) / kBytesPerMB / Seconds : 0;
}

std::int64_t RoundsOf(const TRoundEntry& AEntry) {
  return AEntry.Rounds;
}

TRoundEntry MergeRounds(const TRoundEntry& AEarlier, const TRoundEntry& ALater) {
  return {AEarlier.Rounds + ALater.Rounds, AEarlier.Bytes + ALater.Bytes, AEarlier.Seconds + ALater.Seconds};
}
