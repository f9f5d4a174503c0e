// The mesher's listing and the scene export: lattices placed as the renderer places them.
#include "tools/export.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geom/mesh.h"
#include "geom/placement.h"
#include "tools/gltf.h"
#include "tools/output.h"

namespace {

// Buffered output that remembers whether any write failed.
struct Out {
  std::FILE* file = nullptr;
  std::vector<char> buf;
  bool ok = true;
};

void Flush(Out& out) {
  if (!out.buf.empty() &&
      std::fwrite(out.buf.data(), 1, out.buf.size(), out.file) != out.buf.size()) {
    out.ok = false;
  }
  out.buf.clear();
}

void Put(Out& out, std::string_view s) {
  out.buf.insert(out.buf.end(), s.begin(), s.end());
  if (out.buf.size() >= (1u << 16)) Flush(out);
}

// As glibc's printf("%.9g") prints the float: to_chars is defined to match printf for finite
// values; the others are spelt here, "nan", "-nan", "inf", "-inf", with their sign, which not
// every C library's printf keeps.
void PutNine(Out& out, float f) {
  if (!std::isfinite(f)) {
    Put(out, std::signbit(f) ? "-" : "");
    Put(out, std::isnan(f) ? "nan" : "inf");
    return;
  }
  char text[64];
  const int n = static_cast<int>(
      std::to_chars(text, text + sizeof text, f, std::chars_format::general, 9).ptr - text);
  Put(out, std::string_view(text, static_cast<std::size_t>(n)));
}

// The shortest text that reads back to the same float.
void PutShort(Out& out, float f) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, f).ptr;
  Put(out, std::string_view(text, static_cast<std::size_t>(end - text)));
}

// One OBJ line: the keyword, then three shortest floats.
void PutTriple(Out& out, std::string_view keyword, const std::array<float, 3>& q) {
  Put(out, keyword);
  PutShort(out, q[0]);
  Put(out, " ");
  PutShort(out, q[1]);
  Put(out, " ");
  PutShort(out, q[2]);
  Put(out, "\n");
}

void PutInt(Out& out, int64_t v) {
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, v).ptr;
  Put(out, std::string_view(text, static_cast<std::size_t>(end - text)));
}

// y up to z up: (x, y, z) becomes (x, −z, y), a quarter turn about x that keeps handedness.
const Affine kZUp = {{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}}};

std::array<float, 3> Apply(const Affine& a, const float* v, bool point) {
  std::array<float, 3> r;
  for (int i = 0; i < 3; ++i) {
    double s = a.m[i][0] * v[0] + a.m[i][1] * v[1] + a.m[i][2] * v[2];
    r[i] = static_cast<float>(point ? s + a.m[i][3] : s);
  }
  return r;
}

int64_t CountTriangles(const Lattice* lat) {
  int64_t n = 0;
  for (const Triangle* t = lat->tris; t != nullptr; t = t->next) ++n;
  return n;
}

