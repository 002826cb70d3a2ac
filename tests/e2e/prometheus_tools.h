// Prometheus' own tools as the tests use them: promtool's check of a metrics
// file, and a node_exporter of the test's own that serves a folder's *.prom
// files on a loopback port.
#pragma once

#include <memory>
#include <string>

#include "e2e/child_process.h"

// The program's full path when it is on PATH; empty otherwise.
std::string FindProgram(const std::string& AName);

// "promtool check metrics < AFile": exit code 0 and no output for a clean file.
TChildResult PromtoolCheck(const std::string& AFile);

// The value of the first sample of ASeries, or NAN when the text has none:
// ASeries is a name with its labels as written, or a name alone for any labels.
double SampleValue(const std::string& AText, const std::string& ASeries);

// A plain HTTP/1.0 GET of APath from 127.0.0.1:APort over a socket: true
// with the body of a 200 answer; false with what went wrong otherwise.
bool HttpGet(int APort, const std::string& APath, std::string& ABody);

class TNodeExporter {
 public:
  // Starts prometheus-node-exporter on a free port of 127.0.0.1 with only the
  // textfile collector, reading ATextfileDir, and waits until it answers.
  explicit TNodeExporter(const std::string& ATextfileDir);
  // Stops it, whatever the test did: SIGTERM, then SIGKILL. It also dies
  // with the test's thread should that end first.
  ~TNodeExporter();
  TNodeExporter(const TNodeExporter&) = delete;
  TNodeExporter& operator=(const TNodeExporter&) = delete;

  bool Available() const { return FChild != nullptr; }
  const std::string& Reason() const { return FReason; }
  int Port() const { return FPort; }
  // HttpGet from its port.
  bool Get(const std::string& APath, std::string& ABody) const;

 private:
  std::unique_ptr<TChild> FChild;
  int FPort = 0;
  std::string FReason;
};
