// The mesher's listing and the scene export: lattices placed as the renderer places them.
#include "tools/export.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geom/mesh.h"

namespace {

// Buffered output that remembers whether any write failed.
struct Out {
  std::FILE* file = nullptr;
  std::vector<char> buf;
  bool ok = true;
};

void Flush(Out& out) {
  if (!out.buf.empty() && std::fwrite(out.buf.data(), 1, out.buf.size(), out.file) != out.buf.size()) {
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
  const int n =
      static_cast<int>(std::to_chars(text, text + sizeof text, f, std::chars_format::general, 9).ptr - text);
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

// An affine map of 3-space: a 3 × 3 linear part and a translation in column 3.
struct Affine {
  double m[3][4];
};

const Affine kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
// y up to z up: (x, y, z) becomes (x, −z, y), a quarter turn about x that keeps handedness.
const Affine kZUp = {{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}}};

Affine Mul(const Affine& a, const Affine& b) {
  Affine r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
      r.m[i][j] = j == 3 ? s + a.m[i][3] : s;
    }
  }
  return r;
}

// The turn glRotatef makes for an angle of `rad` radians about one axis (0 x, 1 y, 2 z): the
// renderer hands it rad × 57.29578 degrees, rounded to float.
Affine Turn(int axis, float rad) {
  const float deg = static_cast<float>(rad * 57.29578);
  const double t = deg * (3.14159265358979323846 / 180.0);
  const double c = std::cos(t);
  const double s = std::sin(t);
  Affine r = kIdentity;
  const int p = (axis + 1) % 3;
  const int q = (axis + 2) % 3;
  r.m[p][p] = c;
  r.m[p][q] = -s;
  r.m[q][p] = s;
  r.m[q][q] = c;
  return r;
}

// T(pos) · Rz · Ry · Rx, the order in which the renderer multiplies them onto its parent's matrix.
Affine Local(const Lattice* lat) {
  Affine r = kIdentity;
  r.m[0][3] = lat->pos[0];
  r.m[1][3] = lat->pos[1];
  r.m[2][3] = lat->pos[2];
  r = Mul(r, Turn(2, lat->rot[2]));
  r = Mul(r, Turn(1, lat->rot[1]));
  return Mul(r, Turn(0, lat->rot[0]));
}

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

// One lattice's triangles with bit-identical corners merged, in its own frame.
struct Welded {
  std::vector<const float*> pts;              // first occurrence of each distinct corner
  std::vector<std::array<uint32_t, 3>> faces;  // indices into pts
  std::vector<const float*> normals;           // one per face
  int64_t skipped = 0;
};

