// The base of every worker thread. A worker is fully constructed before its
// thread runs Execute: StartThread builds the object, then starts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "platform/system.h"

class TThread {
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  // Creates the system thread; raises "EThread" when the system refuses it.
  void Start();
  // Sets the flag and wakes the worker's waits.
  void Terminate();
  // Blocks until the thread has ended, without a time limit; never re-raises
  // a failure of Execute. Returns the exit code, 0.
  unsigned WaitFor();
  bool Finished() const { return FFinished.load(); }
  // A failure that escaped Execute, kept until the worker is destroyed.
  std::exception_ptr FatalException() const { return FFatalException; }

 protected:
  virtual void Execute() = 0;
  bool Terminated() const { return FTerminated.load(); }
  // A pause that Terminate cuts short.
  plat::TWaitResult WaitTerminated(std::uint32_t ATimeoutMs);
  // A pause that Terminate or AStopEvent cuts short.
  plat::TWaitResult WaitStopOrTerminated(plat::TEvent& AStopEvent, std::uint32_t ATimeoutMs);

 private:
  static void ThreadProc(void* ASelf);

  std::atomic<bool> FTerminated{false};
  // Made by Start, before the thread runs; set by Terminate.
  std::unique_ptr<plat::TEvent> FWake;
  std::atomic<bool> FFinished{false};
  plat::TSysThread FHandle = nullptr;
  bool FJoined = false;
  std::exception_ptr FFatalException;
};

// Destroying a worker terminates and joins it first, before any part of the
// derived object is gone.
struct TThreadDeleter {
  void operator()(TThread* AThread) const;
};

template <class T>
using TThreadPtr = std::unique_ptr<T, TThreadDeleter>;

// Test seam: the system refuses the thread after this many more creations
// (negative: never).
void SetThreadCreationFailure(int AAfter, int AError);

template <class T, class... TArgs>
TThreadPtr<T> StartThread(TArgs&&... AArgs) {
  TThreadPtr<T> Thread(new T(std::forward<TArgs>(AArgs)...));
  Thread->Start();
  return Thread;
}
