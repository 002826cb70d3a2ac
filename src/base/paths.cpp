#include "base/paths.h"

#include "base/errors.h"
#include "platform/files.h"

std::string CombinePath(const std::string& ADir, const std::string& AName) {
  for (const std::string* Part : {&ADir, &AName})
    if (!Part->empty() && plat::CheckPath(*Part) == plat::TPathProblem::ppInvalidChars)
      RaisePathError(plat::TPathProblem::ppInvalidChars, *Part);
  if (ADir.empty()) return AName;
  const char Last = ADir.back();
  if (Last == '\\' || Last == '/' || Last == ':') return ADir + AName;
  return ADir + plat::kPathSeparator + AName;
}
