#include "workers/thread_base.h"

#include "base/errors.h"

namespace {
std::atomic<int> FailAfter{-1};
int FailError = 0;
}  // namespace

void SetThreadCreationFailure(int AAfter, int AError) {
  FailError = AError;
  FailAfter = AAfter;
}

TThread::~TThread() {
  if (FHandle) {
    Terminate();
    WaitFor();
    plat::CloseSysThread(FHandle);
  }
}

void TThread::Start() {
  if (FailAfter.load() >= 0 && FailAfter.fetch_sub(1) == 0) RaiseThreadError(FailError);
  plat::TSysThread Handle = nullptr;
  if (int Error = plat::CreateSysThread(&TThread::ThreadProc, this, Handle)) RaiseThreadError(Error);
  FHandle = Handle;
}

unsigned TThread::WaitFor() {
  if (FHandle && !FJoined) {
    plat::JoinSysThread(FHandle);
    FJoined = true;
  }
  return 0;
}

void TThread::ThreadProc(void* ASelf) {
  auto* Self = static_cast<TThread*>(ASelf);
  if (!Self->Terminated()) {
    try {
      Self->Execute();
    } catch (...) {
      Self->FFatalException = std::current_exception();
    }
  }
  Self->FFinished = true;
}

void TThreadDeleter::operator()(TThread* AThread) const {
  if (!AThread) return;
  AThread->Terminate();
  AThread->WaitFor();
  delete AThread;
}
