#include "run/profile.h"

TTestProfile ChooseProfile(TTestMode AMode, bool ANoPreallocate, bool AFragmentedTrim) {
  TTestProfile Profile;
  switch (AMode) {
    case tmTorture:
      Profile = {0x8000000, 0x2000000, 8, 1, "Torture: Max pressure. 8x TRIM @ 32MB/1ms."};
      break;
    case tmKC3000:
      Profile = {0x8000000, 0x2000000, 4, 5, "KC3000: Tuned for EIFK31.3. 25.6GB/s TRIM rate."};
      break;
    case tmSafe:
    default:
      Profile = {0x8000000, 0x400000, 1, 50, "Safe: Low pressure. 1x TRIM thread."};
      break;
  }
  Profile.ProfileText += ANoPreallocate ? " No prealloc = NTFS fragmentation stress." : " Prealloc.";
  if (AFragmentedTrim) Profile.ProfileText += " Fragmented TRIM.";
  return Profile;
}
