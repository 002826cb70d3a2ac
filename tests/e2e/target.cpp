#include "e2e/target.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {
void StartWineServer() {
  // A persistent server keeps every wine start fast; it ends by itself once idle.
  static std::once_flag Once;
  std::call_once(Once, [] {
    if (std::system("WINEDEBUG=-all wineserver -p30 >/dev/null 2>&1 </dev/null") != 0) {
    }
  });
}
// The sanitizer stages run these tests against their own build of the
// program, without building the tests a second time.
std::string LinuxProgram() {
  const char* Override = std::getenv("KELVARIN_E2E_LINUX_EXE");
  return Override != nullptr && *Override != '\0' ? Override : KELVARIN_LINUX_EXE;
}
}  // namespace

std::string TargetName(const testing::TestParamInfo<TTarget>& AInfo) {
  return AInfo.param.Name;
}

void TargetTest::SetUp() {
  if (Target().Windows) {
    if (!std::filesystem::exists(KELVARIN_WINDOWS_EXE))
      GTEST_SKIP() << "no Windows build at " KELVARIN_WINDOWS_EXE;
    StartWineServer();
  }
}

std::vector<std::string> TargetTest::Command(const std::vector<std::string>& AArgs) const {
  std::vector<std::string> Argv;
  if (Target().Windows) {
    Argv = {"wine", KELVARIN_WINDOWS_EXE};
  } else {
    Argv = {LinuxProgram()};
  }
  Argv.insert(Argv.end(), AArgs.begin(), AArgs.end());
  return Argv;
}

TChildOptions TargetTest::Options() const {
  TChildOptions Options;
  Options.WorkDir = FDir.Path().string();
  if (Target().Windows) Options.Env = {"WINEDEBUG=-all"};
  return Options;
}

TChildResult TargetTest::Run(const std::vector<std::string>& AArgs, double ATimeout) const {
  return RunChild(Command(AArgs), Options(), ATimeout);
}

std::string TargetTest::HostPath(const std::filesystem::path& APath) const {
  std::string Path = std::filesystem::absolute(APath).string();
  if (!Target().Windows) return Path;
  for (char& C : Path)
    if (C == '/') C = '\\';
  return "Z:" + Path;
}

std::string TargetTest::Text(const std::vector<std::string>& ALines) const {
  std::string Result;
  for (const auto& Line : ALines) Result += Line + NL();
  return Result;
}

std::vector<std::string> TargetTest::SplitLines(const std::string& AOut) const {
  std::vector<std::string> Lines;
  const std::string End = NL();
  std::size_t Start = 0;
  for (std::size_t At; (At = AOut.find(End, Start)) != std::string::npos; Start = At + End.size())
    Lines.push_back(AOut.substr(Start, At - Start));
  if (Start < AOut.size()) Lines.push_back(AOut.substr(Start));
  return Lines;
}

std::vector<std::string> TargetTest::SplitLinesWithoutStalls(const std::string& AOut) const {
  std::vector<std::string> Lines = SplitLines(AOut);
  std::erase_if(Lines, [](const std::string& ALine) { return ALine.rfind("[STALL] ", 0) == 0; });
  return Lines;
}

bool TargetTest::WaitForFileText(const std::string& APath, const std::string& AText, double ASeconds) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(ASeconds);
  while (ReadFileBytes(APath).find(AText) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string TargetTest::Encoded(const std::string& AText) const {
  if (!Target().Windows) return AText;
  std::string Result;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    if (AText.compare(I, 3, "\xE2\x80\x93") == 0) {  // the en dash in code page 1252
      Result += '\x96';
      I += 2;
    } else {
      Result += AText[I];
    }
  }
  return Result;
}
