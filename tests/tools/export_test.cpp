// Tests of the mesh listing and the scene export, on maps made by our writer and read back.
#include "tools/export/export.h"
#include "tools/export/listing.h"
#include "tools/export_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "geom/budget.h"
#include "geom/mesh.h"
#include "geom/place.h"
#include "map/loader.h"
#include "map/writer.h"
#include "tests/support/lattices.h"
#include "tests/tools/export_maps.h"
#include "tests/tools/maptool_run.h"
#include "tools/export/batch.h"

namespace {

// Exports maps built in code and reads the files back, so geometry is compared and not just text.
// Load writes a draft, loads it and meshes it; ExportFile, ExportScene or the maptool binary then
// writes the output. ReadObj, ReadPly and ReadGltf turn it into one Soup of objects and
// world-space triangles, which lets a single loop hold each format against the OBJ. Other tests
// run the binary for its messages, exit status and the files it leaves, or compare in-memory
// exports by hash and between thread counts. Temporary paths carry the test's name and process id,
// keeping runs apart.
std::string TempPath(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info->name();
  // The name of a parameterised test holds a slash, as in "…DoesTheObj/nested", which would point
  // into a folder that does not exist.
  for (char& c : test) c = c == '/' ? '_' : c;
  return ::testing::TempDir() + "geom_" + test + "_" + std::to_string(getpid()) + "_" + name;
}

// True for a folder as well as a file. Any failure of stat, not only a missing name, reads as
// absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Owns a loaded map together with its mesh. The destructor calls FreeMap, so the tests hold a
// Loaded in place, by reference or behind a unique_ptr, and do not copy it: two copies would both
// free the same map.
struct Loaded {
  MapData map{};
  LoadReport report;
  SceneMesh mesh;
  ~Loaded() { FreeMap(map); }
};

// Writes and loads the map, meshed into lists or, with `compact`, into the compact copies that
// drawing and maptool's export mesh.
void Load(const MapDraft& draft, const std::string& path, Loaded& out, bool compact = false) {
  // gtest's ASSERT macros return without a value, so this function has to be void and hands its
  // result back through `out`.
  std::string error;
  ASSERT_TRUE(WriteMap(path.c_str(), draft, &error)) << error;
  LoadMap(path.c_str(), out.map, out.report, nullptr);
  // Only the opening is required here. Problems found in the contents stay in out.report, where a
  // test that needs an undamaged map checks them itself.
  ASSERT_TRUE(out.report.opened);
  ASSERT_TRUE(BuildSceneMesh(out.mesh, out.map.root, 1, nullptr, !compact));
}

using Vec = std::array<double, 3>;

Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec Cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Any export read back: objects in file order, each a list of triangles in world space.
struct Tri {
  // The corners stay in the file's order, since the winding is judged from it.
  Vec p[3];
  Vec n;      // the face normal (glTF: the first corner's)
  Vec vn[3];  // each corner's own normal (OBJ: the face normal)
};
struct Object {
  std::string name;
  std::vector<Tri> tris;
};
// What a reader does not fill in stays 0, so the glTF counts mean nothing for an OBJ or a PLY.
struct Soup {
  std::vector<Object> objects;
  std::size_t meshnodes = 0;  // glTF: nodes holding a mesh
  std::size_t meshes = 0;     // glTF: meshes stored
  // Counted as each format stores them: the `v` lines of an OBJ, the vertex elements of a PLY, and
  // for glTF the positions of each stored mesh once, however many nodes draw it.
  std::size_t vertices = 0;   // vertices in the file
  std::size_t levels = 0;     // glTF: the deepest node's level, the roots' being 1
};

// An OBJ file as far as our export writes it.
Soup ReadObj(const std::string& path) {
  Soup soup;
  // Both lists run on through the whole file and are not cleared at an `o` line, because OBJ
  // indices count from the start of the file and not from the object.
  std::vector<Vec> v, vn;
  std::istringstream in(ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "o") {
      soup.objects.emplace_back();
      ls >> soup.objects.back().name;
    } else if (tag == "v" || tag == "vn") {
      Vec p;
      ls >> p[0] >> p[1] >> p[2];
      (tag == "v" ? v : vn).push_back(p);
    } else if (tag == "f") {
      Tri t{};
      for (int c = 0; c < 3; ++c) {
        std::string corner;
        ls >> corner;
        int vi = 0, ni = 0;
        // A corner is position//normal with the texture slot empty. "5//2" takes v[4] and vn[1],
        // as OBJ counts from 1.
        EXPECT_EQ(std::sscanf(corner.c_str(), "%d//%d", &vi, &ni), 2) << corner;
        // Checked before the lists are indexed. A corner that did not parse leaves an index at 0
        // and ends up here too; the reader then returns what it has, with the failure recorded.
        if (vi < 1 || vi > static_cast<int>(v.size()) || ni < 1 ||
            ni > static_cast<int>(vn.size())) {
          ADD_FAILURE() << "index out of range: " << corner;
          return soup;
        }
        t.p[c] = v[vi - 1];
        t.vn[c] = vn[ni - 1];
      }
      // The first corner's normal stands for the face; EveryFormat later requires the other two
      // corners to have exactly the same one.
      t.n = t.vn[0];
      if (soup.objects.empty()) {
        ADD_FAILURE() << "a face before any object";
        return soup;
      }
      soup.objects.back().tris.push_back(t);
    }
  }
  soup.vertices = v.size();
  return soup;
}

// Builds the value from the highest byte down, so the host's byte order does not matter: the bytes
// 01 02 00 00 give 2 << 8 | 1 = 513. The cast to uint8_t stops a byte of 0x80 or more from being
// sign-extended over the higher bits. The caller must make sure that four bytes are there.
uint32_t LE32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