struct KeyHash {
  std::size_t operator()(const std::array<uint32_t, 3>& k) const {
    uint64_t h = k[0];
    h = h * 0x9E3779B97F4A7C15ull ^ k[1];
    h = h * 0x9E3779B97F4A7C15ull ^ k[2];
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

std::array<uint32_t, 3> Key(const float* v) {
  std::array<uint32_t, 3> k;
  for (int i = 0; i < 3; ++i) {
    // +0 and −0 are the same place.
    const float f = v[i] == 0.0f ? 0.0f : v[i];
    std::memcpy(&k[i], &f, sizeof f);
  }
  return k;
}

Welded Weld(const Lattice* lat) {
  Welded w;
  std::unordered_map<std::array<uint32_t, 3>, uint32_t, KeyHash> index;
  for (const Triangle* t = lat->tris; t != nullptr; t = t->next) {
    // A triangle with no area has a NaN normal; it shows nothing and would upset importers.
    if (!std::isfinite(t->n[0][0]) || !std::isfinite(t->n[0][1]) || !std::isfinite(t->n[0][2])) {
      ++w.skipped;
      continue;
    }
    std::array<uint32_t, 3> face;
    for (int c = 0; c < 3; ++c) {
      auto [it, fresh] = index.try_emplace(Key(t->v[c]), static_cast<uint32_t>(w.pts.size()));
      if (fresh) w.pts.push_back(t->v[c]);
      face[c] = it->second;
    }
    w.faces.push_back(face);
    w.normals.push_back(t->n[0]);
  }
  return w;
}

void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutLEFloat(std::vector<uint8_t>& out, float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  PutLE32(out, u);
}

std::string ObjectName(const Lattice* lat, int64_t instance) {
  std::string name = "lattice_" + std::to_string(lat->id);
  if (instance > 1) name.append("_").append(std::to_string(instance));
  return name;
}

// Everything the two formats need while walking the drawn tree.
struct Scene {
  ExportFormat format;
  Out out;                           // OBJ: written as the walk goes
  int64_t nvert = 0;                 // vertices written so far (OBJ indices start after them)
  int64_t nnorm = 0;
  std::vector<uint8_t> plyverts;     // PLY: held until the counts for the header are known
  std::vector<uint8_t> plyfaces;
  std::vector<std::string> names;
  ExportCounts counts;
};

void AddObject(Scene& scene, const Lattice* lat, int64_t instance, const Affine& m) {
  Welded w = Weld(lat);
  scene.counts.skipped += w.skipped;
  if (w.faces.empty()) return;
  const std::string name = ObjectName(lat, instance);
  const int64_t object = scene.counts.lattices++;
  scene.counts.triangles += static_cast<int64_t>(w.faces.size());
  scene.counts.vertices += static_cast<int64_t>(w.pts.size());

  if (scene.format == kExportObj) {
    Out& out = scene.out;
    Put(out, "o ");
    Put(out, name);
    Put(out, "\n");
    for (const float* p : w.pts) PutTriple(out, "v ", Apply(m, p, true));
    for (const float* n : w.normals) PutTriple(out, "vn ", Apply(m, n, false));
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
    scene.nvert += static_cast<int64_t>(w.pts.size());
    scene.nnorm += static_cast<int64_t>(w.faces.size());
    return;
  }

  // PLY keeps one normal per vertex: the normalised sum of the face normals around it.
  std::vector<std::array<double, 3>> sum(w.pts.size(), {0, 0, 0});
  std::vector<std::array<float, 3>> fn(w.faces.size());
  for (std::size_t f = 0; f < w.faces.size(); ++f) {
    fn[f] = Apply(m, w.normals[f], false);
    for (uint32_t v : w.faces[f]) {
      for (int i = 0; i < 3; ++i) sum[v][i] += fn[f][i];
    }
  }
  for (std::size_t v = 0; v < w.pts.size(); ++v) {
    std::array<float, 3> q = Apply(m, w.pts[v], true);
    const double len = std::sqrt(sum[v][0] * sum[v][0] + sum[v][1] * sum[v][1] + sum[v][2] * sum[v][2]);
    for (float c : q) PutLEFloat(scene.plyverts, c);
    for (int i = 0; i < 3; ++i) PutLEFloat(scene.plyverts, len > 0 ? static_cast<float>(sum[v][i] / len) : 0.0f);
  }
  for (std::size_t f = 0; f < w.faces.size(); ++f) {
    scene.plyfaces.push_back(3);
    for (uint32_t v : w.faces[f]) PutLE32(scene.plyfaces, static_cast<uint32_t>(scene.nvert + v));
    for (float c : fn[f]) PutLEFloat(scene.plyfaces, c);
    PutLE32(scene.plyfaces, static_cast<uint32_t>(object));
  }
  scene.nvert += static_cast<int64_t>(w.pts.size());
  scene.names.push_back(name);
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

bool ExportScene(Lattice* root, const std::string& path, ExportFormat format, bool zup,
                 ExportCounts& counts, std::string& error) {
  counts = {};
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }
  Scene scene;
  scene.format = format;
  scene.out.file = file;
  if (format == kExportObj) {
    Put(scene.out, zup ? "# maptool export, z up\n" : "# maptool export, y up\n");
  }

  struct Visit {
    const Lattice* lat;
    Affine parent;
  };
  std::vector<Visit> stack;
  if (root != nullptr) stack.push_back({root, zup ? kZUp : kIdentity});
  std::unordered_map<const Lattice*, int64_t> drawn;
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    const Affine m = Mul(v.parent, Local(v.lat));
    AddObject(scene, v.lat, ++drawn[v.lat], m);
    if (v.lat->child == nullptr) continue;
    for (int32_t k = v.lat->nlat - 1; k >= 0; --k) {
      if (v.lat->child[k] != nullptr) stack.push_back({v.lat->child[k], m});
    }
  }

  if (format == kExportPly) {
    std::string head = "ply\nformat binary_little_endian 1.0\n";
    head += zup ? "comment maptool export, z up\n" : "comment maptool export, y up\n";
    for (std::size_t i = 0; i < scene.names.size(); ++i) {
      head += "comment object " + std::to_string(i) + " " + scene.names[i] + "\n";
    }
    head += "element vertex " + std::to_string(scene.counts.vertices) + "\n";
    head += "property float x\nproperty float y\nproperty float z\n";
    head += "property float nx\nproperty float ny\nproperty float nz\n";
    head += "element face " + std::to_string(scene.counts.triangles) + "\n";
    head += "property list uchar uint vertex_indices\n";
    head += "property float nx\nproperty float ny\nproperty float nz\n";
    head += "property uint object\nend_header\n";
    Put(scene.out, head);
    Flush(scene.out);
    for (const std::vector<uint8_t>* part : {&scene.plyverts, &scene.plyfaces}) {
      if (!part->empty() && std::fwrite(part->data(), 1, part->size(), file) != part->size()) {
        scene.out.ok = false;
      }
    }
  }
  Flush(scene.out);
  const bool closed = std::fclose(file) == 0;
  counts = scene.counts;
  if (!scene.out.ok || !closed) {
    error = "cannot write: the file is incomplete";
    return false;
  }
  return true;
}
