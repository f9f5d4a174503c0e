// The glTF 2.0 writer: the drawn tree as nodes, each lattice's mesh stored once and shared by its
// instances; the scene becomes a tinygltf model, whose JSON goes into a .gltf or a .glb.

#include <tiny_gltf.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "geom/vec.h"
#include "tools/export/batch.h"
#include "tools/export/text.h"
#include "tools/export/walk.h"
#include "tools/export/writers.h"

namespace {

// One mesh: a single triangle list drawn with the scene's one material.
struct GltfMesh {
  std::string name;
  // Its arrays in the buffer, one after the other: the float32 x, y, z of each vertex, the
  // float32 unit normal of each vertex, the uint32 corners of each triangle. They are written in
  // a second walk, at the instance that made the mesh.
  int64_t instance = 0;
  uint32_t nvert = 0;
  uint32_t ntri = 0;
  // Whether its counts fit the accessors' 32-bit counts and indices (the largest index value is
  // reserved): false for a lattice of more than about 1.4 billion triangles.
  bool fits = true;
  float lo[3] = {0, 0, 0};  // the box of the positions
  float hi[3] = {0, 0, 0};
};

// One node, placed in its parent's frame: a vertex of its mesh is turned by `rotation`, then
// moved by `translation`.
struct GltfNode {
  std::string name;
  double translation[3] = {0, 0, 0};
  double rotation[4] = {0, 0, 0, 1};  // unit quaternion x, y, z, w
  int32_t mesh = -1;                  // index into the scene's meshes, -1 for none
  std::vector<int32_t> children;      // indices into the scene's nodes
};

// A whole scene: y up, one unit one metre.
struct GltfScene {
  std::vector<GltfMesh> meshes;  // their arrays, in this order, are the one buffer
  std::vector<GltfNode> nodes;
  std::vector<int32_t> roots;  // the nodes of the scene's top level
  std::string generator;       // asset.generator
};

static_assert(std::endian::native == std::endian::little, "glTF buffers are little-endian");

uint64_t MeshBytes(const GltfMesh& m) { return uint64_t{m.nvert} * 24 + uint64_t{m.ntri} * 12; }

uint64_t BufferBytes(const GltfScene& scene) {
  uint64_t n = 0;
  for (const GltfMesh& m : scene.meshes) n += MeshBytes(m);
  return n;
}

int AddView(tinygltf::Model& model, uint64_t offset, uint64_t length, int target) {
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = static_cast<std::size_t>(offset);
  view.byteLength = static_cast<std::size_t>(length);
  view.target = target;
  model.bufferViews.push_back(view);
  return static_cast<int>(model.bufferViews.size() - 1);
}

int AddAccessor(tinygltf::Model& model, int view, int component, int type, uint32_t count) {
  tinygltf::Accessor accessor;
  accessor.bufferView = view;
  accessor.componentType = component;
  accessor.type = type;
  accessor.count = count;
  model.accessors.push_back(accessor);
  return static_cast<int>(model.accessors.size() - 1);
}

// Everything but the buffer's bytes, which the caller places.
tinygltf::Model ModelOf(const GltfScene& scene) {
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.asset.generator = scene.generator;

  tinygltf::Material cell;
  cell.name = "cell";
  cell.pbrMetallicRoughness.baseColorFactor = {1.0, 1.0, 1.0, 1.0};
  cell.pbrMetallicRoughness.metallicFactor = 0.0;
  cell.pbrMetallicRoughness.roughnessFactor = 1.0;
  model.materials.push_back(cell);

  uint64_t at = 0;  // where the mesh's arrays begin in the buffer
  for (const GltfMesh& m : scene.meshes) {
    const uint64_t attr = uint64_t{m.nvert} * 12;
    const int pos = AddAccessor(model, AddView(model, at, attr, TINYGLTF_TARGET_ARRAY_BUFFER),
                                TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, m.nvert);
    model.accessors[pos].minValues = {m.lo[0], m.lo[1], m.lo[2]};
    model.accessors[pos].maxValues = {m.hi[0], m.hi[1], m.hi[2]};
    const int nrm =
        AddAccessor(model, AddView(model, at + attr, attr, TINYGLTF_TARGET_ARRAY_BUFFER),
                    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, m.nvert);
    const int idx = AddAccessor(
        model,
        AddView(model, at + 2 * attr, uint64_t{m.ntri} * 12, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
        TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, m.ntri * 3);
    tinygltf::Primitive prim;
    prim.attributes["POSITION"] = pos;
    prim.attributes["NORMAL"] = nrm;
    prim.indices = idx;
    prim.material = 0;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    tinygltf::Mesh mesh;
    mesh.name = m.name;
    mesh.primitives.push_back(prim);
    model.meshes.push_back(std::move(mesh));
    at += MeshBytes(m);
  }

  model.nodes.reserve(scene.nodes.size());
  for (const GltfNode& n : scene.nodes) {
    tinygltf::Node node;
    node.name = n.name;
    node.mesh = n.mesh;
    node.children.assign(n.children.begin(), n.children.end());
    if (n.translation[0] != 0 || n.translation[1] != 0 || n.translation[2] != 0)
      node.translation.assign(n.translation, n.translation + 3);
    if (n.rotation[0] != 0 || n.rotation[1] != 0 || n.rotation[2] != 0 || n.rotation[3] != 1)
      node.rotation.assign(n.rotation, n.rotation + 4);
    model.nodes.push_back(std::move(node));
  }
  tinygltf::Scene top;
  top.nodes.assign(scene.roots.begin(), scene.roots.end());
  model.scenes.push_back(top);
  model.defaultScene = 0;
  return model;
}

bool Put(std::FILE* file, const void* bytes, std::size_t n) {
  return n == 0 || std::fwrite(bytes, 1, n, file) == n;
}

bool PutWord(std::FILE* file, uint32_t word) { return Put(file, &word, sizeof word); }

// False, with the system's reason in `error`.
bool Failed(std::string& error, const std::string& what) {
  error = "cannot write" + what + ": " + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

bool Flushed(std::FILE* file) { return std::fflush(file) == 0 && !std::ferror(file); }

// tinygltf writes the JSON of everything but the buffer's bytes, which it would otherwise copy or
// embed as base64: the buffer's entry is completed here and its bytes are written by the caller,
// after the JSON in a .glb or into their own file named by `uri`.
std::string JsonOf(const GltfScene& scene, uint64_t nbytes, const std::string* uri, bool pretty) {
  tinygltf::Model model = ModelOf(scene);
  if (nbytes > 0) model.buffers.emplace_back();
  std::ostringstream text;
  tinygltf::TinyGLTF writer;
  writer.WriteGltfSceneToStream(&model, text, pretty, false);
  nlohmann::json doc = nlohmann::json::parse(text.str());
  if (nbytes > 0) {
    nlohmann::json& buffer = doc["buffers"][0];
    buffer["byteLength"] = nbytes;
    if (uri != nullptr) {
      buffer["uri"] = *uri;
    } else {
      buffer.erase("uri");
    }
  }
  return doc.dump(pretty ? 2 : -1);
}

// Writes the buffer's bytes, every mesh's arrays in order, into the stream; false when a write failed.
using BufferWriter = std::function<bool(std::FILE*)>;

bool WriteModel(const GltfScene& scene, std::FILE* out, std::FILE* bin, const std::string& binuri,
                const BufferWriter& putbuffer, std::string& error) {
  const uint64_t nbytes = BufferBytes(scene);
  if (bin != nullptr) {
    const std::string json = JsonOf(scene, nbytes, &binuri, true) + "\n";
    if (!Put(out, json.data(), json.size()) || !Flushed(out)) return Failed(error, "");
    if (!putbuffer(bin) || !Flushed(bin)) return Failed(error, " the buffer");
    return true;
  }

  // The .glb: a 12-byte header, the JSON chunk padded with spaces and the binary chunk padded
  // with zeros, each to a multiple of 4 bytes, all lengths 32 bits.
  std::string json = JsonOf(scene, nbytes, nullptr, false);
  json.append((4 - json.size() % 4) % 4, ' ');
  const uint64_t binpad = (4 - nbytes % 4) % 4;
  const uint64_t total = 12 + 8 + json.size() + (nbytes > 0 ? 8 + nbytes + binpad : 0);
  if (total > std::numeric_limits<uint32_t>::max()) {
    error = "the scene is " + std::to_string(total >> 20) +
            " MiB in .glb, more than its 4 GiB limit: export .gltf instead";
    return false;
  }
  const uint8_t zeros[4] = {0, 0, 0, 0};
  bool ok = Put(out, "glTF", 4) && PutWord(out, 2) && PutWord(out, static_cast<uint32_t>(total)) &&
            PutWord(out, static_cast<uint32_t>(json.size())) && PutWord(out, 0x4E4F534Au) &&
            Put(out, json.data(), json.size());
  if (ok && nbytes > 0) {
    ok = PutWord(out, static_cast<uint32_t>(nbytes + binpad)) && PutWord(out, 0x004E4942u) &&
         putbuffer(out) && Put(out, zeros, static_cast<std::size_t>(binpad));
  }
  return (ok && Flushed(out)) || Failed(error, "");
}

// The counts and bounds of the mesh of `h`'s faces, welded as `w`.
void Measure(GltfMesh& m, const Held& h, const Welded& w) {
  const std::vector<Face>& kept = h.faces;
  m.fits = w.faces.size() <= std::numeric_limits<uint32_t>::max() / 3 &&
           w.first.size() < std::numeric_limits<uint32_t>::max();
  m.nvert = static_cast<uint32_t>(w.first.size());
  m.ntri = static_cast<uint32_t>(w.faces.size());
  for (int c = 0; c < 3; ++c) {
    m.lo[c] = std::numeric_limits<float>::infinity();
    m.hi[c] = -std::numeric_limits<float>::infinity();
  }
  for (uint32_t fc : w.first) {
    const float* v = kept[fc / 3].v[fc % 3];
    for (int c = 0; c < 3; ++c) {
      m.lo[c] = std::min(m.lo[c], v[c]);
      m.hi[c] = std::max(m.hi[c], v[c]);
    }
  }
  if (m.nvert == 0) {
    std::fill(m.lo, m.lo + 3, 0.0f);
    std::fill(m.hi, m.hi + 3, 0.0f);
  }
}

// Welds the batch's meshes on the work threads for their vertex counts and bounds.
void CountMeshes(CountBatch& mb, GltfScene& scene, ExportCounts& counts) {
  CountAll(mb, true, [&scene](Held& h, const Welded& w) {
    Measure(scene.meshes[static_cast<std::size_t>(h.first)], h, w);
    h.second = static_cast<int64_t>(w.first.size());
  });
  for (const Held& h : mb.batch) counts.vertices += h.second;
  mb.Clear();
}

// Adds the mesh of `in`'s kept faces in the lattice's own frame, vertices split where the normals
// differ. Its counts and bounds come once its batch is welded; its arrays are written by
// `buffer` in this walk when there is one (a .gltf, whose buffer is a file of its own), else in a
// second walk at the same instance.
int32_t AddMesh(GltfScene& scene, CountBatch& mb, Pipeline* buffer, const std::string& name,
                const Instance& in, ExportCounts& counts) {
  GltfMesh m;
  m.name = name;
  m.instance = in.index;
  scene.meshes.push_back(std::move(m));
  const auto mesh = static_cast<int32_t>(scene.meshes.size() - 1);
  if (buffer != nullptr) {
    Feed(*buffer, in, mesh);
    return mesh;
  }
  const bool full = mb.Add(in);
  mb.batch.back().first = mesh;
  if (full) CountMeshes(mb, scene, counts);
  return mesh;
}

// The parts of a mesh in the buffer, in their order.
enum GltfPart : uint8_t { kPositions, kNormals, kCorners };

// One piece of the arrays of the mesh AddMesh made at the held instance, welded again the same way.
char* PrintPiece(const std::vector<Held>& batch, const Piece& p, char* at) {
  const Held& h = batch[p.held];
  const std::vector<Face>& kept = h.faces;
  const Welded& w = h.welded;
  static_assert(12 <= kElementMax, "a vector fits");
  for (uint32_t i = p.begin; i < p.end; ++i) {
    const void* bytes = p.part == kPositions ? static_cast<const void*>(kept[w.first[i] / 3].v[w.first[i] % 3])
                        : p.part == kNormals ? static_cast<const void*>(kept[w.first[i] / 3].n)
                                             : static_cast<const void*>(w.faces[i].data());
    std::memcpy(at, bytes, 12);
    at += 12;
  }
  return at;
}

// Adds the pieces of a welded batch of meshes: each one's positions, normals and corners.
void NumberBatch(std::vector<Held>& batch, std::vector<Piece>& pieces) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto held = static_cast<uint32_t>(i);
    const Welded& w = batch[i].welded;
    AddPieces(pieces, held, kPositions, 0, w.first.size());
    AddPieces(pieces, held, kNormals, 0, w.first.size());
    AddPieces(pieces, held, kCorners, 0, w.faces.size());
  }
}

// Drops the nodes that hold no mesh and have none below them, and renumbers the rest.
void PruneNodes(GltfScene& g) {
  const std::size_t n = g.nodes.size();
  std::vector<char> keep(n, 0);
  // Children come after their parents, so one pass from the end settles every node.
  for (std::size_t i = n; i-- > 0;) {
    keep[i] = g.nodes[i].mesh >= 0;
    for (int32_t c : g.nodes[i].children) keep[i] = keep[i] || keep[static_cast<std::size_t>(c)];
  }
  std::vector<int32_t> renumber(n, -1);
  std::vector<GltfNode> nodes;
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    renumber[i] = static_cast<int32_t>(nodes.size());
    nodes.push_back(std::move(g.nodes[i]));
  }
  for (GltfNode& node : nodes) {
    std::vector<int32_t> children;
    for (int32_t c : node.children) {
      if (renumber[static_cast<std::size_t>(c)] >= 0)
        children.push_back(renumber[static_cast<std::size_t>(c)]);
    }
    node.children = std::move(children);
  }
  std::vector<int32_t> roots;
  for (int32_t r : g.roots) {
    if (renumber[static_cast<std::size_t>(r)] >= 0)
      roots.push_back(renumber[static_cast<std::size_t>(r)]);
  }
  g.nodes = std::move(nodes);
  g.roots = std::move(roots);
}

