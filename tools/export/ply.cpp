// The binary PLY writer: one object per drawn instance in world space, vertices welded by place and
// normal, each face carrying its normal and its object's index; streamed, never held whole.
#include <bit>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "tools/export/text.h"
#include "tools/export/walk.h"
#include "tools/export/writers.h"

namespace {

static_assert(std::endian::native == std::endian::little, "PLY bodies are written as stored");

// A region of the file written from its own offset on, through its own buffer: the vertex
// records and the face records are written side by side in one walk.
struct Region {
  std::FILE* file = nullptr;
  long long at = 0;  // where the next flushed byte goes
  std::vector<uint8_t> buf;
  bool ok = true;
};

void FlushRegion(Region& r) {
  if (r.buf.empty()) return;
  if (r.ok && (fseeko64(r.file, r.at, SEEK_SET) != 0 ||
               std::fwrite(r.buf.data(), 1, r.buf.size(), r.file) != r.buf.size())) {
    r.ok = false;
  }
  r.at += static_cast<long long>(r.buf.size());
  r.buf.clear();
}

// Appends the bytes of `values`, which are little-endian in memory.
template <typename... T>
void PutRecord(Region& r, const T&... values) {
  const std::size_t at = r.buf.size();
  r.buf.resize(at + (sizeof(T) + ...));
  uint8_t* p = r.buf.data() + at;
  ((std::memcpy(p, &values, sizeof(T)), p += sizeof(T)), ...);
  if (r.buf.size() >= (1u << 18)) FlushRegion(r);
}

// Welded by normal too, so that every vertex carries exactly the normal of each of its faces.
Welded WeldObject(const Instance& in) { return Weld(*in.kept, true); }

// The first pass: the objects and the vertex count, each lattice welded once for every instance
// that keeps all its triangles.
struct PlyPlan {
  std::vector<std::pair<const Lattice*, int64_t>> objects;  // lattice and instance number
  std::unordered_map<const Lattice*, int64_t> nvert;        // per lattice, for whole instances
};

void PlanObject(PlyPlan& plan, const Instance& in, ExportCounts& counts) {
  plan.objects.emplace_back(in.lat, in.number);
  int64_t n = 0;
  auto at = in.whole ? plan.nvert.find(in.lat) : plan.nvert.end();
  if (at != plan.nvert.end()) {
    n = at->second;
  } else {
    n = static_cast<int64_t>(WeldObject(in).first.size());
    if (in.whole) plan.nvert.emplace(in.lat, n);
  }
  counts.vertices += n;
}

void PutObject(Region& verts, Region& faces, const Instance& in, uint32_t object, int64_t& nvert) {
  const std::vector<Face>& kept = *in.kept;
  const Welded w = WeldObject(in);
  for (uint32_t fc : w.first) {
    const Face& f = kept[fc / 3];
    PutRecord(verts, Apply(in.world, f.v[fc % 3], true), Apply(in.world, f.n, false));
  }
  const auto base = static_cast<uint32_t>(nvert);
  for (std::size_t f = 0; f < kept.size(); ++f) {
    const std::array<uint32_t, 3> corners = {base + w.faces[f][0], base + w.faces[f][1],
                                             base + w.faces[f][2]};
    PutRecord(faces, uint8_t{3}, corners, Apply(in.world, kept[f].n, false), object);
  }
  nvert += static_cast<int64_t>(w.first.size());
}

void PutHeader(Out& out, const PlyPlan& plan, const ExportCounts& counts, bool zup) {
  Put(out, "ply\nformat binary_little_endian 1.0\n");
  Put(out, zup ? "comment maptool export, z up\n" : "comment maptool export, y up\n");
  for (std::size_t i = 0; i < plan.objects.size(); ++i) {
    Put(out, "comment object ");
    PutInt(out, static_cast<int64_t>(i));
    Put(out, " ");
    Put(out, ObjectName(plan.objects[i].first, plan.objects[i].second));
    Put(out, "\n");
  }
  Put(out, "element vertex ");
  PutInt(out, counts.vertices);
  Put(out, "\nproperty float x\nproperty float y\nproperty float z\n");
  Put(out, "property float nx\nproperty float ny\nproperty float nz\n");
  Put(out, "element face ");
  PutInt(out, counts.triangles);
  Put(out, "\nproperty list uchar uint vertex_indices\n");
  Put(out, "property float nx\nproperty float ny\nproperty float nz\n");
  Put(out, "property uint object\nend_header\n");
}

}  // namespace

ExportResult WritePly(const Lattice* root, bool zup, const ExportStreams& to, ExportCounts& counts,
                      std::string& error) {
  // Two walks: the header's counts come first in the file, so the first walk counts; the second
  // writes the vertex records and the face records into their two places in the file at once.
  PlyPlan plan;
  const Affine& top = zup ? kZUp : kIdentity;
  WalkScene(root, top, counts, [&](const Instance& in) {
    if (!in.kept->empty()) PlanObject(plan, in, counts);
  });
  if (counts.triangles == 0) return kExportNothing;
  Out out;
  out.file = to.out;
  PutHeader(out, plan, counts, zup);
  Flush(out);
  const long long start = ftello64(to.out);
  Region verts{to.out, start, {}, out.ok && start >= 0};
  Region faces{to.out, start + counts.vertices * 24, {}, verts.ok};
  plan = {};
  ExportCounts again;
  int64_t nvert = 0;
  uint32_t object = 0;
  WalkScene(root, top, again, [&](const Instance& in) {
    if (!in.kept->empty() && verts.ok && faces.ok) PutObject(verts, faces, in, object++, nvert);
  });
  FlushRegion(verts);
  FlushRegion(faces);
  // The stream is left at the end of the file.
  if (!verts.ok || !faces.ok || fseeko64(to.out, 0, SEEK_END) != 0) {
    error = WriteFailure();
    return kExportFailed;
  }
  return kExportWritten;
}
