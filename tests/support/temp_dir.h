// A folder of the test's own that disappears with it.
#pragma once

#include <filesystem>
#include <string>

class TTempDir {
 public:
  TTempDir();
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
void WriteFileBytes(const std::string& APath, const std::string& ABytes);
