// The big file written at a queue depth: a chunk as writes of one size, up
// to a number of them in flight, each timed from its start to its end.
#pragma once

#include <cstdint>

#include "platform/files.h"

class TOpLatencies;
namespace plat {
class TWriteQueue;
}

struct TQueuedWrites {
  plat::TWriteQueue& Queue;
  std::uint32_t IoSize;
  unsigned Depth;
};

// Writes ASize bytes of AData (a whole number of writes) at AAt in AFile,
// each write recorded as "write" into ALatencies (none: only written). A
// short write goes on with its rest, timed as one write. Returns 0, or the
// first failure's code once every write in flight has ended.
int WriteQueued(const TQueuedWrites& AWrites, plat::TFileHandle AFile, const unsigned char* AData,
                std::uint32_t ASize, std::int64_t AAt, TOpLatencies* ALatencies);
