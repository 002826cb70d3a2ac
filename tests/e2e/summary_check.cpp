#include "e2e/summary_check.h"

#include "e2e/child_process.h"
#include "e2e/prometheus_tools.h"

std::string CheckSummary(const std::string& AJson, const std::vector<std::string>& AArgs) {
  std::vector<std::string> Argv = {"python3", KELVARIN_CHECK_SUMMARY, AJson};
  Argv.insert(Argv.end(), AArgs.begin(), AArgs.end());
  const TChildResult Result = RunChild(Argv, {}, 60);
  return Result.Out + Result.Err;
}

std::string PromtoolVerdict(const std::string& AProm) {
  if (FindProgram("promtool").empty()) return "";
  const TChildResult Result = PromtoolCheck(AProm);
  return Result.ExitCode == 0 ? Result.Out + Result.Err
                              : "exit " + std::to_string(Result.ExitCode) + ": " + Result.Out + Result.Err;
}
