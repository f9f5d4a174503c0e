// glTF 2.0 output through tinygltf: the scene becomes its model, tinygltf writes the JSON and GLB.
#include "tools/gltf.h"

#include <tiny_gltf.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>

namespace {

// Turns a GltfScene into a glTF 2.0 document, either one binary file or JSON with a separate
// buffer. AddGltfMesh packs each mesh's arrays into the shared scene.data and keeps their byte
// offsets. WriteGltf has ModelOf describe those offsets as views and accessors, and WriteModel
// serialises the result through tinygltf. Add the meshes before writing: a successful write leaves
// scene.data empty, so a scene can be written once.
static_assert(std::endian::native == std::endian::little, "glTF buffers are little-endian");

// Copies the values' in-memory bytes to the end of `data` and returns the offset where they start.
// Elements of four bytes keep the offsets multiples of 4, as glTF requires for float and uint32
// accessors.
template <typename T>
uint64_t Append(std::vector<uint8_t>& data, const std::vector<T>& values) {
  const uint64_t at = data.size();
  data.resize(at + values.size() * sizeof(T));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(data.data() + at, values.data(), values.size() * sizeof(T));
  return at;
}

// No stride is set, so the elements are read as tightly packed.
int AddView(tinygltf::Model& model, uint64_t offset, uint64_t length, int target) {
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = static_cast<std::size_t>(offset);
  view.byteLength = static_cast<std::size_t>(length);
  view.target = target;
  model.bufferViews.push_back(view);
  return static_cast<int>(model.bufferViews.size() - 1);
}

// The accessor starts at its view's first byte. `count` is in elements, not bytes or floats:
// vertices for a VEC3, single corners for the indices.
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
  // glTF's default metallicFactor is 1, so a matte surface has to set it to 0 explicitly.
  cell.pbrMetallicRoughness.metallicFactor = 0.0;
  cell.pbrMetallicRoughness.roughnessFactor = 1.0;
  model.materials.push_back(cell);

