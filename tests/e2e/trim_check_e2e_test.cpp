#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "e2e/target.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace fs = std::filesystem;

namespace {

// A mount as /proc/self/mountinfo lists it: id parent major:minor root point
// options [optional...] - type source super-options.
struct TMountLine {
  std::string Device, Point, Type, Source, Options;
};

// The table's fields spell a space, a tab, a line feed and a backslash in octal.
std::string Unescaped(const std::string& AField) {
  std::string Text;
  for (std::size_t I = 0; I < AField.size(); ++I) {
    if (AField[I] == '\\' && I + 3 < AField.size()) {
      Text += static_cast<char>(std::stoi(AField.substr(I + 1, 3), nullptr, 8));
      I += 3;
    } else {
      Text += AField[I];
    }
  }
  return Text;
}

// The mount of the folder's own device with the longest point above it.
TMountLine MountOf(const fs::path& AFolder) {
  struct stat St {};
  EXPECT_EQ(::stat(AFolder.c_str(), &St), 0);
  const std::string Device = std::to_string(major(St.st_dev)) + ":" + std::to_string(minor(St.st_dev));
  const std::string Path = fs::canonical(AFolder).string();
  std::ifstream In("/proc/self/mountinfo");
  TMountLine Best;
  for (std::string Line; std::getline(In, Line);) {
    std::istringstream Fields(Line);
    TMountLine Mount;
    std::string Id, Parent, Root, Field, Super;
    Fields >> Id >> Parent >> Mount.Device >> Root >> Mount.Point >> Mount.Options;
    while (Fields >> Field && Field != "-") {
    }
    Fields >> Mount.Type >> Mount.Source >> Super;
    Mount.Point = Unescaped(Mount.Point);
    Mount.Source = Unescaped(Mount.Source);
    Mount.Options += "," + Super;
    const bool Above = Mount.Point == "/" || Path == Mount.Point || Path.rfind(Mount.Point + "/", 0) == 0;
    if (Mount.Device == Device && Above && Mount.Point.size() >= Best.Point.size()) Best = Mount;
  }
  EXPECT_FALSE(Best.Point.empty()) << "no mount holds " << Path;
  return Best;
}

// The line the Linux build owes the folder, from the mount table, the source
// device and its queue's TRIM limit, as the machine shows them.
std::string ExpectedLinuxLine(const fs::path& AFolder) {
  const TMountLine Mount = MountOf(AFolder);
  std::string Device = Mount.Device;
  struct stat Source {};
  if (Device.rfind("0:", 0) == 0) {
    if (::stat(Mount.Source.c_str(), &Source) == 0 && S_ISBLK(Source.st_mode)) {
      Device = std::to_string(major(Source.st_rdev)) + ":" + std::to_string(minor(Source.st_rdev));
    } else {
      const std::set<std::string> InMemoryOrAway = {"tmpfs",     "ramfs", "rootfs", "devtmpfs",
                                                    "hugetlbfs", "nfs",   "nfs4",   "cifs",
                                                    "smb3",      "9p",    "ceph",   "fuse.sshfs"};
      if (InMemoryOrAway.count(Mount.Type))
        return "TRIM: no drive under " + Mount.Point + " (" + Mount.Type + ")";
      return "TRIM: unknown (the " + Mount.Type + " file system at " + Mount.Point + " names no device)";
    }
  }
  // A partition has no queue of its own: its disk's, one level up.
  std::ifstream Limit("/sys/dev/block/" + Device + "/queue/discard_max_bytes");
  if (!Limit) Limit.open("/sys/dev/block/" + Device + "/../queue/discard_max_bytes");
  unsigned long long Bytes = 0;
  EXPECT_TRUE(Limit >> Bytes) << "no TRIM limit for " << Device;
  if (Bytes == 0) return "TRIM: does not reach the drive: " + Mount.Source + " takes no TRIM";
  const std::regex Discard(R"((^|,)discard(=[^,]*)?(,|$))");
  if (std::regex_search(Mount.Options, Discard)) return "TRIM: reaches the drive (discard)";
  return "TRIM: does not reach the drive now: " + Mount.Point +
         " is mounted without discard (fstrim passes it later)";
}

class TrimCheckE2E : public TargetTest {
 protected:
  // The run's lines with -trimcheck: the check comes right after the three
  // announcement lines and the options, and the run goes on as without it.
  std::string CheckLine(const std::string& AFolder) {
    const TChildResult Result = Run({"-testpath", AFolder, "-totalsize", "0", "-trimcheck"}, 300);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    const auto Lines = SplitLinesWithoutStalls(Result.Out);
    EXPECT_EQ(Lines.size(), 7u) << Result.Out;
    if (Lines.size() != 7u) return "";
    EXPECT_EQ(Lines[2].rfind("Flush: ", 0), 0u) << Lines[2];
    EXPECT_EQ(Lines[3], "Options: -testpath " + AFolder + " -totalsize 0 -trimcheck");
    EXPECT_EQ(Lines[5], "Pre-allocating 0 GB...");
    EXPECT_EQ(Lines[6], "Complete. Avg: 0.00 MB/s");
    return Lines[4];
  }
};

TEST_P(TrimCheckE2E, TellsWhatThisMachineCanShowAndTheRunGoesOn) {
  const std::string Line = CheckLine(HostPath(FDir.Path() / "run"));
  if (Target().Windows) {
    // Wine puts every folder here on the volume Z:\ and lets no program open
    // the volume's device: the volume is all the Windows code can know.
    EXPECT_EQ(Line, "TRIM: unknown (Z:\\ does not answer the TRIM query: Access denied)");
  } else {
    EXPECT_EQ(Line, ExpectedLinuxLine(FDir.Path()));
  }
  EXPECT_FALSE(fs::exists(FDir.Path() / "run"));
}

TEST_P(TrimCheckE2E, ARamDiskHasNoDriveUnderIt) {
  TTmpfs Disk(FDir.Sub("ram"), 64 << 20);
  if (!Disk.Available()) GTEST_SKIP() << Disk.Reason();
  const std::string Mount = fs::canonical(FDir.Path() / "ram").string();
  const std::string Line = CheckLine(HostPath(FDir.Path() / "ram" / "run"));
  if (Target().Windows) {
    // Wine finds the mount's volume but no name for it. The line says why: the
    // system's text, or the code's number where the system gives none.
    const std::string Start = "TRIM: unknown (cannot find the volume of " + HostPath(Mount) + "\\: ";
    EXPECT_EQ(Line.rfind(Start, 0), 0u) << Line;
    EXPECT_GT(Line.size(), Start.size() + 1) << Line;
    EXPECT_EQ(Line.back(), ')') << Line;
  } else {
    EXPECT_EQ(Line, "TRIM: no drive under " + Mount + " (tmpfs)");
  }
}

INSTANTIATE_FOR_BOTH_BUILDS(TrimCheckE2E);

}  // namespace
