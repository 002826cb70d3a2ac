// The builds under test: the Linux binary, and the Windows build under wine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "support/temp_dir.h"

struct TTarget {
  const char* Name;
  bool Windows;
};

inline const TTarget kLinux{"Linux", false};
inline const TTarget kWindows{"Windows", true};

inline void PrintTo(const TTarget& ATarget, std::ostream* AOut) {
  *AOut << ATarget.Name;
}

std::string TargetName(const testing::TestParamInfo<TTarget>& AInfo);

// A parametrised test over both builds; the Windows one is skipped only
// where its build is missing.
class TargetTest : public testing::TestWithParam<TTarget> {
 protected:
  void SetUp() override;
  const TTarget& Target() const { return GetParam(); }
  // The program's command line for the arguments.
  std::vector<std::string> Command(const std::vector<std::string>& AArgs) const;
  // Runs in the test's own folder, with what the build under test needs.
  TChildOptions Options() const;
  TChildResult Run(const std::vector<std::string>& AArgs, double ATimeout = 300) const;
  // A path as the build under test spells it.
  std::string HostPath(const std::filesystem::path& APath) const;
  // The console's line end.
  std::string NL() const { return Target().Windows ? "\r\n" : "\n"; }
  // Lines joined, each with its end.
  std::string Text(const std::vector<std::string>& ALines) const;
  std::vector<std::string> SplitLines(const std::string& AOut) const;
  // The lines without the stall lines that a slow machine may add anywhere.
  std::vector<std::string> SplitLinesWithoutStalls(const std::string& AOut) const;
  // What the console makes of UTF-8 text (the ANSI code page under wine).
  std::string Encoded(const std::string& AText) const;
  // Waits up to ASeconds for AText in the file at APath (a redirected
  // output, read while the run goes on).
  static bool WaitForFileText(const std::string& APath, const std::string& AText, double ASeconds);

  TTempDir FDir;  // the test's own folder
};

#define INSTANTIATE_FOR_BOTH_BUILDS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Builds, Suite, testing::Values(kLinux, kWindows), TargetName)
