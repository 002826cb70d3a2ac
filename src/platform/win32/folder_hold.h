// The Windows folder hold's named mutex. What the calls' answers mean is
// kept apart from the calls, so that a test can give it the answers of a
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

// How long a run waits for a hold that another thread owns: one that a script
// starts right after another run ended may find that run's hold still being let go.
constexpr std::uint32_t kHoldReleaseWaitMs = 3000;

// AGotHandle: whether the create call gave a handle, ACreateError the error it
// left; AWaitResult: what the wait for the mutex answered, AWaitError the
// error it left (neither asked without a handle).
THoldAnswer JudgeHoldMutex(bool AGotHandle, std::uint32_t ACreateError, std::uint32_t AWaitResult,
                           std::uint32_t AWaitError);

// Creates the mutex of that name, or opens the one that stands, with an
// access list that lets every signed-in user open it, and takes it for the
// calling thread, waiting at most AWaitMs for the thread that has it. 0 when
// this run has the hold (AMutex set); else the system's code, with AInUse
// where another run has it.
int CreateHoldMutex(const std::wstring& AName, std::intptr_t& AMutex, bool& AInUse,
                    std::uint32_t AWaitMs = kHoldReleaseWaitMs);
// Lets the mutex go, from the thread that took it, and closes it.
void ReleaseHoldMutex(std::intptr_t AMutex);

}  // namespace plat
