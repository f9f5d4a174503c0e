// The one way the tests of tools/ run the built maptool: as a user runs it, its output captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/run.h"

// Runs maptool with `args`, shell words (quote paths with blanks), and waits for it.
inline Captured RunMaptool(const std::string& args, const RunOptions& options = {}) {
  return RunProgram(MAPTOOL_PATH, args, options);
}

// A test with a fresh folder of its own, removed with its contents at the end.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path;
    ASSERT_FALSE(dir.empty());
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  TempDir temp;
  std::string dir;
};