bool Finite3(const float* v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The half-angle quaternion (x, y, z, w) of the turn Turn(axis, rad) makes.
std::array<double, 4> HalfTurn(int axis, float rad) {
  const float deg = static_cast<float>(rad * kDegrees);
  const double t = deg * (3.14159265358979323846 / 360.0);
  std::array<double, 4> q = {0, 0, 0, std::cos(t)};
  q[axis] = std::sin(t);
  return q;
}

std::array<double, 4> QuatMul(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// Rz · Ry · Rx of LatticeAffine, as a unit quaternion.
std::array<double, 4> Rotation(const Lattice* lat) {
  std::array<double, 4> q = QuatMul(QuatMul(HalfTurn(2, lat->rot[2]), HalfTurn(1, lat->rot[1])),
                                    HalfTurn(0, lat->rot[0]));
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& c : q) c /= len;
  return q;
}

// How one lattice's triangles are written, worked out once however often it is drawn.
struct Source {
  bool mirrored = false;  // an odd number of negative scale components
  int64_t ngood = 0;      // triangles whose corners and normal are finite
  bool box = false;       // lo and hi hold the box of the finite corners
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
  int32_t mesh = -1;      // glTF: the mesh of its good triangles, shared by every instance
};

Source MakeSource(const Lattice* lat) {
  Source s;
  s.mirrored = ((lat->scale[0] < 0) + (lat->scale[1] < 0) + (lat->scale[2] < 0)) % 2 == 1;
  for (const Triangle* t = lat->tris; t != nullptr; t = t->next) {
    if (!Finite3(t->v[0]) || !Finite3(t->v[1]) || !Finite3(t->v[2])) continue;
    if (Finite3(t->n[0])) ++s.ngood;
    for (const float* v : t->v) {
      for (int i = 0; i < 3; ++i) {
        s.lo[i] = s.box ? std::min(s.lo[i], v[i]) : v[i];
        s.hi[i] = s.box ? std::max(s.hi[i], v[i]) : v[i];
      }
      s.box = true;
    }
  }
  return s;
}

// A triangle as it is written: its corners run counter-clockwise about `n`, which points out of
// the solid.
struct Face {
  const float* v[3];
  float n[3];
};

Face Outward(const Triangle* t, bool mirrored) {
  // The mesher's corners run clockwise about its own normal. Unmirrored, that normal points out
  // of the solid, so the corners are turned round; a mirror turns the normal into the solid while
  // the corners then run counter-clockwise seen from outside, so the normal is turned instead.
  if (mirrored) return {{t->v[0], t->v[1], t->v[2]}, {-t->n[0][0], -t->n[0][1], -t->n[0][2]}};
  return {{t->v[0], t->v[2], t->v[1]}, {t->n[0][0], t->n[0][1], t->n[0][2]}};
}

// Whether `m` takes every point of the lattice's box to a finite float, so that no corner needs
// testing on its own. An affine map takes its extremes at the box's corners; half the float range
// leaves room for the rounding of the points between them.
bool BoxLandsFinite(const Source& s, const Affine& m) {
  if (!s.box) return true;
  constexpr float kHalf = std::numeric_limits<float>::max() / 2;
  for (int c = 0; c < 8; ++c) {
    const float p[3] = {(c & 1) ? s.hi[0] : s.lo[0], (c & 2) ? s.hi[1] : s.lo[1],
                        (c & 4) ? s.hi[2] : s.lo[2]};
    for (float q : Apply(m, p, true)) {
      if (!(std::fabs(q) <= kHalf)) return false;
    }
  }
  return true;
}

// The faces of `lat` that can be written placed by `m`; the others are counted in `counts`.
void Keep(const Lattice* lat, const Source& s, const Affine& m, std::vector<Face>& kept,
          ExportCounts& counts) {
  kept.clear();
  const bool safe = BoxLandsFinite(s, m);
  for (const Triangle* t = lat->tris; t != nullptr; t = t->next) {
    const Face f = Outward(t, s.mirrored);
    bool finite = true;
    for (const float* v : f.v) finite = finite && Finite3(safe ? v : Apply(m, v, true).data());
    if (!finite) {
      ++counts.nonfinite;
    } else if (!Finite3(f.n)) {
      // A triangle with no area has a NaN normal; it shows nothing and would upset importers.
      ++counts.skipped;
    } else {
      kept.push_back(f);
    }
  }
}

// Faces with bit-identical corners merged, and with `bynormal` only where the normals are too.
struct Welded {
  std::vector<uint32_t> first;                 // per vertex: face × 3 + corner of its first use
  std::vector<std::array<uint32_t, 3>> faces;  // indices into first
};

template <std::size_t N>
uint64_t WeldHash(const std::array<uint32_t, N>& k) {
  uint64_t h = 0;
  for (uint32_t w : k) h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  // The low bits pick the slot; whole floats have none of their own, so mix the high ones down.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}

void PutKey(uint32_t* k, const float* v) {
  for (int i = 0; i < 3; ++i) {
    // +0 and −0 are the same place.
    const float f = v[i] == 0.0f ? 0.0f : v[i];
    std::memcpy(&k[i], &f, sizeof f);
  }
}

// N = 3 welds by position, N = 6 by position and normal. An open-addressed table kept under half
// full: welding is most of a PLY or glTF export's own time.
template <std::size_t N>
Welded WeldBy(const std::vector<Face>& faces) {
  Welded w;
  w.faces.resize(faces.size());
  std::vector<std::array<uint32_t, N>> keys;  // per vertex
  std::size_t cap = 16;
  while (cap < faces.size() * 6) cap *= 2;
  std::vector<uint32_t> slots(cap, 0);  // vertex + 1, 0 for none
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (int c = 0; c < 3; ++c) {
      std::array<uint32_t, N> key;
      PutKey(key.data(), faces[f].v[c]);
      if constexpr (N == 6) PutKey(key.data() + 3, faces[f].n);
      std::size_t at = static_cast<std::size_t>(WeldHash(key)) & (cap - 1);
      while (slots[at] != 0 && keys[slots[at] - 1] != key) at = (at + 1) & (cap - 1);
      if (slots[at] == 0) {
        keys.push_back(key);
        w.first.push_back(static_cast<uint32_t>(f * 3 + c));
        slots[at] = static_cast<uint32_t>(keys.size());
      }
      w.faces[f][c] = slots[at] - 1;
    }
  }
  return w;
}

Welded Weld(const std::vector<Face>& faces, bool bynormal) {
  return bynormal ? WeldBy<6>(faces) : WeldBy<3>(faces);
}

static_assert(std::endian::native == std::endian::little, "PLY bodies are written as stored");

// Appends the bytes of `values`, which are little-endian in memory.
template <typename... T>
void PutRecord(std::vector<uint8_t>& out, const T&... values) {
  const std::size_t at = out.size();
  out.resize(at + (sizeof(T) + ...));
  uint8_t* p = out.data() + at;
  ((std::memcpy(p, &values, sizeof(T)), p += sizeof(T)), ...);
}

std::string ObjectName(const Lattice* lat, int64_t instance) {
  char text[48];
  if (instance > 1) {
    std::snprintf(text, sizeof text, "lattice_%d_%lld", static_cast<int>(lat->id),
                  static_cast<long long>(instance));
  } else {
    std::snprintf(text, sizeof text, "lattice_%d", static_cast<int>(lat->id));
  }
  return text;
}

// Everything the formats need while walking the drawn tree.
struct Scene {
  ExportFormat format = kExportObj;
  Out out;                        // OBJ: written as the walk goes
  int64_t nvert = 0;              // vertices written so far (OBJ indices start after them)
  int64_t nnorm = 0;
  // PLY: each object's vertex and face records, held until the counts for the header are known;
  // one block per object, so that no block of them all is ever copied to grow.
  std::vector<std::vector<uint8_t>> plyverts;
  std::vector<std::vector<uint8_t>> plyfaces;
  std::vector<std::string> names;
  GltfScene gltf;
  ExportCounts counts;
};

void AddObj(Scene& scene, const std::string& name, const Affine& m, const std::vector<Face>& kept) {
  const Welded w = Weld(kept, false);
  Out& out = scene.out;
  Put(out, "o ");
  Put(out, name);
  Put(out, "\n");
  for (uint32_t fc : w.first) PutTriple(out, "v ", Apply(m, kept[fc / 3].v[fc % 3], true));
  for (const Face& f : kept) PutTriple(out, "vn ", Apply(m, f.n, false));
  for (std::size_t f = 0; f < w.faces.size(); ++f) {
    Put(out, "f");
    for (uint32_t v : w.faces[f]) {
      Put(out, " ");
      PutInt(out, scene.nvert + v + 1);
      Put(out, "//");
      PutInt(out, scene.nnorm + static_cast<int64_t>(f) + 1);
    }
    Put(out, "\n");
  }
  scene.nvert += static_cast<int64_t>(w.first.size());
  scene.nnorm += static_cast<int64_t>(kept.size());
  scene.counts.vertices += static_cast<int64_t>(w.first.size());
}

void AddPly(Scene& scene, const std::string& name, const Affine& m, const std::vector<Face>& kept) {
  // Welded by normal too, so that every vertex carries exactly the normal of each of its faces.
  const Welded w = Weld(kept, true);
  const auto object = static_cast<uint32_t>(scene.names.size());
  std::vector<uint8_t>& verts = scene.plyverts.emplace_back();
  std::vector<uint8_t>& faces = scene.plyfaces.emplace_back();
  verts.reserve(w.first.size() * 24);
  faces.reserve(kept.size() * 29);
  for (uint32_t fc : w.first) {
    const Face& f = kept[fc / 3];
    PutRecord(verts, Apply(m, f.v[fc % 3], true), Apply(m, f.n, false));
  }
  const auto base = static_cast<uint32_t>(scene.nvert);
  for (std::size_t f = 0; f < kept.size(); ++f) {
    const std::array<uint32_t, 3> corners = {base + w.faces[f][0], base + w.faces[f][1],
                                             base + w.faces[f][2]};
    PutRecord(faces, uint8_t{3}, corners, Apply(m, kept[f].n, false), object);
  }
  scene.nvert += static_cast<int64_t>(w.first.size());
  scene.counts.vertices += static_cast<int64_t>(w.first.size());
  scene.names.push_back(name);
}

// A glTF mesh of `kept` in the lattice's own frame, vertices split where the normals differ.
int32_t AddMesh(Scene& scene, const std::string& name, const std::vector<Face>& kept) {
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
  scene.counts.vertices += static_cast<int64_t>(w.first.size());
  return AddGltfMesh(scene.gltf, name, pos, nrm, idx);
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

// One drawn instance on the walk: its parent's placement, its level (the root's is 1) and, for
// glTF, the parent's node (-1 at the top, or when the parent could not be placed as a node).
struct Visit {
  const Lattice* lat;
  Affine parent;
  int64_t depth;
  int32_t node;
  bool placed;
};

void Walk(Scene& scene, Lattice* root, bool zup) {
  const bool gltf = scene.format == kExportGlb || scene.format == kExportGltf;
  std::vector<Visit> stack;
  if (root != nullptr) stack.push_back({root, zup ? kZUp : kIdentity, 1, -1, true});
  std::unordered_map<const Lattice*, int64_t> drawn;
  std::unordered_map<const Lattice*, Source> sources;
  std::vector<Face> kept;
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    const Lattice* lat = v.lat;
    const Affine m = Mul(v.parent, LatticeAffine(lat));
    const std::string name = ObjectName(lat, ++drawn[lat]);
    auto at = sources.find(lat);
    if (at == sources.end()) at = sources.emplace(lat, MakeSource(lat)).first;
    Source& src = at->second;
    Keep(lat, src, m, kept, scene.counts);
    if (!kept.empty()) {
      ++scene.counts.lattices;
      scene.counts.triangles += static_cast<int64_t>(kept.size());
      if (v.depth > kViewerDepth) ++scene.counts.toodeep;
    }

    int32_t node = -1;
    bool placed = v.placed;
    if (scene.format == kExportObj && !kept.empty()) {
      AddObj(scene, name, m, kept);
    } else if (scene.format == kExportPly && !kept.empty()) {
      AddPly(scene, name, m, kept);
    } else if (gltf && placed) {
      const std::array<double, 4> q = Rotation(lat);
      // A node's transform must be finite; below one that is not, every place is NaN or
      // infinite, so nothing under it is kept anyway.
      placed = Finite3(lat->pos) && std::isfinite(q[0]) && std::isfinite(q[1]) &&
               std::isfinite(q[2]) && std::isfinite(q[3]);
      if (placed) {
        GltfNode n;
        n.name = name;
        for (int i = 0; i < 3; ++i) n.translation[i] = lat->pos[i];
        for (int i = 0; i < 4; ++i) n.rotation[i] = q[i];
        if (!kept.empty()) {
          if (static_cast<int64_t>(kept.size()) == src.ngood) {
            if (src.mesh < 0) src.mesh = AddMesh(scene, ObjectName(lat, 1), kept);
            n.mesh = src.mesh;
          } else {
            // Some of its corners land beyond float range here though not in other instances.
            n.mesh = AddMesh(scene, name, kept);
          }
        }
        node = static_cast<int32_t>(scene.gltf.nodes.size());
        scene.gltf.nodes.push_back(std::move(n));
        if (v.node >= 0) {
          scene.gltf.nodes[static_cast<std::size_t>(v.node)].children.push_back(node);
        } else {
          scene.gltf.roots.push_back(node);
        }
      }
    }
    if (lat->child == nullptr) continue;
    for (int32_t k = lat->nlat - 1; k >= 0; --k) {
      if (lat->child[k] != nullptr) stack.push_back({lat->child[k], m, v.depth + 1, node, placed});
    }
  }
  if (gltf) {
    PruneNodes(scene.gltf);
    scene.counts.meshes = static_cast<int64_t>(scene.gltf.meshes.size());
  }
}

bool WritePly(Scene& scene, bool zup) {
  Out& out = scene.out;
  Put(out, "ply\nformat binary_little_endian 1.0\n");
  Put(out, zup ? "comment maptool export, z up\n" : "comment maptool export, y up\n");
  for (std::size_t i = 0; i < scene.names.size(); ++i) {
    Put(out, "comment object ");
    PutInt(out, static_cast<int64_t>(i));
    Put(out, " ");
    Put(out, scene.names[i]);
    Put(out, "\n");
  }
  Put(out, "element vertex ");
  PutInt(out, scene.counts.vertices);
  Put(out, "\nproperty float x\nproperty float y\nproperty float z\n");
  Put(out, "property float nx\nproperty float ny\nproperty float nz\n");
  Put(out, "element face ");
  PutInt(out, scene.counts.triangles);
  Put(out, "\nproperty list uchar uint vertex_indices\n");
  Put(out, "property float nx\nproperty float ny\nproperty float nz\n");
  Put(out, "property uint object\nend_header\n");
  Flush(out);
  for (const auto* blocks : {&scene.plyverts, &scene.plyfaces}) {
    for (const std::vector<uint8_t>& b : *blocks) {
      if (out.ok && !b.empty() && std::fwrite(b.data(), 1, b.size(), out.file) != b.size())
        out.ok = false;
    }
  }
  return out.ok;
}

std::string Lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string WriteFailure() {
  return std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace

bool PrintMesh(std::FILE* file, Lattice* root) {
  Out out;
  out.file = file;
  for (const Lattice* lat : MeshOrder(root)) {
    Put(out, "lattice ");
    PutInt(out, lat->id);
    Put(out, " triangles ");
    PutInt(out, CountTriangles(lat));
    Put(out, "\n");
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next) {
      const float* nums[4] = {t->v[0], t->v[1], t->v[2], t->n[0]};
      for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) {
          if (k + i > 0) Put(out, " ");
          PutNine(out, nums[k][i]);
        }
      }
      Put(out, "\n");
    }
  }
  Flush(out);
  return out.ok && std::fflush(file) == 0;
}

