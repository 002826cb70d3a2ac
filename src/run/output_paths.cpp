#include "run/output_paths.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "base/file_create.h"
#include "base/paths.h"
#include "platform/files.h"
#include "platform/path_identity.h"
#include "run/preparation.h"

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
  if (!AOutputs.QosPlot.empty()) Files.push_back(Output("-qosplotpath", AOutputs.QosPlot));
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
    if (std::string Own = RunFileNameOf(Name); !Own.empty()) return Own;
  if (AFile.Exists)
    for (const auto& [Name, Identity] : AOwnFiles)
      if (AFile.Identity == Identity) return Name;
  return "";
}

// The folder an output is written in: all before its last separator.
std::string FolderOf(const std::string& APath) {
  std::size_t Cut = APath.size();
  while (Cut > 0 && !plat::IsPathSeparator(APath[Cut - 1])) --Cut;
  const std::size_t Root = plat::PathRootLength(APath);
  if (Cut > Root) --Cut;
  return Cut == 0 ? "." : APath.substr(0, std::max(Cut, Root));
}

// Whether AFolder is missing and is the test folder or one of its levels,
// which the run will create before it writes there.
bool WillBeCreated(const std::string& AFolder, const std::string& ATestPath) {
  if (plat::FolderExists(AFolder)) return false;
  const std::string Folder = plat::PathKey(plat::ResolvedPath(AFolder));
  const std::string Test = plat::PathKey(plat::ResolvedPath(ATestPath));
  return Test.compare(0, Folder.size(), Folder) == 0 &&
         (Test.size() == Folder.size() || plat::IsPathSeparator(Test[Folder.size()]));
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

namespace {

// An output, or the temporary file beside it, that could be written, and
// would be reached under no other name.
void CheckWritableOutput(const char* AOption, const std::string& APath, bool ANeighbour) {
  const std::string Path = ANeighbour ? ReplacementPath(APath) : APath;
  const int Error = plat::CheckWritable(Path);
  if (Error == plat::kOtherNamesError) RaiseOutputOtherNames(AOption, Path, ANeighbour);
  if (Error != 0) RaiseCreateError(APath, Error);
}

}  // namespace

void CheckOutputsWritable(const std::string& ATestPath, const TOutputPaths& AOutputs) {
  const std::tuple<const char*, const std::string*, bool> Outputs[] = {
      {"-telemetrypath", &AOutputs.Telemetry, false},
      {"-plotpath", &AOutputs.Plot, false},
      {"-qosplotpath", &AOutputs.QosPlot, false},
      {"-jsonpath", &AOutputs.Json, true},
      {"-metricsfile", &AOutputs.Metrics, true}};
  for (const auto& [Option, Path, Replaced] : Outputs) {
    if (Path->empty() || WillBeCreated(FolderOf(*Path), ATestPath)) continue;
    CheckWritableOutput(Option, *Path, false);
    if (Replaced) CheckWritableOutput(Option, *Path, true);
  }
}