float LEFloat(const std::string& s, std::size_t at) {
  uint32_t u = LE32(s, at);
  float f;
  // Copies the bit pattern; converting the integer by value would give a different number.
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// A binary PLY as our export writes it: vertices (x, y, z, nx, ny, nz), faces (3 corners, the
// face normal, the object), object names in comments.
Soup ReadPly(const std::string& path) {
  Soup soup;
  const std::string data = ReadText(path);
  const std::size_t body = data.find("end_header\n");
  if (body == std::string::npos) {
    ADD_FAILURE() << "no header end";
    return soup;
  }
  std::istringstream head(data.substr(0, body));
  std::string line;
  std::size_t nvert = 0, nface = 0;
  while (std::getline(head, line)) {
    std::istringstream ls(line);
    std::string a, b;
    ls >> a >> b;
    if (a == "comment" && b == "object") {
      std::size_t k;
      ls >> k;
      // Objects must be numbered 0, 1, 2 and so on in header order, since a face refers to its
      // object by that position in the list.
      EXPECT_EQ(k, soup.objects.size());
      soup.objects.emplace_back();
      ls >> soup.objects.back().name;
    } else if (a == "element") {
      (b == "vertex" ? nvert : nface) = std::stoul(line.substr(line.rfind(' ') + 1));
    }
  }
  // The body starts right after the newline of end_header. The header is text, but from here on
  // offsets are computed, not searched for.
  const std::size_t verts = body + std::strlen("end_header\n");
  // A vertex takes 24 bytes, six floats. A face takes 29: one count byte, three 4-byte corners, a
  // 12-byte normal and a 4-byte object number.
  const std::size_t faces = verts + nvert * 24;
  // The exact size is what keeps the reads below inside the data. With 104 vertices and 56 faces
  // the body must be 104 × 24 + 56 × 29 = 4120 bytes; one byte more or less ends the reading.
  if (data.size() != faces + nface * 29) {
    ADD_FAILURE() << "the body is " << data.size() - verts << " bytes";
    return soup;
  }
  auto vec = [&](std::size_t at) {
    return Vec{LEFloat(data, at), LEFloat(data, at + 4), LEFloat(data, at + 8)};
  };
  for (std::size_t f = 0; f < nface; ++f) {
    const std::size_t at = faces + f * 29;
    EXPECT_EQ(static_cast<uint8_t>(data[at]), 3);
    Tri t{};
    for (int c = 0; c < 3; ++c) {
      // Within a face the corners start at bytes 1, 5 and 9, the normal at 13 and the object at
      // 25. Vertex numbers count from 0 here, unlike in the OBJ.
      const uint32_t i = LE32(data, at + 1 + 4 * c);
      if (i >= nvert) {
        ADD_FAILURE() << "vertex " << i << " of " << nvert;
        return soup;
      }
      t.p[c] = vec(verts + i * 24);
      t.vn[c] = vec(verts + i * 24 + 12);
    }
    t.n = vec(at + 13);
    const uint32_t object = LE32(data, at + 25);
    if (object >= soup.objects.size()) {
      ADD_FAILURE() << "object " << object;
      return soup;
    }
    soup.objects[object].tris.push_back(t);
  }
  soup.vertices = nvert;
  return soup;
}

// A column-major 4 × 4 affine matrix.
using Mat = std::array<double, 16>;

// The product applies b first and then a, so a parent's matrix belongs on the left. The element in
// column c and row `row` is at c * 4 + row.
Mat MatMul(const Mat& a, const Mat& b) {
  Mat r{};
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
    }
  }
  return r;
}

// translation · rotation, as glTF composes a node's local transform.
Mat NodeMatrix(const tinygltf::Node& node) {
  // A scale or a ready-made matrix on a node would be ignored by the code below and the mesh
  // misplaced, so either one is a failure.
  EXPECT_TRUE(node.scale.empty() && node.matrix.empty()) << node.name;
  Mat m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // tinygltf leaves the array empty when the node has no rotation, and the identity above then
  // stands.
  if (node.rotation.size() == 4) {
    const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2],
                 w = node.rotation[3];
    // The matrix below is a rotation only for a quaternion of length 1; any other length would
    // bring in a scale.
    EXPECT_NEAR(x * x + y * y + z * z + w * w, 1.0, 1e-12) << node.name;
    // Each line is one column. A quarter turn about z has x = y = 0 and z = w = √½, so the first
    // column becomes (0, 1, 0): the x axis turns to y.
    m = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
         2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
         2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
         0, 0, 0, 1};
  }
  if (node.translation.size() == 3) {
    // Written into the fourth column without touching the rotation, so a point is turned first and
    // then moved.
    for (int i = 0; i < 3; ++i) m[12 + i] = node.translation[i];
  }
  return m;
}

// Normals pass `point` as false and are only turned. That is enough because NodeMatrix accepts no
// scale, so a unit normal keeps its length without an inverse transpose.
Vec Transform(const Mat& m, const Vec& v, bool point) {
  Vec r;
  for (int i = 0; i < 3; ++i)
    r[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + (point ? m[12 + i] : 0);
  return r;
}

// The elements of a float or uint32 accessor, as doubles.
std::vector<double> AccessorValues(const tinygltf::Model& model, int index, int ncomp) {
  // at() throws on an index out of range, including the -1 tinygltf uses for an absent reference,
  // so a broken link fails the test instead of reading stray memory.
  const tinygltf::Accessor& a = model.accessors.at(index);
  const tinygltf::BufferView& view = model.bufferViews.at(a.bufferView);
  const std::vector<unsigned char>& data = model.buffers.at(view.buffer).data;
  // A byteStride of 0 means tightly packed elements: 12 bytes for a three-component vector, 4 for
  // an index.
  const std::size_t stride =
      view.byteStride != 0 ? view.byteStride : 4 * static_cast<std::size_t>(ncomp);
  std::vector<double> out;
  for (std::size_t i = 0; i < a.count; ++i) {
    for (int c = 0; c < ncomp; ++c) {
      const std::size_t at =
          view.byteOffset + a.byteOffset + i * stride + 4 * static_cast<std::size_t>(c);
      EXPECT_LE(at + 4, data.size());
      // The expectation above only records the failure; this return is what prevents the read past
      // the buffer. The caller gets a shorter list.
      if (at + 4 > data.size()) return out;
      if (a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
        float f;
        std::memcpy(&f, &data[at], 4);
        // A double holds any float and any uint32 exactly, so one return type serves positions and
        // indices with no rounding.
        out.push_back(f);
      } else {
        EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
        uint32_t u;
        std::memcpy(&u, &data[at], 4);
        out.push_back(u);
      }
    }
  }
  return out;
}

// A glTF read by tinygltf, its nodes walked from the scene's roots in order, children after
// their parent, each mesh placed by the product of the transforms above it.
Soup ReadGltf(const std::string& path, bool binary) {
  Soup soup;
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  std::string err, warn;
  const bool ok = binary ? loader.LoadBinaryFromFile(&model, &err, &warn, path)
                         : loader.LoadASCIIFromFile(&model, &err, &warn, path);
  EXPECT_TRUE(ok) << err;
  // A warning from the reader fails the test too, even where the file could be read.
  EXPECT_TRUE(warn.empty()) << warn;
  if (!ok) return soup;
  EXPECT_EQ(model.asset.generator, "maptool " MAPVIEW_VERSION);
  EXPECT_EQ(model.materials.size(), 1u);
  if (!model.materials.empty()) {
    EXPECT_EQ(model.materials[0].name, "cell");
  }
  soup.meshes = model.meshes.size();
  for (const tinygltf::Mesh& mesh : model.meshes) {
    const tinygltf::Primitive& prim = mesh.primitives.at(0);
    // Summed over stored meshes and not over nodes, which matches counts.vertices: a mesh shared
    // by several nodes is counted once.
    soup.vertices += model.accessors.at(prim.attributes.at("POSITION")).count;
  }
  // A std::function and not a plain lambda, because it calls itself for the children by name.
  std::function<void(int, const Mat&, std::size_t)> visit = [&](int index, const Mat& parent,
                                                              std::size_t level) {
    const tinygltf::Node& node = model.nodes.at(index);
    const Mat m = MatMul(parent, NodeMatrix(node));
    soup.levels = std::max(soup.levels, level);
    // A node without a mesh has -1 here. It still passes its transform on, so its children are
    // visited either way.
    if (node.mesh >= 0) {
      ++soup.meshnodes;
      const tinygltf::Mesh& mesh = model.meshes.at(node.mesh);
      EXPECT_EQ(mesh.primitives.size(), 1u);
      const tinygltf::Primitive& prim = mesh.primitives.at(0);
      EXPECT_EQ(prim.mode, TINYGLTF_MODE_TRIANGLES);
      EXPECT_EQ(prim.material, 0);
      const std::vector<double> pos = AccessorValues(model, prim.attributes.at("POSITION"), 3);
      const std::vector<double> nrm = AccessorValues(model, prim.attributes.at("NORMAL"), 3);
      const std::vector<double> idx = AccessorValues(model, prim.indices, 1);
      Object obj{node.name, {}};
      for (std::size_t f = 0; f + 2 < idx.size(); f += 3) {
        Tri t{};
        for (int c = 0; c < 3; ++c) {
          const auto v = static_cast<std::size_t>(idx[f + c]);
          if (3 * v + 2 >= pos.size()) {
            ADD_FAILURE() << "index " << v;
            // Leaves this node alone: its object is not recorded and its children are not visited,
            // so the object counts differ later as well.
            return;
          }
          t.p[c] = Transform(m, {pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]}, true);
          t.vn[c] = Transform(m, {nrm[3 * v], nrm[3 * v + 1], nrm[3 * v + 2]}, false);
        }
        t.n = t.vn[0];
        obj.tris.push_back(t);
      }
      // Recorded before the children are visited. This gives the drawing order in which the OBJ
      // lists its objects, so that the two can be compared index by index.
      soup.objects.push_back(std::move(obj));
    }
    for (int c : node.children) visit(c, m, level + 1);
  };
  const Mat identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int root : model.scenes.at(model.defaultScene).nodes) visit(root, identity, 1);
  return soup;
}