bool ExportFormatOf(const std::string& path, ExportFormat& format) {
  const std::string low = Lower(path);
  const struct {
    const char* tail;
    ExportFormat format;
  } kTails[] = {
      {".obj", kExportObj}, {".ply", kExportPly}, {".glb", kExportGlb}, {".gltf", kExportGltf}};
  for (const auto& t : kTails) {
    if (low.size() > std::strlen(t.tail) && EndsWith(low, t.tail)) {
      format = t.format;
      return true;
    }
  }
  return false;
}

std::string GltfBinPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".bin";
  return path.substr(0, dot) + ".bin";
}

ExportResult ExportScene(Lattice* root, ExportFormat format, bool zup, const ExportStreams& to,
                         ExportCounts& counts, std::string& error) {
  counts = {};
  error.clear();
  const bool gltf = format == kExportGlb || format == kExportGltf;
  if (gltf && zup) {
    error = "glTF is y up by definition; --up z is for OBJ and PLY";
    return kExportRefused;
  }

  Scene scene;
  scene.format = format;
  scene.out.file = to.out;
  scene.gltf.generator = "maptool " MAPVIEW_VERSION;
  if (format == kExportObj) {
    Put(scene.out, zup ? "# maptool export, z up\n" : "# maptool export, y up\n");
  }
  try {
    Walk(scene, root, zup);
  } catch (const std::bad_alloc&) {
    counts = scene.counts;
    error = "not enough memory to export it";
    return kExportFailed;
  }
  counts = scene.counts;

  if (counts.triangles == 0) {
    // The OBJ header is still in the buffer: nothing has reached the stream.
    if (root == nullptr) {
      error = "nothing to export: the map has no root lattice";
    } else if (counts.skipped + counts.nonfinite == 0) {
      error = "nothing to export: no lattice drawn from the root has a triangle";
    } else {
      error = "nothing to export: every triangle drawn has no area or a non-finite corner";
    }
    return kExportNothing;
  }

  errno = 0;
  bool ok = true;
  if (format == kExportObj) {
    Flush(scene.out);
    ok = scene.out.ok;
  } else if (format == kExportPly) {
    ok = WritePly(scene, zup);
  } else {
    if (!WriteGltf(scene.gltf, to.out, format == kExportGltf ? to.bin : nullptr, to.binuri,
                   error)) {
      return kExportFailed;
    }
  }
  if (!ok || std::fflush(to.out) != 0 || std::ferror(to.out)) {
    error = WriteFailure();
    return kExportFailed;
  }
  return kExportWritten;
}

