#include "platform/path_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct TSpellings {
  std::string A;
  std::string B;
  bool Same;
};

class PathIdentityTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(FDir.Path() / "a" / "sub");
    WriteFileBytes(FDir.Sub("a/file"), "data");
  }
  // "/" is the platform's separator; "{D}" the test's folder.
  std::string Path(const std::string& AText) const {
    std::string Path = FDir.Path().string() + AText;
    for (char& C : Path)
      if (C == '/') C = plat::kPathSeparator;
    return Path;
  }
  std::string Key(const std::string& AText) const { return plat::PathKey(plat::ResolvedPath(Path(AText))); }
  void ExpectSpellings(const std::vector<TSpellings>& ACases) const {
    for (const TSpellings& Case : ACases)
      EXPECT_EQ(Key(Case.A) == Key(Case.B), Case.Same)
          << Case.A << " " << Case.B << ": " << Key(Case.A) << " " << Key(Case.B);
  }

  TTempDir FDir;
};

TEST_F(PathIdentityTest, SpellingsOfOnePlaceResolveAlikeWhetherOrNotItExists) {
  ExpectSpellings({
      {"/a/file", "/a/./file", true},
      {"/a/file", "/a/sub/../file", true},
      {"/a//file", "/a/file", true},
      // Past a missing level, "." and ".." by their text.
      {"/a/missing/../file", "/a/file", true},
      {"/x/y/.././z", "/x/z", true},
      {"/a/sub/new", "/a/sub/../sub/new", true},
      {"/a/file", "/file", false},
      {"/a/new", "/a/sub/new", false},
      {"/x/y/../z", "/x/y/z", false},
  });
}

TEST_F(PathIdentityTest, CaseCountsWhereTheSystemTellsNamesApartByIt) {
  const bool Windows = plat::kPathSeparator == '\\';
  ExpectSpellings({{"/A/FILE", "/a/file", Windows}, {"/a/New.Txt", "/A/new.txt", Windows}});
}

TEST_F(PathIdentityTest, LinksLeadToTheirTargetsAndDotDotLeavesTheTarget) {
  if (plat::kPathSeparator == '\\') GTEST_SKIP() << "the links of the Linux file system";
  fs::create_directory_symlink(FDir.Path() / "a" / "sub", FDir.Path() / "link");
  fs::create_symlink(FDir.Path() / "a" / "file", FDir.Path() / "file-link");
  ExpectSpellings({
      {"/link/new", "/a/sub/new", true},
      // The system's "..": the target's parent, not the link's.
      {"/link/../file", "/a/file", true},
      {"/file-link", "/a/file", true},
      {"/link/../../link", "/link", true},
      // A link after a missing level that ".." left again.
      {"/missing/../link/new", "/a/sub/new", true},
  });
}

TEST_F(PathIdentityTest, EveryNameOfAFileHasItsIdentity) {
  plat::TFileIdentity File;
  plat::TFileIdentity Again;
  plat::TFileIdentity Folder;
  ASSERT_EQ(plat::FileIdentity(Path("/a/file"), File), 0);
  ASSERT_EQ(plat::FileIdentity(Path("/a/sub/../file"), Again), 0);
  ASSERT_EQ(plat::FileIdentity(Path("/a"), Folder), 0);
  EXPECT_EQ(File, Again);
  EXPECT_NE(File, Folder);
  EXPECT_NE(plat::FileIdentity(Path("/a/missing"), Again), 0);
  std::error_code Error;
  fs::create_hard_link(FDir.Path() / "a" / "file", FDir.Path() / "hard", Error);
  if (Error) GTEST_SKIP() << "no hard links here: " << Error.message();
  plat::TFileIdentity Hard;
  ASSERT_EQ(plat::FileIdentity(Path("/hard"), Hard), 0);
  EXPECT_EQ(Hard, File);
}

}  // namespace
