// The latency picture (-qosplotpath): each operation's latency (log scale)
// against its percentile on a nines axis (0, 90, 99, ... 99.999, max), one
// curve an operation that ran, with the -qos targets marked, as one SVG.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/op_histogram.h"
#include "base/op_kinds.h"
#include "report/qos.h"

struct TQosPlotData {
  std::string Mode;  // the profile line
  std::string TestPath;
  const std::array<TOpHistogram, kOpKindCount>* Histograms = nullptr;  // the run's
  std::vector<TQosResult> Targets;                                     // with -qos, judged
};

// Where a percentile lies on the nines axis: 0 at 0, 1 at 90, 2 at 99, ...
double NinesOf(double APercent);

std::string RenderQosPlotSvg(const TQosPlotData& AData);