ExportResult ExportFile(Lattice* root, const std::string& path, ExportFormat format, bool zup,
                        ExportCounts& counts, std::string& error) {
  counts = {};
  OutputFile out;
  OutputFile bin;
  std::string why;
  if (!BeginOutput(out, path, why)) {
    error = "cannot write: " + why;
    return kExportFailed;
  }
  ExportStreams to;
  to.out = out.file;
  if (format == kExportGltf) {
    const std::string binpath = GltfBinPath(path);
    if (!BeginOutput(bin, binpath, why)) {
      AbandonOutput(out);
      error = "cannot write its buffer " + binpath + ": " + why;
      return kExportFailed;
    }
    to.bin = bin.file;
    const std::size_t slash = binpath.find_last_of('/');
    to.binuri = UriEscape(slash == std::string::npos ? binpath : binpath.substr(slash + 1));
  }
  const ExportResult result = ExportScene(root, format, zup, to, counts, error);
  // Both files are complete before either replaces its target, so that a full disk cannot leave
  // a new buffer beside an old JSON.
  if (result == kExportWritten && bin.file != nullptr &&
      (std::fflush(bin.file) != 0 || std::ferror(bin.file))) {
    AbandonOutput(out);
    AbandonOutput(bin);
    error = "cannot write its buffer " + bin.path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return kExportFailed;
  }
  if (result != kExportWritten) {
    AbandonOutput(out);
    AbandonOutput(bin);
    return result;
  }
  if (bin.file != nullptr && !FinishOutput(bin, why)) {
    AbandonOutput(out);
    error = "cannot write its buffer " + bin.path + ": " + why;
    return kExportFailed;
  }
  if (!FinishOutput(out, why)) {
    error = "cannot write: " + why;
    return kExportFailed;
  }
  return kExportWritten;
}
