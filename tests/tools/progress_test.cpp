// maptool's progress line and -q: seen on a terminal (a pseudo-terminal here), never in a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

// Runs maptool with `args`, standard output into a file and standard error on a pseudo-terminal
// when `terminal`, else into a pipe.
Captured Maptool(const std::vector<std::string>& args, bool terminal) {
  char pattern[] = "/tmp/maptool_progress_XXXXXX";
  const int outfd = mkstemp(pattern);
  std::vector<char*> argv = {const_cast<char*>(MAPTOOL_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1, slave = -1, fds[2] = {-1, -1};
  if (terminal) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  } else {
    EXPECT_EQ(pipe(fds), 0);
    master = fds[0];
    slave = fds[1];
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outfd, 1);
    dup2(slave, 2);
    close(master);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  close(outfd);
  Captured run;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO on the terminal, end of file on the pipe: the child has gone
    run.err.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int raw = 0;
  waitpid(pid, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadText(pattern);
  unlink(pattern);
  return run;
}

TEST(MaptoolProgress, DrawsOneLineOnATerminalAndNothingInAPipeOrWhenQuiet) {
  // The line from the start, as it would appear after a second of work, so that the test does not
  // depend on the machine's speed; the frames still take several of its tenth-second redraws.
  setenv("MAPVIEW_PROGRESS_AFTER_MS", "0", 1);
  const std::vector<std::string> bench = {"bench", DEMO_MAP, "--frames", "1500", "--size", "64x64"};
  struct Case {
    const char* what;
    bool terminal, quiet;
  };
  for (const Case& c : {Case{"a terminal", true, false}, Case{"a pipe", false, false},
                        Case{"a terminal, -q", true, true}}) {
    std::vector<std::string> args = bench;
    if (c.quiet) args.push_back("-q");
    const Captured run = Maptool(args, c.terminal);
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
    // The summary is the output itself: -q keeps it.
    EXPECT_NE(run.out.find("turning: "), std::string::npos) << c.what;
    EXPECT_NE(run.out.find("buffer memory: "), std::string::npos) << c.what;
    if (!c.terminal || c.quiet) {
      EXPECT_EQ(run.err, "") << c.what;
      continue;
    }
    // Redrawn in place, with the step, a share and the time left, and erased at the end.
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("\rmaptool: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\rmaptool: timing frames "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("%, about "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("s left"), std::string::npos) << run.err;
    const size_t last = run.err.find_last_not_of(' ', run.err.size() - 2);
    EXPECT_EQ(run.err.back(), '\r') << run.err;
    EXPECT_EQ(run.err[last], '\r') << "the last line is blanked out: " << run.err;
  }
  unsetenv("MAPVIEW_PROGRESS_AFTER_MS");
}

TEST(MaptoolProgress, QuietSilencesTheSummaryLineButNotTheErrors) {
  TempDir temp;
  ASSERT_FALSE(temp.path.empty());
  const std::string dir = temp.path;
  const std::string out = dir + "/demo.obj";
  Captured run = Maptool({"export", DEMO_MAP, "-o", out, "--quiet"}, false);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_GT(ReadText(out).size(), 1000u);
  run = Maptool({"export", DEMO_MAP, "-o", out}, false);
  EXPECT_EQ(run.out.rfind("wrote ", 0), 0u) << run.out;

  for (const char* command : {"info", "mesh", "export", "render", "bench"}) {
    std::vector<std::string> args = {command, std::string(dir) + "/none.map", "-q"};
    if (std::string(command) == "export" || std::string(command) == "render")
      args.insert(args.end(), {"-o", out + (std::string(command) == "render" ? ".png" : "")});
    run = Maptool(args, true);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_NE(run.err.find("maptool: " + std::string(dir) + "/none.map: "), std::string::npos)
        << command << ": " << run.err;
  }
}

}  // namespace
