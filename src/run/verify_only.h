// -verifyonly: the check of the files that a run with -verify -keepfiles
// left, for example through a power cut.
#pragma once

#include <string>

#include "base/op_latencies.h"
#include "platform/system.h"

struct TVerifyOnlySetup {
  const std::string& TestPath;
  const std::string& JsonPath;  // empty: no JSON document
  plat::TLocalTime StartTime;
  bool StatusLine;            // a status line shows how far the check is
  TOpLatencies* OpLatencies;  // where each read is timed
  bool LatencyStats;          // the reads' latency line after the closing line
};

// -verifyonly: checks the big file and the journal that a run with -verify
// -keepfiles left in the test folder, writing and deleting nothing there;
// returns the exit code. With a JSON path, its document is created once the
// folder is open and written at the end, also after a failure. A missing
// journal or big file raises "EFOpenError".
int VerifyKeptFiles(const TVerifyOnlySetup& ASetup, void (*AInstallCtrlHandler)());
