#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "platform/win32/folder_hold.h"

namespace {

using plat::THoldVerdict;

struct THoldCase {
  bool GotHandle;
  DWORD CreateError;
  DWORD WaitResult;
  DWORD WaitError;
  THoldVerdict Verdict;
  int Error;
};

// Wine enforces no access list, so the answer of a name that an elevated run
// or a service made comes from this table alone.
TEST(JudgeHoldMutexTest, TellsHeldInUseAndFailed) {
  const THoldCase Cases[] = {
      {true, 0, WAIT_OBJECT_0, 0, THoldVerdict::hvHeld, 0},
      {true, ERROR_ALREADY_EXISTS, WAIT_OBJECT_0, 0, THoldVerdict::hvHeld, 0},
      {true, ERROR_ALREADY_EXISTS, WAIT_ABANDONED, 0, THoldVerdict::hvHeld, 0},
      {true, ERROR_ALREADY_EXISTS, WAIT_TIMEOUT, 0, THoldVerdict::hvInUse, ERROR_SHARING_VIOLATION},
      {true, ERROR_ALREADY_EXISTS, WAIT_FAILED, ERROR_INVALID_HANDLE, THoldVerdict::hvFailed,
       ERROR_INVALID_HANDLE},
      {true, 0, WAIT_FAILED, 0, THoldVerdict::hvFailed, ERROR_GEN_FAILURE},
      {false, ERROR_ACCESS_DENIED, WAIT_FAILED, 0, THoldVerdict::hvInUse, ERROR_ACCESS_DENIED},
      {false, ERROR_INVALID_HANDLE, WAIT_FAILED, 0, THoldVerdict::hvFailed, ERROR_INVALID_HANDLE},
      {false, ERROR_NOT_ENOUGH_MEMORY, WAIT_FAILED, 0, THoldVerdict::hvFailed, ERROR_NOT_ENOUGH_MEMORY},
      {false, 0, WAIT_FAILED, 0, THoldVerdict::hvFailed, ERROR_GEN_FAILURE},
  };
  for (const THoldCase& Case : Cases) {
    const plat::THoldAnswer Answer =
        plat::JudgeHoldMutex(Case.GotHandle, Case.CreateError, Case.WaitResult, Case.WaitError);
    const std::string Trace = std::to_string(Case.GotHandle) + " " + std::to_string(Case.CreateError) + " " +
                              std::to_string(Case.WaitResult);
    EXPECT_EQ(Answer.Verdict, Case.Verdict) << Trace;
    EXPECT_EQ(Answer.Error, Case.Error) << Trace;
  }
}

class CreateHoldMutexTest : public testing::Test {
 protected:
  const std::wstring FName = L"Global\\Kelvarin-test-" + std::to_wstring(::GetCurrentProcessId());
  // A later run's attempt, made on a thread of its own as a thread that has
  // the mutex may take it again.
  int OtherAttempt(std::intptr_t& AMutex, bool& AInUse, std::uint32_t AWaitMs = plat::kHoldReleaseWaitMs) {
    int Error = -1;
    std::thread([&] {
      Error = plat::CreateHoldMutex(FName, AMutex, AInUse, AWaitMs);
      // The hold is the test's to look at, not this thread's to end with.
      if (Error == 0) ::ReleaseMutex(reinterpret_cast<HANDLE>(AMutex));
    }).join();
    return Error;
  }
};

// The access list is one the system takes, and a second open of the name
// finds the hold taken (after its wait, short here: the first is not let go).
TEST_F(CreateHoldMutexTest, ASecondOpenFindsTheHoldInUse) {
  std::intptr_t First = -1, Second = -1;
  bool InUse = true;
  ASSERT_EQ(plat::CreateHoldMutex(FName, First, InUse), 0);
  EXPECT_FALSE(InUse);
  EXPECT_NE(OtherAttempt(Second, InUse, 100), 0);
  EXPECT_TRUE(InUse);
  EXPECT_EQ(Second, -1);
  plat::ReleaseHoldMutex(First);
}

// A hold whose name outlives it, as while the system has not yet closed the
// handles of a run that ended (here one more handle of the test's): a run
// started then is not refused, whether the hold was let go or its owner
// ended without.
TEST_F(CreateHoldMutexTest, AHoldLetGoOrWhoseOwnerEndedIsTakenWhileItsNameStands) {
  for (const bool LetGo : {true, false}) {
    SCOPED_TRACE(LetGo ? "let go" : "owner ended");
    std::intptr_t First = -1;
    bool InUse = true;
    std::thread([&] {
      ASSERT_EQ(plat::CreateHoldMutex(FName, First, InUse), 0);
      if (LetGo) ::ReleaseMutex(reinterpret_cast<HANDLE>(First));
    }).join();
    ASSERT_NE(First, -1);
    std::intptr_t Second = -1;
    EXPECT_EQ(OtherAttempt(Second, InUse), 0);
    EXPECT_FALSE(InUse);
    EXPECT_NE(Second, -1);
    // Both handles closed: the name is gone for the next case.
    ::CloseHandle(reinterpret_cast<HANDLE>(First));
    if (Second != -1) ::CloseHandle(reinterpret_cast<HANDLE>(Second));
  }
}

}  // namespace
