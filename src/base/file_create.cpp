#include "base/file_create.h"

#include "base/errors.h"

plat::TFile CreateFileOrRaise(const std::string& APath, plat::TSharing ASharing, bool AUnbuffered) {
  plat::TFileHandle Handle = plat::kNoFile;
  if (int Error = plat::CreateFileAlways(APath, ASharing, Handle, AUnbuffered)) {
    if (AUnbuffered && plat::IsUnbufferedRefusal(Error)) RaiseUnbufferedRefused(APath, Error);
    RaiseCreateError(APath, Error);
  }
  return plat::TFile(Handle);
}
