// Path joining, as the run names its files.
#pragma once

#include <string>

// ADir, then the separator, then AName; the name alone for an empty folder,
// and no separator after a trailing '\', '/' or ':'. A part with characters
// that a path may not hold raises "EInOutArgumentException".
std::string CombinePath(const std::string& ADir, const std::string& AName);