// The tolerance is 1e-4 up to a magnitude of 1 and relative beyond it: for 10.5 it is 0.00105.
// Large coordinates carry a larger float rounding error, which a fixed bound would report as a
// difference.
void ExpectNear3(const Vec& got, const Vec& want, const std::string& what = "") {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-4 * std::max(1.0, std::fabs(want[i])))
        << what << " component " << i;
  }
}

// The glTF validator, installed into the build tree by the test command.
bool ValidatorInstalled() {
  // Needs the package in the build tree and a node that runs; with only one of them the validator
  // counts as absent.
  return Exists(std::string(MAPVIEW_NODE_DIR) + "/node_modules/gltf-validator/package.json") &&
         std::system("node --version >/dev/null 2>&1") == 0;
}

// Runs it over `files`; empty when every one has no error and no warning, else its report.
std::string ValidatorProblems(const std::vector<std::string>& files) {
  const std::string report = TempPath("validator.txt");
  std::string cmd = std::string("node ") + VALIDATE_GLTF_JS + " " + MAPVIEW_NODE_DIR;
  for (const std::string& f : files) cmd += " " + f;
  const int rc = std::system((cmd + " >" + report + " 2>&1").c_str());
  // The number shown is the raw result of std::system, which on Linux is a wait status: an exit
  // code of 1 appears as 256.
  return rc == 0 ? std::string() : "status " + std::to_string(rc) + "\n" + ReadText(report);
}

// Makes a missing validator visible. It is a skip by default and a failure when
// MAPVIEW_REQUIRE_GLTF_VALIDATOR is set to anything; the other tests just leave the validation
// out.
TEST(GltfValidator, IsInstalledByTheTestCommand) {
  if (ValidatorInstalled()) return;
  if (std::getenv("MAPVIEW_REQUIRE_GLTF_VALIDATOR") != nullptr) {
    FAIL() << "no glTF validator in " << MAPVIEW_NODE_DIR
           << "; scripts/gltf-validator.sh installs it";
  }
  GTEST_SKIP() << "no glTF validator in " << MAPVIEW_NODE_DIR
               << ": the exports are not validated (scripts/gltf-validator.sh installs it)";
}

// Indexed by ExportFormat, so the order must stay that of the enum's values.
const char* const kExtension[] = {".obj", ".ply", ".glb", ".gltf"};

Soup ReadBack(const std::string& path, ExportFormat format) {
  switch (format) {
    case kExportObj: return ReadObj(path);
    case kExportPly: return ReadPly(path);
    case kExportGlb: return ReadGltf(path, true);
    case kExportGltf: return ReadGltf(path, false);
  }
  return {};
}

class EveryFormat : public ::testing::TestWithParam<MapCase> {};

