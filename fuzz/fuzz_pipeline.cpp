// Fuzz target: takes arbitrary bytes through what the programs do with a map, from memory: load,
// count the scene, refuse it or mesh it within a small budget, check that the count, the meshes
// and the drawing walk agree and stay within what they may read, then write the mesh listing and
// every export format into memory and read each back.
#include <tiny_gltf.h>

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
#include "map/loader.h"
#include "tools/export/export.h"
#include "tools/export/listing.h"

namespace {

// The fuzzer stops at 2 GB of memory; a scene that would mesh more than this is only counted.
constexpr int64_t kMeshBudget = int64_t{32} << 20;
// The drawing walk below visits every instance one by one: it stops past this many.
constexpr int64_t kWalkBudget = int64_t{1} << 16;
// Scenes drawing more triangles than this are not exported: the files would take most of the time.
constexpr int64_t kExportBudget = int64_t{1} << 12;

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
// drawn more than kWalkBudget instances.
Drawn Walk(const Lattice* root, int32_t levels, bool meshed) {
  Drawn d;
  if (root == nullptr || levels < 1) return d;
  std::vector<std::pair<const Lattice*, int32_t>> stack = {{root, 1}};
  while (!stack.empty() && d.instances <= kWalkBudget) {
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
void CheckDrawn(const Lattice* root, int32_t levels, const SceneCount& count, bool meshed) {
  const Drawn d = Walk(root, levels, meshed);
  if (count.instances <= kWalkBudget) {
    CHECK(d.instances == count.instances && d.triangles == count.drawn);
  } else {
    CHECK(d.instances > kWalkBudget);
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

// Each lattice's triangles as bytes, up to the padding before the link to the next one.
std::vector<std::vector<uint8_t>> ListBytes(const std::vector<Lattice*>& order) {
  std::vector<std::vector<uint8_t>> lists;
  for (const Lattice* lat : order) {
    std::vector<uint8_t>& bytes = lists.emplace_back();
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(t);
      bytes.insert(bytes.end(), p, p + offsetof(Triangle, spare) + sizeof(float));
    }
  }
  return lists;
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

// Every format, y up and z up, into memory: what one format counts, every other counts too, and
// every triangle drawn is written or counted as left out.
void CheckExports(Lattice* root, const SceneCount& count) {
  CheckListing(root, count);
  bool first = true;
  ExportCounts same;
  for (ExportFormat format : {kExportObj, kExportPly, kExportGlb, kExportGltf}) {
    for (bool zup : {false, true}) {
      const bool gltf = format == kExportGlb || format == kExportGltf;
      MemoryFile out, bin;
      Open(out);
      if (format == kExportGltf) Open(bin);
      ExportStreams to;
      to.out = out.file;
      to.bin = bin.file;
      to.binuri = "scene.bin";
      ExportCounts c;
      std::string error;
      const ExportResult result = ExportScene(root, format, zup, to, c, error);
      Close(out);
      if (bin.file != nullptr) Close(bin);
      if (gltf && zup) {
        CHECK(result == kExportRefused && out.bytes.empty() && bin.bytes.empty());
        continue;
      }
      CHECK(result == kExportWritten || result == kExportNothing);
      CHECK(c.triangles + c.skipped + c.overflowed + c.nonfinite == count.drawn &&
            c.lattices <= count.instances);
      if (result == kExportNothing) {
        CHECK(c.triangles == 0 && !error.empty() && out.bytes.empty() && bin.bytes.empty());
      } else if (format == kExportObj) {
        CheckObj(out.bytes, c);
      } else if (format == kExportPly) {
        CheckPly(out.bytes, c);
      } else {
        CheckGltf(out.bytes, format == kExportGltf ? &bin.bytes : nullptr, c);
      }
      if (first) same = c;
      first = false;
      CHECK(c.lattices == same.lattices && c.triangles == same.triangles &&
            c.skipped == same.skipped && c.nonfinite == same.nonfinite &&
            c.toodeep == same.toodeep);
    }
  }
}

// Every format's bytes (a .gltf's buffer after its JSON) and the result, into memory.
std::string Exported(Lattice* root, ExportFormat format) {
  MemoryFile out, bin;
  Open(out);
  Open(bin);
  ExportStreams to;
  to.out = out.file;
  to.bin = format == kExportGltf ? bin.file : nullptr;
  to.binuri = "scene.bin";
  ExportCounts c;
  std::string error;
  const ExportResult result = ExportScene(root, format, false, to, c, error);
  Close(out);
  Close(bin);
  return std::to_string(result) + ":" + out.bytes + bin.bytes;
}

// The compact meshes that maptool's export reads give every format the bytes the records give.
// Leaves the tree meshed into compact copies, which `map` frees with DropCompactMeshes.
void CheckCompactExports(Lattice* root) {
  const ExportFormat formats[] = {kExportObj, kExportPly, kExportGlb, kExportGltf};
  std::vector<std::string> records;
  for (ExportFormat format : formats) records.push_back(Exported(root, format));
  CHECK(BuildMeshOn(root, 1, nullptr, true));
  for (size_t i = 0; i < records.size(); ++i) CHECK(Exported(root, formats[i]) == records[i]);
}

void Pipeline(MapData& map) {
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

  if (!SceneRefusal(all).empty() || all.bytes > kMeshBudget) {
    CheckDrawn(root, 3, CountScene(root, 3), false);
    return;
  }
  std::string error;
  CHECK(MeshScene(root, all, 0, error) && error.empty());
  // Every list is as long as counted, and the mesher touched no lattice outside the tree.
  for (const Lattice* lat : order) CHECK(TouchTriangles(lat) == CountMeshTriangles(lat));
  int64_t outside = 0;
  for (const LatticeLink* l = map.lats; l != nullptr; l = l->next)
    outside += l->data->tris != nullptr;
  for (const Lattice* lat : order) outside -= lat->tris != nullptr;
  CHECK(outside == 0);
  // Meshed on every core, each list holds exactly what the one-thread walk builds, bit for bit.
  const std::vector<std::vector<uint8_t>> threaded = ListBytes(order);
  CHECK(BuildMeshOn(root, 1));
  CHECK(ListBytes(order) == threaded);
  for (int32_t levels : {1, 2, 31, kAllLevels})
    CheckDrawn(root, levels, CountScene(root, levels), true);
  if (all.instances <= kWalkBudget && all.drawn <= kExportBudget) {
    CheckExports(root, all);
    CheckCompactExports(root);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MapData map{};
  LoadReport report;
  MapStream in;
  OpenMemoryStream(in, data, size);
  LoadMapStream(in, map, report, nullptr);
  CloseMapStream(in);
  Pipeline(map);
  DropCompactMeshes(map);
  FreeMap(map);
  ReleaseTriangles();
  return 0;
}
