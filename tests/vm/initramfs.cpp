#include "vm/initramfs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "e2e/child_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The guest's init. It loads the modules, waits for the drive, runs the
// job's steps (each marked on the console and, with a one-block read that no
// file system makes, in the drive's trace), unmounts the drive and powers off.
const char* const kInit = R"(#!/bin/sh
export PATH=/bin HOME=/tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The console carries the steps' output alone.
echo 1 >/proc/sys/kernel/printk
while read -r Module; do
  insmod "/modules/$Module" || echo "@@kelvarin-vm insmod $Module failed"
done </modules/order
# The drive appears a moment after its driver has loaded.
Tries=0
while [ ! -b /dev/nvme0n1 ] && [ "$Tries" -lt 200 ]; do
  sleep 0.05
  Tries=$((Tries + 1))
done
Mark() {
  dd if=/dev/nvme0n1 of=/dev/null bs=512 skip="$1" count=1 iflag=direct 2>/dev/null
}
Step() {
  echo "@@kelvarin-vm begin $1"
  Mark $((4 * $1 + 1))
  # Standard error apart, and shown after the step: the console is a
  # terminal, where the live status line would mix with the lines.
  if [ "$2" = root ]; then
    (cd /tmp && sh "/job/$1.sh") </dev/null 2>/tmp/.stderr
  else
    (cd /tmp && su -s /bin/sh "$2" -c "sh /job/$1.sh") </dev/null 2>/tmp/.stderr
  fi
  Code=$?
  cat /tmp/.stderr
  Mark $((4 * $1 + 3))
  printf '\n@@kelvarin-vm end %s %s\n' "$1" "$Code"
}
if [ -b /dev/nvme0n1 ]; then
  printf '\n@@kelvarin-vm ready\n'
  . /job/steps
else
  echo "@@kelvarin-vm no drive"
fi
cd /
sync
for Point in $(awk '$1 == "/dev/nvme0n1" { print $2 }' /proc/mounts | tac); do
  umount "$Point" || echo "@@kelvarin-vm cannot unmount $Point"
done
echo "@@kelvarin-vm done"
poweroff -f
)";

// Bumped when the archive's layout changes.
const char* const kLayout = "kelvarin-vm initramfs 1";

// The ext4 on NVMe that the guest needs; modinfo adds what they depend on.
const char* const kRootModules[] = {"nvme", "ext4", "loop"};

std::string FindTool(const std::string& AName) {
  std::vector<std::string> Dirs;
  std::istringstream Path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string Dir; std::getline(Path, Dir, ':');)
    if (!Dir.empty()) Dirs.push_back(Dir);
  // The ext4 tools and modinfo live in sbin, which a user's PATH may lack.
  for (const char* Dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) Dirs.push_back(Dir);
  for (const std::string& Dir : Dirs) {
    const std::string Candidate = Dir + "/" + AName;
    if (::access(Candidate.c_str(), X_OK) == 0) return Candidate;
  }
  return "";
}

std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> Lines;
  std::istringstream In(AText);
  for (std::string Line; std::getline(In, Line);)
    if (!Line.empty()) Lines.push_back(Line);
  return Lines;
}

// The newest kernel that has its modules, and is readable to us.
void FindKernel(TVmHost& AHost) {
  std::string Unreadable;
  std::vector<std::string> Versions;
  std::error_code Error;
  for (const auto& Entry : fs::directory_iterator("/boot", Error)) {
    const std::string Name = Entry.path().filename().string();
    if (Name.rfind("vmlinuz-", 0) != 0) continue;
    const std::string Version = Name.substr(8);
    if (!fs::exists("/lib/modules/" + Version + "/modules.dep")) continue;
    if (::access(Entry.path().c_str(), R_OK) != 0) {
      Unreadable = Entry.path().string();
      continue;
    }
    Versions.push_back(Version);
  }
  std::sort(Versions.begin(), Versions.end(), [](const std::string& A, const std::string& B) {
    return ::strverscmp(A.c_str(), B.c_str()) < 0;
  });
  if (!Versions.empty()) {
    AHost.KernelVersion = Versions.back();
    AHost.Kernel = "/boot/vmlinuz-" + AHost.KernelVersion;
  } else if (!Unreadable.empty()) {
    AHost.Missing = "the kernel " + Unreadable + " is not readable by this user";
  } else {
    AHost.Missing = "no kernel in /boot with its modules in /lib/modules (Debian: linux-image-amd64)";
  }
}

