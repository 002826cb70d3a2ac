#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

TTempDir::TTempDir() {
  static std::atomic<unsigned> Counter{0};
  std::random_device Device;
  const auto Tag = std::to_string(Device()) + "-" + std::to_string(Counter++);
  FPath = std::filesystem::temp_directory_path() / ("kelvarin-test-" + Tag);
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

void WriteFileBytes(const std::string& APath, const std::string& ABytes) {
  std::ofstream Out(APath, std::ios::binary | std::ios::trunc);
  Out << ABytes;
}
