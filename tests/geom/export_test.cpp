// Tests of the mesh listing and the scene export, on maps made by our writer and read back.
#include "tools/export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "geom/mesh.h"
#include "map/loader.h"
#include "map/writer.h"
#include "tests/geom/lattice_fixture.h"

namespace {

// Checks the scene export and the mesh listing by parsing what they write and comparing it with
// numbers worked out by hand. Most tests start from SceneDraft, a three-lattice scene with one
// lattice shared; it goes to a temporary file, and Load reads it back and builds the mesh that
// ExportScene needs. ReadObj takes the text format apart, LE32 and LEFloat the binary one. Two
// tests skip the file and build blocks in memory, and the Maptool tests run the program through
// the shell and judge its exit status and captured output.
std::string TempPath(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The test's name and the process id keep parallel runs apart. Within one test the same `name`
  // gives the same path, so a second use overwrites the first file.
  return ::testing::TempDir() + "geom_" + info->name() + "_" + std::to_string(getpid()) + "_" + name;
}

// Binary mode keeps every byte as written, which the PLY offsets rely on. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Root (id 1): a 2 × 1 × 1 block at (10, 0, 0), a quarter turn about z, with children A and B.
// A (id 2): a unit cube at (1, 0, 0). B (id 3): a unit cube at (0, 5, 0) whose child is A again.
MapDraft SceneDraft() {
  MapDraft d;
  d.hdr[8] = 1;
  LatticeDraft root = BlockDraft(2, 1, 1);
  root.pos[0] = 10;
  root.rot[2] = 1.5707964f;
  // Children are named by id, and ids follow the order of `d.lattices` starting from 1. B also
  // names 2, so A is stored once but drawn in two places.
  root.tlat = {2, 3};
  LatticeDraft a = BlockDraft(1, 1, 1);
  a.pos[0] = 1;
  LatticeDraft b = BlockDraft(1, 1, 1);
  b.pos[1] = 5;
  b.tlat = {2};
  d.lattices = {root, a, b};
  return d;
}

// Nothing here releases the map; a test that loads one calls FreeMap when it is done with the
// lattices.
struct Loaded {
  MapData map{};
  LoadReport report;
};

// Only a failure to write or open ends this early, and it returns to the test instead of stopping
// it. Problems found in the content stay in `report` for the caller to judge.
void Load(const MapDraft& draft, const std::string& path, Loaded& out) {
  std::string error;
  ASSERT_TRUE(WriteMap(path.c_str(), draft, &error)) << error;
  LoadMap(path.c_str(), out.map, out.report, nullptr);
  ASSERT_TRUE(out.report.opened);
  BuildMesh(out.map.root);
}

// An OBJ file as far as our export writes it.
struct Obj {
  std::vector<std::string> names;
  std::vector<std::array<double, 3>> v, vn;
  struct Face {
    // An index into `names`, counted from 0, whereas the `v` and `n` below are OBJ numbers: they
    // start at 1 and run through the whole file without restarting for each object.
    int object;
    int v[3];
    int n[3];
  };
  std::vector<Face> f;
  std::vector<int> firstv;  // index of each object's first vertex
};

// Reads line by line and goes by the first word; lines with other tags are passed over. Faces
// belong to the latest "o" line, so the order of the file matters.
Obj ReadObj(const std::string& path) {
  Obj obj;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "o") {
      obj.names.emplace_back();
      ls >> obj.names.back();
      // Taken before the object's own vertices are read, so it equals the number already seen: 12
      // for the second object, after the root's 12.
      obj.firstv.push_back(static_cast<int>(obj.v.size()));
    } else if (tag == "v" || tag == "vn") {
      std::array<double, 3> p;
      ls >> p[0] >> p[1] >> p[2];
      (tag == "v" ? obj.v : obj.vn).push_back(p);
    } else if (tag == "f") {
      Obj::Face face{static_cast<int>(obj.names.size()) - 1, {}, {}};
      for (int c = 0; c < 3; ++c) {
        std::string corner;
        ls >> corner;
        // A corner is a vertex and a normal with the texture number left empty: "7//3" gives 7 and
        // 3, and sscanf returns 2. EXPECT is used because ASSERT does not compile in a function
        // that returns a value.
        EXPECT_EQ(std::sscanf(corner.c_str(), "%d//%d", &face.v[c], &face.n[c]), 2) << corner;
      }
      obj.f.push_back(face);
    }
  }
  return obj;
}

