// maptool bench as a user runs it: what it prints, and its exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "map/writer.h"
#include "tests/tools/maptool_run.h"

namespace {

// Runs the bench subcommand on small maps written into the fixture's folder and checks standard
// output, standard error and the exit status. Cubes writes a map, whole or with its tail cut off,
// and returns the path that the tests quote into an argument string. Maptool hands that string to
// RunMaptool, whose Captured result holds the three things compared. Timings differ from run to
// run, so the output is matched by patterns that fix the layout and the triangle count but leave
// the measured numbers open.
class MaptoolBench : public ToolTest {
 protected:
  static Captured Maptool(const std::string& args) { return RunMaptool(args); }
  // Two unit cubes, the second the child of the first: 24 triangles a frame.
  std::string Cubes(const char* name, int cut = 0) const {
    MapDraft draft;
    draft.hdr[8] = 1;
    LatticeDraft a = BlockDraft(1, 1, 1);
    // Lattices are numbered from 1 in the order of `lattices`, so 2 names b, just as hdr[8] = 1
    // names a as the root.
    a.tlat = {2};
    LatticeDraft b = BlockDraft(1, 1, 1);
    b.pos[0] = 3;
    draft.lattices = {a, b};
    std::vector<uint8_t> bytes = MapBytes(draft);
    // With a cut of 20 the file lacks its last 20 bytes. `cut` must not exceed the map's size, or
    // the unsigned subtraction wraps round.
    bytes.resize(bytes.size() - static_cast<size_t>(cut));
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

TEST_F(MaptoolBench, PrintsBothTimingsTheTrianglesAndTheBufferMemory) {
  const std::string map = Cubes("cubes.map");
  const std::regex buffers(
      "turning: [0-9]+\\.[0-9]{2} ms a frame\nmoving: [0-9]+\\.[0-9]{2} ms a frame\n"
      "triangles: 24 a frame\n"
      "drawn after culling: [0-9]+ triangles at the start camera, [0-9]+ turning, [0-9]+ moving\n"
      "buffer memory: [1-9][0-9]* bytes \\([0-9.]+ a triangle\\)\n");
  const std::regex immediate(
      "turning: [0-9]+\\.[0-9]{2} ms a frame\nmoving: [0-9]+\\.[0-9]{2} ms a frame\n"
      "triangles: 24 a frame\n"
      "drawn after culling: [0-9]+ triangles at the start camera, [0-9]+ turning, [0-9]+ moving\n"
      "buffer memory: 0 bytes \\(immediate mode\\)\n");
  Captured run = Maptool("bench '" + map + "' --frames 3 --size 64x48");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // regex_match needs the whole output to fit the pattern, so an extra or missing line fails as
  // well.
  EXPECT_TRUE(std::regex_match(run.out, buffers)) << run.out;
  run = Maptool("bench '" + map + "' --frames 2 --immediate");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_match(run.out, immediate)) << run.out;
}

TEST_F(MaptoolBench, ExitsWithOneOrTwoLikeTheOtherSubcommands) {
  const std::string map = Cubes("cubes.map"), cut = Cubes("cut.map", 20);
  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string said;  // part of standard error
    bool timed;        // the timings are printed all the same
  };
  const Case cases[] = {
      {"a damaged map: what was kept is timed", "bench '" + cut + "' --frames 1", 1,
       "maptool: " + cut + ": ", true},
      {"a map that does not open", "bench '" + dir + "/none.map'", 1,
       "maptool: " + dir + "/none.map: ", false},
      {"no map", "bench", 2, "MAP", false},
      {"no frames", "bench '" + map + "' --frames 0", 2, "--frames", false},
      {"frames that are not a number", "bench '" + map + "' --frames many", 2, "--frames", false},
      {"a size without a height", "bench '" + map + "' --size 64", 2, "WxH", false},
  };
  for (const Case& c : cases) {
    Captured run = Maptool(c.args);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.what << ": " << run.err;
    // find gives 0 only when the output opens with the timings; empty output gives npos, which
    // counts as not timed.
    EXPECT_EQ(run.out.find("turning: ") == 0, c.timed) << c.what << ": " << run.out;
  }
}

}  // namespace