TVmHost FindHost() {
  TVmHost Host;
  Host.Kelvarin = KELVARIN_LINUX_EXE;
  struct TTool {
    std::string* Path;
    const char* Name;
    const char* Package;
  };
  const TTool Tools[] = {{&Host.Qemu, "qemu-system-x86_64", "qemu-system-x86"},
                         {&Host.Busybox, "busybox", "busybox-static"},
                         {&Host.Mkfs, "mkfs.ext4", "e2fsprogs"},
                         {&Host.Debugfs, "debugfs", "e2fsprogs"},
                         {&Host.Modinfo, "modinfo", "kmod"}};
  for (const TTool& Tool : Tools) {
    *Tool.Path = FindTool(Tool.Name);
    if (Tool.Path->empty() && Host.Missing.empty())
      Host.Missing = std::string(Tool.Name) + " not found (Debian: " + Tool.Package + ")";
  }
  if (Host.Missing.empty()) FindKernel(Host);
  if (Host.Missing.empty() && ::access(Host.Kelvarin.c_str(), X_OK) != 0)
    Host.Missing = "no Linux build at " + Host.Kelvarin;
  return Host;
}

// The module files to load, each after what it needs, from modinfo.
class TModuleList {
 public:
  explicit TModuleList(const TVmHost& AHost) : FHost(AHost) {}
  bool Add(const std::string& AName, std::string& AError) {
    std::vector<std::string> Files;
    if (!Query(AName, "filename", Files) || Files.empty()) {
      AError = "modinfo does not know the module " + AName + " of kernel " + FHost.KernelVersion;
      return false;
    }
    // An alias that several modules provide: the generic one runs on any CPU.
    std::string File = Files.front();
    for (const std::string& Candidate : Files)
      if (fs::path(Candidate).filename().string().find("generic") != std::string::npos) File = Candidate;
    if (File == "(builtin)" || !FVisited.insert(File).second) return true;
    std::vector<std::string> Needs;
    if (!Query(File, "depends", Needs) || !Query(File, "softdep", Needs)) {
      AError = "modinfo cannot read " + File;
      return false;
    }
    for (const std::string& Line : Needs) {
      std::istringstream Words(Line);
      for (std::string Word; std::getline(Words, Word, Line.find(',') != std::string::npos ? ',' : ' ');) {
        if (Word.empty() || Word == "pre:" || Word == "post:") continue;
        if (!Add(Word, AError)) return false;
      }
    }
    FOrder.push_back(File);
    return true;
  }
  const std::vector<std::string>& Files() const { return FOrder; }

 private:
  bool Query(const std::string& AName, const std::string& AField, std::vector<std::string>& ALines) {
    const TChildResult Result =
        RunChild({FHost.Modinfo, "-k", FHost.KernelVersion, "-F", AField, AName}, TChildOptions{"/"}, 30);
    if (Result.ExitCode != 0) return false;
    for (const std::string& Line : SplitLines(Result.Out)) ALines.push_back(Line);
    return true;
  }
  const TVmHost& FHost;
  std::set<std::string> FVisited;
  std::vector<std::string> FOrder;
};

