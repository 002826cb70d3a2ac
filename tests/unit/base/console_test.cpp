#include "base/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The overlay is taken aside for every line, until its phase hides it; its
// next update brings it back.
TEST(ConsoleTest, AHiddenOverlayIsNotDrawnAgainUntilItsNextUpdate) {
  // Redirected here: a line as long as the buffer goes out at once.
  const std::string Line(130, '.');
  int Erased = 0, Drawn = 0;
  SetConsoleOverlay([&] { ++Erased; }, [&] { ++Drawn; });
  WriteLine(Line);
  EXPECT_EQ(Erased, 1);
  EXPECT_EQ(Drawn, 1);
  HideConsoleOverlay();
  EXPECT_EQ(Erased, 2);
  WriteLine(Line);
  EXPECT_EQ(Erased, 2);
  EXPECT_EQ(Drawn, 1);
  UpdateConsoleOverlay([] {});
  WriteLine(Line);
  EXPECT_EQ(Erased, 3);
  EXPECT_EQ(Drawn, 2);
  SetConsoleOverlay(nullptr, nullptr);
  EXPECT_EQ(ConsoleFlush(), 0);
}

}  // namespace
