#include "base/console.h"

#include <mutex>

#include "base/errors.h"
#include "platform/system.h"

namespace {
constexpr std::size_t kRedirectBufferSize = 128;

std::mutex ConsoleLock;
bool ToConsole = false;
std::string Pending;
std::string Separator = ".";
std::function<void(const std::string&)> Capture;
std::function<void()> OverlayErase;
std::function<void()> OverlayDraw;
// Taken off the screen by its phase's end, until its owner updates it again.
bool OverlayHidden = false;

// Takes the overlay off the screen while standard output is written.
class TOverlayAside {
 public:
  TOverlayAside() {
    if (OverlayErase && !OverlayHidden) OverlayErase();
  }
  ~TOverlayAside() {
    if (OverlayDraw && !OverlayHidden) OverlayDraw();
  }
  TOverlayAside(const TOverlayAside&) = delete;
  TOverlayAside& operator=(const TOverlayAside&) = delete;
};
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
  if (ToConsole) {
    TOverlayAside Aside;
    if (int Error = plat::WriteConsoleText(AText + plat::kLineBreak)) RaiseConsoleError(Error);
    return;
  }
  Pending += plat::EncodeRedirectedText(AText + plat::kLineBreak);
  if (Pending.size() < kRedirectBufferSize) return;
  TOverlayAside Aside;
  while (Pending.size() >= kRedirectBufferSize) {
    std::string Block = Pending.substr(0, kRedirectBufferSize);
    Pending.erase(0, kRedirectBufferSize);
    if (int Error = plat::WriteStdout(Block)) RaiseConsoleError(Error);
  }
}

int ConsoleFlush() {
  std::lock_guard<std::mutex> Guard(ConsoleLock);
  std::string Bytes;
  Bytes.swap(Pending);
  if (Bytes.empty()) return 0;
  TOverlayAside Aside;
  return plat::WriteStdout(Bytes);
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

void SetConsoleOverlay(std::function<void()> AErase, std::function<void()> ADraw) {
  std::lock_guard<std::mutex> Guard(ConsoleLock);
  OverlayErase = std::move(AErase);
  OverlayDraw = std::move(ADraw);
  OverlayHidden = false;
}

void UpdateConsoleOverlay(const std::function<void()>& AUpdate) {
  std::lock_guard<std::mutex> Guard(ConsoleLock);
  OverlayHidden = false;
  AUpdate();
}

void HideConsoleOverlay() {
  std::lock_guard<std::mutex> Guard(ConsoleLock);
  if (OverlayErase && !OverlayHidden) OverlayErase();
  OverlayHidden = true;
}
