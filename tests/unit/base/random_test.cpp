#include "base/random.h"

#include <gtest/gtest.h>

#include <string>

#include "base/page_buffer.h"

namespace {

// Several threads' worth of pieces, and a tail shorter than one.
constexpr std::size_t kSize = (24u << 20) + 1000;
constexpr std::size_t kBlock = 4096;

std::string Bytes(const TPageBuffer& ABuffer) {
  return std::string(reinterpret_cast<const char*>(ABuffer.Data()), ABuffer.Size());
}

// Blocks (the last one shorter) that are the same in both, at the same place.
std::size_t SameBlocks(const std::string& A, const std::string& B) {
  std::size_t Same = 0;
  for (std::size_t At = 0; At < A.size(); At += kBlock)
    if (A.compare(At, kBlock, B, At, kBlock) == 0) ++Same;
  return Same;
}

TEST(RandomFillTest, EachFillRenewsEveryBlockOnAnyNumberOfThreads) {
  const std::string Zeros(kSize, '\0');
  for (unsigned Threads : {1u, 3u, 8u, 100u}) {
    SCOPED_TRACE(Threads);
    TPageBuffer Buffer(kSize);
    TRandomFill Fill;
    Fill.Start(Buffer.Data(), kSize, Threads);
    Fill.Wait();
    const std::string First = Bytes(Buffer);
    EXPECT_EQ(SameBlocks(First, Zeros), 0u);
    Fill.Start(Buffer.Data(), kSize, Threads);
    Fill.Wait();
    EXPECT_EQ(SameBlocks(Bytes(Buffer), First), 0u);
  }
}

TEST(RandomFillTest, AStartWaitsForTheFillBeforeAndTheDestructorForTheLast) {
  const std::string Zeros(kSize, '\0');
  TPageBuffer A(kSize);
  TPageBuffer B(kSize);
  {
    TRandomFill Fill;
    Fill.Start(A.Data(), kSize, 2);
    Fill.Start(B.Data(), kSize, 2);
  }
  EXPECT_EQ(SameBlocks(Bytes(A), Zeros), 0u);
  EXPECT_EQ(SameBlocks(Bytes(B), Zeros), 0u);
  EXPECT_EQ(SameBlocks(Bytes(A), Bytes(B)), 0u);
}

TEST(RandomFillTest, FillRandomFillsEveryBlockAndAWaitWithNoFillChangesNothing) {
  TPageBuffer Buffer(kSize);
  TRandomFill Fill;
  Fill.Wait();
  FillRandom(Buffer.Data(), kSize);
  const std::string First = Bytes(Buffer);
  EXPECT_EQ(SameBlocks(First, std::string(kSize, '\0')), 0u);
  Fill.Wait();
  EXPECT_EQ(Bytes(Buffer), First);
}

}  // namespace
