#include "platform/win32/folder_hold.h"

#include "platform/win32/text.h"

// After windows.h, which text.h brings.
#include <sddl.h>

namespace plat {

THoldAnswer JudgeHoldMutex(bool AGotHandle, std::uint32_t ACreateError, std::uint32_t AWaitResult,
                           std::uint32_t AWaitError) {
  if (!AGotHandle) {
    // Opening a named mutex needs no privilege: a name this run may not open
    // is one that a run of another user or an elevated one made, and holds.
    if (ACreateError == ERROR_ACCESS_DENIED) return {THoldVerdict::hvInUse, ERROR_ACCESS_DENIED};
    return {THoldVerdict::hvFailed, ACreateError != 0 ? static_cast<int>(ACreateError) : ERROR_GEN_FAILURE};
  }
  // A mutex that stands is held only while a thread has it: one whose run
  // has ended, or is letting it go, is this run's.
  if (AWaitResult == WAIT_OBJECT_0 || AWaitResult == WAIT_ABANDONED) return {THoldVerdict::hvHeld, 0};
  if (AWaitResult == WAIT_TIMEOUT) return {THoldVerdict::hvInUse, ERROR_SHARING_VIOLATION};
  return {THoldVerdict::hvFailed, AWaitError != 0 ? static_cast<int>(AWaitError) : ERROR_GEN_FAILURE};
}

int CreateHoldMutex(const std::wstring& AName, std::intptr_t& AMutex, bool& AInUse, std::uint32_t AWaitMs) {
  AInUse = false;
  // Waiting and letting go is all a later run asks of it; the rest stays with
  // its creator, whatever user or elevation the later run has.
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;AU)", SDDL_REVISION_1,
                                                              &Descriptor, nullptr))
    return FailureCode();
  SECURITY_ATTRIBUTES Attributes{sizeof Attributes, Descriptor, FALSE};
  HANDLE Mutex = ::CreateMutexExW(&Attributes, AName.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  const DWORD CreateError = ::GetLastError();
  ::LocalFree(Descriptor);
  DWORD WaitResult = WAIT_FAILED, WaitError = 0;
  if (Mutex != nullptr) {
    WaitResult = ::WaitForSingleObject(Mutex, AWaitMs);
    WaitError = ::GetLastError();
  }
  const THoldAnswer Answer = JudgeHoldMutex(Mutex != nullptr, CreateError, WaitResult, WaitError);
  if (Answer.Verdict != THoldVerdict::hvHeld) {
    if (Mutex != nullptr) ::CloseHandle(Mutex);
    AInUse = Answer.Verdict == THoldVerdict::hvInUse;
    return Answer.Error;
  }
  AMutex = reinterpret_cast<std::intptr_t>(Mutex);
  return 0;
}

void ReleaseHoldMutex(std::intptr_t AMutex) {
  const HANDLE Mutex = reinterpret_cast<HANDLE>(AMutex);
  // Another thread's: that thread's end lets it go.
  ::ReleaseMutex(Mutex);
  ::CloseHandle(Mutex);
}

}  // namespace plat
