// maptool info, run as the built program: its text, its JSON, its log and its exit status; and
// what every subcommand does with names that are not plain files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/maps.h"
#include "tests/tools/maptool_run.h"

namespace {

// Runs maptool with `args` in `dir`, which also receives its output files.
Captured Maptool(const TempDir& dir, const std::string& args) {
  return RunMaptool(args, {.dir = dir.path});
}

// The smallest map that shows each kind of fact. Its two entities take ids 1 and 2, so the
// lattices get ids 3 and 4, and header word 8 names the first lattice as the root.
MapDraft Sample() {
  MapDraft m;
  m.hdr[1] = 16;
  m.hdr[8] = 3;
  m.entities = {{'e'}, {}};
  m.lattices = {BlockDraft(2, 1, 3), BlockDraft(1, 1, 1, 0)};
  // A 2 x 1 x 3 block has 6 cells, so clearing one leaves the 5 solid cells that the listings
  // report.
  m.lattices[0].cell[1] = 0;
  // Id 4 is the second lattice. Id 9 is beyond the last id of this map, so it yields a child with
  // no lattice, which still counts as a clean map.
  m.lattices[0].tlat = {4, 9};
  m.lattices[0].pos[0] = 0.1f;
  m.lattices[0].rot[1] = -1.5f;
  m.lattices[0].scale[2] = 2.0f;
  return m;
}

TEST(MaptoolInfo, PrintsHeaderTypesRootAndEveryLatticeAndWritesNoLog) {
  TempDir dir;
  ASSERT_TRUE(WriteMap(dir.File("s.map").c_str(), Sample()));
  Captured r = Maptool(dir, "info s.map");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole text is compared, so a changed label, space or line order fails here. The root
  // appears as lattice 1 because the text counts lattices from 1.
  EXPECT_EQ(r.out,
            "map: s.map\n"
            "header word 1: 16 (moves 0 bytes after the type table)\n"
            "header word 6: 2 (type-table entries)\n"
            "header word 8: 3 (root id)\n"
            "types:\n"
            "  \"DetailEntityStore\" 2\n"
            "  \"LandFrameStore\" 2\n"
            "entities: 2\n"
            "lattices: 2 read, 2 in the type table\n"
            "root: id 3 (lattice 1)\n"
            "lattice 1: id 3\n"
            "  cells: 2 x 1 x 3, 5 solid\n"
            "  pos: 0.1 0 0\n"
            "  rot: 0 -1.5 0\n"
            "  scale: 1 1 2\n"
            "  children: 4, 9 (no such lattice)\n"
            "lattice 2: id 4\n"
            "  cells: 1 x 1 x 1, 0 solid\n"
            "  pos: 0 0 0\n"
            "  rot: 0 0 0\n"
            "  scale: 1 1 1\n"
            "  children: none\n");
  EXPECT_EQ(ReadText(dir.File("LoadMap.log")), "");
  // Comparing the text with an empty string would also pass for a log that was created and left
  // empty. Asking for the name itself shows that no file was made.
  EXPECT_NE(access(dir.File("LoadMap.log").c_str(), F_OK), 0);
}

TEST(MaptoolInfo, JsonHoldsTheSameFactsInOneDocument) {
  TempDir dir;
  MapDraft m = Sample();
  m.lattices[1].tlat = {3};  // back to the root: a cycle
  ASSERT_TRUE(WriteMap(dir.File("s.map").c_str(), m));
  Captured r = Maptool(dir, "info --json s.map");
  // The cycle is a problem and sets the status to 1. The missing child 9 is in the same map but
  // adds nothing, so the list of problems has exactly one entry.
  EXPECT_EQ(r.status, 1);
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  // Parsing is told not to throw, so bad JSON comes back as a discarded value. The lookups below
  // need a real document, hence the assertion that stops the test.
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(doc["clean"], false);
  ASSERT_EQ(doc["problems"].size(), 1u);
  // Standard error repeats the problem from the document word for word, with the program and map
  // names put before it.
  EXPECT_EQ(r.err, "maptool: s.map: " + doc["problems"][0].get<std::string>() + "\n");
  EXPECT_EQ(doc["header"]["word1"], 16);
  EXPECT_EQ(doc["header"]["root_id"], 3);
  EXPECT_EQ(doc["types"][1]["name"], "LandFrameStore");
  EXPECT_EQ(doc["types"][1]["count"], 2);
  EXPECT_EQ(doc["entities"], 2);
  // The JSON counts lattices from 0, so the root that the text calls lattice 1 is 0 here, and the
  // child with id 4 is 1 below.
  EXPECT_EQ(doc["root"]["lattice"], 0);
  const nlohmann::json& l0 = doc["lattices"][0];
  EXPECT_EQ(l0["id"], 3);
  EXPECT_EQ(l0["solid"], 5);
  EXPECT_EQ(l0["pos"][0].get<double>(), 0.1);  // the float's shortest decimal, not its widening
  EXPECT_EQ(l0["rot"][1], -1.5);
  EXPECT_EQ(l0["children"][0]["link"], "linked");
  EXPECT_EQ(l0["children"][0]["lattice"], 1);
  EXPECT_EQ(l0["children"][1]["link"], "missing");
  EXPECT_EQ(doc["lattices"][1]["children"][0]["link"], "cycle");
}

// Addresses differ between processes; everything else must match byte for byte.
std::string WithoutAddresses(const std::string& log) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    // Splits at spaces and line ends, and copies each separator back below, so spacing and CR LF
    // pairs still take part in the comparison.
    size_t stop = log.find_first_of(" \r\n", at);
    if (stop == std::string::npos) stop = log.size();
    std::string token = log.substr(at, stop - at);
    size_t eq = token.find('=');
    std::string key = token.substr(0, eq);
    bool addr = key == "latl" || key == "latl->next" || key == "latl->data" || key == "latl->data->tlat";
    // A null pointer keeps its 0, so null against non-null still counts as a difference: "latl=0"
    // stays as it is, while "latl=0x5f10" becomes "latl=ADDR".
    out += addr && token.substr(eq + 1) != "0" ? key + "=ADDR" : token;
    if (stop < log.size()) out += log[stop];
    // After a last token with no separator this steps past the end of the log, which ends the
    // loop.
    at = stop + 1;
  }
  return out;
}