// The shared libraries a program loads, as ldd names them (the loader too).
bool SharedLibraries(const std::string& AProgram, std::vector<std::string>& ALibraries, std::string& AError) {
  const TChildResult Result = RunChild({"ldd", AProgram}, TChildOptions{"/"}, 30);
  if (Result.Out.find("not a dynamic executable") != std::string::npos ||
      Result.Err.find("not a dynamic executable") != std::string::npos)
    return true;
  if (Result.ExitCode != 0) {
    AError = "ldd " + AProgram + " failed: " + Result.Err;
    return false;
  }
  for (const std::string& Line : SplitLines(Result.Out)) {
    const std::size_t Arrow = Line.find("=> ");
    std::string Path = Arrow != std::string::npos ? Line.substr(Arrow + 3) : Line;
    Path.erase(0, Path.find_first_not_of(" \t"));
    Path = Path.substr(0, Path.find(" ("));
    if (!Path.empty() && Path[0] == '/') ALibraries.push_back(Path);
  }
  return true;
}

// A module file as the kernel takes it: compressed ones are unpacked here.
bool ModuleBytes(const std::string& AFile, std::string& ABytes, std::string& AError) {
  const std::string Extension = fs::path(AFile).extension().string();
  const char* Tool = Extension == ".xz"    ? "xz"
                     : Extension == ".zst" ? "zstd"
                     : Extension == ".gz"  ? "gzip"
                                           : nullptr;
  if (!Tool) {
    ABytes = ReadFileBytes(AFile);
    return !ABytes.empty() || (AError = "cannot read " + AFile, false);
  }
  const TChildResult Result = RunChild({Tool, "-dc", AFile}, TChildOptions{"/"}, 60);
  if (Result.ExitCode != 0) {
    AError = std::string(Tool) + " cannot unpack " + AFile;
    return false;
  }
  ABytes = Result.Out;
  return true;
}

std::string ModuleName(const std::string& AFile) {
  std::string Name = fs::path(AFile).filename().string();
  return Name.substr(0, Name.find(".ko")) + ".ko";
}

// One line an input: what goes where, and which version of it.
std::string Describe(const std::string& AGuestPath, const std::string& AHostPath) {
  struct stat St;
  if (::stat(AHostPath.c_str(), &St) != 0) return AGuestPath + " " + AHostPath + " missing\n";
  return AGuestPath + " " + AHostPath + " " + std::to_string(St.st_size) + " " +
         std::to_string(St.st_mtim.tv_sec) + "." + std::to_string(St.st_mtim.tv_nsec) + "\n";
}

bool WriteWhole(const std::string& APath, const std::string& ABytes) {
  const std::string Temporary = APath + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
    if (!Out) return false;
  }
  return std::rename(Temporary.c_str(), APath.c_str()) == 0;
}

}  // namespace

const TVmHost& VmHost() {
  static const TVmHost Host = FindHost();
  return Host;
}

std::string CpioArchive(const std::vector<TCpioEntry>& AEntries) {
  std::string Archive;
  unsigned Inode = 1;
  auto Add = [&](const std::string& AName, unsigned AMode, const std::string& AData, unsigned AMajor,
                 unsigned AMinor) {
    char Header[111];
    std::snprintf(Header, sizeof Header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X",
                  Inode++, AMode, 0u, 0u, 1u, 0u, static_cast<unsigned>(AData.size()), 0u, 0u, AMajor, AMinor,
                  static_cast<unsigned>(AName.size() + 1), 0u);
    Archive += Header;
    Archive += AName;
    Archive += '\0';
    Archive.append((4 - Archive.size() % 4) % 4, '\0');
    Archive += AData;
    Archive.append((4 - Archive.size() % 4) % 4, '\0');
  };
  for (const TCpioEntry& Entry : AEntries)
    Add(Entry.Path, Entry.Mode, Entry.Data, Entry.RdevMajor, Entry.RdevMinor);
  Add("TRAILER!!!", 0, "", 0, 0);
  return Archive;
}

