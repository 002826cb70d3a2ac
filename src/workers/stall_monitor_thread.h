// The stall monitor: times a metadata query on the probe file once a second.
#pragma once

#include <cstdint>
#include <string>

#include "workers/thread_base.h"

class TOpLatencies;

class TStallMonitorThread : public TThread {
 public:
  // The query that is timed; the existence check unless a test gives another.
  using TProbe = bool (*)(const std::string& APath);

  // AOnStall, when given, hears of every stall it prints.
  TStallMonitorThread(std::string AProbeFile, plat::TEvent& AStopEvent, TProbe AProbe = nullptr,
                      void (*AOnStall)(void*, std::int64_t) = nullptr, void* AContext = nullptr,
                      TOpLatencies* AOpLatencies = nullptr);

 protected:
  void Execute() override;

 private:
  std::string FProbeFile;
  plat::TEvent& FStopEvent;
  TProbe FProbe;
  void (*FOnStall)(void*, std::int64_t);
  void* FContext;
  TOpLatencies* FOpLatencies;  // each probe timed as "probe"; none: not kept
};
