// Fuzz target: takes arbitrary bytes through what the programs do with a map, from memory: load,
// count the scene, refuse it or mesh it within a budget scaled to the input's size (up to a
// most), check that the count, the meshes, the drawing walk and its boxes agree and stay within
// what they may read, then write the mesh listing or one export format (picked by the input's
// bytes) into memory, read it back and hold its counts against an OBJ export's. Every eighth
// input or so is meshed and exported on several threads as well.
#include <tiny_gltf.h>

#include <sys/prctl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geom/budget.h"
#include "geom/mesh.h"
#include "geom/walk.h"
#include "map/loader.h"
#include "sys/machine.h"
#include "tools/export/export.h"
#include "tools/export/listing.h"
#include "tests/support/maps.h"

namespace {

// What one input may cost, in proportion to its size up to a fixed most, so that the fuzzer's
// time goes into many inputs rather than into the few whose shared children draw a great deal.
struct Budget {
  int64_t meshed;     // triangles meshed; a scene of more is only counted
  int64_t instances;  // instances the drawing walk below visits one by one before it stops
  int64_t drawn;      // and triangles it counts through; also the most an exported scene draws
};

// The most triangles one input meshes, and instances and triangles it draws, however large it is.
// In proportion alone, a long run's corpus drifted to larger inputs (3 to 4 KB), whose shared
// children let them export ten thousand triangles of a thousand instances: 5 to 130 ms each, a
// rate of 180 a second. What the fuzzer is after (damaged trees, sharing, numbers out of range)
// shows in a few hundred; a lattice's output split into pieces, and scenes of several batches,
// are the export tests' (ExportScene.WritesTheSameBytesOnOneThreadAsOnMany).
constexpr int64_t kMostMeshed = 16384;
constexpr int64_t kMostDrawn = 512;

Budget BudgetFor(size_t size) {
  const auto n = static_cast<int64_t>(size);
  const int64_t drawn = std::min<int64_t>(4 * n + 256, kMostDrawn);
  return {std::min<int64_t>(16 * n + 1024, kMostMeshed), drawn, drawn};
}

// Says which check failed, then aborts, which the fuzzer and the replay both report.
[[noreturn]] void Fail(int line) {
  std::fprintf(stderr, "fuzz_pipeline: the check at line %d failed\n", line);
  std::abort();
}
#define CHECK(ok) ((ok) ? void() : Fail(__LINE__))

struct Drawn {
  int64_t instances = 0;
  int64_t triangles = 0;
};

// The drawing walk as the renderer makes it, one instance at a time: each non-null child entry
// draws its lattice once more, and nothing deeper than `levels` is drawn. Stops as soon as it has
// drawn more instances or triangles than the budget.
Drawn Walk(const Lattice* root, int32_t levels, bool meshed, const Budget& budget) {
  Drawn d;
  if (root == nullptr || levels < 1) return d;
  std::vector<std::pair<const Lattice*, int32_t>> stack = {{root, 1}};
  while (!stack.empty() && d.instances <= budget.instances && d.triangles <= budget.drawn) {
    const auto [lat, depth] = stack.back();
    stack.pop_back();
    ++d.instances;
    if (meshed) {
      for (const Triangle* t = lat->tris; t != nullptr; t = t->next) ++d.triangles;
    } else {
      d.triangles += CountMeshTriangles(lat);
    }
    if (depth >= levels || lat->child == nullptr) continue;
    for (int32_t k = 0; k < lat->nlat; ++k)
      if (lat->child[k] != nullptr) stack.push_back({lat->child[k], depth + 1});
  }
  return d;
}

// The walk agrees with the count: exactly while the count is within the walk's budget, and both
// beyond it otherwise.
void CheckDrawn(const Lattice* root, int32_t levels, const SceneCount& count, bool meshed,
                const Budget& budget) {
  const Drawn d = Walk(root, levels, meshed, budget);
  if (count.instances <= budget.instances && count.drawn <= budget.drawn) {
    CHECK(d.instances == count.instances && d.triangles == count.drawn);
  } else {
    CHECK(d.instances > budget.instances || d.triangles > budget.drawn);
  }
}

// Reads every field of every triangle the renderer draws, so that the sanitizers see a list that
// runs into freed or foreign memory; returns how many there are.
int64_t TouchTriangles(const Lattice* lat) {
  volatile float sink = 0;
  int64_t n = 0;
  for (const Triangle* t = lat->tris; t != nullptr; t = t->next, ++n) {
    float s = t->color[0] + t->color[1] + t->color[2] + t->color[3] + t->ambient + t->diffuse;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) s += t->v[c][k] + t->n[c][k];
    sink = sink + s;
  }
  return n;
}

