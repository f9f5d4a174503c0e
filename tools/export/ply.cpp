// The binary PLY writer: one object per drawn instance in world space, vertices welded by place and
// normal, each face carrying its normal and its object's index; streamed, never held whole.
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "tools/export/batch.h"
#include "tools/export/text.h"
#include "tools/export/walk.h"
#include "tools/export/writers.h"

namespace {

static_assert(std::endian::native == std::endian::little, "PLY bodies are written as stored");

// The two regions of the file's body, written side by side in one walk: the vertex records
// after the header, then the face records.
enum PlyRegion : uint8_t { kVertices, kFaces };

constexpr std::size_t kVertexBytes = 24;  // x, y, z, nx, ny, nz
constexpr std::size_t kFaceBytes = 29;    // 3, the three corners, nx, ny, nz, the object

// Appends the bytes of `values`, which are little-endian in memory.
template <typename... T>
char* PutRecord(char* at, const T&... values) {
  ((std::memcpy(at, &values, sizeof(T)), at += sizeof(T)), ...);
  return at;
}

// Welded by normal too, so that every vertex carries exactly the normal of each of its faces.
constexpr bool kByNormal = true;

// The first pass: the objects and the vertex count, each lattice welded once for every instance
// that keeps all its triangles.
struct PlyPlan {
  std::vector<std::pair<const Lattice*, int64_t>> objects;  // lattice and instance number
  std::unordered_map<const Lattice*, int64_t> nvert;        // per lattice, for whole instances
  CountBatch batch;          // instances still to weld
  std::vector<char> whole;  // per held: whether it was whole
};

void CountVertices(PlyPlan& plan, ExportCounts& counts) {
  CountAll(plan.batch, kByNormal, [](Held& h, const Welded& w) {
    h.first = static_cast<int64_t>(w.first.size());
  });
  for (std::size_t i = 0; i < plan.batch.batch.size(); ++i) {
    const Held& h = plan.batch.batch[i];
    if (plan.whole[i]) plan.nvert.emplace(h.lat, h.first);
    counts.vertices += h.first;
  }
  plan.batch.Clear();
  plan.whole.clear();
}

void PlanObject(PlyPlan& plan, const Instance& in, ExportCounts& counts) {
  plan.objects.emplace_back(in.lat, in.number);
  auto at = in.whole ? plan.nvert.find(in.lat) : plan.nvert.end();
  if (at != plan.nvert.end()) {
    counts.vertices += at->second;
    return;
  }
  plan.whole.push_back(in.whole ? 1 : 0);
  if (plan.batch.Add(in)) CountVertices(plan, counts);
}

char* PrintPiece(const std::vector<Held>& batch, const Piece& p, char* at) {
  const Held& h = batch[p.held];
  const std::vector<Face>& kept = h.faces;
  const Welded& w = h.welded;
  static_assert(kVertexBytes <= kElementMax && kFaceBytes <= kElementMax, "a record fits");
  if (p.region == kVertices) {
    for (uint32_t i = p.begin; i < p.end; ++i) {
      const uint32_t fc = w.first[i];
      const Face& f = kept[fc / 3];
      at = PutRecord(at, Apply(h.world, f.v[fc % 3], true), Apply(h.world, f.n, false));
    }
    return at;
  }
  const auto base = static_cast<uint32_t>(h.first);
  const auto object = static_cast<uint32_t>(h.second);
  for (uint32_t f = p.begin; f < p.end; ++f) {
    const std::array<uint32_t, 3> corners = {base + w.faces[f][0], base + w.faces[f][1],
                                             base + w.faces[f][2]};
    at = PutRecord(at, uint8_t{3}, corners, Apply(h.world, kept[f].n, false), object);
  }
  return at;
}

// Numbers a welded batch's objects and vertices from where the last one ended and adds their
// pieces: all the vertex records, then all the face records, so that each region is written in
// one run.
void NumberBatch(std::vector<Held>& batch, std::vector<Piece>& pieces, int64_t& nvert,
                 uint32_t& object) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Held& h = batch[i];
    h.first = nvert;
    h.second = object++;
    nvert += static_cast<int64_t>(h.welded.first.size());
    AddPieces(pieces, static_cast<uint32_t>(i), 0, kVertices, h.welded.first.size());
  }
  for (std::size_t i = 0; i < batch.size(); ++i)
    AddPieces(pieces, static_cast<uint32_t>(i), 0, kFaces, batch[i].faces.size());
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

ExportResult WritePly(const Lattice* root, const SceneMesh& mesh, bool zup, const ExportStreams& to,
                      ExportCounts& counts, std::string& error) {
  // Two walks: the header's counts come first in the file, so the first walk counts; the second
  // writes the vertex records and the face records into their two places in the file at once.
  PlyPlan plan;
  const Affine& top = zup ? kZUp : kIdentity;
  WalkScene(root, mesh, top, counts, [&](const Instance& in) {
    if (in.nkept != 0) PlanObject(plan, in, counts);
  }, to.progress, to.instances, true);
  if (!plan.batch.batch.empty()) CountVertices(plan, counts);
  if (counts.triangles == 0) return kExportNothing;
  Out out;
  out.file = to.out;
  PutHeader(out, plan, counts, zup);
  Flush(out);
  const long long start = ftello64(to.out);
  Pipeline p;
  p.sink = {to.out, {start, start + counts.vertices * static_cast<long long>(kVertexBytes)},
            out.ok && start >= 0};
  p.bynormal = kByNormal;
  int64_t nvert = 0;
  uint32_t object = 0;
  p.number = [&](std::vector<Held>& batch, std::vector<Piece>& pieces) {
    NumberBatch(batch, pieces, nvert, object);
  };
  p.print = PrintPiece;
  plan = {};
  ExportCounts again;
  WalkScene(root, mesh, top, again, [&](const Instance& in) {
    if (in.nkept > 0 && p.sink.ok) Feed(p, in);
  }, nullptr, 0, true);
  Drain(p);
  // The stream is left at the end of the file.
  if (!p.sink.ok || fseeko64(to.out, 0, SEEK_END) != 0) {
    error = WriteFailure();
    return kExportFailed;
  }
  return kExportWritten;
}
