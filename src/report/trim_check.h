// The -trimcheck line: whether space freed in the test folder can reach the
// drive as TRIM.
#pragma once

#include <string>

#include "platform/trim.h"

// "TRIM: ..." for what the system told about the folder.
std::string TrimCheckLine(const plat::TTrimPath& APath);
