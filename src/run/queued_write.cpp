#include "run/queued_write.h"

#include <optional>
#include <vector>

#include "base/op_latencies.h"
#include "platform/write_queue.h"

namespace {

struct TSlot {
  std::int64_t Offset = 0;  // in the file, of the write's first byte
  std::uint32_t Size = 0;
  std::uint32_t Done = 0;  // its bytes written so far
  std::optional<TOpTimer> Timer;
};

// One chunk's writes: started while there is room and no failure, until
// every byte is written or every write started has ended.
class TChunkWrites {
 public:
  TChunkWrites(const TQueuedWrites& AWrites, plat::TFileHandle AFile, const unsigned char* AData,
               std::int64_t AAt, TOpLatencies* ALatencies)
      : FWrites(AWrites),
        FFile(AFile),
        FData(AData),
        FAt(AAt),
        FLatencies(ALatencies),
        FSlots(AWrites.Depth) {
    for (unsigned I = AWrites.Depth; I > 0; --I) FFree.push_back(I - 1);
  }

  int Write(std::uint32_t ASize) {
    if (int Error = FWrites.Queue.Bind(FFile)) return Error;
    for (;;) {
      while (FError == 0 && FNext < ASize && !FFree.empty()) StartNext();
      if (FFree.size() == FSlots.size()) return FError;
      unsigned Slot = 0;
      std::uint32_t Written = 0;
      int Error = 0;
      if (int WaitError = FWrites.Queue.WaitOne(Slot, Written, Error)) return WaitError;
      Ended(Slot, Written, Error);
    }
  }

 private:
  void StartNext() {
    const unsigned Slot = FFree.back();
    FFree.pop_back();
    TSlot& Write = FSlots[Slot];
    Write.Offset = FAt + FNext;
    Write.Size = FWrites.IoSize;
    Write.Done = 0;
    Write.Timer.emplace(FLatencies, TOpKind::okWrite);
    FNext += FWrites.IoSize;
    Continue(Slot);
  }
  // Starts the write's bytes not yet written.
  void Continue(unsigned ASlot) {
    TSlot& Write = FSlots[ASlot];
    const std::int64_t Offset = Write.Offset + Write.Done;
    if (int Error =
            FWrites.Queue.Start(FFile, ASlot, FData + (Offset - FAt), Write.Size - Write.Done, Offset))
      Finish(ASlot, Error);
  }
  void Ended(unsigned ASlot, std::uint32_t AWritten, int AError) {
    TSlot& Write = FSlots[ASlot];
    // No progress and no error would write for ever.
    if (AError == 0 && AWritten == 0) AError = plat::kNoProgressError;
    Write.Done += AError == 0 ? AWritten : 0;
    if (AError == 0 && Write.Done < Write.Size && FError == 0)
      Continue(ASlot);
    else
      Finish(ASlot, AError);
  }
  void Finish(unsigned ASlot, int AError) {
    if (AError) FSlots[ASlot].Timer->Discard();
    FSlots[ASlot].Timer.reset();
    FFree.push_back(ASlot);
    if (FError == 0) FError = AError;
  }

  const TQueuedWrites& FWrites;
  plat::TFileHandle FFile;
  const unsigned char* FData;
  std::int64_t FAt;
  TOpLatencies* FLatencies;
  std::vector<TSlot> FSlots;
  std::vector<unsigned> FFree;  // the slots of no write in flight
  std::uint32_t FNext = 0;      // the chunk's bytes whose write has started
  int FError = 0;
};

}  // namespace

int WriteQueued(const TQueuedWrites& AWrites, plat::TFileHandle AFile, const unsigned char* AData,
                std::uint32_t ASize, std::int64_t AAt, TOpLatencies* ALatencies) {
  TChunkWrites Writes(AWrites, AFile, AData, AAt, ALatencies);
  return Writes.Write(ASize);
}
