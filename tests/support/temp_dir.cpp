#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <unordered_set>
#include <utility>

TTempDir::TTempDir() : TTempDir(std::filesystem::temp_directory_path()) {}

TTempDir::TTempDir(const std::filesystem::path& ABase) {
  static std::atomic<unsigned> Counter{0};
  std::random_device Device;
  const auto Tag = std::to_string(Device()) + "-" + std::to_string(Counter++);
  FPath = ABase / ("kelvarin-test-" + Tag);
  std::filesystem::create_directories(FPath);
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  std::filesystem::remove_all(FPath, Ignored);
}

std::string ReadFileBytes(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

bool FileIsAllZeros(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  if (!In) return false;
  std::string Block(1 << 20, '\0');
  while (In.read(Block.data(), static_cast<std::streamsize>(Block.size())) || In.gcount() > 0) {
    const auto N = static_cast<std::size_t>(In.gcount());
    if (Block.find_first_not_of('\0', 0) < N) return false;
    if (N < Block.size()) break;
  }
  return true;
}

TChunkScan ScanChunks(const std::string& APath, std::size_t AChunkSize) {
  constexpr std::size_t kBlock = 4096;
  // A block is known by its first 16 bytes: two blocks of random data share
  // them only when they are the same block.
  constexpr std::size_t kKey = 16;
  TChunkScan Scan;
  std::ifstream In(APath, std::ios::binary);
  std::string Before;
  std::string Chunk(AChunkSize, '\0');
  std::unordered_set<std::string> Seen;
  while (In.read(Chunk.data(), static_cast<std::streamsize>(Chunk.size()))) {
    ++Scan.Chunks;
    if (Chunk == Before) ++Scan.SameAsBefore;
    for (std::size_t At = 0; At + kKey <= Chunk.size(); At += kBlock)
      if (!Seen.insert(Chunk.substr(At, kKey)).second) ++Scan.RepeatedBlocks;
    std::swap(Before, Chunk);
    Chunk.resize(AChunkSize);
  }
  return Scan;
}

void WriteFileBytes(const std::string& APath, const std::string& ABytes) {
  std::ofstream Out(APath, std::ios::binary | std::ios::trunc);
  Out << ABytes;
}