// The OBJ comes first in the list of formats because it is the reference: its soup and counts are
// kept, and the other three formats are compared with them object by object and triangle by
// triangle. Each format, the OBJ included, is first checked on its own for counts, winding and
// volume.
TEST_P(EveryFormat, WindsOutwardAndPlacesEveryTriangleAsTheObjDoes) {
  const MapCase& mc = GetParam();
  Loaded l;
  Load(mc.draft(), TempPath("map.map"), l);
  ASSERT_TRUE(l.report.problems.empty()) << l.report.problems.front();

  Soup obj;
  ExportCounts objcounts;
  std::vector<std::string> gltfs;
  for (ExportFormat format : {kExportObj, kExportPly, kExportGlb, kExportGltf}) {
    SCOPED_TRACE(kExtension[format]);
    const std::string out = TempPath(std::string("out") + kExtension[format]);
    ExportCounts counts;
    std::string error;
    ASSERT_EQ(ExportFile(l.map.root, l.mesh, out, format, false, counts, error), kExportWritten)
        << error;
    const Soup soup = ReadBack(out, format);
    EXPECT_EQ(counts.nonfinite, mc.nonfinite);
    EXPECT_EQ(static_cast<int64_t>(soup.objects.size()), counts.lattices);
    EXPECT_EQ(static_cast<int64_t>(soup.vertices), counts.vertices);
    int64_t ntris = 0;
    for (const Object& o : soup.objects) ntris += static_cast<int64_t>(o.tris.size());
    EXPECT_EQ(ntris, counts.triangles);

    for (const Object& o : soup.objects) {
      double volume = 0;
      for (const Tri& t : o.tris) {
        // Counter-clockwise about the normal: the right-hand cross product points along it.
        const Vec area = Cross(Sub(t.p[1], t.p[0]), Sub(t.p[2], t.p[0]));
        const double len = std::sqrt(Dot(area, area));
        // With a unit normal this allows an angle of about 2.6 degrees between the two. The
        // comparison is strict, so a triangle with no area fails as well: there both sides are 0.
        EXPECT_GT(Dot(area, t.n), 0.999 * len) << o.name;
        for (const Vec& vn : t.vn) EXPECT_EQ(vn, t.n) << o.name;  // flat: every corner the face's
        // Adds the signed volumes of the tetrahedra from the object's first corner to each
        // triangle. A closed surface wound outward gives its true volume, 1 for a unit cube, and
        // one wound inward the negative of it. Measuring from a corner of the object and not from
        // the origin keeps the terms small for objects far away.
        volume += Dot(Sub(t.p[0], o.tris[0].p[0]),
                      Cross(Sub(t.p[1], o.tris[0].p[0]), Sub(t.p[2], o.tris[0].p[0]))) / 6;
      }
      // The sum is a volume only for a closed surface. Maps with flattened or cut-off lattices are
      // marked as not closed and skip this.
      if (mc.closed) {
        EXPECT_GT(volume, 0.01) << o.name;
      }
    }

    if (format == kExportObj) {
      obj = soup;
      objcounts = counts;
      continue;
    }
    EXPECT_EQ(counts.skipped, objcounts.skipped);
    ASSERT_EQ(soup.objects.size(), obj.objects.size());
    for (std::size_t i = 0; i < soup.objects.size(); ++i) {
      const Object& a = soup.objects[i];
      const Object& b = obj.objects[i];
      EXPECT_EQ(a.name, b.name);
      ASSERT_EQ(a.tris.size(), b.tris.size()) << a.name;
      for (std::size_t t = 0; t < a.tris.size(); ++t) {
        for (int c = 0; c < 3; ++c) ExpectNear3(a.tris[t].p[c], b.tris[t].p[c], a.name);
        ExpectNear3(a.tris[t].n, b.tris[t].n, a.name);
      }
    }
    if (format == kExportGlb || format == kExportGltf) {
      gltfs.push_back(out);
      std::set<std::string> lattices;
      // "lattice_" has 8 characters, so the search from 8 finds the underscore before an instance
      // number: "lattice_2_2" becomes "lattice_2". In "lattice_2" nothing is found and the whole
      // name is kept. The set then holds one name for each distinct lattice.
      for (const Object& o : obj.objects) lattices.insert(o.name.substr(0, o.name.find('_', 8)));
      // One node for each drawn instance, while meshes are shared. Only mc.own meshes may come on
      // top of one per distinct lattice, as when an instance loses triangles that another instance
      // keeps.
      EXPECT_EQ(soup.meshnodes, obj.objects.size());
      EXPECT_EQ(static_cast<int64_t>(soup.meshes), static_cast<int64_t>(lattices.size()) + mc.own);
      EXPECT_EQ(counts.meshes, static_cast<int64_t>(soup.meshes));
    }
  }
  EXPECT_TRUE(Exists(TempPath("out.bin")));
  if (ValidatorInstalled()) {
    // Both glTF files go to the validator in one run, after the loop.
    EXPECT_EQ(ValidatorProblems(gltfs), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, EveryFormat, ::testing::ValuesIn(kMaps),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ExportScene, ObjHoldsOneWeldedWatertightObjectPerDrawnInstancePlacedAsDrawn) {
  Loaded l;
  Load(SceneDraft(), TempPath("scene.map"), l);
  ASSERT_TRUE(l.report.problems.empty());
  const std::string out = TempPath("scene.obj");
  ExportCounts counts;
  std::string error;
  ASSERT_EQ(ExportFile(l.map.root, l.mesh, out, kExportObj, false, counts, error), kExportWritten)
      << error;
  const std::string text = ReadText(out);
  Soup obj = ReadObj(out);

  // Drawing order: root, A under root, B, A under B.
  std::vector<std::string> names;
  for (const Object& o : obj.objects) names.push_back(o.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"lattice_1", "lattice_2", "lattice_3", "lattice_2_2"}));
  EXPECT_EQ(counts.lattices, 4);
  // The 2 × 1 × 1 block shows 10 unit faces of two triangles each, a cube 6.
  EXPECT_EQ(counts.triangles, 20 + 12 + 12 + 12);
  // An OBJ stores positions apart from normals, so corners weld by position alone: 3 × 2 × 2 = 12
  // for the block and 8 for a cube.
  EXPECT_EQ(counts.vertices, 12 + 8 + 8 + 8);

  // Welded: within each object every edge is used by exactly two faces, once in each direction.
  std::istringstream in(text);
  std::string line;
  // The first `o` line raises this to 0, so faces are keyed by the object they belong to.
  int object = -1;
  std::map<std::tuple<int, int, int>, int> edges;
  while (std::getline(in, line)) {
    if (line.rfind("o ", 0) == 0) ++object;
    if (line.rfind("f ", 0) != 0) continue;
    int v[3], n[3];
    ASSERT_EQ(std::sscanf(line.c_str(), "f %d//%d %d//%d %d//%d", &v[0], &n[0], &v[1], &n[1], &v[2],
                          &n[2]),
              6);
    // Stores each edge with its direction, from a corner to the next: a triangle 1, 2, 3 gives
    // 1→2, 2→3 and 3→1.
    for (int c = 0; c < 3; ++c) ++edges[{object, v[c], v[(c + 1) % 3]}];
  }
  for (const auto& [edge, n] : edges) {
    EXPECT_EQ(n, 1);
    // The neighbouring face must run along the edge the other way. A missing reverse means a hole,
    // an unwelded corner or a face turned inside out.
    EXPECT_EQ(edges.count({std::get<0>(edge), std::get<2>(edge), std::get<1>(edge)}), 1u);
  }

  // A's low corner (−0.5, −0.5, −0.5) sits at (0.5, −0.5, −0.5) in the root's frame; the root's
  // quarter turn about z carries it to (0.5, 0.5, −0.5), then the root's position adds (10, 0, 0).
  ExpectNear3(obj.objects[1].tris[0].p[0], {10.5, 0.5, -0.5});
  // The second A is placed by B instead: B at (0, 5, 0) turns to (−5, 0, 0) under the root.
  ExpectNear3(obj.objects[3].tris[0].p[0], {10 - 5 + 0.5, 0.5, -0.5});
  // A's low x faces (table triangles 4 and 5) face −x in A, −y after the root's turn.
  ExpectNear3(obj.objects[1].tris[4].n, {0, -1, 0});
}

TEST(ExportScene, ZUpTurnsTheSceneAQuarterAboutX) {
  Loaded l;
  Load(SceneDraft(), TempPath("scene.map"), l);
  for (ExportFormat format : {kExportObj, kExportPly}) {
    const std::string out = TempPath(format == kExportObj ? "scene.obj" : "scene.ply");
    ExportCounts counts;
    std::string error;
    ASSERT_EQ(ExportFile(l.map.root, l.mesh, out, format, true, counts, error), kExportWritten)
        << error;
    Soup soup = ReadBack(out, format);
    ASSERT_EQ(soup.objects.size(), 4u);
    ExpectNear3(soup.objects[1].tris[0].p[0], {10.5, 0.5, 0.5});  // (x, y, z) becomes (x, −z, y)
    // The normal takes the same turn as the position: (0, −1, 0) becomes (0, 0, −1).
    ExpectNear3(soup.objects[1].tris[4].n, {0, 0, -1});
  }
  ExportCounts counts;
  std::string error;
  // glTF itself defines y as up, so z up is refused for it, and refused before a file appears.
  EXPECT_EQ(ExportFile(l.map.root, l.mesh, TempPath("scene.glb"), kExportGlb, true, counts, error),
            kExportRefused);
  EXPECT_FALSE(Exists(TempPath("scene.glb")));
}

TEST(ExportScene, PlyIsBinaryLittleEndianWithAVertexPerCornerAndNormal) {
  Loaded l;
  Load(SceneDraft(), TempPath("scene.map"), l);
  const std::string out = TempPath("scene.ply");
  ExportCounts counts;
  std::string error;
  ASSERT_EQ(ExportFile(l.map.root, l.mesh, out, kExportPly, false, counts, error), kExportWritten)
      << error;
  const std::string data = ReadText(out);
  const std::string head = data.substr(0, data.find("end_header\n"));
  EXPECT_EQ(head.rfind("ply\nformat binary_little_endian 1.0\n", 0), 0u);
  // A cube's corner is three vertices, one per face normal; the 2 × 1 × 1 block shares the
  // vertices of its coplanar faces: 32 and 3 × 24.
  EXPECT_NE(head.find("element vertex 104\n"), std::string::npos);
  // 20 triangles of the block and 3 × 12 of the cubes.
  EXPECT_NE(head.find("element face 56\n"), std::string::npos);
  // Objects are numbered from 0, so the fourth one drawn is object 3. Its last 2 says that it is
  // the second instance of lattice 2.
  EXPECT_NE(head.find("comment object 3 lattice_2_2\n"), std::string::npos);
  EXPECT_EQ(counts.vertices, 104);
}

