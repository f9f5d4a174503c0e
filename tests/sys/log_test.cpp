// The load log is never written through another name, and one load at a time writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "map/loader.h"
#include "map/writer.h"
#include "tests/support/maps.h"

namespace {

// A map with many lattices, so that its load log is long and a load takes a while.
void WriteManyLattices(const std::string& path, int32_t n) {
  MapDraft draft;
  draft.hdr[8] = 1;
  for (int32_t i = 0; i < n; ++i) {
    LatticeDraft lat = BlockDraft(2, 2, 2);
    if (i == 0)
      for (int32_t child = 2; child <= n; ++child) lat.tlat.push_back(child);
    draft.lattices.push_back(lat);
  }
  ASSERT_TRUE(WriteMap(path.c_str(), draft));
}

// A log's lines with every number as "#": the addresses it names differ from load to load.
std::string Shape(const std::string& log) { return std::regex_replace(log, std::regex("[0-9]+"), "#"); }

// The shape of the log a load of `map` writes alone in a folder of its own.
std::string LogAlone(const std::string& map) {
  TempDir dir;
  MapGuard g;
  LoadReport report;
  const std::string log = dir.File("LoadMap.log");
  LoadMap(map.c_str(), g.map, report, log.c_str());
  EXPECT_EQ(report.logerror, "");
  return Shape(ReadText(log));
}

nlink_t Links(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

TEST(LoadLog, AHardLinkedLogGetsANewFileAndTheOtherNamesKeepTheirContent) {
  // The log's name beside one other name, and beside two.
  for (int others : {1, 2}) {
    TempDir dir;
    const std::string map = dir.File("m.map");
    WriteManyLattices(map, 3);
    const std::string log = dir.File("LoadMap.log");
    WriteBytes(dir.File("notes.txt"), {'n', 'o', 't', 'e', 's'});
    chmod(dir.File("notes.txt").c_str(), 0640);
    if (others == 2) {
      ASSERT_TRUE(HardLink(dir.File("notes.txt").c_str(), dir.File("copy").c_str()));
    }
    ASSERT_TRUE(HardLink(dir.File("notes.txt").c_str(), log.c_str()));
    MapGuard g;
    LoadReport report;
    LoadMap(map.c_str(), g.map, report, log.c_str());
    EXPECT_EQ(report.logerror, "") << others;
    EXPECT_EQ(ReadText(dir.File("notes.txt")), "notes") << others;
    EXPECT_EQ(Links(dir.File("notes.txt")), static_cast<nlink_t>(others)) << others;
    EXPECT_EQ(Links(log), 1u) << others;
    EXPECT_EQ(Shape(ReadText(log)), LogAlone(map)) << others;
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the name keeps its permission bits";
    // Nothing of the replacement is left beside it.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) entries += e.exists();
    EXPECT_EQ(entries, 2 + others) << others;
  }
}

TEST(LoadLog, ALoadWaitsForAnotherThenSkipsTheLogAndGoesOn) {
  TempDir dir;
  const std::string map = dir.File("m.map");
  WriteManyLattices(map, 3);
  const std::string log = dir.File("LoadMap.log");
  WriteBytes(log, {'b', 'u', 's', 'y'});
  // Another load holds the log for longer than a load waits.
  const int other = open(log.c_str(), O_WRONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  MapGuard g;
  LoadReport report;
  LoadMap(map.c_str(), g.map, report, log.c_str());
  EXPECT_EQ(report.logerror,
            log + " is being written by another load; the load log is not written");
  EXPECT_EQ(ReadText(log), "busy");
  EXPECT_EQ(Lattices(g.map).size(), 3u);
  // Once the other load is done, the log is written again.
  close(other);
  MapGuard again;
  LoadMap(map.c_str(), again.map, report, log.c_str());
  EXPECT_EQ(report.logerror, "");
  EXPECT_EQ(Shape(ReadText(log)), LogAlone(map));
}

TEST(LoadLog, TwoLoadsAtOnceInOneFolderLeaveOneWholeLog) {
  TempDir dir;
  const std::string map = dir.File("m.map");
  WriteManyLattices(map, 3000);
  const std::string expected = LogAlone(map);
  InDir here(dir.path);
  std::vector<pid_t> loads;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(MAPTOOL, MAPTOOL, "info", "m.map", "--log", "LoadMap.log", static_cast<char*>(nullptr));
      _exit(127);
    }
    loads.push_back(pid);
  }
  for (pid_t pid : loads) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 1 only for a load that had to skip the log after waiting.
    EXPECT_LE(WEXITSTATUS(status), 1);
  }
  EXPECT_TRUE(Shape(ReadText("LoadMap.log")) == expected) << "the log holds more or less than one load";
}

}  // namespace
