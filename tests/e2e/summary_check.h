// What the lab's tools make of a run's two files: the JSON summary read by
// Python's json (check_summary.py), the metrics file by promtool.
#pragma once

#include <string>
#include <vector>

// check_summary.py's verdict on the summary at AJson with AArgs (its outcome,
// exit code and options): "ok\n" or what is wrong.
std::string CheckSummary(const std::string& AJson, const std::vector<std::string>& AArgs);

// promtool's check of the metrics file: "" for a clean file, or where promtool
// is not installed; otherwise its exit code and what it said.
std::string PromtoolVerdict(const std::string& AProm);
