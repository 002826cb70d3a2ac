// A small RAM-backed file system of the test's own, for a disk that fills.
// Mounting needs root; where it cannot be had, Available() says why.
#pragma once

#include <string>

class TTmpfs {
 public:
  TTmpfs(const std::string& AMountPoint, long long ASizeBytes);
  ~TTmpfs();
  TTmpfs(const TTmpfs&) = delete;
  TTmpfs& operator=(const TTmpfs&) = delete;
  bool Available() const { return FMounted; }
  const std::string& Reason() const { return FReason; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  std::string FReason;
  bool FMounted = false;
};
