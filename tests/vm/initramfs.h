// What this machine has for a guest (QEMU, a kernel with its modules,
// busybox, the ext4 tools), and the guest's initramfs built from it.
#pragma once

#include <string>
#include <vector>

struct TVmHost {
  std::string Qemu;           // qemu-system-x86_64
  std::string KernelVersion;  // as in /lib/modules
  std::string Kernel;         // /boot/vmlinuz-<version>
  std::string Busybox;
  std::string Mkfs;     // mkfs.ext4
  std::string Debugfs;  // debugfs
  std::string Modinfo;
  std::string Kelvarin;  // the Linux build under test
  // Empty when a guest can boot here; else why not (a test skips with it).
  std::string Missing;
};

// Looked up once a process.
const TVmHost& VmHost();

// The guest's base initramfs: the drive's and ext4's kernel modules (found
// with modinfo), busybox, kelvarin with its shared libraries (found with
// ldd) and the init that runs a job's steps. Kept in AFolder and built again
// only when one of its inputs changed; several processes may ask at once.
// Returns its path; on failure an empty string and AError says why.
std::string VmInitramfs(const TVmHost& AHost, const std::string& AFolder, std::string& AError);

// A file for an initramfs archive: what the kernel unpacks at APath.
struct TCpioEntry {
  std::string Path;   // without the leading "/"
  unsigned Mode = 0;  // with the file type bits
  std::string Data;   // a file's bytes, a link's target
  unsigned RdevMajor = 0, RdevMinor = 0;
};
// The entries in the "newc" format, with its trailer.
std::string CpioArchive(const std::vector<TCpioEntry>& AEntries);
