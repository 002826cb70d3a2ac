// A small RAM-backed file system of the test's own: a tmpfs for a disk that
// fills, or a ramfs (no size limit) for one that refuses unbuffered writes.
// Mounting needs root; where it cannot be had, Available() says why.
#pragma once

#include <string>

class TTmpfs {
 public:
  TTmpfs(const std::string& AMountPoint, long long ASizeBytes, const std::string& AType = "tmpfs");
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
