#include "platform/write_queue.h"

#include <liburing.h>

#include <cerrno>

namespace plat {

extern const char* const kWriteQueueName = "io_uring";

namespace {
// A write is prepared by Start and handed to the kernel with the wait that
// follows, so that the writes started together cost one system call.
class TUringQueue final : public TWriteQueue {
 public:
  TUringQueue() = default;
  TUringQueue(const TUringQueue&) = delete;
  TUringQueue& operator=(const TUringQueue&) = delete;
  ~TUringQueue() override {
    if (FOpen) io_uring_queue_exit(&FRing);
  }
  int Open(unsigned ADepth) {
    const int Result = io_uring_queue_init(ADepth, &FRing, 0);
    if (Result < 0) return -Result;
    FOpen = true;
    return 0;
  }
  int Bind(TFileHandle) override { return 0; }
  int Start(TFileHandle AFile, unsigned ASlot, const void* AData, std::uint32_t ACount,
            std::int64_t AOffset) override {
    io_uring_sqe* Entry = io_uring_get_sqe(&FRing);
    if (!Entry) return EBUSY;
    io_uring_prep_write(Entry, static_cast<int>(AFile), AData, ACount, static_cast<std::uint64_t>(AOffset));
    io_uring_sqe_set_data64(Entry, ASlot);
    return 0;
  }
  int WaitOne(unsigned& ASlot, std::uint32_t& AWritten, int& AError) override {
    io_uring_cqe* Done = nullptr;
    int Result;
    do {
      Result = io_uring_submit_and_wait(&FRing, 1);
      if (Result >= 0) Result = io_uring_peek_cqe(&FRing, &Done);
    } while (Result == -EINTR || Result == -EAGAIN);
    if (Result < 0) return -Result;
    ASlot = static_cast<unsigned>(io_uring_cqe_get_data64(Done));
    AWritten = Done->res > 0 ? static_cast<std::uint32_t>(Done->res) : 0;
    AError = Done->res < 0 ? -Done->res : 0;
    io_uring_cqe_seen(&FRing, Done);
    return 0;
  }

 private:
  io_uring FRing{};
  bool FOpen = false;
};
}  // namespace

std::unique_ptr<TWriteQueue> TWriteQueue::Open(unsigned ADepth, int& AError) {
  auto Queue = std::make_unique<TUringQueue>();
  AError = Queue->Open(ADepth);
  if (AError) return nullptr;
  return Queue;
}

}  // namespace plat
