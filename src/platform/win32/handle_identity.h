// The identity of an open file or folder, as FileIdentity gives it by path.
#pragma once

#include "platform/path_identity.h"
#include "platform/win32/text.h"

namespace plat {

// 0 with the identity, or the system's code.
int HandleIdentity(HANDLE AFile, TFileIdentity& AIdentity);

}  // namespace plat
