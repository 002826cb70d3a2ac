// The refusal of output files that would overwrite each other or the run's
// own files, before anything is created.
#pragma once

#include <string>

// The output files as the user named them; an empty path is one not asked for.
struct TOutputPaths {
  std::string Telemetry;  // -telemetrypath
  std::string Plot;       // -plotpath
  std::string Metrics;    // -metricsfile, written through its ".tmp" neighbour
  std::string Json;       // -jsonpath, likewise
  std::string QosPlot;    // -qosplotpath
};

// Raises "Exception" for an output file (or the neighbour it is written
// through) that is one of the run's own files, by its name wherever it
// points, or by where it leads; then for two outputs that lead to one file.
// Paths count by what they resolve to (links, "." and "..", Windows' case)
// and, for files that exist, by their identity (hard links).
void CheckOutputPaths(const std::string& ATestPath, const TOutputPaths& AOutputs);
// Raises "EFCreateError" for an output that cannot be written, in the order
// the run opens them (telemetry, chart, latency picture, summary, metrics), checked before the
// test folder is touched and without cutting a file that stands there, so
// that a start that fails changes nothing. The summary and the metrics also
// need their temporary neighbour. An output, or a neighbour, that has other
// names (hard links) raises "EInOutError": the run's writes would reach the
// file under them too. An output in a level of the test path that the run
// creates is left to the run's own create.
void CheckOutputsWritable(const std::string& ATestPath, const TOutputPaths& AOutputs);
