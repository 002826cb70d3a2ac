#include <gtest/gtest.h>
#include <windows.h>

#include "platform/health.h"
#include "platform/system.h"
#include "support/temp_dir.h"

namespace {

// Wine answers none of the storage queries that lead to the drive.
bool UnderWine() {
  const HMODULE Ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return Ntdll != nullptr && ::GetProcAddress(Ntdll, "wine_get_version") != nullptr;
}

TEST(OpenHealthTest, GivesASourceOrTheReasonWhyNot) {
  TTempDir Dir;
  const plat::THealthOpen Open = plat::OpenHealth(Dir.Path().string());
  RecordProperty("Reason", Open.Reason);
  if (UnderWine()) {
    EXPECT_EQ(Open.Source, nullptr);
    EXPECT_FALSE(Open.Reason.empty());
  } else {
    EXPECT_NE(Open.Source == nullptr, Open.Reason.empty());
  }
}

}  // namespace

namespace {

// The storage queries' refusals come in the system's words, also where
// wine's message table has none for them.
TEST(SystemErrorTextWin32Test, TheCodesARunMeetsHaveTheSystemsWords) {
  EXPECT_EQ(plat::SystemErrorText(4390), "The file or directory is not a reparse point");
}

// -healthdevice takes \\.\PhysicalDrive<N> on the NVMe bus, nothing else.
TEST(IsNvmeControllerTest, RefusesWhatIsNoNvmeDisk) {
  for (const char* Path : {"", "C:\\", "\\\\.\\PhysicalDrive", "\\\\.\\PhysicalDrive1x",
                           "\\\\.\\C:", "\\\\.\\PhysicalDrive4294967297", "/dev/nvme0"})
    EXPECT_FALSE(plat::IsNvmeController(Path)) << Path;
  if (UnderWine()) {
    EXPECT_FALSE(plat::IsNvmeController("\\\\.\\PhysicalDrive0"));
  }
}

}  // namespace
