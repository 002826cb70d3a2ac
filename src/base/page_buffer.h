// Page-aligned memory straight from the system, zero-filled, released with
// the object. The write buffer, the TRIM workers' zero block and the
// benchmarks' buffers are all of this kind.
#pragma once

#include <cstddef>

class TPageBuffer {
 public:
  TPageBuffer() = default;
  // Raises "EOutOfMemory" when the system has no such block. AFaultIn touches
  // every page now, so that no timed call later pays for mapping it.
  explicit TPageBuffer(std::size_t ASize, bool AFaultIn = false);
  TPageBuffer(const TPageBuffer&) = delete;
  TPageBuffer& operator=(const TPageBuffer&) = delete;
  TPageBuffer(TPageBuffer&& AOther) noexcept;
  TPageBuffer& operator=(TPageBuffer&& AOther) noexcept;
  ~TPageBuffer() { Release(); }

  // Gives every page a frame of its own now, so that a read into the buffer
  // later pays for no page faults in its timed call.
  void FaultInForWriting();
  unsigned char* Data() const { return FData; }
  std::size_t Size() const { return FSize; }
  void Release();

 private:
  unsigned char* FData = nullptr;
  std::size_t FSize = 0;
};