  for (const GltfMesh& m : scene.meshes) {
    // Three 4-byte floats make 12 bytes a vertex. The count is widened first because the product
    // passes 32 bits above 357913941 vertices.
    const uint64_t attr = uint64_t{m.nvert} * 12;
    const int pos = AddAccessor(model, AddView(model, m.positions, attr, TINYGLTF_TARGET_ARRAY_BUFFER),
                                TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, m.nvert);
    // glTF requires the bounds on a POSITION accessor; the other accessors can go without.
    model.accessors[pos].minValues = {m.lo[0], m.lo[1], m.lo[2]};
    model.accessors[pos].maxValues = {m.hi[0], m.hi[1], m.hi[2]};
    const int nrm = AddAccessor(model, AddView(model, m.normals, attr, TINYGLTF_TARGET_ARRAY_BUFFER),
                                TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, m.nvert);
    // A triangle is three uint32 corners: 10 triangles give a view of 120 bytes and a count of 30.
    const int idx = AddAccessor(
        model, AddView(model, m.indices, uint64_t{m.ntri} * 12, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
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
  }

  // Nodes keep their order from the scene, so the indices in `children` and `roots` hold unchanged
  // in the model.
  model.nodes.reserve(scene.nodes.size());
  for (const GltfNode& n : scene.nodes) {
    tinygltf::Node node;
    node.name = n.name;
    node.mesh = n.mesh;
    node.children.assign(n.children.begin(), n.children.end());
    // A zero translation and an identity rotation are left out, since glTF assumes both when they
    // are absent.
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

// The flush brings out errors that buffering had hidden, such as a full disk, and ferror catches
// earlier failed writes. EIO stands in when no errno was recorded.
bool Written(std::FILE* file, std::string& error) {
  if (std::fflush(file) != 0 || std::ferror(file)) {
    error = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

bool WriteModel(GltfScene& scene, std::FILE* out, std::FILE* bin, const std::string& binuri,
                std::string& error) {
  tinygltf::Model model = ModelOf(scene);
  tinygltf::TinyGLTF writer;
  const uint64_t nbytes = scene.data.size();
  // The test keeps 256 MiB back for the JSON, so a buffer above 4026531839 bytes is refused before
  // anything is written.
  if (bin == nullptr) {
    // The .glb's length fields are 32 bits: the buffer and the JSON must fit in 4 GiB.
    if (nbytes > std::numeric_limits<uint32_t>::max() - (uint64_t{1} << 28)) {
      error = "the scene's " + std::to_string(nbytes >> 20) +
              " MiB of vertices and indices do not fit in a .glb, which holds at most 4 GiB; write "
              ".gltf instead";
      return false;
    }
    // glTF wants a byteLength of at least 1, so a scene without data gets no buffer entry.
    if (nbytes > 0) {
      model.buffers.emplace_back();
      model.buffers[0].data = std::move(scene.data);
    }
    scene.data = {};
    // This adapter has no buffer of its own: what tinygltf writes goes directly into the stdio
    // stream, and ftell on `out` counts it.
    __gnu_cxx::stdio_sync_filebuf<char> buf(out);
    std::ostream stream(&buf);
    const long start = std::ftell(out);
    writer.WriteGltfSceneToStream(&model, stream, false, true);
    if (!stream.good()) {
      error = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
      return false;
    }
    const long end = std::ftell(out);
    // Catches JSON that outgrew its reserve. ftell gives -1 on a stream that cannot seek, such as
    // a pipe, and the check is then passed over.
    if (start >= 0 && end >= 0 && static_cast<uint64_t>(end - start) > std::numeric_limits<uint32_t>::max()) {
      error = "the scene does not fit in a .glb, which holds at most 4 GiB; write .gltf instead";
      return false;
    }
    return Written(out, error);
  }

  // tinygltf's stream writer embeds every buffer as a data URI; the buffer is written to its own
  // file instead, so the model goes without its bytes and its entry is pointed at that file.
  if (nbytes > 0) model.buffers.emplace_back();
  std::ostringstream json;
  writer.WriteGltfSceneToStream(&model, json, true, false);
  nlohmann::json doc = nlohmann::json::parse(json.str());
  if (nbytes > 0) {
    doc["buffers"][0]["uri"] = binuri;
    doc["buffers"][0]["byteLength"] = nbytes;
  }
  const std::string text = doc.dump(2) + "\n";
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || !Written(out, error)) {
    // A short fwrite stops before Written could set `error`, so the text is made here; this relies
    // on `error` coming in empty.
    if (error.empty()) error = std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  if (nbytes > 0 && std::fwrite(scene.data.data(), 1, nbytes, bin) != nbytes) {
    error = std::string("cannot write the buffer: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  scene.data = {};
  return Written(bin, error);
}

}  // namespace

int32_t AddGltfMesh(GltfScene& scene, const std::string& name, const std::vector<float>& positions,
                    const std::vector<float>& normals, const std::vector<uint32_t>& indices) {
  GltfMesh m;
  m.name = name;
  m.nvert = static_cast<uint32_t>(positions.size() / 3);
  m.ntri = static_cast<uint32_t>(indices.size() / 3);
  // The box starts inside out, so the first vertex replaces both ends: (1,5,2) and (3,4,2) give lo
  // (1,4,2) and hi (3,5,2).
  for (int i = 0; i < 3; ++i) {
    m.lo[i] = std::numeric_limits<float>::infinity();
    m.hi[i] = -std::numeric_limits<float>::infinity();
  }
  for (std::size_t v = 0; v < positions.size(); ++v) {
    const int i = static_cast<int>(v % 3);
    m.lo[i] = std::min(m.lo[i], positions[v]);
    m.hi[i] = std::max(m.hi[i], positions[v]);
  }
  // Without vertices the box would stay infinite, which JSON cannot express.
  if (m.nvert == 0) std::fill(m.lo, m.lo + 3, 0.0f), std::fill(m.hi, m.hi + 3, 0.0f);
  // In an empty scene, 4 vertices and 2 triangles put the positions at 0, the normals at 48 and
  // the indices at 96, 120 bytes in all.
  m.positions = Append(scene.data, positions);
  m.normals = Append(scene.data, normals);
  m.indices = Append(scene.data, indices);
  scene.meshes.push_back(std::move(m));
  return static_cast<int32_t>(scene.meshes.size() - 1);
}

bool WriteGltf(GltfScene& scene, std::FILE* out, std::FILE* bin, const std::string& binuri,
               std::string& error) {
  // Cleared so that a stale errno is not reported as the cause of a failed write.
  errno = 0;
  try {
    return WriteModel(scene, out, bin, binuri, error);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so it must be caught first to get its own message.
    error = "not enough memory to write it";
  } catch (const std::exception& e) {
    error = std::string("cannot write it: ") + e.what();
  }
  return false;
}

std::string UriEscape(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (const char c : name) {
    // Plain char may be signed; without the cast a byte above 127 would give a negative index into
    // kHex. As unsigned, 0xC3 becomes %C3.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '.' || u == '_' || u == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[u >> 4];
      uri += kHex[u & 15];
    }
  }
  return uri;
}