// The tolerance leaves room for float rounding in the rotation and for the decimal text.
void ExpectNear3(const std::array<double, 3>& got, const std::array<double, 3>& want) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "component " << i;
}

TEST(ExportScene, ObjHoldsOneWeldedWatertightObjectPerDrawnInstancePlacedAsDrawn) {
  Loaded l;
  Load(SceneDraft(), TempPath("scene.map"), l);
  ASSERT_TRUE(l.report.problems.empty());
  const std::string out = TempPath("scene.obj");
  ExportCounts counts;
  std::string error;
  ASSERT_TRUE(ExportScene(l.map.root, out, kExportObj, false, counts, error)) << error;
  Obj obj = ReadObj(out);

  // Drawing order: root, A under root, B, A under B.
  EXPECT_EQ(obj.names, (std::vector<std::string>{"lattice_1", "lattice_2", "lattice_3", "lattice_2_2"}));
  EXPECT_EQ(counts.lattices, 4);
  // Two joined cubes have 12 faces less the 2 hidden between them, so 10 faces and 20 triangles; a
  // single cube has 6 faces and 12 triangles.
  EXPECT_EQ(counts.triangles, 20 + 12 + 12 + 12);
  // Welding leaves one vertex per grid corner: 3 × 2 × 2 = 12 for the root and 8 for each cube.
  EXPECT_EQ(counts.vertices, 12 + 8 + 8 + 8);
  EXPECT_EQ(obj.f.size(), static_cast<std::size_t>(counts.triangles));
  EXPECT_EQ(obj.v.size(), static_cast<std::size_t>(counts.vertices));
  // Normals are written one per triangle and not shared.
  EXPECT_EQ(obj.vn.size(), obj.f.size());

  // Welded: within each object every edge is shared by exactly two faces.
  std::map<std::tuple<int, int, int>, int> edges;
  for (const Obj::Face& f : obj.f) {
    for (int c = 0; c < 3; ++c) {
      ASSERT_GE(f.v[c], 1);
      ASSERT_LE(f.v[c], static_cast<int>(obj.v.size()));
      const int a = f.v[c], b = f.v[(c + 1) % 3];
      // Neighbouring triangles run along their common edge in opposite directions, so the lower
      // number goes first to give both the same key. Corners that were not welded would leave
      // edges with a count of 1, and a missing face would too.
      ++edges[{f.object, std::min(a, b), std::max(a, b)}];
    }
  }
  for (const auto& [edge, n] : edges) EXPECT_EQ(n, 2);

  // A's low corner (−0.5, −0.5, −0.5) sits at (0.5, −0.5, −0.5) in the root's frame; the root's
  // quarter turn about z carries it to (0.5, 0.5, −0.5), then the root's position adds (10, 0, 0).
  ExpectNear3(obj.v[obj.firstv[1]], {10.5, 0.5, -0.5});
  // The second A is placed by B instead: B at (0, 5, 0) turns to (−5, 0, 0) under the root.
  ExpectNear3(obj.v[obj.firstv[3]], {10 - 5 + 0.5, 0.5, -0.5});
  // A's low x faces (table triangles 4 and 5) face −x in A, −y after the root's turn.
  const Obj::Face& lowx = obj.f[20 + 4];
  ExpectNear3(obj.vn[lowx.n[0] - 1], {0, -1, 0});
  FreeMap(l.map);
}

