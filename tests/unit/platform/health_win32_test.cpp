#include <gtest/gtest.h>
#include <windows.h>

#include "platform/health.h"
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
