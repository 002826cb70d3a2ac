#include "report/trim_check.h"

#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

using plat::TTrimPath;
using plat::TTrimQuery;
using plat::TTrimVerdict;

struct TLineCase {
  TTrimPath Path;
  std::string Line;
};

class TrimCheckLineTest : public testing::TestWithParam<TLineCase> {};

TEST_P(TrimCheckLineTest, SaysWhatTheSystemTold) {
  EXPECT_EQ(TrimCheckLine(GetParam().Path), GetParam().Line);
}

TTrimPath Found(TTrimVerdict AVerdict, const std::string& AWhere, const std::string& AFileSystem,
                const std::string& ADevice, const std::string& ASetting) {
  TTrimPath Path;
  Path.Verdict = AVerdict;
  Path.Where = AWhere;
  Path.FileSystem = AFileSystem;
  Path.Device = ADevice;
  Path.Setting = ASetting;
  return Path;
}

TTrimPath Failed(TTrimQuery AQuery, const std::string& ASubject, int AError) {
  TTrimPath Path;
  Path.Failed = AQuery;
  Path.Subject = ASubject;
  Path.Error = AError;
  return Path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimCheckLineTest,
    testing::Values(
        TLineCase{Found(TTrimVerdict::tvReaches, "/mnt", "ext4", "/dev/nvme0n1", "discard"),
                  "TRIM: reaches the drive (discard)"},
        TLineCase{
            Found(TTrimVerdict::tvHeldBack, "/mnt", "ext4", "/dev/nvme0n1", "discard"),
            "TRIM: does not reach the drive now: /mnt is mounted without discard (fstrim passes it later)"},
        TLineCase{Found(TTrimVerdict::tvNoDrive, "/dev/shm", "tmpfs", "tmpfs", ""),
                  "TRIM: no drive under /dev/shm (tmpfs)"},
        TLineCase{Found(TTrimVerdict::tvNotTaken, "/", "ext4", "/dev/vda", ""),
                  "TRIM: does not reach the drive: /dev/vda takes no TRIM"},
        TLineCase{Found(TTrimVerdict::tvReaches, "D:\\", "NTFS", "D:\\", "DisableDeleteNotify = 0"),
                  "TRIM: reaches the drive (DisableDeleteNotify = 0)"},
        TLineCase{Found(TTrimVerdict::tvSwitchedOff, "D:\\", "NTFS", "D:\\", "DisableDeleteNotify = 1"),
                  "TRIM: does not reach the drive: DisableDeleteNotify = 1 "
                  "(fsutil behavior set DisableDeleteNotify 0 turns it on)"},
        TLineCase{Found(TTrimVerdict::tvNoDrive, "\\\\server\\share\\", "network", "", ""),
                  "TRIM: no drive under \\\\server\\share\\ (network)"},
        TLineCase{Failed(TTrimQuery::tqMounts, "/mnt/x", 0), "TRIM: unknown (no mount holds /mnt/x)"},
        TLineCase{[] {
                    TTrimPath Path = Failed(TTrimQuery::tqBacking, "/", 0);
                    Path.FileSystem = "overlay";
                    return Path;
                  }(),
                  "TRIM: unknown (the overlay file system at / names no device)"},
        TLineCase{Failed(TTrimQuery::tqNone, "", 0), "TRIM: unknown (no answer)"}));

TEST(TrimCheckReasonTest, AFailedQueryNamesWhatItAskedAndTheSystemsText) {
  const int Code =
      2;  // "No such file or directory" (POSIX) or "The system cannot find the file specified" (Win32)
  const std::string Text = plat::SystemErrorText(Code);
  ASSERT_FALSE(Text.empty());
  const TLineCase Cases[] = {
      {Failed(TTrimQuery::tqFolder, "/mnt/x", Code), "TRIM: unknown (cannot look up /mnt/x: " + Text + ")"},
      {Failed(TTrimQuery::tqMounts, "/proc/self/mountinfo", Code),
       "TRIM: unknown (cannot read /proc/self/mountinfo: " + Text + ")"},
      {Failed(TTrimQuery::tqQueue, "/sys/dev/block/259:0/queue/discard_max_bytes", Code),
       "TRIM: unknown (cannot read /sys/dev/block/259:0/queue/discard_max_bytes: " + Text + ")"},
      {Failed(TTrimQuery::tqVolume, "D:\\x", Code),
       "TRIM: unknown (cannot find the volume of D:\\x: " + Text + ")"},
      {Failed(TTrimQuery::tqDevice, "D:\\", Code),
       "TRIM: unknown (D:\\ does not answer the TRIM query: " + Text + ")"},
      {Failed(TTrimQuery::tqSetting, "HKLM\\X", Code), "TRIM: unknown (cannot read HKLM\\X: " + Text + ")"},
  };
  for (const TLineCase& Case : Cases) EXPECT_EQ(TrimCheckLine(Case.Path), Case.Line);
}

}  // namespace
