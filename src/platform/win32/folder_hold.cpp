#include "platform/win32/folder_hold.h"

#include "platform/win32/text.h"

// After windows.h, which text.h brings.
#include <sddl.h>

namespace plat {

THoldAnswer JudgeHoldMutex(bool AGotHandle, std::uint32_t ALastError) {
  if (AGotHandle) {
    if (ALastError == ERROR_ALREADY_EXISTS) return {THoldVerdict::hvInUse, ERROR_SHARING_VIOLATION};
    return {THoldVerdict::hvHeld, 0};
  }
  // Opening a named mutex needs no privilege: a name this run may not open is
  // one that a run of another user or an elevated one made, and holds.
  if (ALastError == ERROR_ACCESS_DENIED) return {THoldVerdict::hvInUse, ERROR_ACCESS_DENIED};
  return {THoldVerdict::hvFailed, ALastError != 0 ? static_cast<int>(ALastError) : ERROR_GEN_FAILURE};
}

int CreateHoldMutex(const std::wstring& AName, std::intptr_t& AMutex, bool& AInUse) {
  AInUse = false;
  // Waiting and querying is all a later run asks of it; the rest stays with
  // its creator, whatever user or elevation the later run has.
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;AU)", SDDL_REVISION_1,
                                                              &Descriptor, nullptr))
    return FailureCode();
  SECURITY_ATTRIBUTES Attributes{sizeof Attributes, Descriptor, FALSE};
  HANDLE Mutex = ::CreateMutexExW(&Attributes, AName.c_str(), 0, SYNCHRONIZE);
  const DWORD Error = ::GetLastError();
  ::LocalFree(Descriptor);
  const THoldAnswer Answer = JudgeHoldMutex(Mutex != nullptr, Error);
  if (Answer.Verdict != THoldVerdict::hvHeld) {
    if (Mutex != nullptr) ::CloseHandle(Mutex);
    AInUse = Answer.Verdict == THoldVerdict::hvInUse;
    return Answer.Error;
  }
  AMutex = reinterpret_cast<std::intptr_t>(Mutex);
  return 0;
}

}  // namespace plat
