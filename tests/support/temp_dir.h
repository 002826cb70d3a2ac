// A folder of the test's own that disappears with it.
#pragma once

#include <filesystem>
#include <string>

class TTempDir {
 public:
  TTempDir();
  // In ABase instead of the system's temporary folder.
  explicit TTempDir(const std::filesystem::path& ABase);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string Sub(const std::string& AName) const { return (FPath / AName).string(); }

 private:
  std::filesystem::path FPath;
};

std::string ReadFileBytes(const std::string& APath);
// Whether every byte of the file is 0, read a block at a time (files of gigabytes).
bool FileIsAllZeros(const std::string& APath);
// What a file of random chunks holds, read one chunk at a time.
struct TChunkScan {
  std::size_t Chunks = 0;          // whole chunks read
  std::size_t SameAsBefore = 0;    // chunks equal to the chunk before them
  std::size_t RepeatedBlocks = 0;  // 4 KiB blocks whose bytes came earlier in the file
};
TChunkScan ScanChunks(const std::string& APath, std::size_t AChunkSize);
void WriteFileBytes(const std::string& APath, const std::string& ABytes);
