// The Windows folder hold's named mutex. What CreateMutexW's answer means is
// kept apart from the call, so that a test can give it the answers of a
// system that enforces access lists, which wine does not.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

enum class THoldVerdict { hvHeld, hvInUse, hvFailed };

struct THoldAnswer {
  THoldVerdict Verdict;
  int Error;  // the system's code where the hold is not had; 0 when held
};

// AGotHandle: whether the call gave a handle; ALastError: the error it left.
THoldAnswer JudgeHoldMutex(bool AGotHandle, std::uint32_t ALastError);

// Creates the mutex of that name, or opens the one that stands, with an
// access list that lets every signed-in user open it. 0 when this run has the
// hold (AMutex set); else the system's code, with AInUse where another run has it.
int CreateHoldMutex(const std::wstring& AName, std::intptr_t& AMutex, bool& AInUse);

}  // namespace plat