// The drawing walk with each lattice's mesh box, as framing, culling and picking take them from
// the scene mesh that made the lists: it visits what the count says, each path runs from the root
// to its instance, the box the mesh kept is the one the triangles give, and a lattice said to be
// bounded for culling has every corner finite and within its bounds.
void CheckBounds(const Lattice* root, const SceneMesh& mesh, const Budget& budget) {
  const SceneCount count = CountScene(root, kDrawLevels);
  BoxCache boxes;
  boxes.mesh = &mesh;
  WalkOptions options;
  options.levels = kDrawLevels;
  options.boxes = &boxes;
  int64_t visited = 0;
  WalkDrawn(root, options, [&](const DrawnInstance& in) {
    CHECK(in.index == visited && in.depth >= 1 && in.depth <= kDrawLevels);
    CHECK(in.path[0] == root && in.path[in.depth - 1] == in.lat && in.box != nullptr);
    return ++visited <= budget.instances;
  });
  CHECK(count.instances <= budget.instances ? visited == count.instances
                                            : visited > budget.instances);
  for (const auto& [lat, box] : boxes.boxes) {
    const LatticeMesh* kept = MeshOf(mesh, lat);
    CHECK(kept != nullptr && kept->ntris == TouchTriangles(lat));
    const WorldBox walked = MeshBounds(lat);
    CHECK(IsEmpty(box) == IsEmpty(walked));
    if (!IsEmpty(box)) CHECK(std::memcmp(box.lo, walked.lo, sizeof box.lo) == 0 &&
                             std::memcmp(box.hi, walked.hi, sizeof box.hi) == 0);
    if (!kept->bounded) continue;
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next)
      for (const float* v : t->v)
        for (int k = 0; k < 3; ++k)
          CHECK(std::isfinite(v[k]) && v[k] >= kept->lo[k] && v[k] <= kept->hi[k]);
  }
}


// A stream into memory: what was written is in `bytes` once Close has run.
struct MemoryFile {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* file = nullptr;
  std::string bytes;
};

void Open(MemoryFile& m) {
  m.file = open_memstream(&m.data, &m.size);
  CHECK(m.file != nullptr);
}

void Close(MemoryFile& m) {
  CHECK(std::fclose(m.file) == 0);
  m.bytes.assign(m.data, m.size);
  std::free(m.data);
  m.data = nullptr;
  m.file = nullptr;
}

// The text of `bytes` one line at a time.
template <typename F>
void Lines(std::string_view bytes, F each) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    CHECK(end != std::string_view::npos);  // every line ends
    each(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
}

bool StartsWith(std::string_view s, std::string_view head) {
  return s.substr(0, head.size()) == head;
}

// The listing holds a heading per meshed lattice and a line per triangle.
void CheckListing(Lattice* root, const SceneCount& count) {
  MemoryFile m;
  Open(m);
  CHECK(PrintMesh(m.file, root));
  Close(m);
  int64_t headings = 0, lines = 0;
  Lines(m.bytes, [&](std::string_view line) {
    headings += StartsWith(line, "lattice ");
    ++lines;
  });
  CHECK(headings == count.lattices && lines == count.lattices + count.meshed);
}

// An OBJ's objects, corners and faces are as counted, every number is finite and every face names
// a corner and a normal written before it.
void CheckObj(const std::string& bytes, const ExportCounts& c) {
  int64_t objects = 0, verts = 0, normals = 0, faces = 0;
  Lines(bytes, [&](std::string_view line) {
    if (StartsWith(line, "#")) return;
    if (StartsWith(line, "o ")) {
      ++objects;
      return;
    }
    const std::string text(line.substr(line.find(' ') + 1));
    const char* p = text.c_str();
    char* end = nullptr;
    if (StartsWith(line, "v ") || StartsWith(line, "vn ")) {
      ++(line[1] == ' ' ? verts : normals);
      for (int k = 0; k < 3; ++k, p = end) CHECK(std::isfinite(std::strtof(p, &end)) && end != p);
      CHECK(*p == '\0');
      return;
    }
    CHECK(StartsWith(line, "f "));
    ++faces;
    for (int k = 0; k < 3; ++k) {
      const long long v = std::strtoll(p, &end, 10);
      CHECK(end != p && v >= 1 && v <= verts && std::strncmp(end, "//", 2) == 0);
      p = end + 2;
      const long long n = std::strtoll(p, &end, 10);
      CHECK(end != p && n >= 1 && n <= normals);
      p = end;
    }
    CHECK(*p == '\0');
  });
  CHECK(objects == c.lattices && verts == c.vertices && faces == c.triangles && normals == faces);
}

