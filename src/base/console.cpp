#include "base/console.h"

#include <mutex>

#include "base/errors.h"
#include "platform/system.h"

namespace {
std::mutex ConsoleLock;
bool ToConsole = false;
// The system's error code for the first line that could not be written.
int LostLineError = 0;
std::string Separator = ".";
std::function<void(const std::string&)> Capture;
std::function<void()> OverlayErase;
// Off the screen, by a line or its phase's end, until its owner updates it
// again: drawn back at once it would show figures older than the line.
bool OverlayHidden = false;

void TakeOverlayOff() {
  if (OverlayErase && !OverlayHidden) OverlayErase();
  OverlayHidden = true;
}
}  // namespace

void ConsoleInit() {
  ToConsole = plat::StdoutIsConsole();
  Separator = plat::UserDecimalSeparator();
}

void WriteLine(const std::string& AText) {
  std::lock_guard<std::mutex> Guard(ConsoleLock);
  if (Capture) {
    Capture(AText);
    return;
  }
  const std::string Line = AText + plat::kLineBreak;
  TakeOverlayOff();
  // Redirected too, each line goes out whole as it ends: a log read while
  // the run hangs, or after it was killed, holds every line printed.
  const int Error =
      ToConsole ? plat::WriteConsoleText(Line) : plat::WriteStdout(plat::EncodeRedirectedText(Line));
  if (Error == 0) return;
  if (LostLineError == 0) LostLineError = Error;
  RaiseConsoleError(Error);
}

int ConsoleFlush() {
  std::lock_guard<std::mutex> Guard(ConsoleLock);
  return LostLineError;
}

const std::string& DecimalSeparator() {
  return Separator;
}

void SetDecimalSeparator(const std::string& ASeparator) {
  Separator = ASeparator;
}

void SetConsoleCapture(std::function<void(const std::string&)> ACapture) {
  std::lock_guard<std::mutex> Guard(ConsoleLock);
  Capture = std::move(ACapture);
}

void SetConsoleOverlay(std::function<void()> AErase) {
  std::lock_guard<std::mutex> Guard(ConsoleLock);
  OverlayErase = std::move(AErase);
  OverlayHidden = false;
}

void UpdateConsoleOverlay(const std::function<void()>& AUpdate) {
  std::lock_guard<std::mutex> Guard(ConsoleLock);
  OverlayHidden = false;
  AUpdate();
}

void HideConsoleOverlay() {
  std::lock_guard<std::mutex> Guard(ConsoleLock);
  TakeOverlayOff();
}
