// The command-line tail: the quotes it drops and how the arguments are joined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cmdline.h"

namespace {

std::string Cleaned(std::string tail) {
  std::vector<char> buf(tail.begin(), tail.end());
  buf.push_back('\0');
  RemoveQuotes(buf.data());
  return buf.data();
}

TEST(RemoveQuotes, RemovesEveryDoubleQuoteAndNothingElse) {
  struct Case {
    const char* tail;
    const char* path;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"\"\"", ""},                              // quotes alone: an empty path
           Case{"\"my map.map\"", "my map.map"},          // blanks inside quotes stay
           Case{"a\"b\"c", "abc"},                        // quotes anywhere
           Case{"  spaced  ", "  spaced  "},             // leading and trailing blanks stay
           Case{"demo.map extra", "demo.map extra"},      // further words stay part of the path
           Case{"it's 'single'", "it's 'single'"},        // only double quotes go
           Case{"\"\"\"x\"\"\"", "x"},
       })
    EXPECT_EQ(Cleaned(c.tail), c.path) << "tail: " << c.tail;
}

TEST(CommandTail, JoinsTheArgumentsAfterTheProgramNameBySingleSpaces) {
  char prog[] = "mapview";
  char a[] = "my";
  char b[] = "map.map";
  char empty[] = "";
  char quoted[] = "\"x y\"";
  {
    char* argv[] = {prog, nullptr};
    EXPECT_EQ(CommandTail(1, argv), "");
  }
  {
    char* argv[] = {prog, a, b, nullptr};
    EXPECT_EQ(CommandTail(3, argv), "my map.map");
  }
  {
    char* argv[] = {prog, quoted, empty, a, nullptr};
    EXPECT_EQ(CommandTail(4, argv), "\"x y\"  my");
  }
}

}  // namespace