std::string VmInitramfs(const TVmHost& AHost, const std::string& AFolder, std::string& AError) {
  // What goes in: guest path -> host file.
  std::vector<std::pair<std::string, std::string>> Files;
  TModuleList Modules(AHost);
  for (const char* Name : kRootModules)
    if (!Modules.Add(Name, AError)) return "";
  std::string Order;
  for (const std::string& File : Modules.Files()) {
    Files.emplace_back("modules/" + ModuleName(File), File);
    Order += ModuleName(File) + "\n";
  }
  Files.emplace_back("bin/busybox", AHost.Busybox);
  Files.emplace_back("bin/kelvarin", AHost.Kelvarin);
  std::vector<std::string> Libraries;
  if (!SharedLibraries(AHost.Kelvarin, Libraries, AError) ||
      !SharedLibraries(AHost.Busybox, Libraries, AError))
    return "";
  std::sort(Libraries.begin(), Libraries.end());
  Libraries.erase(std::unique(Libraries.begin(), Libraries.end()), Libraries.end());
  for (const std::string& Library : Libraries) Files.emplace_back(Library.substr(1), Library);

  std::string Inputs = std::string(kLayout) + "\nkernel " + AHost.KernelVersion + "\ninit " +
                       std::to_string(std::hash<std::string>()(kInit)) + "\n";
  for (const auto& [Guest, Host] : Files) Inputs += Describe(Guest, Host);

  fs::create_directories(AFolder);
  const std::string Archive = AFolder + "/initramfs.cpio";
  const std::string Stamp = AFolder + "/initramfs.inputs";
  // One builder at a time; the others then find it built.
  const int Lock = ::open((AFolder + "/initramfs.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (Lock < 0 || ::flock(Lock, LOCK_EX) != 0) {
    AError = "cannot lock " + AFolder + "/initramfs.lock: " + std::strerror(errno);
    if (Lock >= 0) ::close(Lock);
    return "";
  }
  struct TUnlock {
    int Fd;
    ~TUnlock() { ::close(Fd); }
  } Unlock{Lock};
  if (fs::exists(Archive) && ReadFileBytes(Stamp) == Inputs) return Archive;

  std::vector<TCpioEntry> Entries;
  std::set<std::string> Folders = {"bin",     "dev",  "etc",  "job", "mnt",
                                   "modules", "proc", "root", "sys", "tmp"};
  for (const auto& Item : Files)
    for (fs::path Parent = fs::path(Item.first).parent_path(); !Parent.empty(); Parent = Parent.parent_path())
      Folders.insert(Parent.string());
  for (const std::string& Folder : Folders) Entries.push_back({Folder, Folder == "tmp" ? 041777u : 040755u});
  Entries.push_back({"dev/console", 020600, "", 5, 1});
  Entries.push_back({"init", 0100755, kInit});
  Entries.push_back({"modules/order", 0100644, Order});
  Entries.push_back(
      {"etc/passwd", 0100644, "root:x:0:0:root:/root:/bin/sh\nkelvarin:x:1000:1000::/tmp:/bin/sh\n"});
  Entries.push_back({"etc/group", 0100644, "root:x:0:\nkelvarin:x:1000:\n"});
  for (const auto& [Guest, Host] : Files) {
    std::string Bytes;
    if (Guest.rfind("modules/", 0) == 0) {
      if (!ModuleBytes(Host, Bytes, AError)) return "";
    } else {
      Bytes = ReadFileBytes(Host);
      if (Bytes.empty()) {
        AError = "cannot read " + Host;
        return "";
      }
    }
    Entries.push_back({Guest, Guest.rfind("modules/", 0) == 0 ? 0100644u : 0100755u, Bytes});
  }
  // Every busybox applet by its name.
  const TChildResult Applets = RunChild({AHost.Busybox, "--list"}, TChildOptions{"/"}, 30);
  for (const std::string& Applet : SplitLines(Applets.Out))
    if (Applet != "busybox" && Applet.find('/') == std::string::npos)
      Entries.push_back({"bin/" + Applet, 0120777, "busybox"});

  if (!WriteWhole(Archive, CpioArchive(Entries)) || !WriteWhole(Stamp, Inputs)) {
    AError = "cannot write " + Archive;
    return "";
  }
  return Archive;
}
