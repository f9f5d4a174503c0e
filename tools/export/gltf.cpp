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
#include <limits>
#include <new>
#include <sstream>
#include <unordered_map>

#include "tools/export/walk.h"
#include "tools/export/writers.h"

namespace {

// One mesh: a single triangle list drawn with the scene's one material.
struct GltfMesh {
  std::string name;
  // Its arrays, one after the other: the float32 x, y, z of each vertex, the float32 unit
  // normal of each vertex, the uint32 corners of each triangle.
  std::vector<uint8_t> bytes;
  uint32_t nvert = 0;
  uint32_t ntri = 0;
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

template <typename T>
void Append(std::vector<uint8_t>& bytes, const std::vector<T>& values) {
  const std::size_t at = bytes.size();
  bytes.resize(at + values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(bytes.data() + at, values.data(), values.size() * sizeof(T));
}

uint64_t BufferBytes(const GltfScene& scene) {
  uint64_t n = 0;
  for (const GltfMesh& m : scene.meshes) n += m.bytes.size();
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
    at += m.bytes.size();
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

bool PutBuffer(std::FILE* file, const GltfScene& scene) {
  for (const GltfMesh& m : scene.meshes) {
    if (!Put(file, m.bytes.data(), m.bytes.size())) return false;
  }
  return true;
}

bool WriteModel(const GltfScene& scene, std::FILE* out, std::FILE* bin, const std::string& binuri,
                std::string& error) {
  const uint64_t nbytes = BufferBytes(scene);
  if (bin != nullptr) {
    const std::string json = JsonOf(scene, nbytes, &binuri, true) + "\n";
    if (!Put(out, json.data(), json.size()) || !Flushed(out)) return Failed(error, "");
    if (!PutBuffer(bin, scene) || !Flushed(bin)) return Failed(error, " the buffer");
    return true;
  }

  // The .glb: a 12-byte header, the JSON chunk padded with spaces and the binary chunk padded
  // with zeros, each to a multiple of 4 bytes, all lengths 32 bits.
  std::string json = JsonOf(scene, nbytes, nullptr, false);
  json.append((4 - json.size() % 4) % 4, ' ');
  const uint64_t binpad = (4 - nbytes % 4) % 4;
  const uint64_t total = 12 + 8 + json.size() + (nbytes > 0 ? 8 + nbytes + binpad : 0);
  if (total > std::numeric_limits<uint32_t>::max()) {
    error = "the scene takes " + std::to_string(total >> 20) +
            " MiB, more than a .glb can hold (4 GiB); write .gltf instead";
    return false;
  }
  const uint8_t zeros[4] = {0, 0, 0, 0};
  bool ok = Put(out, "glTF", 4) && PutWord(out, 2) && PutWord(out, static_cast<uint32_t>(total)) &&
            PutWord(out, static_cast<uint32_t>(json.size())) && PutWord(out, 0x4E4F534Au) &&
            Put(out, json.data(), json.size());
  if (ok && nbytes > 0) {
    ok = PutWord(out, static_cast<uint32_t>(nbytes + binpad)) && PutWord(out, 0x004E4942u) &&
         PutBuffer(out, scene) && Put(out, zeros, static_cast<std::size_t>(binpad));
  }
  return (ok && Flushed(out)) || Failed(error, "");
}

// Appends a mesh of `positions` and `normals` (three floats per vertex each, the same count) and
// `indices` (three per triangle, each below the vertex count) to `scene`; returns its index.
int32_t AddGltfMesh(GltfScene& scene, const std::string& name, const std::vector<float>& positions,
                    const std::vector<float>& normals, const std::vector<uint32_t>& indices) {
  GltfMesh m;
  m.name = name;
  m.nvert = static_cast<uint32_t>(positions.size() / 3);
  m.ntri = static_cast<uint32_t>(indices.size() / 3);
  for (int i = 0; i < 3; ++i) {
    m.lo[i] = std::numeric_limits<float>::infinity();
    m.hi[i] = -std::numeric_limits<float>::infinity();
  }
  for (std::size_t v = 0; v < positions.size(); ++v) {
    const int i = static_cast<int>(v % 3);
    m.lo[i] = std::min(m.lo[i], positions[v]);
    m.hi[i] = std::max(m.hi[i], positions[v]);
  }
  if (m.nvert == 0) {
    std::fill(m.lo, m.lo + 3, 0.0f);
    std::fill(m.hi, m.hi + 3, 0.0f);
  }
  m.bytes.reserve((positions.size() + normals.size() + indices.size()) * 4);
  Append(m.bytes, positions);
  Append(m.bytes, normals);
  Append(m.bytes, indices);
  scene.meshes.push_back(std::move(m));
  return static_cast<int32_t>(scene.meshes.size() - 1);
}

// A glTF mesh of `kept` in the lattice's own frame, vertices split where the normals differ.
int32_t AddMesh(GltfScene& scene, const std::string& name, const std::vector<Face>& kept,
                ExportCounts& counts) {
  const Welded w = Weld(kept, true);
  std::vector<float> pos, nrm;
  pos.reserve(w.first.size() * 3);
  nrm.reserve(w.first.size() * 3);
  for (uint32_t fc : w.first) {
    const Face& f = kept[fc / 3];
    pos.insert(pos.end(), f.v[fc % 3], f.v[fc % 3] + 3);
    nrm.insert(nrm.end(), f.n, f.n + 3);
  }
  std::vector<uint32_t> idx;
  idx.reserve(w.faces.size() * 3);
  for (const auto& face : w.faces) idx.insert(idx.end(), face.begin(), face.end());
  counts.vertices += static_cast<int64_t>(w.first.size());
  return AddGltfMesh(scene, name, pos, nrm, idx);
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

// The node tree as the walk yields it: `nodeof` maps each instance to its node, -1 where its
// transform, or an ancestor's, is not finite (below such a node every place is NaN or infinite,
// so nothing under it is kept anyway).
struct TreeBuild {
  GltfScene scene;
  std::vector<int32_t> nodeof;
  std::unordered_map<const Lattice*, int32_t> meshof;  // the shared mesh of each lattice
};

void AddInstance(TreeBuild& b, const Instance& in, ExportCounts& counts) {
  b.nodeof.push_back(-1);
  if (in.parent >= 0 && b.nodeof[static_cast<std::size_t>(in.parent)] < 0) return;
  const Lattice* lat = in.lat;
  const std::array<double, 4> q = Rotation(lat);
  if (!Finite3(lat->pos) || !std::isfinite(q[0]) || !std::isfinite(q[1]) ||
      !std::isfinite(q[2]) || !std::isfinite(q[3])) {
    return;
  }
  GltfNode n;
  n.name = ObjectName(lat, in.number);
  for (int i = 0; i < 3; ++i) n.translation[i] = lat->pos[i];
  for (int i = 0; i < 4; ++i) n.rotation[i] = q[i];
  if (!in.kept->empty()) {
    if (in.whole) {
      auto at = b.meshof.find(lat);
      if (at == b.meshof.end())
        at = b.meshof.emplace(lat, AddMesh(b.scene, ObjectName(lat, 1), *in.kept, counts)).first;
      n.mesh = at->second;
    } else {
      // Some of its corners land beyond float range here though not in other instances.
      n.mesh = AddMesh(b.scene, n.name, *in.kept, counts);
    }
  }
  const auto node = static_cast<int32_t>(b.scene.nodes.size());
  b.scene.nodes.push_back(std::move(n));
  b.nodeof.back() = node;
  if (in.parent >= 0) {
    b.scene.nodes[static_cast<std::size_t>(b.nodeof[static_cast<std::size_t>(in.parent)])]
        .children.push_back(node);
  } else {
    b.scene.roots.push_back(node);
  }
}

// Writes `scene` with one white matte material, "cell": with `bin` null a .glb into `out`, else
// the JSON into `out` and the buffer into `bin`, which the JSON names `binuri`.
bool PutGltf(const GltfScene& scene, std::FILE* out, std::FILE* bin, const std::string& binuri,
             std::string& error) {
  errno = 0;
  bool ok = false;
  try {
    ok = WriteModel(scene, out, bin, binuri, error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to write it";
  } catch (const std::exception& e) {
    error = std::string("cannot write it: ") + e.what();
  }
  return ok;
}

}  // namespace

ExportResult WriteGltf(const Lattice* root, const ExportStreams& to, ExportCounts& counts,
                       std::string& error) {
  TreeBuild b;
  b.scene.generator = "maptool " MAPVIEW_VERSION;
  WalkScene(root, kIdentity, counts,
            [&](const Instance& in) { AddInstance(b, in, counts); });
  if (counts.triangles == 0) return kExportNothing;
  PruneNodes(b.scene);
  counts.meshes = static_cast<int64_t>(b.scene.meshes.size());
  return PutGltf(b.scene, to.out, to.bin, to.binuri, error) ? kExportWritten : kExportFailed;
}