// An instance on level kGltfLevels or below: its place in the frame of its ancestor on the level
// above, whose node holds its node.
struct Flat {
  Affine m;
  std::array<double, 4> q;
  int32_t anchor;
};

// The node tree as the walk yields it: `nodeof` maps each instance to its node, -1 where its
// transform, or an ancestor's, is not finite (below such a node every place is NaN or infinite,
// so nothing under it is kept anyway).
struct TreeBuild {
  GltfScene scene;
  std::vector<int32_t> nodeof;
  std::unordered_map<const Lattice*, int32_t> meshof;  // the shared mesh of each lattice
  std::unordered_map<int64_t, Flat> flat;               // by instance, from level kGltfLevels on
  CountBatch meshes;                                    // meshes still to weld
  Pipeline* buffer = nullptr;                           // a .gltf's buffer, written as it goes
};

bool Finite(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// The node of `in` and the node that holds it; false when its place is not finite.
bool PlaceNode(TreeBuild& b, const Instance& in, GltfNode& n, int32_t& parent) {
  const Lattice* lat = in.lat;
  const std::array<double, 4> q = Rotation(lat);
  parent = in.parent >= 0 ? b.nodeof[static_cast<std::size_t>(in.parent)] : -1;
  if (in.depth <= kGltfLevels) {
    for (int i = 0; i < 3; ++i) n.translation[i] = lat->pos[i];
    for (int i = 0; i < 4; ++i) n.rotation[i] = q[i];
    if (in.depth == kGltfLevels) b.flat.emplace(in.index, Flat{Local(lat), q, parent});
    return Finite3(lat->pos) && Finite(q.data(), 4);
  }
  // Deeper, the place composes with the parent's own in the frame of their common anchor.
  const Flat& up = b.flat.at(in.parent);
  Flat f{Mul(up.m, Local(lat)), QuatMul(up.q, q), up.anchor};
  const double len =
      std::sqrt(f.q[0] * f.q[0] + f.q[1] * f.q[1] + f.q[2] * f.q[2] + f.q[3] * f.q[3]);
  for (double& c : f.q) c /= len;
  for (int i = 0; i < 3; ++i) n.translation[i] = f.m.m[i][3];
  for (int i = 0; i < 4; ++i) n.rotation[i] = f.q[static_cast<std::size_t>(i)];
  parent = f.anchor;
  b.flat.emplace(in.index, f);
  return Finite(n.translation, 3) && Finite(n.rotation, 4);
}

void AddInstance(TreeBuild& b, const Instance& in, ExportCounts& counts) {
  b.nodeof.push_back(-1);
  if (in.parent >= 0 && b.nodeof[static_cast<std::size_t>(in.parent)] < 0) return;
  const Lattice* lat = in.lat;
  GltfNode n;
  int32_t parent = -1;
  if (!PlaceNode(b, in, n, parent)) return;
  n.name = ObjectName(lat, in.number);
  if (in.nkept > 0) {
    if (in.whole) {
      auto at = b.meshof.find(lat);
      if (at == b.meshof.end())
        at = b.meshof.emplace(lat, AddMesh(b.scene, b.meshes, b.buffer, ObjectName(lat, 1), in, counts)).first;
      n.mesh = at->second;
    } else {
      // Some of its corners land beyond float range here though not in other instances.
      n.mesh = AddMesh(b.scene, b.meshes, b.buffer, n.name, in, counts);
    }
    if (in.depth > kGltfLevels) ++counts.flattened;
  }
  const auto node = static_cast<int32_t>(b.scene.nodes.size());
  b.scene.nodes.push_back(std::move(n));
  b.nodeof.back() = node;
  if (parent >= 0) {
    b.scene.nodes[static_cast<std::size_t>(parent)].children.push_back(node);
  } else {
    b.scene.roots.push_back(node);
  }
}

// Writes `scene` with one white matte material, "cell": with `bin` null a .glb into `out`, else
// the JSON into `out` and the buffer into `bin`, which the JSON names `binuri`.
bool PutGltf(const GltfScene& scene, std::FILE* out, std::FILE* bin, const std::string& binuri,
             const BufferWriter& putbuffer, std::string& error) {
  errno = 0;
  bool ok = false;
  try {
    ok = WriteModel(scene, out, bin, binuri, putbuffer, error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to write it";
  } catch (const std::exception& e) {
    error = std::string("cannot write it: ") + e.what();
  }
  return ok;
}

}  // namespace

ExportResult WriteGltf(const Lattice* root, const SceneMesh& mesh, const ExportStreams& to,
                       ExportCounts& counts, std::string& error) {
  // The JSON, which comes first, needs every mesh's counts and bounds. A .gltf's buffer, a file of
  // its own, is written in the same walk, mesh by mesh as they are welded; a .glb's follows its
  // JSON in the file and is written in a second walk. Neither is ever held whole.
  TreeBuild b;
  b.scene.generator = "maptool " MAPVIEW_VERSION;
  Pipeline buffer;
  if (to.bin != nullptr) {
    b.buffer = &buffer;
    buffer.sink.file = to.bin;
    buffer.bynormal = true;
    buffer.number = [&](std::vector<Held>& batch, std::vector<Piece>& pieces) {
      for (const Held& h : batch) {
        Measure(b.scene.meshes[static_cast<std::size_t>(h.first)], h, h.welded);
        counts.vertices += static_cast<int64_t>(h.welded.first.size());
      }
      NumberBatch(batch, pieces);
    };
    buffer.print = PrintPiece;
  }
  WalkScene(root, mesh, kIdentity, counts,
            [&](const Instance& in) { AddInstance(b, in, counts); }, to.progress, to.instances, true);
  if (!b.meshes.batch.empty()) CountMeshes(b.meshes, b.scene, counts);
  if (counts.triangles == 0) return kExportNothing;
  if (b.buffer != nullptr) {
    Drain(buffer);
    if (!buffer.sink.ok) {
      Failed(error, " the buffer");
      return kExportFailed;
    }
  }
  for (const GltfMesh& m : b.scene.meshes) {
    if (!m.fits) {
      error = m.name + " has more triangles than a glTF accessor's 32-bit indices can count";
      return kExportFailed;
    }
  }
  b.nodeof = {};
  b.meshof = {};
  b.flat = {};
  b.meshes = {};
  PruneNodes(b.scene);
  counts.meshes = static_cast<int64_t>(b.scene.meshes.size());
  const auto putbuffer = [&](std::FILE* file) {
    if (file == to.bin) return true;  // written already
    Pipeline p;
    p.sink.file = file;
    p.bynormal = true;
    p.number = NumberBatch;
    p.print = PrintPiece;
    std::size_t next = 0;
    ExportCounts again;
    WalkScene(root, mesh, kIdentity, again, [&](const Instance& in) {
      if (next < b.scene.meshes.size() && b.scene.meshes[next].instance == in.index) {
        Feed(p, in);
        ++next;
      }
    }, nullptr, 0, true);
    Drain(p);
    return p.sink.ok;
  };
  return PutGltf(b.scene, to.out, to.bin, to.binuri, putbuffer, error) ? kExportWritten
                                                                         : kExportFailed;
}
