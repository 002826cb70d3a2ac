#include "report/trim_check.h"

#include "platform/system.h"

namespace {

std::string UnknownReason(const plat::TTrimPath& APath) {
  const std::string Text = APath.Error != 0 ? ": " + plat::SystemErrorText(APath.Error) : "";
  switch (APath.Failed) {
    case plat::TTrimQuery::tqFolder:
      return "cannot look up " + APath.Subject + Text;
    case plat::TTrimQuery::tqMounts:
      return APath.Error != 0 ? "cannot read " + APath.Subject + Text : "no mount holds " + APath.Subject;
    case plat::TTrimQuery::tqBacking:
      return "the " + APath.FileSystem + " file system at " + APath.Subject + " names no device";
    case plat::TTrimQuery::tqQueue:
    case plat::TTrimQuery::tqSetting:
      return "cannot read " + APath.Subject + Text;
    case plat::TTrimQuery::tqVolume:
      return "cannot find the volume of " + APath.Subject + Text;
    case plat::TTrimQuery::tqDevice:
      return APath.Subject + " does not answer the TRIM query" + Text;
    case plat::TTrimQuery::tqNone:
      break;
  }
  return "no answer";
}

}  // namespace

std::string TrimCheckLine(const plat::TTrimPath& APath) {
  switch (APath.Verdict) {
    case plat::TTrimVerdict::tvReaches:
      return "TRIM: reaches the drive (" + APath.Setting + ")";
    case plat::TTrimVerdict::tvHeldBack:
      return "TRIM: does not reach the drive now: " + APath.Where + " is mounted without " + APath.Setting +
             " (fstrim passes it later)";
    case plat::TTrimVerdict::tvSwitchedOff:
      return "TRIM: does not reach the drive: " + APath.Setting +
             " (fsutil behavior set DisableDeleteNotify 0 turns it on)";
    case plat::TTrimVerdict::tvNotTaken:
      return "TRIM: does not reach the drive: " + APath.Device + " takes no TRIM";
    case plat::TTrimVerdict::tvNoDrive:
      return "TRIM: no drive under " + APath.Where + " (" + APath.FileSystem + ")";
    case plat::TTrimVerdict::tvUnknown:
      break;
  }
  return "TRIM: unknown (" + UnknownReason(APath) + ")";
}
