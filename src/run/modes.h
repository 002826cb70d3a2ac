// The pressure profiles and flush policies by name.
#pragma once

#include <cstdint>

enum TTestMode : std::uint8_t { tmSafe = 0, tmTorture = 1, tmKC3000 = 2 };
enum TFlushMode : std::uint8_t { flNever = 0, flOnGB = 1, flAlways = 2 };
// How a pass after the first meets the big file: written again from its
// start, or deleted and created anew.
enum TPassMode : std::uint8_t { pmOverwrite = 0, pmRecreate = 1 };

// The values of -mode and -flushmode, as typed (lower case), and the flush
// modes as the settings line names them.
struct TModeName {
  const char* Option;
  TTestMode Mode;
};
struct TFlushModeName {
  const char* Option;
  TFlushMode Mode;
  const char* Display;
};
inline constexpr TModeName kModeNames[] = {{"safe", tmSafe}, {"torture", tmTorture}, {"kc3000", tmKC3000}};
inline constexpr TFlushModeName kFlushModeNames[] = {
    {"never", flNever, "Never"}, {"ongb", flOnGB, "OnGB"}, {"always", flAlways, "Always"}};

struct TPassModeName {
  const char* Option;
  TPassMode Mode;
};
inline constexpr TPassModeName kPassModeNames[] = {{"overwrite", pmOverwrite}, {"recreate", pmRecreate}};

const char* FlushModeName(int AMode);
// The option values that name a mode ("" for none).
const char* ModeOptionName(TTestMode AMode);
const char* FlushModeOptionName(TFlushMode AMode);
const char* PassModeOptionName(TPassMode AMode);