TEST(ExportScene, LeavesOutTrianglesWithNoArea) {
  OwnedLattice o;
  MakeBlock(o, 1, 1, 1);
  o.lat.scale[1] = 0;  // the side faces collapse to lines, the top and bottom stay
  SceneMesh lists;
  BuildMesh(&o.lat, lists);
  const std::string out = TempPath("flat.obj");
  ExportCounts counts;
  std::string error;
  ASSERT_EQ(ExportFile(&o.lat, lists, out, kExportObj, false, counts, error), kExportWritten)
      << error;
  // Top and bottom keep two triangles each; the four side faces lose theirs, 4 × 2 = 8.
  EXPECT_EQ(counts.triangles, 4);
  EXPECT_EQ(counts.skipped, 8);
  // Scaling a zero cross product to unit length divides 0 by 0, so a collapsed triangle that
  // slipped through would show up as a nan normal.
  EXPECT_EQ(ReadText(out).find("nan"), std::string::npos);
}

// Exports the same scene once into memory streams and once into files and requires equal bytes, so
// ExportFile may add nothing of its own to what ExportScene writes.
TEST(ExportScene, WritesEveryFormatIntoMemory) {
  Loaded l;
  Load(SharedDraft(), TempPath("shared.map"), l);
  for (ExportFormat format : {kExportObj, kExportPly, kExportGlb, kExportGltf}) {
    SCOPED_TRACE(kExtension[format]);
    char* text[2] = {nullptr, nullptr};
    std::size_t size[2] = {0, 0};
    ExportStreams to;
    // open_memstream sets the pointer and the size for good only on a flush or a close, so both
    // streams are closed before they are read. The buffers then belong to the test, which frees
    // them.
    to.out = open_memstream(&text[0], &size[0]);
    const std::string file = TempPath(std::string("out") + kExtension[format]);
    const std::string side = SidePath(file, format);
    // For a format with no side file `side` is empty: rfind gives npos, npos + 1 wraps to 0, and
    // the name is empty too.
    const std::string sidename = side.substr(side.rfind('/') + 1);
    (format == kExportGltf ? to.bin : to.mtl) = open_memstream(&text[1], &size[1]);
    // The output mentions its side file by name, so the memory export needs the name that
    // ExportFile will use, or the bytes would differ.
    to.binuri = to.mtlname = sidename;
    ExportCounts counts;
    std::string error;
    EXPECT_EQ(ExportScene(l.map.root, l.mesh, format, false, to, counts, error), kExportWritten)
        << error;
    std::fclose(to.out);
    std::fclose(to.bin != nullptr ? to.bin : to.mtl);
    ASSERT_EQ(ExportFile(l.map.root, l.mesh, file, format, false, counts, error), kExportWritten)
        << error;
    EXPECT_EQ(std::string(text[0], size[0]), ReadText(file));
    // Where there is no side file, the second stream must have stayed empty.
    EXPECT_EQ(std::string(text[1], size[1]), side.empty() ? "" : ReadText(side));
    std::free(text[0]);
    std::free(text[1]);
  }
}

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
  // The fixed seed gives the same odd fractions on each run, which is what puts nine digits to the
  // test.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> off(-0.4f, 0.4f);
  // A deque builds its elements in place and does not move them, so the pointers between the
  // lattices stay valid.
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
  // The second lattice is a child twice, yet the listing must hold it once, at its first place: 4,
  // 5, 6.
  lats[0].child = {&lats[1].lat, &lats[2].lat, &lats[1].lat};
  Bind(lats[0]);
  SceneMesh lists;
  BuildMesh(&lats[0].lat, lists);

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
      // A line is the three corners followed by the first corner's normal. Number k is nums[k /
      // 3][k % 3], so k = 10 is the normal's y. Nine significant digits are enough to get the same
      // float back.
      const float* nums[4] = {t->v[0], t->v[1], t->v[2], t->n[0]};
      char text[64];
      for (int k = 0; k < 12; ++k) {
        std::snprintf(text, sizeof text, k == 0 ? "%.9g" : " %.9g", double{nums[k / 3][k % 3]});
        want += text;
      }
      // Compared as text, which also works for the NaN normals: as floats they would be unequal
      // even to themselves.
      ASSERT_EQ(line, want);
    }
  }
  EXPECT_FALSE(std::getline(in, line)) << "extra line: " << line;
  EXPECT_EQ(heads, (std::vector<std::string>{"lattice 4 triangles " +
                                                 std::to_string(Triangles(lats[0].lat).size()),
                                             "lattice 5 triangles 0", "lattice 6 triangles 12"}));
  // The last lattice alone gives 12 lines, so more than that shows that the block with the random
  // offsets was compared too.
  EXPECT_GT(lines, 12u);
}

// The maptool binary itself: exit status, messages and what it writes.
Captured Maptool(const std::string& args) { return RunMaptool(args); }

TEST(Maptool, MeshAndExportExitCleanOnAGoodMap) {
  const std::string map = TempPath("scene.map");
  ASSERT_TRUE(WriteMap(map.c_str(), SceneDraft()));
  Captured mesh = Maptool("mesh " + map);
  EXPECT_EQ(mesh.status, 0) << mesh.err;
  EXPECT_EQ(mesh.out.rfind("lattice 1 triangles 20\n", 0), 0u);
  EXPECT_NE(mesh.out.find("\nlattice 2 triangles 12\n"), std::string::npos);
  EXPECT_NE(mesh.out.find("\nlattice 3 triangles 12\n"), std::string::npos);
  // The search starts at lattice 3, behind the first mention of lattice 2, and must find no other.
  EXPECT_EQ(mesh.out.find("lattice 2", mesh.out.find("lattice 3")), std::string::npos)
      << "the shared lattice is listed once";

  const std::string obj = TempPath("scene.obj");
  Captured exp = Maptool("export " + map + " -o " + obj + " --up z");
  EXPECT_EQ(exp.status, 0) << exp.err;
  EXPECT_EQ(exp.out, "wrote 4 lattices, 56 triangles, 36 vertices to " + obj + "\n");
  EXPECT_EQ(ReadObj(obj).objects.size(), 4u);

  Captured help = Maptool("export --help");
  EXPECT_EQ(help.status, 0);
  for (const char* advice :
       {"glTF", "Blender's default OBJ importer", "PLY with --up z", "one metre"}) {
    EXPECT_NE(help.out.find(advice), std::string::npos) << advice;
  }
}

