#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/folder_hold.h"

namespace {

using plat::THoldVerdict;

struct THoldCase {
  bool GotHandle;
  DWORD LastError;
  THoldVerdict Verdict;
  int Error;
};

// Wine enforces no access list, so the answer of a name that an elevated run
// or a service made comes from this table alone.
TEST(JudgeHoldMutexTest, TellsHeldInUseAndFailed) {
  const THoldCase Cases[] = {
      {true, 0, THoldVerdict::hvHeld, 0},
      {true, ERROR_ALREADY_EXISTS, THoldVerdict::hvInUse, ERROR_SHARING_VIOLATION},
      {false, ERROR_ACCESS_DENIED, THoldVerdict::hvInUse, ERROR_ACCESS_DENIED},
      {false, ERROR_INVALID_HANDLE, THoldVerdict::hvFailed, ERROR_INVALID_HANDLE},
      {false, ERROR_NOT_ENOUGH_MEMORY, THoldVerdict::hvFailed, ERROR_NOT_ENOUGH_MEMORY},
      {false, 0, THoldVerdict::hvFailed, ERROR_GEN_FAILURE},
  };
  for (const THoldCase& Case : Cases) {
    const plat::THoldAnswer Answer = plat::JudgeHoldMutex(Case.GotHandle, Case.LastError);
    EXPECT_EQ(Answer.Verdict, Case.Verdict) << Case.GotHandle << " " << Case.LastError;
    EXPECT_EQ(Answer.Error, Case.Error) << Case.GotHandle << " " << Case.LastError;
  }
}

// The access list is one the system takes, and a second open of the name
// finds the hold taken.
TEST(CreateHoldMutexTest, ASecondOpenFindsTheHoldInUse) {
  const std::wstring Name = L"Global\\Kelvarin-test-" + std::to_wstring(::GetCurrentProcessId());
  std::intptr_t First = -1, Second = -1;
  bool InUse = true;
  ASSERT_EQ(plat::CreateHoldMutex(Name, First, InUse), 0);
  EXPECT_FALSE(InUse);
  EXPECT_NE(plat::CreateHoldMutex(Name, Second, InUse), 0);
  EXPECT_TRUE(InUse);
  EXPECT_EQ(Second, -1);
  ::CloseHandle(reinterpret_cast<HANDLE>(First));
}

}  // namespace
