#include "run/output_paths.h"

#include <vector>

#include "base/errors.h"
#include "base/file_create.h"
#include "base/paths.h"
#include "platform/files.h"
#include "platform/path_identity.h"
#include "run/preparation.h"
#include "workers/trim_thread.h"

namespace {

struct TOutputFile {
  const char* Option;
  std::string Path;  // as given, or its neighbour
  std::string Key;   // what it leads to, in the form that compares
  bool Exists;
  plat::TFileIdentity Identity;
};

// The last level of the path: the file's name.
std::string NameOf(const std::string& APath) {
  std::size_t At = APath.size();
  while (At > plat::PathRootLength(APath) && !plat::IsPathSeparator(APath[At - 1])) --At;
  return APath.substr(At);
}

// The run's own file that AName names, as the run spells it; empty for any other name.
std::string OwnFileName(const std::string& AName) {
  const std::string Key = plat::PathKey(AName);
  for (const char* Own : {kBigFileName, kJournalFileName, kProbeFileName})
    if (Key == plat::PathKey(Own)) return Own;
  const std::string Prefix = plat::PathKey(kTrimFilePrefix);
  const std::string Suffix = plat::PathKey(kTrimFileSuffix);
  if (Key.size() <= Prefix.size() + Suffix.size() || !Key.starts_with(Prefix) || !Key.ends_with(Suffix))
    return "";
  const std::string Number = Key.substr(Prefix.size(), Key.size() - Prefix.size() - Suffix.size());
  if (Number.find_first_not_of("0123456789") != std::string::npos) return "";
  return kTrimFilePrefix + Number + kTrimFileSuffix;
}

TOutputFile Output(const char* AOption, const std::string& APath) {
  TOutputFile File{AOption, APath, plat::PathKey(plat::ResolvedPath(APath)), false, {}};
  File.Exists = plat::FileIdentity(APath, File.Identity) == 0;
  return File;
}

// Each output that was asked for, in the options' order, each neighbour after its file.
std::vector<TOutputFile> OutputFiles(const TOutputPaths& AOutputs) {
  std::vector<TOutputFile> Files;
  if (!AOutputs.Telemetry.empty()) Files.push_back(Output("-telemetrypath", AOutputs.Telemetry));
  if (!AOutputs.Plot.empty()) Files.push_back(Output("-plotpath", AOutputs.Plot));
  for (const auto& [Option, Path] :
       {std::pair{"-metricsfile", &AOutputs.Metrics}, {"-jsonpath", &AOutputs.Json}})
    if (!Path->empty()) {
      Files.push_back(Output(Option, *Path));
      Files.push_back(Output(Option, ReplacementPath(*Path)));
    }
  return Files;
}

// The run's own files that stand in the folder already (a kept big file and
// journal, a probe left behind), which another name of theirs would reach.
using TOwnFiles = std::vector<std::pair<std::string, plat::TFileIdentity>>;
TOwnFiles ExistingOwnFiles(const std::string& ATestPath) {
  TOwnFiles Files;
  for (const char* Own : {kBigFileName, kJournalFileName, kProbeFileName}) {
    plat::TFileIdentity Identity;
    if (plat::FileIdentity(CombinePath(ATestPath, Own), Identity) == 0) Files.emplace_back(Own, Identity);
  }
  return Files;
}

// The run's own file that AFile is: by its name, by the name it leads to, or
// as another name of one that exists; empty for none.
std::string OwnFileOf(const TOutputFile& AFile, const TOwnFiles& AOwnFiles) {
  for (const std::string& Name : {NameOf(AFile.Path), NameOf(AFile.Key)})
    if (std::string Own = OwnFileName(Name); !Own.empty()) return Own;
  if (AFile.Exists)
    for (const auto& [Name, Identity] : AOwnFiles)
      if (AFile.Identity == Identity) return Name;
  return "";
}

}  // namespace

void CheckOutputPaths(const std::string& ATestPath, const TOutputPaths& AOutputs) {
  const std::vector<TOutputFile> Files = OutputFiles(AOutputs);
  const TOwnFiles OwnFiles = ExistingOwnFiles(ATestPath);
  for (const TOutputFile& File : Files)
    if (const std::string Own = OwnFileOf(File, OwnFiles); !Own.empty())
      RaiseException(std::string(File.Option) + " names the run's own file " + Own);
  for (std::size_t I = 0; I < Files.size(); ++I)
    for (std::size_t J = I + 1; J < Files.size(); ++J) {
      const TOutputFile& A = Files[I];
      const TOutputFile& B = Files[J];
      const bool Same = A.Key == B.Key || (A.Exists && B.Exists && A.Identity == B.Identity);
      if (Same && std::string(A.Option) != B.Option)
        RaiseException(std::string(A.Option) + " and " + B.Option + " name the same file");
    }
}