TEST(MaptoolInfo, LogOptionWritesTheLoadLog) {
  TempDir dir;
  ASSERT_TRUE(WriteMap(dir.File("s.map").c_str(), Sample()));
  Captured r = Maptool(dir, "info s.map --log my.log");
  EXPECT_EQ(r.status, 0) << r.err;
  MapGuard g;
  LoadReport report;
  // Loads the same map inside the test process to get a reference log, which the one from the tool
  // must match apart from addresses.
  LoadMap(dir.File("s.map").c_str(), g.map, report, dir.File("here.log").c_str());
  std::string mine = ReadText(dir.File("my.log"));
  // Pins the opening lines with their CR LF ends. Without this, two logs that were both empty
  // would compare equal and pass.
  EXPECT_EQ(mine.find("nlat=2 nent=2\r\nnlat=2\r\nlatl="), 0u) << mine;
  EXPECT_EQ(WithoutAddresses(mine), WithoutAddresses(ReadText(dir.File("here.log"))));
}

TEST(MaptoolInfo, ExitStatusSaysCleanDamagedOrUsage) {
  TempDir dir;
  ASSERT_TRUE(WriteMap(dir.File("s.map").c_str(), Sample()));
  std::vector<uint8_t> cut = MapBytes(Sample());
  // Losing the last 30 bytes puts the end of the file inside the second lattice, the one with id
  // 4, which the expected message names.
  cut.resize(cut.size() - 30);
  WriteBytes(dir.File("cut.map"), cut);
  struct Case {
    // An empty text matches any standard error, so rows that have one check the status alone.
    const char* args;
    int status;
    const char* err;  // start of standard error
  };
  const Case cases[] = {
      {"info s.map", 0, ""},
      {"info cut.map", 1, "maptool: cut.map: file ends inside lattice 2 (id 4"},
      {"info missing.map", 1, "maptool: missing.map: No such file or directory\n"},
      {"info .", 1, "maptool: .: Is a directory\n"},
      {"info", 2, ""},
      {"info s.map --bogus", 2, ""},
      {"", 2, "usage: maptool COMMAND MAP [OPTIONS]\ncommands:\n  info    show the header"},
      {"infoo s.map", 2, "maptool: unknown command 'infoo' (did you mean 'info'?)\n"},
      {"rnder s.map -o x.png", 2, "maptool: unknown command 'rnder' (did you mean 'render'?)\n"},
      {"frobnicate s.map", 2, "maptool: unknown command 'frobnicate' (the commands are info,"},
      {"info ''", 2, "MAP: the map path is empty\n"},
      {"mesh ''", 2, "MAP: the map path is empty\n"},
      {"export '' -o x.obj", 2, "MAP: the map path is empty\n"},
      {"render '' -o x.png", 2, "MAP: the map path is empty\n"},
      {"--help", 0, ""},
      {"info --help", 0, ""},
      {"--version", 0, ""},
  };
  for (const Case& c : cases) {
    Captured r = Maptool(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    // Searching backwards from position 0 can match at the start alone, which makes this a test
    // for a prefix.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << "\n" << r.err;
  }
  EXPECT_NE(Maptool(dir, "--version").out.find("maptool "), std::string::npos);
  EXPECT_NE(Maptool(dir, "info --help").out.find("--json"), std::string::npos);
  EXPECT_NE(Maptool(dir, "info --help").out.find("is null"), std::string::npos);
  // A listing far longer than a stdio buffer, onto a full disk.
  MapDraft wide = Sample();
  // Since missing children leave the map clean, the status of 1 expected below can come from the
  // failed write and nothing else.
  wide.lattices[1].tlat.assign(5000, 9);  // names no lattice: clean
  ASSERT_TRUE(WriteMap(dir.File("wide.map").c_str(), wide));
  for (const char* args : {"info wide.map", "info --json wide.map"}) {
    // The redirection happens in the shell before maptool starts. Opening /dev/full succeeds, but
    // writes to it fail for lack of space, so the error shows up during output.
    Captured r = RunMaptool(args, {.dir = dir.path, .before = "exec >/dev/full;"});
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "maptool: stdout: cannot write the listing\n") << args;
  }
  // Texts that fit in a stdio buffer fail only when it is flushed: that failure is not a success.
  const struct {
    const char* args;
    const char* err;
  } short_texts[] = {
      {"--help", "maptool: stdout: cannot write the help\n"},
      {"--version", "maptool: stdout: cannot write the help\n"},
      {"mesh --help", "maptool: stdout: cannot write the help\n"},
      {"bench wide.map --frames 2 --size 16x16", "maptool: stdout: cannot write the timings\n"},
  };
  for (const auto& c : short_texts) {
    Captured r = RunMaptool(c.args, {.dir = dir.path, .before = "exec >/dev/full;"});
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  // The usage lists every command on a line of its own.
  std::string usage = Maptool(dir, "").err;
  for (const char* name : {"info", "mesh", "export", "render"})
    EXPECT_NE(usage.find(std::string("\n  ") + name + " "), std::string::npos) << usage;
}

// Cycles in many lattices, many links each, and many lattices with arrays too short: the
// messages stay few, and their counts add up to every defect.
TEST(MaptoolInfo, RepeatedDefectsAreToldAFewTimesAndCounted) {
  // With no entities the ids start at 1, so the lattice at index i has id i + 1. Index 0 is the
  // root, 1 to 20 hold the loops and 21 to 50 the short arrays.
  TempDir dir;
  const int kLoops = 20, kLinks = 50, kShort = 30;
  MapDraft m;
  m.hdr[8] = 1;
  m.lattices.assign(1 + kLoops + kShort, BlockDraft(1, 1, 1));
  for (int i = 1; i <= kLoops; ++i) {
    // The root links to each looping lattice, so every link back to id 1 closes a cycle: 20
    // lattices with 50 links each make 1000.
    m.lattices[0].tlat.push_back(i + 1);
    m.lattices[i].tlat.assign(kLinks, 1);  // every link back to the root
  }
  for (int i = 1 + kLoops; i < 1 + kLoops + kShort; ++i) m.lattices[i].cell.clear();
  ASSERT_TRUE(WriteMap(dir.File("r.map").c_str(), m));
  for (const char* args : {"info r.map", "info --json r.map"}) {
    Captured r = Maptool(dir, args);
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.err);
    int nlines = 0, cycles = 0, shorts = 0;
    for (std::string line; std::getline(lines, line); ++nlines) {
      ASSERT_EQ(line.rfind("maptool: r.map: ", 0), 0u) << line;
      // Drops the prefix checked just above, which is 16 characters long.
      std::string text = line.substr(16);
      long n = 1;
      // A summary line stands for as many defects as it states: "and 47 more links" adds 47, while
      // a line without that opening adds 1.
      if (text.rfind("and ", 0) == 0) n = std::stol(text.substr(4));
      if (text.find("close a cycle") != std::string::npos ||
          text.find("closing a cycle") != std::string::npos)
        cycles += static_cast<int>(n);
      else if (text.find("no triangles") != std::string::npos)
        shorts += static_cast<int>(n);
    }
    // There are 1030 defects in the map, so this bound holds only if most of them are folded into
    // summary lines.
    EXPECT_LE(nlines, 50) << r.err;
    EXPECT_EQ(cycles, kLoops * kLinks) << r.err;
    EXPECT_EQ(shorts, kShort) << r.err;
    // Of the 50 links in one lattice, 3 are told one by one and the other 47 are counted in a
    // summary.
    EXPECT_NE(r.err.find("and 47 more links of lattice "), std::string::npos) << r.err;
  }
}

