#include "base/page_buffer.h"

#include <utility>

#include "base/errors.h"
#include "platform/system.h"

TPageBuffer::TPageBuffer(std::size_t ASize, bool AFaultIn) : FSize(ASize) {
  if (ASize == 0) return;
  FData = static_cast<unsigned char*>(plat::AllocPages(ASize));
  if (!FData) RaiseOutOfMemory();
  if (!AFaultIn) return;
  // Reading keeps the zero pages shared where the system can.
  volatile const unsigned char* Pages = FData;
  unsigned char Sink = 0;
  for (std::size_t I = 0; I < FSize; I += 4096) Sink |= Pages[I];
  static_cast<void>(Sink);
}

void TPageBuffer::FaultInForWriting() {
  volatile unsigned char* Pages = FData;
  for (std::size_t I = 0; I < FSize; I += 4096) Pages[I] = Pages[I];
}

TPageBuffer::TPageBuffer(TPageBuffer&& AOther) noexcept
    : FData(std::exchange(AOther.FData, nullptr)), FSize(std::exchange(AOther.FSize, 0)) {}

TPageBuffer& TPageBuffer::operator=(TPageBuffer&& AOther) noexcept {
  if (this != &AOther) {
    Release();
    FData = std::exchange(AOther.FData, nullptr);
    FSize = std::exchange(AOther.FSize, 0);
  }
  return *this;
}

void TPageBuffer::Release() {
  if (FData) plat::FreePages(FData, FSize);
  FData = nullptr;
}
