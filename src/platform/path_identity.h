// What a path names, for telling whether two spellings lead to one file:
// the path resolved as far as it exists, and an existing file's identity.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// APath made absolute, whether or not it exists yet: each level that exists
// as the system resolves it (links followed; Windows: the final path name of
// the deepest existing level), the missing rest appended with "." and ".."
// taken by their text. A path the system cannot resolve at all comes back as
// its full path.
std::string ResolvedPath(const std::string& APath);
// The form in which two paths or names are equal exactly where the file
// system takes them as one: upper case on Windows, as given on Linux.
std::string PathKey(const std::string& APath);

// An existing file's identity, the same under every name it has (hard links
// included): Linux: device and inode; Windows: volume serial and file id.
struct TFileIdentity {
  std::uint64_t Volume = 0;
  std::uint64_t FileHigh = 0;
  std::uint64_t FileLow = 0;
  bool operator==(const TFileIdentity&) const = default;
};
// 0 with the identity of the file at APath (links followed), or the system's code.
int FileIdentity(const std::string& APath, TFileIdentity& AIdentity);

}  // namespace plat