TEST(Maptool, DamagedMapIsReportedStillOutputAndExitsOne) {
  MapDraft d = SceneDraft();
  d.lattices[1].cell.pop_back();  // A's cells are one short: A gets no triangles
  const std::string map = TempPath("short.map");
  ASSERT_TRUE(WriteMap(map.c_str(), d));
  Captured mesh = Maptool("mesh " + map);
  EXPECT_EQ(mesh.status, 1);
  EXPECT_EQ(mesh.err.rfind("maptool: " + map + ": ", 0), 0u) << mesh.err;
  EXPECT_NE(mesh.out.find("lattice 2 triangles 0\n"), std::string::npos);
  EXPECT_NE(mesh.out.find("lattice 3 triangles 12\n"), std::string::npos);

  const std::string ply = TempPath("short.ply");
  Captured exp = Maptool("export " + map + " -o " + ply);
  EXPECT_EQ(exp.status, 1);
  // Both instances of A drop out, as they have no triangles. The root and B remain: 20 + 12
  // triangles and, with a PLY's split corners, 32 + 24 vertices.
  EXPECT_EQ(exp.out, "wrote 2 lattices, 32 triangles, 56 vertices to " + ply + "\n");
}

TEST(Maptool, UnreadableFilesAndBadArgumentsAreErrors) {
  const std::string missing = TempPath("missing.map");
  Captured mesh = Maptool("mesh " + missing);
  EXPECT_EQ(mesh.status, 1);
  EXPECT_EQ(mesh.err.rfind("maptool: " + missing + ": ", 0), 0u) << mesh.err;
  EXPECT_TRUE(mesh.out.empty());

  const std::string map = TempPath("scene.map");
  ASSERT_TRUE(WriteMap(map.c_str(), SceneDraft()));
  const std::string nodir = TempPath("no/such/dir.obj");
  Captured exp = Maptool("export " + map + " -o " + nodir);
  EXPECT_EQ(exp.status, 1);
  EXPECT_EQ(exp.err.rfind("maptool: " + nodir + ": cannot write: ", 0), 0u) << exp.err;

  // An unknown extension, an unknown axis, no output and no map are mistakes in the command and
  // give 2. A file that cannot be read or written gives 1.
  for (const std::string& bad :
       {"export " + map + " -o out.stl", "export " + map + " -o o.obj --up x", "export " + map,
        std::string("mesh")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Maptool(bad).status, 2);
  }
}

// A folder of the test's own, empty at first.
std::string Folder() {
  // The path depends only on the test and the process, so a second call within one test would
  // empty the first folder again.
  const std::string dir = TempPath("dir");
  std::system(("rm -rf " + dir).c_str());
  EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
  return dir + "/";
}

// The names in a folder, to see that a refused or failed export leaves nothing behind.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  // The list is written beside the folder and not into it, or it would appear in its own result.
  // ls -a brings in hidden names, and with them "." and "..".
  const std::string list = TempPath("listing");
  std::system(("ls -a " + dir + " >" + list).c_str());
  std::istringstream in(ReadText(list));
  for (std::string name; std::getline(in, name);) names.insert(name);
  return names;
}

TEST(Maptool, NothingToExportWritesNoFileAndExitsOne) {
  MapDraft noroot = SceneDraft();
  // No lattice has the id 99, so the map has no root.
  noroot.hdr[8] = 99;
  MapDraft empty;
  empty.hdr[8] = 1;
  empty.lattices = {BlockDraft(2, 2, 2, 0)};
  MapDraft lost = SceneDraft();
  // The children are placed through the root, so an infinite root position spoils their corners as
  // well and nothing is left to write.
  lost.lattices[0].pos[1] = std::numeric_limits<float>::infinity();
  const struct {
    MapDraft draft;
    const char* out;
    bool existing;  // a file is there already and must keep its bytes
    const char* why;
  } cases[] = {
      {noroot, "none.obj", false, "the map has no root lattice"},
      {empty, "empty.glb", true, "no lattice drawn from the root has a triangle"},
      {lost, "lost.gltf", true, "every triangle drawn has no area or a non-finite corner"},
      {lost, "lost.ply", false, "every triangle drawn has no area or a non-finite corner"},
  };
  const std::string dir = Folder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string map = dir + "nothing.map";
    const std::string out = dir + c.out;
    ASSERT_TRUE(WriteMap(map.c_str(), c.draft));
    std::remove(out.c_str());
    if (c.existing) std::ofstream(out) << "keep";
    // Taken after the map and the earlier output are in place, so any difference afterwards comes
    // from the export, be it an output, a side file or a temporary one.
    const std::set<std::string> before = Listing(dir);
    Captured run = Maptool("export " + map + " -o " + out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "maptool: " + map + ": nothing to export: " + c.why + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing(dir), before);
    if (c.existing) {
      EXPECT_EQ(ReadText(out), "keep");
    }
  }
}

TEST(Maptool, SaysWhatWasLeftOutAndWhatTheViewerCannotDraw) {
  const std::string map = TempPath("nonfinite.map");
  ASSERT_TRUE(WriteMap(map.c_str(), NonFiniteDraft()));
  const std::string glb = TempPath("nonfinite.glb");
  Captured run = Maptool("export " + map + " -o " + glb);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The root's 12 triangles, 18 of lattice 6 in its first instance and all 28 in its second make
  // 58. The cut-down instance cannot share the whole one's mesh, hence 3 meshes for two distinct
  // lattices.
  EXPECT_EQ(run.out, "wrote 3 lattices, 58 triangles, 92 vertices in 3 meshes to " + glb +
                         " (left out 70 triangles with a non-finite corner)\n");

  ASSERT_TRUE(WriteMap(map.c_str(), DeepDraft()));
  const std::string obj = TempPath("deep.obj");
  run = Maptool("export " + map + " -o " + obj);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "maptool: " + map + ": " + std::to_string(kChain - kDrawLevels) +
                " of the exported lattices lie more than 31 levels deep, where the viewer's "
                "matrix stack ends: the viewer does not draw them\n");
  // The message concerns the viewer alone: the export still holds all 40 lattices and the status
  // stays 0.
  EXPECT_EQ(ReadObj(obj).objects.size(), static_cast<std::size_t>(kChain));
}

TEST(Maptool, NeverWritesOverTheMapAndKeepsGltfYUp) {
  const std::string dir = Folder();
  const std::string map = dir + "scene.map";
  ASSERT_TRUE(WriteMap(map.c_str(), SceneDraft()));
  const std::string bytes = ReadText(map);
  const std::string named = dir + "named.obj";  // a map whose name is an output's
  ASSERT_TRUE(WriteMap(named.c_str(), SceneDraft()));
  const std::string linked = dir + "linked.ply";  // the same file under another name
  // A hard link makes two different paths lead to one file, so comparing names would not reveal
  // that the output is the map.
  ASSERT_EQ(link(map.c_str(), linked.c_str()), 0);
  const std::string buffer = dir + "buffer.bin";  // where a .gltf puts its buffer
  ASSERT_TRUE(WriteMap(buffer.c_str(), SceneDraft()));
  const std::string z = dir + "z";
  const struct {
    std::string args;
    std::string input;  // keeps its bytes
  } cases[] = {
      {"export " + named + " -o " + named, named},
      {"export " + map + " -o " + linked, map},
      {"export " + buffer + " -o " + dir + "buffer.gltf", buffer},
      {"export " + map + " -o " + z + ".glb --up z", map},
      {"export " + map + " -o " + z + ".gltf --up z", map},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::set<std::string> before = Listing(dir);
    Captured run = Maptool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("maptool: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // One string serves for all the inputs because the three maps are written from the same draft.
    EXPECT_EQ(ReadText(c.input), bytes);
    EXPECT_EQ(Listing(dir), before);
  }
}

// The write breaks off partway, so keeping the earlier files means that they may not be replaced
// until the new ones are complete. Both files of a .gltf are covered, as out.bin is there from the
// start, and a leftover temporary file would show in the listing.
TEST(Maptool, AFailedWriteKeepsTheEarlierFilesAndLeavesNoOther) {
  const std::string dir = Folder();
  const std::string map = dir + "deep.map";
  ASSERT_TRUE(WriteMap(map.c_str(), DeepDraft()));
  for (const char* ext : kExtension) {
    SCOPED_TRACE(ext);
    const std::string out = dir + "out" + ext;
    std::ofstream(out) << "keep";
    std::ofstream(dir + "out.bin") << "keep";
    const std::set<std::string> before = Listing(dir);
    // A file size limit stands in for a full disk: every format here is larger than 8 KiB.
    const Captured run = RunMaptool("export " + map + " -o " + out, {.file_size = 8192});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(out), "keep");
    EXPECT_EQ(ReadText(dir + "out.bin"), "keep");
    EXPECT_EQ(Listing(dir), before);
  }
}

}  // namespace

