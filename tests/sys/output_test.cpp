// An output given a name that must not exist: whatever appears there before the rename is kept.
// The Windows build (tests/windows) runs these tests too.
#include "sys/output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/maps.h"

namespace {

// The names in `dir`, hidden ones too.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  // With an error code the iterator of a folder that cannot be opened is already at its end, so
  // the result is an empty set rather than an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.insert(e.path().filename().string());
  return names;
}

void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FinishOutputAs, AFileThatAppearsBeforeTheRenameIsKeptAndTheNextNameTaken) {
  TempDir dir;
  OutputFile out;
  std::string error;
  ASSERT_TRUE(BeginOutput(out, dir.File("shot.png"), error)) << error;
  ASSERT_GE(std::fputs("new", out.file), 0);
  // Another program takes the name while the picture is written.
  WriteText(dir.File("shot.png"), "keep");
  // Starts false, so that the true expected below can only come from the call.
  bool taken = false;
  EXPECT_FALSE(FinishOutputAs(out, dir.File("shot.png"), taken, error));
  EXPECT_TRUE(taken) << error;
  EXPECT_EQ(ReadText(dir.File("shot.png")), "keep");
  // The same output is finished again under another name without being rewritten: a taken name
  // must leave the finished data in place for this retry.
  ASSERT_TRUE(FinishOutputAs(out, dir.File("shot-2.png"), taken, error)) << error;
  EXPECT_FALSE(taken);
  EXPECT_EQ(ReadText(dir.File("shot-2.png")), "new");
  // Comparing the whole folder also catches a temporary file left beside the two names.
  EXPECT_EQ(Names(dir.path), (std::set<std::string>{"shot.png", "shot-2.png"}));
}

TEST(FinishOutputAs, AnotherFailureRemovesTheFinishedFile) {
  TempDir dir;
  OutputFile out;
  std::string error;
  ASSERT_TRUE(BeginOutput(out, dir.File("shot.png"), error)) << error;
  bool taken = true;
  // The folder "gone" was never made, so the rename fails for a reason other than a taken name,
  // and `taken` must be reset from true to false.
  EXPECT_FALSE(FinishOutputAs(out, dir.File("gone/shot.png"), taken, error));
  EXPECT_FALSE(taken);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(Names(dir.path).empty());
  // The target name is free here, so only an output that has already been given up explains the
  // failure.
  EXPECT_FALSE(FinishOutputAs(out, dir.File("shot.png"), taken, error)) << "nothing is left open";
}

TEST(RenameNoReplace, RenamesOnlyOntoAFreeName) {
  struct Case {
    const char* what;
    bool (*make)(const std::string& path);  // what is at the target first
    bool taken;
  };
  // A link to nowhere counts as taken although a check that follows links would find nothing
  // there.
  const Case cases[] = {
      {"nothing", [](const std::string&) { return true; }, false},
      {"a file", [](const std::string& p) { return static_cast<bool>(std::ofstream(p) << "keep"); }, true},
      {"a folder", [](const std::string& p) { return std::filesystem::create_directory(p); }, true},
#ifndef _WIN32
      {"a link to nowhere",
       [](const std::string& p) { return symlink((p + ".nowhere").c_str(), p.c_str()) == 0; }, true},
#endif
  };
  // Each case runs by both ways of renaming, which must give the same results.
  for (bool by_link : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (by_link ? ", by a link" : ""));
      TempDir dir;
      WriteText(dir.File("from"), "new");
      ASSERT_TRUE(c.make(dir.File("to")));
      const std::set<std::string> before = Names(dir.path);
      // Starts as the opposite of the expected value, so a call that never sets it fails the
      // check.
      bool taken = !c.taken;
      std::string error;
      EXPECT_EQ(RenameNoReplace(dir.File("from"), dir.File("to"), taken, error, by_link), !c.taken)
          << error;
      EXPECT_EQ(taken, c.taken);
      if (c.taken) {
        // A refused rename must change nothing: both names stay and the source keeps its text.
        EXPECT_EQ(Names(dir.path), before);
        EXPECT_EQ(ReadText(dir.File("from")), "new");
      } else {
        // The source name must be gone too, also when the rename is made by a link.
        EXPECT_EQ(Names(dir.path), std::set<std::string>{"to"});
        EXPECT_EQ(ReadText(dir.File("to")), "new");
      }
    }
}

}  // namespace
