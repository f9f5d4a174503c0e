// The OBJ writer: one object per drawn instance in world space, written as the walk goes.
#include <array>

#include "tools/export/text.h"
#include "tools/export/walk.h"
#include "tools/export/writers.h"

namespace {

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

// Positions welded within the object, one normal per face; indices count from the file's start.
void PutObject(Out& out, const Instance& in, bool material, int64_t& nvert, int64_t& nnorm,
               ExportCounts& counts) {
  const std::vector<Face>& kept = *in.kept;
  const Welded w = Weld(kept, false);
  Put(out, "o ");
  Put(out, ObjectName(in.lat, in.number));
  Put(out, material ? "\nusemtl cell\n" : "\n");
  for (uint32_t fc : w.first) PutTriple(out, "v ", Apply(in.world, kept[fc / 3].v[fc % 3], true));
  for (const Face& f : kept) PutTriple(out, "vn ", Apply(in.world, f.n, false));
  for (std::size_t f = 0; f < w.faces.size(); ++f) {
    Put(out, "f");
    for (uint32_t v : w.faces[f]) {
      Put(out, " ");
      PutInt(out, nvert + v + 1);
      Put(out, "//");
      PutInt(out, nnorm + static_cast<int64_t>(f) + 1);
    }
    Put(out, "\n");
  }
  nvert += static_cast<int64_t>(w.first.size());
  nnorm += static_cast<int64_t>(kept.size());
  counts.vertices += static_cast<int64_t>(w.first.size());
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

ExportResult WriteObj(const Lattice* root, bool zup, const ExportStreams& to, ExportCounts& counts,
                      std::string& error) {
  Out out;
  out.file = to.out;
  Put(out, zup ? "# maptool export, z up\n" : "# maptool export, y up\n");
  const bool material = to.mtl != nullptr;
  if (material) {
    Put(out, "mtllib ");
    Put(out, to.mtlname);
    Put(out, "\n");
  }
  int64_t nvert = 0;
  int64_t nnorm = 0;
  WalkScene(root, zup ? kZUp : kIdentity, counts, [&](const Instance& in) {
    if (!in.kept->empty()) PutObject(out, in, material, nvert, nnorm, counts);
  });
  // Until the first object the header is still in the buffer: nothing has reached the stream.
  if (counts.triangles == 0) return kExportNothing;
  Flush(out);
  if (material && out.ok) {
    Out mtl;
    mtl.file = to.mtl;
    Put(mtl, kMaterial);
    Flush(mtl);
    out.ok = mtl.ok && std::fflush(to.mtl) == 0 && !std::ferror(to.mtl);
  }
  if (!out.ok) {
    error = WriteFailure();
    return kExportFailed;
  }
  return kExportWritten;
}
