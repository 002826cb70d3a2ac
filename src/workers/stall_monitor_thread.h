// The stall monitor: times a metadata query on the probe file once a second.
#pragma once

#include <cstdint>
#include <string>

#include "workers/thread_base.h"

class TStallMonitorThread : public TThread {
 public:
  // The query that is timed; the existence check unless a test gives another.
  using TProbe = bool (*)(const std::string& APath);

  // AOnStall, when given, hears of every stall it prints.
  explicit TStallMonitorThread(std::string AProbeFile, TProbe AProbe = nullptr,
                               void (*AOnStall)(void*, std::int64_t) = nullptr, void* AContext = nullptr);

 protected:
  void Execute() override;

 private:
  std::string FProbeFile;
  TProbe FProbe;
  void (*FOnStall)(void*, std::int64_t);
  void* FContext;
};
