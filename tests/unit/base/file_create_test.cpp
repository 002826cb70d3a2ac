#include "base/file_create.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

TEST(ReplaceFileContentsTest, ReplacesTheFileAndLeavesNoTemporaryFile) {
  TTempDir Dir;
  const std::string Path = Dir.Sub("kelvarin.prom");
  EXPECT_EQ(ReplacementPath(Path), Path + ".tmp");
  EXPECT_EQ(ReplaceFileContents(Path, "first\n", false), 0);
  EXPECT_EQ(ReadFileBytes(Path), "first\n");
  EXPECT_EQ(ReplaceFileContents(Path, "second, and longer\n", true), 0);
  EXPECT_EQ(ReadFileBytes(Path), "second, and longer\n");
  EXPECT_FALSE(std::filesystem::exists(ReplacementPath(Path)));
}

TEST(ReplaceFileContentsTest, AFailureLeavesTheFileAsItWas) {
  TTempDir Dir;
  const std::string Path = Dir.Sub("kelvarin.prom");
  WriteFileBytes(Path, "old");
  // A folder where the temporary file belongs: it cannot be created.
  std::filesystem::create_directory(ReplacementPath(Path));
  EXPECT_NE(ReplaceFileContents(Path, "new", false), 0);
  EXPECT_EQ(ReadFileBytes(Path), "old");
  std::filesystem::remove(ReplacementPath(Path));
  // A file in a folder that does not exist.
  EXPECT_NE(ReplaceFileContents(Dir.Sub("missing") + plat::kPathSeparator + "k.prom", "new", false), 0);
}

}  // namespace
