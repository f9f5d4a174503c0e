// The OBJ writer: one object per drawn instance in world space, written as the walk goes.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/export/batch.h"
#include "tools/export/text.h"
#include "tools/export/walk.h"
#include "tools/export/writers.h"

namespace {

// The parts of an object, in the order they are written.
enum ObjPart : uint8_t { kHeadAndPlaces, kNormals, kFaces };

// The keyword, then three shortest floats.
char* PrintTriple(char* at, std::string_view keyword, const std::array<float, 3>& q) {
  at = std::copy(keyword.begin(), keyword.end(), at);
  at = PrintShort(at, q[0]);
  *at++ = ' ';
  at = PrintShort(at, q[1]);
  *at++ = ' ';
  at = PrintShort(at, q[2]);
  *at++ = '\n';
  return at;
}

// One piece of an object: positions welded within the object (after its "o" line), one normal per
// face, or the faces, whose indices count from the file's start.
char* PrintPiece(const std::vector<Held>& batch, bool material, const Piece& p, char* at) {
  const Held& h = batch[p.held];
  const std::vector<Face>& kept = h.faces;
  const Welded& w = h.welded;
  static_assert(3 + 3 * (kShortMax + 1) <= kElementMax, "a position or normal line fits");
  static_assert(2 + 3 * (2 * kIntMax + 3) <= kElementMax, "a face line fits");
  if (p.part == kHeadAndPlaces) {
    if (p.begin == 0) {
      const std::string name = "o " + ObjectName(h.lat, h.number) + (material ? "\nusemtl cell\n" : "\n");
      static_assert(2 + 47 + 13 <= kLeadMax, "the object's lines fit");
      at = std::copy(name.begin(), name.end(), at);
    }
    for (uint32_t i = p.begin; i < p.end; ++i) {
      const uint32_t fc = w.first[i];
      at = PrintTriple(at, "v ", Apply(h.world, kept[fc / 3].v[fc % 3], true));
    }
  } else if (p.part == kNormals) {
    for (uint32_t f = p.begin; f < p.end; ++f) at = PrintTriple(at, "vn ", Apply(h.world, kept[f].n, false));
  } else {
    for (uint32_t f = p.begin; f < p.end; ++f) {
      *at++ = 'f';
      for (uint32_t v : w.faces[f]) {
        *at++ = ' ';
        at = PrintInt(at, h.first + v + 1);
        *at++ = '/';
        *at++ = '/';
        at = PrintInt(at, h.second + static_cast<int64_t>(f) + 1);
      }
      *at++ = '\n';
    }
  }
  return at;
}

// Numbers a welded batch's objects from where the last one ended and adds their pieces.
void NumberBatch(std::vector<Held>& batch, std::vector<Piece>& pieces, int64_t& nvert,
                 int64_t& nnorm, ExportCounts& counts) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Held& h = batch[i];
    h.first = nvert;
    h.second = nnorm;
    const auto held = static_cast<uint32_t>(i);
    AddPieces(pieces, held, kHeadAndPlaces, 0, h.welded.first.size());
    AddPieces(pieces, held, kNormals, 0, h.faces.size());
    AddPieces(pieces, held, kFaces, 0, h.faces.size());
    nvert += static_cast<int64_t>(h.welded.first.size());
    nnorm += static_cast<int64_t>(h.faces.size());
    counts.vertices += static_cast<int64_t>(h.welded.first.size());
  }
}

// The material of every face: white and rough, as the glTF's "cell" (no specular highlight,
// fully opaque, diffuse shading only).
constexpr const char* kMaterial =
    "# maptool export\n"
    "newmtl cell\n"
    "Ka 0 0 0\n"
    "Kd 1 1 1\n"
    "Ks 0 0 0\n"
    "Ns 0\n"
    "d 1\n"
    "illum 1\n";

}  // namespace

ExportResult WriteObj(const Lattice* root, const SceneMesh& mesh, bool zup, const ExportStreams& to,
                      ExportCounts& counts, std::string& error) {
  const bool material = to.mtl != nullptr;
  int64_t nvert = 0;
  int64_t nnorm = 0;
  Pipeline p;
  p.sink.file = to.out;
  p.number = [&](std::vector<Held>& batch, std::vector<Piece>& pieces) {
    NumberBatch(batch, pieces, nvert, nnorm, counts);
  };
  p.print = [material](const std::vector<Held>& batch, const Piece& piece, char* at) {
    return PrintPiece(batch, material, piece, at);
  };
  // The file's first lines, written before the first object: until then nothing reaches the
  // stream.
  Piece& head = p.pieces.emplace_back();
  head.part = kReady;
  std::string text = zup ? "# maptool export, z up\n" : "# maptool export, y up\n";
  if (material) text.append("mtllib ").append(to.mtlname).append("\n");
  head.text.assign(text.begin(), text.end());
  WalkScene(root, mesh, zup ? kZUp : kIdentity, counts, [&](const Instance& in) {
    if (in.nkept > 0) Feed(p, in);
  }, to.progress, to.instances, true);
  if (counts.triangles == 0) return kExportNothing;
  Drain(p);
  bool ok = p.sink.ok;
  if (material && ok) {
    Out mtl;
    mtl.file = to.mtl;
    Put(mtl, kMaterial);
    Flush(mtl);
    ok = mtl.ok && std::fflush(to.mtl) == 0 && !std::ferror(to.mtl);
  }
  if (!ok) {
    error = WriteFailure();
    return kExportFailed;
  }
  return kExportWritten;
}