TEST(ExportScene, ZUpTurnsTheSceneAQuarterAboutX) {
  Loaded l;
  Load(SceneDraft(), TempPath("scene.map"), l);
  const std::string out = TempPath("scene.obj");
  ExportCounts counts;
  std::string error;
  ASSERT_TRUE(ExportScene(l.map.root, out, kExportObj, true, counts, error)) << error;
  Obj obj = ReadObj(out);
  ASSERT_EQ(obj.names.size(), 4u);
  ExpectNear3(obj.v[obj.firstv[1]], {10.5, 0.5, 0.5});  // (x, y, z) becomes (x, −z, y)
  // The normals have to turn with the positions: (0, −1, 0) in the plain export becomes (0, 0, −1)
  // here.
  ExpectNear3(obj.vn[obj.f[20 + 4].n[0] - 1], {0, 0, -1});
  FreeMap(l.map);
}

uint32_t LE32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down, so the bytes 01 02 00 00 give 513 on any machine. The cast to
  // uint8_t keeps bytes of 0x80 and above from being sign-extended. There is no bounds check;
  // callers make sure of the size first.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

float LEFloat(const std::string& s, std::size_t at) {
  uint32_t u = LE32(s, at);
  float f;
  // Copies the bits unchanged; a plain conversion would turn the integer's value into a float
  // instead.
  std::memcpy(&f, &u, sizeof f);
  return f;
}

TEST(ExportScene, PlyIsBinaryLittleEndianWithTheSameCountsAndPlacement) {
  Loaded l;
  Load(SceneDraft(), TempPath("scene.map"), l);
  const std::string out = TempPath("scene.ply");
  ExportCounts counts;
  std::string error;
  ASSERT_TRUE(ExportScene(l.map.root, out, kExportPly, false, counts, error)) << error;
  const std::string data = ReadFile(out);
  const std::size_t body = data.find("end_header\n");
  ASSERT_NE(body, std::string::npos);
  const std::string head = data.substr(0, body);
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(head.rfind("ply\nformat binary_little_endian 1.0\n", 0), 0u);
  EXPECT_NE(head.find("element vertex 36\n"), std::string::npos);
  EXPECT_NE(head.find("element face 56\n"), std::string::npos);
  EXPECT_NE(head.find("comment object 3 lattice_2_2\n"), std::string::npos);
  const std::size_t verts = body + std::strlen("end_header\n");
  // Each vertex takes 24 bytes, and its position is the first three floats.
  const std::size_t faces = verts + 36 * 24;
  // A face takes 29 bytes: the corner count at 0, three vertex numbers from 1, 12 more bytes from
  // 13, and the object number at 25. The exact size is asserted because the reads below index
  // straight into the data.
  ASSERT_EQ(data.size(), faces + 56 * (1 + 12 + 12 + 4));
  // Object 1 (A under the root) starts at vertex 12, after the root's 12.
  EXPECT_NEAR(LEFloat(data, verts + 12 * 24 + 0), 10.5f, 1e-5);
  EXPECT_NEAR(LEFloat(data, verts + 12 * 24 + 4), 0.5f, 1e-5);
  EXPECT_NEAR(LEFloat(data, verts + 12 * 24 + 8), -0.5f, 1e-5);
  for (int f = 0; f < 56; ++f) {
    const std::size_t at = faces + static_cast<std::size_t>(f) * 29;
    ASSERT_EQ(static_cast<uint8_t>(data[at]), 3);
    for (int c = 0; c < 3; ++c) EXPECT_LT(LE32(data, at + 1 + 4 * c), 36u);
    // Faces are grouped by object in drawing order, 20 for the root and then 12 for each cube, so
    // the groups end at 20, 32, 44 and 56.
    EXPECT_EQ(LE32(data, at + 25), f < 20 ? 0u : f < 32 ? 1u : f < 44 ? 2u : 3u);
  }
  FreeMap(l.map);
}

TEST(ExportScene, LeavesOutTrianglesWithNoArea) {
  OwnedLattice o;
  MakeBlock(o, 1, 1, 1);
  o.lat.scale[1] = 0;  // the side faces collapse to lines, the top and bottom stay
  BuildMesh(&o.lat);
  const std::string out = TempPath("flat.obj");
  ExportCounts counts;
  std::string error;
  ASSERT_TRUE(ExportScene(&o.lat, out, kExportObj, false, counts, error)) << error;
  EXPECT_EQ(counts.triangles, 4);
  // The four sides, two triangles each, have no area; the top and bottom keep 2 + 2.
  EXPECT_EQ(counts.skipped, 8);
  // A triangle without area has no direction for its normal and would print as "nan", so the text
  // must not contain it.
  EXPECT_EQ(ReadFile(out).find("nan"), std::string::npos);
}

