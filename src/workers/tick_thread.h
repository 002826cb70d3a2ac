// A worker that calls one function at a fixed interval until it is stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "workers/thread_base.h"

class TTickThread : public TThread {
 public:
  TTickThread(std::uint32_t AEveryMs, std::function<void()> ATick)
      : FEveryMs(AEveryMs), FTick(std::move(ATick)) {}

 protected:
  void Execute() override;

 private:
  std::uint32_t FEveryMs;
  std::function<void()> FTick;
};
