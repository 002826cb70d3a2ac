// Creating a file the run needs, or raising the error that says why not.
#pragma once

#include <string>

#include "platform/files.h"

// Creates APath anew (or cuts it to length 0). Raises "EFCreateError"; with
// AUnbuffered, a file system that refuses unbuffered writes gets an error
// that says so.
plat::TFile CreateFileOrRaise(const std::string& APath, plat::TSharing ASharing, bool AUnbuffered = false);