namespace {

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Each byte is mixed in before the multiplication, which wraps at 64 bits as unsigned arithmetic
  // does. The unsigned char keeps bytes from 0x80 up from being sign-extended. Any change here
  // invalidates the stored hashes.
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// The export of `root` in memory, a .gltf's buffer after its JSON, with no .mtl.
std::string InMemory(Lattice* root, const SceneMesh& mesh, ExportFormat format, bool zup) {
  char* text[2] = {nullptr, nullptr};
  std::size_t size[2] = {0, 0};
  ExportStreams to;
  to.out = open_memstream(&text[0], &size[0]);
  to.bin = open_memstream(&text[1], &size[1]);
  // The name ends up in the .gltf's JSON and so in the hash; it must stay the same whatever path a
  // test uses.
  to.binuri = "out.bin";
  ExportCounts counts;
  std::string error;
  EXPECT_EQ(ExportScene(root, mesh, format, zup, to, counts, error), kExportWritten) << error;
  std::fclose(to.out);
  std::fclose(to.bin);
  std::string s = std::string(text[0], size[0]) + std::string(text[1], size[1]);
  std::free(text[0]);
  std::free(text[1]);
  return s;
}

}  // namespace

// The bytes each format held when the whole file was built in memory before it was written, as
// FNV-1a hashes (glTF's include the version in asset.generator): streaming changed none of them,
// and neither does exporting the compact meshes in place of the lists.
TEST(ExportScene, StreamsTheBytesOfTheWholeFileItOnceHeld) {
  const struct {
    const char* map;
    ExportFormat format;
    bool zup;
    uint64_t hash;
  } kCases[] = {
#include "tests/tools/export_hashes.inc"
  };
  // Both kinds of mesh are held against the same hashes, which is how they are shown to export
  // alike.
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact meshes" : "lists");
    // Each map is loaded and meshed once and then used for all its cases. The unique_ptr lets the
    // container hold a Loaded without copying it.
    std::map<std::string, std::unique_ptr<Loaded>> loaded;
    for (const MapCase& mc : kMaps) {
      auto l = std::make_unique<Loaded>();
      Load(mc.draft(), TempPath(std::string(mc.name) + ".map"), *l, compact);
      loaded[mc.name] = std::move(l);
    }
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.map) + kExtension[c.format] + (c.zup ? " z up" : ""));
      // Must come before the lookup below: operator[] would insert a null pointer for an unknown
      // name, and that would then be dereferenced.
      ASSERT_EQ(loaded.count(c.map), 1u);
      const Loaded& l = *loaded[c.map];
      const std::string bytes = InMemory(l.map.root, l.mesh, c.format, c.zup);
      // On a mismatch the new hash is printed as a C++ literal, prefix and suffix included.
      EXPECT_EQ(Fnv1a(bytes), c.hash) << std::hex << "0x" << Fnv1a(bytes) << "ull";
    }
  }
}

// The writers weld and print in batches of instances and in pieces of each, on every thread:
// a scene of several batches, each lattice of several pieces, is the same file on any number of
// threads.
TEST(ExportScene, WritesTheSameBytesOnOneThreadAsOnMany) {
  MapDraft d;
  d.hdr[8] = 1;
  // A checkerboard: every solid cell shows all its faces.
  LatticeDraft spread = BlockDraft(41, 7, 41, 0);
  // Setting every second index makes a checkerboard only because all three sizes are odd: a step
  // along any axis then moves the index by an odd number and switches between solid and empty. An
  // even size would line up solid cells in rows.
  for (std::size_t i = 0; i < spread.cell.size(); i += 2) spread.cell[i] = 1;
  // Copied before spread gets its children, so the second lattice has none and does not contain
  // itself.
  LatticeDraft turned = spread;
  turned.pos[0] = 50;
  turned.rot[1] = 0.3f;
  spread.tlat = {2, 2, 2};
  d.lattices = {spread, turned};
  Loaded l;
  Load(d, TempPath("batches.map"), l);
  // These two guard the test itself. If the piece or batch size grew beyond this scene, the work
  // would no longer be split and the comparison would pass without showing anything.
  ASSERT_GT(CountMeshTriangles(l.map.root), int64_t{kPieceElements} * 4);
  ASSERT_GT(CountMeshTriangles(l.map.root) * 4, static_cast<int64_t>(kBatchFaces) * 2);
  const char* had = std::getenv("MAPVIEW_THREADS");
  // Kept as a copy, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string before = had != nullptr ? had : "";
  for (const ExportFormat format : {kExportObj, kExportPly, kExportGlb, kExportGltf}) {
    SCOPED_TRACE(kExtension[format]);
    setenv("MAPVIEW_THREADS", "1", 1);
    const std::string one = InMemory(l.map.root, l.mesh, format, false);
    setenv("MAPVIEW_THREADS", "6", 1);
    // A plain comparison inside EXPECT_TRUE, so that a mismatch does not print two whole exports.
    EXPECT_TRUE(InMemory(l.map.root, l.mesh, format, false) == one);
  }
  if (had != nullptr) {
    setenv("MAPVIEW_THREADS", before.c_str(), 1);
  } else {
    // A variable that was not set is removed again and not left empty, which is a different state
    // for whoever reads it next.
    unsetenv("MAPVIEW_THREADS");
  }
}

