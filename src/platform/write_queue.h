// Writes of one file with several in flight, each at its own offset: Linux's
// io_uring, or Windows' overlapped writes on an I/O completion port (the
// file opened for them: TFolder::CreateFile's AQueued).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/files.h"

namespace plat {

// What the queue is, for the refusal's message: "io_uring".
extern const char* const kWriteQueueName;

class TWriteQueue {
 public:
  // Room for ADepth writes in flight; nullptr, with the system's code in
  // AError, where the system refuses it.
  static std::unique_ptr<TWriteQueue> Open(unsigned ADepth, int& AError);
  virtual ~TWriteQueue() = default;
  // Makes AFile's writes end on this queue; once for every file handle, again
  // for a file that a handle of the same value now names.
  virtual int Bind(TFileHandle AFile) = 0;
  // Starts writing ACount bytes of AData at AOffset as the write of ASlot
  // (below the depth, one write at a time each); the data stays untouched
  // until its end. 0, or the system's code for a write that never started.
  virtual int Start(TFileHandle AFile, unsigned ASlot, const void* AData, std::uint32_t ACount,
                    std::int64_t AOffset) = 0;
  // Waits for the end of a write started: its slot, the bytes written and
  // its error (0: none). Returns the system's code where the wait failed.
  virtual int WaitOne(unsigned& ASlot, std::uint32_t& AWritten, int& AError) = 0;

 protected:
  TWriteQueue() = default;
};

}  // namespace plat