// The listing goes through a temporary file that vanishes on fclose. The rewind is needed between
// writing and reading the same stream.
std::string Printed(Lattice* root) {
  std::FILE* f = std::tmpfile();
  EXPECT_TRUE(PrintMesh(f, root));
  std::rewind(f);
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

TEST(PrintMesh, ListsEachMeshedLatticeOnceWithEveryNumberAsPrintfNineDigits) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> off(-0.4f, 0.4f);
  std::deque<OwnedLattice> lats(3);
  MakeBlock(lats[0], 3, 2, 2);
  for (auto* arr : {&lats[0].xstart, &lats[0].zend, &lats[0].height}) {
    for (float& f : *arr) f = off(rng);
  }
  lats[0].lat.scale[0] = 0.1f;
  lats[0].lat.scale[2] = 3.7f;
  MakeBlock(lats[1], 0, 0, 0);  // no triangles, still listed
  MakeBlock(lats[2], 1, 1, 1);
  lats[2].lat.scale[1] = 0;  // NaN normals print as printf prints them
  lats[0].lat.id = 4;
  lats[1].lat.id = 5;
  lats[2].lat.id = 6;
  // The empty lattice is listed twice as a child, yet the output must name it once, at the place
  // where it is first reached.
  lats[0].child = {&lats[1].lat, &lats[2].lat, &lats[1].lat};
  Bind(lats[0]);
  BuildMesh(&lats[0].lat);

  std::istringstream in(Printed(&lats[0].lat));
  std::string line;
  std::vector<std::string> heads;
  std::size_t lines = 0;
  for (const Lattice* lat : {&lats[0].lat, &lats[1].lat, &lats[2].lat}) {
    ASSERT_TRUE(std::getline(in, line));
    heads.push_back(line);
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next, ++lines) {
      ASSERT_TRUE(std::getline(in, line));
      std::string want;
      // A line holds four triples, the three corners and one normal. `k / 3` picks the triple and
      // `k % 3` the component, so k = 7 is the third corner's y.
      const float* nums[4] = {t->v[0], t->v[1], t->v[2], t->n[0]};
      char text[64];
      for (int k = 0; k < 12; ++k) {
        // Nine significant digits are enough to get any float back exactly, and widening to double
        // changes no value.
        std::snprintf(text, sizeof text, k == 0 ? "%.9g" : " %.9g", double{nums[k / 3][k % 3]});
        want += text;
      }
      ASSERT_EQ(line, want);
    }
  }
  // The loop has used up one heading per lattice and one line per triangle, so a lattice listed a
  // second time would show up here.
  EXPECT_FALSE(std::getline(in, line)) << "extra line: " << line;
  EXPECT_EQ(heads, (std::vector<std::string>{"lattice 4 triangles " +
                                                 std::to_string(Triangles(lats[0].lat).size()),
                                             "lattice 5 triangles 0", "lattice 6 triangles 12"}));
  // Lattice 6 alone gives 12 lines, so more than 12 proves that the deformed block was compared as
  // well.
  EXPECT_GT(lines, 12u);
}

// The maptool binary itself: exit status, messages and what it writes.
struct ToolRun {
  int status;
  std::string out, err;
};

// Every call in a test writes to the same two capture files, which are read before returning, so
// each result holds its own run. The arguments pass through the shell unquoted.
ToolRun Maptool(const std::string& args) {
  const std::string out = TempPath("stdout"), err = TempPath("stderr");
  const std::string cmd = std::string(MAPTOOL_PATH) + " " + args + " >" + out + " 2>" + err;
  const int rc = std::system(cmd.c_str());
  // std::system returns a wait status, not the exit code, so it is unpacked first; −1 stands for a
  // program that did not exit normally.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(out), ReadFile(err)};
}

