#include "platform/write_queue.h"

#include <vector>

#include "platform/win32/text.h"

namespace plat {

extern const char* const kWriteQueueName = "an I/O completion port";

namespace {
// The waits for a write's end look at the port once a second: a write may
// take minutes on a drive that stalls, and the wait lasts as long.
constexpr DWORD kPortWaitMs = 1000;

class TPortQueue final : public TWriteQueue {
 public:
  TPortQueue() = default;
  TPortQueue(const TPortQueue&) = delete;
  TPortQueue& operator=(const TPortQueue&) = delete;
  ~TPortQueue() override {
    if (FPort) ::CloseHandle(FPort);
  }
  int Open(unsigned ADepth) {
    FPort = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (!FPort) return FailureCode();
    FSlots.resize(ADepth);
    return 0;
  }
  int Bind(TFileHandle AFile) override {
    if (::CreateIoCompletionPort(reinterpret_cast<HANDLE>(AFile), FPort, 0, 0)) return 0;
    // A handle bound before.
    const int Error = FailureCode();
    return Error == ERROR_INVALID_PARAMETER ? 0 : Error;
  }
  int Start(TFileHandle AFile, unsigned ASlot, const void* AData, std::uint32_t ACount,
            std::int64_t AOffset) override {
    OVERLAPPED& Slot = FSlots[ASlot];
    Slot = OVERLAPPED{};
    Slot.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(AOffset));
    Slot.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(AOffset) >> 32);
    // A write that ends at once is told on the port as well.
    if (::WriteFile(reinterpret_cast<HANDLE>(AFile), AData, ACount, nullptr, &Slot)) return 0;
    const int Error = FailureCode();
    return Error == ERROR_IO_PENDING ? 0 : Error;
  }
  int WaitOne(unsigned& ASlot, std::uint32_t& AWritten, int& AError) override {
    for (;;) {
      DWORD Bytes = 0;
      ULONG_PTR Key = 0;
      OVERLAPPED* Done = nullptr;
      const BOOL Ok = ::GetQueuedCompletionStatus(FPort, &Bytes, &Key, &Done, kPortWaitMs);
      if (!Done) {
        const int Error = FailureCode();
        if (Error == WAIT_TIMEOUT) continue;
        return Error;
      }
      ASlot = static_cast<unsigned>(Done - FSlots.data());
      AWritten = Bytes;
      AError = Ok ? 0 : FailureCode();
      return 0;
    }
  }

 private:
  HANDLE FPort = nullptr;
  std::vector<OVERLAPPED> FSlots;
};
}  // namespace

std::unique_ptr<TWriteQueue> TWriteQueue::Open(unsigned ADepth, int& AError) {
  auto Queue = std::make_unique<TPortQueue>();
  AError = Queue->Open(ADepth);
  if (AError) return nullptr;
  return Queue;
}

}  // namespace plat