// The document is written a lattice at a time but laid out as one dump of it, numbers that are
// not finite included, as null.
TEST(MaptoolInfo, JsonIsOneDocumentWithNullForNumbersThatAreNotFinite) {
  TempDir dir;
  MapDraft m = Sample();
  m.lattices[0].pos[1] = std::numeric_limits<float>::quiet_NaN();
  m.lattices[0].rot[0] = std::numeric_limits<float>::infinity();
  m.lattices[1].scale[2] = -std::numeric_limits<float>::infinity();
  // The smallest positive float. Widened to double it would print as about 1.4013e-45, so reading
  // back exactly 1e-45 shows that the shortest decimal is written.
  m.lattices[1].pos[0] = 1e-45f;
  m.lattices.push_back(BlockDraft(1, 1, 1));
  // With two entities the third lattice has id 5, so this list holds the root, the second lattice,
  // the lattice itself and a missing id.
  m.lattices[2].tlat = {3, 4, 5, 6};
  ASSERT_TRUE(WriteMap(dir.File("s.map").c_str(), m));
  Captured r = Maptool(dir, "info --json s.map");
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  // Parsing and dumping again gives two-space indents, sorted keys and the library's own number
  // format, so equality holds the tool's output to all of these and to a single final line break.
  EXPECT_EQ(r.out, doc.dump(2) + "\n");
  EXPECT_TRUE(doc["lattices"][0]["pos"][1].is_null());
  EXPECT_TRUE(doc["lattices"][0]["rot"][0].is_null());
  EXPECT_TRUE(doc["lattices"][1]["scale"][2].is_null());
  EXPECT_EQ(doc["lattices"][0]["pos"][0].get<double>(), 0.1);
  EXPECT_EQ(doc["lattices"][1]["pos"][0].get<double>(), 1e-45);
  EXPECT_EQ(doc["lattices"][2]["children"].size(), 4u);
  // A lattice without children still has the key, with an empty array as its value rather than
  // null.
  EXPECT_EQ(doc["lattices"][1]["children"], nlohmann::json::array());
  EXPECT_EQ(r.out.find("\"nan\""), std::string::npos);
  EXPECT_EQ(r.out.find("inf"), std::string::npos);
}