TEST(Maptool, MeshAndExportExitCleanOnAGoodMap) {
  const std::string map = TempPath("scene.map");
  ASSERT_TRUE(WriteMap(map.c_str(), SceneDraft()));
  ToolRun mesh = Maptool("mesh " + map);
  EXPECT_EQ(mesh.status, 0) << mesh.err;
  EXPECT_EQ(mesh.out.rfind("lattice 1 triangles 20\n", 0), 0u);
  EXPECT_NE(mesh.out.find("\nlattice 2 triangles 12\n"), std::string::npos);
  EXPECT_NE(mesh.out.find("\nlattice 3 triangles 12\n"), std::string::npos);
  // Searches for lattice 2 again from lattice 3 onwards. A is also a child of B, so a listing that
  // followed every path would repeat it there.
  EXPECT_EQ(mesh.out.find("lattice 2", mesh.out.find("lattice 3")), std::string::npos)
      << "the shared lattice is listed once";

  const std::string obj = TempPath("scene.obj");
  ToolRun exp = Maptool("export " + map + " -o " + obj + " --up z");
  EXPECT_EQ(exp.status, 0) << exp.err;
  EXPECT_EQ(exp.out, "wrote 4 lattices, 56 triangles, 36 vertices to " + obj + "\n");
  EXPECT_EQ(ReadObj(obj).names.size(), 4u);
}

TEST(Maptool, DamagedMapIsReportedStillOutputAndExitsOne) {
  MapDraft d = SceneDraft();
  d.lattices[1].cell.pop_back();  // A's cells are one short: A gets no triangles
  const std::string map = TempPath("short.map");
  ASSERT_TRUE(WriteMap(map.c_str(), d));
  ToolRun mesh = Maptool("mesh " + map);
  // Damage in the content changes the exit status but does not hold back the output: the short
  // lattice is still listed, with 0 triangles.
  EXPECT_EQ(mesh.status, 1);
  EXPECT_EQ(mesh.err.rfind("maptool: " + map + ": ", 0), 0u) << mesh.err;
  EXPECT_NE(mesh.out.find("lattice 2 triangles 0\n"), std::string::npos);
  EXPECT_NE(mesh.out.find("lattice 3 triangles 12\n"), std::string::npos);

  const std::string ply = TempPath("short.ply");
  ToolRun exp = Maptool("export " + map + " -o " + ply);
  EXPECT_EQ(exp.status, 1);
  // A is drawn twice and both instances drop out: 4 − 2 = 2 lattices, 56 − 24 = 32 triangles and
  // 36 − 16 = 20 vertices.
  EXPECT_EQ(exp.out, "wrote 2 lattices, 32 triangles, 20 vertices to " + ply + "\n");
}

TEST(Maptool, UnreadableFilesAndBadArgumentsAreErrors) {
  const std::string missing = TempPath("missing.map");
  ToolRun mesh = Maptool("mesh " + missing);
  EXPECT_EQ(mesh.status, 1);
  EXPECT_EQ(mesh.err.rfind("maptool: " + missing + ": ", 0), 0u) << mesh.err;
  EXPECT_TRUE(mesh.out.empty());

  const std::string map = TempPath("scene.map");
  ASSERT_TRUE(WriteMap(map.c_str(), SceneDraft()));
  // The directories in this path do not exist, so the map loads and only the writing fails.
  const std::string nodir = TempPath("no/such/dir.obj");
  ToolRun exp = Maptool("export " + map + " -o " + nodir);
  EXPECT_EQ(exp.status, 1);
  EXPECT_EQ(exp.err.rfind("maptool: " + nodir + ": cannot write: ", 0), 0u) << exp.err;

  // A file type the tool does not know, an unknown up axis, no output and no map: mistakes in the
  // command give status 2, while files that cannot be read or written give 1. The map named here
  // is a good one, so only the arguments can be the cause.
  for (const std::string& bad : {"export " + map + " -o out.stl", "export " + map + " -o o.obj --up x",
                                 "export " + map, std::string("mesh")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Maptool(bad).status, 2);
  }
}

}  // namespace