template <typename T>
T Read(const std::string& bytes, size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// A PLY's body is exactly as long as its header says, and every face names one of its vertices
// and one of its objects.
void CheckPly(const std::string& bytes, const ExportCounts& c) {
  const size_t body = bytes.find("end_header\n");
  CHECK(body != std::string::npos);
  int64_t nvert = -1, nface = -1, objects = 0;
  Lines(std::string_view(bytes).substr(0, body), [&](std::string_view line) {
    if (StartsWith(line, "comment object ")) ++objects;
    if (StartsWith(line, "element vertex "))
      nvert = std::atoll(std::string(line.substr(15)).c_str());
    if (StartsWith(line, "element face ")) nface = std::atoll(std::string(line.substr(13)).c_str());
  });
  CHECK(nvert == c.vertices && nface == c.triangles && objects == c.lattices);
  size_t at = body + 11;
  CHECK(bytes.size() - at == static_cast<size_t>(nvert) * 24 + static_cast<size_t>(nface) * 29);
  for (int64_t v = 0; v < nvert; ++v, at += 24)
    for (int k = 0; k < 6; ++k) CHECK(std::isfinite(Read<float>(bytes, at + 4 * k)));
  for (int64_t f = 0; f < nface; ++f, at += 29) {
    CHECK(bytes[at] == 3);
    for (int k = 0; k < 3; ++k) CHECK(Read<uint32_t>(bytes, at + 1 + 4 * k) < nvert);
    CHECK(Read<uint32_t>(bytes, at + 25) < objects);
  }
}

// The one buffer a .gltf names, handed to the reader in place of a file.
bool ReadBuffer(std::vector<unsigned char>* out, std::string* err, const std::string& path,
                void* user) {
  if (path != "scene.bin") {
    *err = "no such file";
    return false;
  }
  const auto* bin = static_cast<const std::string*>(user);
  out->assign(bin->begin(), bin->end());
  return true;
}

bool BufferExists(const std::string& path, void*) { return path == "scene.bin"; }

std::string SamePath(const std::string& path, void*) { return path; }

// A glTF reads back, its nodes with a mesh are the objects counted and draw the triangles counted,
// and every index names a vertex of its mesh.
void CheckGltf(const std::string& bytes, const std::string* bin, const ExportCounts& c) {
  tinygltf::TinyGLTF reader;
  tinygltf::Model model;
  std::string err, warn;
  const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned int>(bytes.size());
  bool ok = false;
  if (bin == nullptr) {
    ok = reader.LoadBinaryFromMemory(&model, &err, &warn, text, size);
  } else {
    reader.SetFsCallbacks({&BufferExists, &SamePath, &ReadBuffer, &tinygltf::WriteWholeFile,
                           const_cast<std::string*>(bin)});
    ok = reader.LoadASCIIFromString(&model, &err, &warn, bytes.data(), size, "");
  }
  if (!ok) std::fprintf(stderr, "fuzz_pipeline: the glTF does not read back: %s\n", err.c_str());
  CHECK(ok);
  CHECK(static_cast<int64_t>(model.meshes.size()) == c.meshes);
  std::vector<int64_t> tris(model.meshes.size(), 0);
  int64_t verts = 0;
  for (size_t i = 0; i < model.meshes.size(); ++i) {
    for (const tinygltf::Primitive& p : model.meshes[i].primitives) {
      const tinygltf::Accessor& pos =
          model.accessors.at(static_cast<size_t>(p.attributes.at("POSITION")));
      const tinygltf::Accessor& idx = model.accessors.at(static_cast<size_t>(p.indices));
      CHECK(idx.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT && idx.count % 3 == 0);
      const tinygltf::BufferView& view = model.bufferViews.at(static_cast<size_t>(idx.bufferView));
      const std::vector<unsigned char>& data =
          model.buffers.at(static_cast<size_t>(view.buffer)).data;
      const size_t at = view.byteOffset + idx.byteOffset;
      CHECK(view.byteOffset + view.byteLength <= data.size() && at + 4 * idx.count <= data.size());
      for (size_t k = 0; k < idx.count; ++k) {
        uint32_t v;
        std::memcpy(&v, data.data() + at + 4 * k, 4);
        CHECK(v < pos.count);
      }
      tris[i] += static_cast<int64_t>(idx.count / 3);
      verts += static_cast<int64_t>(pos.count);
    }
  }
  CHECK(verts == c.vertices);
  int64_t objects = 0, drawn = 0;
  for (const tinygltf::Node& n : model.nodes) {
    if (n.mesh < 0) continue;
    ++objects;
    drawn += tris.at(static_cast<size_t>(n.mesh));
  }
  CHECK(objects == c.lattices && drawn == c.triangles);
}

// What an input's meshes are written as: the listing, or one format and up axis.
struct Output {
  bool listing;
  ExportFormat format;
  bool zup;
};

constexpr Output kOutputs[] = {
    {true, kExportObj, false},  {false, kExportObj, false}, {false, kExportObj, true},
    {false, kExportPly, false}, {false, kExportPly, true},  {false, kExportGlb, false},
    {false, kExportGltf, false},
};

// What is done with an input beside the one-thread path: its output, and whether it is meshed and
// exported on several threads too.
struct Plan {
  const Output* output;
  bool threaded;
};

// The threads of a threaded plan, and how many inputs in a row have one such plan: starting
// threads for every input would take most of the fuzzer's time.
constexpr int32_t kThreads = 3;
constexpr uint32_t kThreadedEvery = 8;

// An input's plan: from a hash of all its bytes, so that an input is checked the same way every
// time it runs while the mutants of one input spread over every plan.
Plan PlanFor(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  constexpr uint32_t n = sizeof kOutputs / sizeof kOutputs[0];
  return {&kOutputs[h % n], (h / n) % kThreadedEvery == 0};
}

// MAPVIEW_THREADS set to kThreads while it lives (WorkThreads still gives no more than the cores),
// then as it was; for the export's work threads, which take their number from there.
class ThreadsSet {
 public:
  explicit ThreadsSet(bool on) : on_(on) {
    if (!on_) return;
    const char* was = std::getenv("MAPVIEW_THREADS");
    had_ = was != nullptr;
    if (had_) was_ = was;
    setenv("MAPVIEW_THREADS", std::to_string(kThreads).c_str(), 1);
  }
  ~ThreadsSet() {
    if (!on_) return;
    if (had_) {
      setenv("MAPVIEW_THREADS", was_.c_str(), 1);
    } else {
      unsetenv("MAPVIEW_THREADS");
    }
  }
  ThreadsSet(const ThreadsSet&) = delete;
  ThreadsSet& operator=(const ThreadsSet&) = delete;

 private:
  bool on_;
  bool had_ = false;
  std::string was_;
};

// Exports the scene into memory in `format`; the result, with the bytes in `out` (and a .gltf's
// buffer in `bin`).
ExportResult ExportTo(Lattice* root, const SceneMesh& mesh, ExportFormat format, bool zup,
                      MemoryFile& out, MemoryFile& bin, ExportCounts& c, std::string& error) {
  Open(out);
  if (format == kExportGltf) Open(bin);
  ExportStreams to;
  to.out = out.file;
  to.bin = bin.file;
  to.binuri = "scene.bin";
  const ExportResult result = ExportScene(root, mesh, format, zup, to, c, error);
  Close(out);
  if (bin.file != nullptr) Close(bin);
  return result;
}

// What an export wrote into memory.
struct Written {
  ExportResult result = kExportNothing;
  std::string bytes;
  std::string bin;
};

// The output picked, into memory: what it counts, an OBJ export counts too, and every triangle
// drawn is written or counted as left out. A glTF is never z up. What the picked format wrote
// goes to `written`.
void CheckOutput(Lattice* root, const SceneMesh& mesh, const SceneCount& count,
                 const Output& pick, Written& written) {
  for (ExportFormat format : {kExportGlb, kExportGltf}) {
    MemoryFile out, bin;
    ExportCounts c;
    std::string error;
    CHECK(ExportTo(root, mesh, format, true, out, bin, c, error) == kExportRefused &&
          out.bytes.empty() && bin.bytes.empty() && !error.empty());
  }
  if (pick.listing) {
    CheckListing(root, count);
    return;
  }
  MemoryFile out, bin;
  ExportCounts c;
  std::string error;
  const ExportResult result = ExportTo(root, mesh, pick.format, pick.zup, out, bin, c, error);
  CHECK(result == kExportWritten || result == kExportNothing);
  written = {result, out.bytes, bin.bytes};
  CHECK(c.triangles + c.skipped + c.overflowed + c.nonfinite == count.drawn &&
        c.lattices <= count.instances);
  if (result == kExportNothing) {
    CHECK(c.triangles == 0 && !error.empty() && out.bytes.empty() && bin.bytes.empty());
  } else if (pick.format == kExportObj) {
    CheckObj(out.bytes, c);
  } else if (pick.format == kExportPly) {
    CheckPly(out.bytes, c);
  } else {
    CheckGltf(out.bytes, pick.format == kExportGltf ? &bin.bytes : nullptr, c);
  }
  if (pick.format == kExportObj && !pick.zup) return;
  MemoryFile obj, none;
  ExportCounts same;
  CHECK(ExportTo(root, mesh, kExportObj, false, obj, none, same, error) == result);
  CHECK(c.lattices == same.lattices && c.triangles == same.triangles &&
        c.skipped == same.skipped && c.nonfinite == same.nonfinite && c.toodeep == same.toodeep);
}

// The compact meshes that maptool's export reads give the picked format the bytes that the lists
// gave it (`written`). Leaves the lattices without lists.
void CheckCompactOutput(Lattice* root, const Output& pick, const Written& written) {
  MemoryFile again, againbin;
  ExportCounts c;
  std::string error;
  SceneMesh compact;
  CHECK(BuildSceneMesh(compact, root, 1));
  CHECK(ExportTo(root, compact, pick.format, pick.zup, again, againbin, c, error) ==
        written.result);
  CHECK(again.bytes == written.bytes && againbin.bytes == written.bin);
}

void Pipeline(MapData& map, const Budget& budget, const Plan& plan) {
  Lattice* root = map.root;
  const SceneCount all = CountScene(root, kAllLevels);
  const std::vector<Lattice*> order = MeshOrder(root);
  CHECK(all.lattices == static_cast<int64_t>(order.size()));
  CHECK(all.bytes == MeshBytes(all.meshed));
  int64_t meshed = 0;
  for (const Lattice* lat : order) meshed += CountMeshTriangles(lat);
  CHECK(all.meshed == meshed);
  // The cut changes what is drawn, never what is meshed; a deeper cut draws no less.
  SceneCount shallower{};
  for (int32_t levels : {1, 2, 3, 31, kAllLevels}) {
    const SceneCount cut = CountScene(root, levels);
    CHECK(cut.lattices == all.lattices && cut.meshed == all.meshed && cut.bytes == all.bytes);
    CHECK(cut.instances >= shallower.instances && cut.drawn >= shallower.drawn);
    CHECK(cut.instances <= kCountCap && cut.drawn <= kCountCap);
    if (root != nullptr) CHECK(cut.instances >= 1);
    shallower = cut;
  }

  if (!SceneRefusal(all).empty() || all.meshed > budget.meshed) {
    CheckDrawn(root, 3, CountScene(root, 3), false, budget);
    return;
  }
  std::string error;
  SceneMesh lists;
  CHECK(MeshScene(lists, root, all, 0, error) && error.empty());
  // Every list is as long as counted, and the mesher touched no lattice outside the tree.
  for (const Lattice* lat : order) CHECK(TouchTriangles(lat) == CountMeshTriangles(lat));
  int64_t outside = 0;
  for (const LatticeLink* l = map.lats; l != nullptr; l = l->next)
    outside += l->data->tris != nullptr;
  for (const Lattice* lat : order) outside -= lat->tris != nullptr;
  CHECK(outside == 0);
  // Meshed on several threads, each list holds exactly what the one-thread walk builds, bit for
  // bit: held against the one-thread walk when the meshing above ran on several (MAPVIEW_THREADS
  // and the cores), and against kThreads of them in a threaded plan when it ran on one.
  const int32_t again = WorkThreads() > 1 ? 1 : plan.threaded ? kThreads : 0;
  SceneMesh lists_again;  // the lists read from here on, once made
  if (again > 0) {
    const std::vector<std::vector<uint8_t>> first = ListBytes(order);
    CHECK(BuildSceneMesh(lists_again, root, again, nullptr, true));
    CHECK(ListBytes(order) == first);
  }
  for (int32_t levels : {1, 2, 31, kAllLevels})
    CheckDrawn(root, levels, CountScene(root, levels), true, budget);
  CheckBounds(root, again > 0 ? lists_again : lists, budget);
  if (all.instances <= budget.instances && all.drawn <= budget.drawn) {
    const ThreadsSet threads(plan.threaded);
    Written written;
    CheckOutput(root, lists, all, *plan.output, written);
    if (!plan.output->listing) CheckCompactOutput(root, *plan.output, written);
  }
}

}  // namespace

// Before the first input: no transparent huge pages for this process. The mesher asks for them
// for its blocks of triangles, of which a small input touches a few kilobytes; each first touch
// then had the system clear a whole 2 MiB page, a tenth of the target's time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MapData map{};
  LoadReport report;
  LoadMemory(data, size, map, report);
  Pipeline(map, BudgetFor(size), PlanFor(data, size));
  FreeMap(map);
  return 0;
}
