#include "base/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The overlay is erased by a line or by its phase's end, and stays off
// (erased once) until its owner's next update.
TEST(ConsoleTest, AnErasedOverlayStaysOffUntilItsNextUpdate) {
  // Redirected here: a line as long as the buffer goes out at once.
  const std::string Line(130, '.');
  int Erased = 0;
  SetConsoleOverlay([&] { ++Erased; });
  WriteLine(Line);
  EXPECT_EQ(Erased, 1);
  WriteLine(Line);
  EXPECT_EQ(Erased, 1);
  UpdateConsoleOverlay([] {});
  HideConsoleOverlay();
  EXPECT_EQ(Erased, 2);
  WriteLine(Line);
  EXPECT_EQ(Erased, 2);
  UpdateConsoleOverlay([] {});
  WriteLine(Line);
  EXPECT_EQ(Erased, 3);
  SetConsoleOverlay(nullptr);
  EXPECT_EQ(ConsoleFlush(), 0);
}

}  // namespace
