// The tests of a suite share one guest: it boots once, before the suite's
// first test, and runs every step the suite planned; each test then reads
// the results of its own steps. One boot a group saves the time of a boot a
// test (several seconds under TCG).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vm/guest.h"

class TVmGroup {
 public:
  // Makes the suite's guest; false (and SkipReason() says why) where no guest
  // can boot on this machine.
  bool Plan(const TVmDrive& ADrive = {}) {
    FSkip = TVmGuest::Unavailable();
    if (!FSkip.empty()) return false;
    FDir = std::make_unique<TTempDir>();
    FGuests.push_back(std::make_unique<TVmGuest>(FDir->Path().string(), ADrive));
    return true;
  }
  // No guest for this suite, for a reason of its own.
  void Skip(const std::string& AReason) { FSkip = AReason; }
  // The first guest, or a later boot on its drive.
  TVmGuest& Guest(std::size_t ABoot = 0) { return *FGuests.at(ABoot); }
  std::size_t Boots() const { return FGuests.size(); }
  // After the last guest has finished: one more on the drive it left, in a
  // folder of its own (its console, trace and initramfs).
  TVmGuest& Reboot() {
    const std::string Folder = (FDir->Path() / ("boot" + std::to_string(FGuests.size()))).string();
    std::filesystem::create_directory(Folder);
    TVmDrive Drive;
    Drive.Image = FGuests.back()->ImagePath();
    FGuests.push_back(std::make_unique<TVmGuest>(Folder, Drive));
    return *FGuests.back();
  }
  // Boots, runs every step and waits for the power-off.
  void Run() {
    Guest().Start();
    Guest().Finish();
  }
  // After the suite: the guests, the image and their files go.
  void Reset() {
    FGuests.clear();
    FDir.reset();
  }
  bool Skipped() const { return !FSkip.empty(); }
  const std::string& SkipReason() const { return FSkip; }

 private:
  std::unique_ptr<TTempDir> FDir;
  std::vector<std::unique_ptr<TVmGuest>> FGuests;
  std::string FSkip;
};

// A step's output as lines; AWithoutStalls drops the stall lines that a slow
// machine (and TCG is one) may add anywhere.
inline std::vector<std::string> OutputLines(const std::string& AOutput, bool AWithoutStalls = true) {
  std::vector<std::string> Lines;
  std::size_t Start = 0;
  for (std::size_t At; (At = AOutput.find('\n', Start)) != std::string::npos; Start = At + 1)
    Lines.push_back(AOutput.substr(Start, At - Start));
  if (Start < AOutput.size()) Lines.push_back(AOutput.substr(Start));
  if (AWithoutStalls)
    std::erase_if(Lines, [](const std::string& ALine) { return ALine.rfind("[STALL] ", 0) == 0; });
  return Lines;
}

// What a failed expectation about a step prints.
inline std::string Describe(const TVmStepResult& AStep) {
  return "step `" + AStep.Command + "` (exit code " + std::to_string(AStep.ExitCode) + ") printed:\n" +
         AStep.Output + "\nthe drive received: " + AStep.Trace.Summary();
}

// The base of a suite whose tests share TSuite::Group. A test runs only where
// every guest booted and ran its steps (a power cut ends one without fault),
// and the first one ran TSuite::SetupSteps() (the drive's mounts) cleanly.
template <class TSuite>
class TVmSuite : public testing::Test {
 protected:
  static void TearDownTestSuite() { TSuite::Group.Reset(); }
  void SetUp() override {
    if (TSuite::Group.Skipped()) GTEST_SKIP() << TSuite::Group.SkipReason();
    for (std::size_t Boot = 0; Boot < TSuite::Group.Boots(); ++Boot)
      ASSERT_EQ(TSuite::Group.Guest(Boot).Failure(), "") << TSuite::Group.Guest(Boot).Console();
    for (int Step : TSuite::SetupSteps())
      ASSERT_EQ(Guest().Step(Step).ExitCode, 0) << Describe(Guest().Step(Step));
  }
  static TVmGuest& Guest() { return TSuite::Group.Guest(); }
};