// Each row accounts for all 12 triangles of a cube. A cross product multiplies two edge lengths:
// 1e-30 × 1e-30 is below the smallest float and becomes 0, while 1e30 × 1e30 is above the largest
// and becomes infinite. In the last row only the two faces across z multiply both long edges; the
// others get 1e30 × 1, which fits.
TEST(ExportScene, CountsOverflowedNormalsApartFromTrianglesWithNoArea) {
  const struct {
    const char* what;
    float scale[3];
    int64_t triangles, skipped, overflowed;
  } kCases[] = {
      {"flattened: the side faces have no area", {1, 0, 1}, 4, 8, 0},
      {"tiny: every cross product underflows to zero", {1e-30f, 1e-30f, 1e-30f}, 0, 12, 0},
      {"huge: every cross product passes float range", {1e30f, 1e30f, 1e30f}, 0, 0, 12},
      {"huge in x and y only: the faces across z overflow", {1e30f, 1e30f, 1}, 8, 0, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    OwnedLattice o;
    MakeBlock(o, 1, 1, 1);
    for (int i = 0; i < 3; ++i) o.lat.scale[i] = c.scale[i];
    SceneMesh lists;
    BuildMesh(&o.lat, lists);
    char* text = nullptr;
    std::size_t size = 0;
    ExportStreams to;
    to.out = open_memstream(&text, &size);
    ExportCounts counts;
    std::string error;
    const ExportResult result = ExportScene(&o.lat, lists, kExportPly, false, to, counts, error);
    std::fclose(to.out);
    std::free(text);
    // With no triangle left the result is kExportNothing and not an error, and the counts must
    // still tell why.
    EXPECT_EQ(result, c.triangles > 0 ? kExportWritten : kExportNothing) << error;
    EXPECT_EQ(counts.triangles, c.triangles);
    EXPECT_EQ(counts.skipped, c.skipped);
    EXPECT_EQ(counts.overflowed, c.overflowed);
  }
}

TEST(Maptool, SaysHowManyTrianglesItLeftOutOfEachKind) {
  const std::string map = TempPath("huge.map");
  MapDraft d;
  d.hdr[8] = 1;
  LatticeDraft root = BlockDraft(1, 1, 1);
  // Takes the two faces across z out of float range, 4 triangles, and keeps the other 8.
  root.scale[0] = root.scale[1] = 1e30f;
  root.tlat = {2};
  LatticeDraft flat = BlockDraft(1, 1, 1);
  // Takes the area from the four side faces, 8 triangles, and keeps top and bottom. Together 8 + 4
  // = 12 triangles are written, in 6 faces of 4 vertices each.
  flat.scale[1] = 0;
  d.lattices = {root, flat};
  ASSERT_TRUE(WriteMap(map.c_str(), d));
  const std::string out = TempPath("huge.ply");
  const Captured run = Maptool("export " + map + " -o " + out);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "wrote 2 lattices, 12 triangles, 24 vertices to " + out +
                         " (left out 8 triangles with no area and 4 whose normal overflowed float "
                         "range)\n");
}

// The .mtl beside an OBJ: written and replaced with it, named by it, read back with its material.
TEST(Maptool, ObjCarriesTheCellMaterialInAnMtlBesideIt) {
  const std::string dir = Folder();
  const std::string map = dir + "scene.map";
  ASSERT_TRUE(WriteMap(map.c_str(), SceneDraft()));
  const std::string obj = dir + "scene.obj";
  const Captured run = Maptool("export " + map + " -o " + obj);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Listing(dir), (std::set<std::string>{".", "..", "scene.map", "scene.obj", "scene.mtl"}));
  const std::string text = ReadText(obj);
  // mtllib gives the bare file name without the folder, so the pair can be moved together.
  EXPECT_EQ(text.find("# maptool export, y up\nmtllib scene.mtl\n"), 0u) << text.substr(0, 80);
  std::size_t objects = 0, uses = 0;
  // The newline in the pattern makes it match only at the start of a line. The next search begins
  // one character on, so the same match is not counted twice.
  for (std::size_t at = text.find("\no "); at != std::string::npos; at = text.find("\no ", at + 1))
    ++objects;
  for (std::size_t at = text.find("\nusemtl cell\n"); at != std::string::npos;
       at = text.find("\nusemtl cell\n", at + 1))
    ++uses;
  EXPECT_EQ(objects, 4u);
  EXPECT_EQ(uses, objects);

  // As an OBJ reader takes it: one material, "cell", white, with no shine.
  std::map<std::string, std::string> mtl;
  std::istringstream in(ReadText(dir + "scene.mtl"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    // A statement given twice would silently replace the first one in the map, so it is caught
    // here.
    EXPECT_EQ(mtl.count(line.substr(0, blank)), 0u) << line;
    mtl[line.substr(0, blank)] = line.substr(blank + 1);
  }
  // For a missing key operator[] gives an empty string, so an absent statement fails the
  // comparison like a wrong one.
  EXPECT_EQ(mtl["newmtl"], "cell");
  EXPECT_EQ(mtl["Kd"], "1 1 1");
  EXPECT_EQ(mtl["Ks"], "0 0 0");
  EXPECT_EQ(mtl["d"], "1");
  // An outside opinion, taken only where assimp is installed; the checks above do not depend on
  // it.
  if (std::system("assimp version >/dev/null 2>&1") == 0) {
    const std::string report = TempPath("assimp.txt");
    ASSERT_EQ(std::system(("assimp info " + obj + " >" + report + " 2>&1").c_str()), 0);
    const std::string info = ReadText(report);
    EXPECT_NE(info.find("Materials:          1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Named Materials:\n    'cell'"), std::string::npos) << info;
  }

  // A --up z export replaces both.
  const std::string before = ReadText(dir + "scene.mtl");
  ASSERT_EQ(Maptool("export " + map + " -o " + obj + " --up z").status, 0);
  // The material does not depend on the axis, so the .mtl is the same as before while the OBJ's
  // header changes.
  EXPECT_EQ(ReadText(dir + "scene.mtl"), before);
  EXPECT_EQ(ReadText(obj).find("# maptool export, z up\nmtllib scene.mtl\n"), 0u);
  EXPECT_EQ(Listing(dir), (std::set<std::string>{".", "..", "scene.map", "scene.obj", "scene.mtl"}));
}

// glTF readers take about 128 levels: a 2000-level chain is flattened below them, placed as the
// OBJ places it, and passes the validator.
TEST(Maptool, GltfOfADeepChainIsFlattenedBelowTheLevelsReadersTake) {
  constexpr int kLevels = 2000;
  const std::string map = TempPath("chain.map");
  ASSERT_TRUE(WriteMap(map.c_str(), ChainDraft(kLevels)));
  const std::string glb = TempPath("chain.glb");
  const Captured run = Maptool("export " + map + " -o " + glb);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("maptool: " + glb + ": " + std::to_string(kLevels - kGltfLevels) +
                         " of the exported lattices lie more than 128 levels deep, more than glTF "
                         "readers take: each is a node on level 128, placed as drawn\n"),
            std::string::npos)
      << run.err;
  const Soup soup = ReadGltf(glb, true);
  // The deepest node must sit exactly on the last level allowed: deeper would break readers,
  // shallower would mean flattening more than needed.
  EXPECT_EQ(soup.levels, static_cast<std::size_t>(kGltfLevels));
  // Flattening moves nodes up the tree but drops none: each level of the chain still has its
  // object.
  EXPECT_EQ(soup.objects.size(), static_cast<std::size_t>(kLevels));
  const std::string obj = TempPath("chain.obj");
  ASSERT_EQ(Maptool("export " + map + " -o " + obj).status, 0);
  const Soup placed = ReadObj(obj);
  ASSERT_EQ(placed.objects.size(), soup.objects.size());
  // Samples 21 objects, 0 to 1940. The first two, 0 and 97, are nested as in the map; those from
  // 194 on lie beyond level 128 and have a transform gathered from many levels, where an error
  // would add up.
  for (std::size_t i = 0; i < soup.objects.size(); i += 97) {
    EXPECT_EQ(soup.objects[i].name, placed.objects[i].name);
    ExpectNear3(soup.objects[i].tris[0].p[0], placed.objects[i].tris[0].p[0], soup.objects[i].name);
  }
  if (ValidatorInstalled()) {
    EXPECT_EQ(ValidatorProblems({glb}), "");
  }
}