TEST(MaptoolInfo, LogNeverWritesThroughAPlantedNameAndTheListingStillComes) {
  TempDir dir;
  ASSERT_TRUE(WriteMap(dir.File("s.map").c_str(), Sample()));
  // Taken without a log, as the reference for the runs below: a refused log must leave standard
  // output unchanged.
  std::string listing = Maptool(dir, "info s.map").out;
  WriteBytes(dir.File("notes.txt"), {'k', 'e', 'e', 'p'});
  struct Case {
    const char* what;
    const char* why;  // the message after the log's name
  };
  const Case cases[] = {
      {"link", " is a symbolic link"},       // to notes.txt
      {"dangling", " is a symbolic link"},   // to a file that does not exist yet
      {"fifo", " is not a regular file"},    // would hold the open for ever
      {"folder", " is not a regular file"},
  };
  ASSERT_EQ(symlink("notes.txt", dir.File("link").c_str()), 0);
  // Writing through this link would create gone.txt, so the check at the end that it is absent
  // shows the link was not followed.
  ASSERT_EQ(symlink("gone.txt", dir.File("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
  for (const Case& c : cases) {
    Captured r = Maptool(dir, std::string("info s.map --log ") + c.what);
    // The listing is complete, yet the status is 1 because the requested log could not be written.
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, std::string("maptool: ") + c.what + c.why + "; the load log is not written\n");
    EXPECT_EQ(r.out, listing) << c.what;
  }
  EXPECT_EQ(ReadText(dir.File("notes.txt")), "keep");
  EXPECT_NE(access(dir.File("gone.txt").c_str(), F_OK), 0);
}

TEST(Maptool, EverySubcommandRefusesAFifoAsTheMapWithoutWaiting) {
  TempDir dir;
  // Nothing opens the other end of this fifo, so a plain blocking open for reading would wait for
  // a writer and hang the test instead of failing it.
  ASSERT_EQ(mkfifo(dir.File("level.map").c_str(), 0644), 0);
  for (const char* args : {"info level.map", "info --json level.map", "mesh level.map",
                           "export level.map -o out.obj", "render level.map -o out.png"}) {
    Captured r = Maptool(dir, args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "maptool: level.map: not a regular file\n") << args;
  }
  // The refusal has to come before the output is opened, or an empty out.obj or out.png would be
  // left behind.
  EXPECT_NE(access(dir.File("out.obj").c_str(), F_OK), 0);
  EXPECT_NE(access(dir.File("out.png").c_str(), F_OK), 0);
}

// A file that is not a map gets one line, whatever the command, and nothing else.
TEST(Maptool, AFileThatIsNotAMapGetsOneLineAndExitsOne) {
  TempDir dir;
  // In 2000 zero bytes header word 6 reads as 0, so the type table has no entries, which is the
  // reason the message gives.
  WriteBytes(dir.File("notes.map"), std::vector<uint8_t>(2000, 0));
  for (const char* args : {"info notes.map", "info --json notes.map", "mesh notes.map",
                           "export notes.map -o out.obj", "render notes.map -o out.png",
                           "bench notes.map --frames 1"}) {
    Captured r = Maptool(dir, args);
    SCOPED_TRACE(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "maptool: notes.map: not a map file: its type table is empty (header word 6 "
                     "is 0), so it names neither \"LandFrameStore\" nor \"DetailEntityStore\"\n");
  }
  EXPECT_NE(access(dir.File("out.obj").c_str(), F_OK), 0);
  EXPECT_NE(access(dir.File("out.png").c_str(), F_OK), 0);
}

// A file of 32 GiB with nothing on the disk reads as zeros: refused by its first bytes, as any
// zero-filled file is, not after reading it whole.
TEST(Maptool, AHugeSparseFileIsRefusedByItsHeader) {
  TempDir dir;
  const std::string path = dir.File("hole.map");
  WriteBytes(path, {});
  // Truncating upwards extends the file without writing data. The shift is done in off_t because
  // 32 << 30 does not fit in an int of 32 bits.
  ASSERT_EQ(truncate(path.c_str(), off_t{32} << 30), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Some file systems store the zeros for real. Blocks are counted in units of 512 bytes on Linux,
  // so 1024 of them are 512 KiB, far more than an empty hole needs.
  if (st.st_blocks > 1024) GTEST_SKIP() << "this file system keeps no holes";
  Captured r = Maptool(dir, "info hole.map");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "maptool: hole.map: not a map file: its type table is empty (header word 6 is "
                   "0), so it names neither \"LandFrameStore\" nor \"DetailEntityStore\"\n");
}

// Long child lists wrap under their first id; every id is still there, in order.
TEST(MaptoolInfo, LongChildListsWrapAtAReadableWidth) {
  TempDir dir;
  MapDraft m;
  m.hdr[8] = 1;
  m.lattices.assign(2, BlockDraft(1, 1, 1));
  // Every seventh entry names the second lattice, 429 times in all, and the rest run from 30000 to
  // 31999 and name none. Repeated and missing children both leave the map clean, so the status
  // stays 0.
  for (int k = 0; k < 3000; ++k) m.lattices[0].tlat.push_back(k % 7 == 0 ? 2 : 30000 + k % 2000);
  ASSERT_TRUE(WriteMap(dir.File("w.map").c_str(), m));
  Captured r = Maptool(dir, "info w.map");
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string ids;
  bool in_children = false;
  int wrapped = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 100u) << line;
    if (line.rfind("  children: ", 0) == 0) {
      // Takes the first list, that of the root. The second lattice prints a "children:" line too,
      // and it must neither replace the collected ids nor continue them.
      in_children = ids.empty();
      if (in_children) ids = line.substr(12);
    } else if (in_children && line.rfind("            ", 0) == 0 && line[12] != ' ') {
      // A wrapped line ends in its comma, so joining with one space restores the ", " between
      // entries. The 12 characters skipped are the indent, as wide as "  children: ".
      ids.append(" ").append(line, 12, std::string::npos);
      ++wrapped;
    } else {
      in_children = false;
    }
  }
  // Makes sure the list really was wrapped, since a listing cut short could meet the width limit
  // as well.
  EXPECT_GT(wrapped, 100);
  std::string want;
  for (int k = 0; k < 3000; ++k) {
    if (k > 0) want += ", ";
    // A child that exists is printed as its bare id, and a missing one carries the note after it.
    want += k % 7 == 0 ? "2" : std::to_string(30000 + k % 2000) + " (no such lattice)";
  }
  EXPECT_EQ(ids, want);
}

}  // namespace
