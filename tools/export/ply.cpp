// The binary PLY writer: one object per drawn instance in world space, vertices welded by place and
// normal, each face carrying its normal and its object's index.
#include <bit>
#include <cstring>

#include "tools/export/text.h"
#include "tools/export/walk.h"
#include "tools/export/writers.h"

namespace {

static_assert(std::endian::native == std::endian::little, "PLY bodies are written as stored");

// Appends the bytes of `values`, which are little-endian in memory.
template <typename... T>
void PutRecord(std::vector<uint8_t>& out, const T&... values) {
  const std::size_t at = out.size();
  out.resize(at + (sizeof(T) + ...));
  uint8_t* p = out.data() + at;
  ((std::memcpy(p, &values, sizeof(T)), p += sizeof(T)), ...);
}

// Each object's vertex and face records, held until the counts for the header are known; one
// block per object, so that no block of them all is ever copied to grow.
struct PlyBody {
  std::vector<std::vector<uint8_t>> verts;
  std::vector<std::vector<uint8_t>> faces;
  std::vector<std::string> names;
  int64_t nvert = 0;
};

void AddObject(PlyBody& body, const Instance& in, ExportCounts& counts) {
  const std::vector<Face>& kept = *in.kept;
  // Welded by normal too, so that every vertex carries exactly the normal of each of its faces.
  const Welded w = Weld(kept, true);
  const auto object = static_cast<uint32_t>(body.names.size());
  std::vector<uint8_t>& verts = body.verts.emplace_back();
  std::vector<uint8_t>& faces = body.faces.emplace_back();
  verts.reserve(w.first.size() * 24);
  faces.reserve(kept.size() * 29);
  for (uint32_t fc : w.first) {
    const Face& f = kept[fc / 3];
    PutRecord(verts, Apply(in.world, f.v[fc % 3], true), Apply(in.world, f.n, false));
  }
  const auto base = static_cast<uint32_t>(body.nvert);
  for (std::size_t f = 0; f < kept.size(); ++f) {
    const std::array<uint32_t, 3> corners = {base + w.faces[f][0], base + w.faces[f][1],
                                             base + w.faces[f][2]};
    PutRecord(faces, uint8_t{3}, corners, Apply(in.world, kept[f].n, false), object);
  }
  body.nvert += static_cast<int64_t>(w.first.size());
  counts.vertices += static_cast<int64_t>(w.first.size());
  body.names.push_back(ObjectName(in.lat, in.number));
}

void PutHeader(Out& out, const PlyBody& body, const ExportCounts& counts, bool zup) {
  Put(out, "ply\nformat binary_little_endian 1.0\n");
  Put(out, zup ? "comment maptool export, z up\n" : "comment maptool export, y up\n");
  for (std::size_t i = 0; i < body.names.size(); ++i) {
    Put(out, "comment object ");
    PutInt(out, static_cast<int64_t>(i));
    Put(out, " ");
    Put(out, body.names[i]);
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
  PlyBody body;
  WalkScene(root, zup ? kZUp : kIdentity, counts, [&](const Instance& in) {
    if (!in.kept->empty()) AddObject(body, in, counts);
  });
  if (counts.triangles == 0) return kExportNothing;
  Out out;
  out.file = to.out;
  PutHeader(out, body, counts, zup);
  Flush(out);
  for (const auto* blocks : {&body.verts, &body.faces}) {
    for (const std::vector<uint8_t>& b : *blocks) {
      if (out.ok && !b.empty() && std::fwrite(b.data(), 1, b.size(), out.file) != b.size())
        out.ok = false;
    }
  }
  if (!out.ok) {
    error = WriteFailure();
    return kExportFailed;
  }
  return kExportWritten;
}
