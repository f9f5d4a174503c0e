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
void PutObject(Out& out, const Instance& in, int64_t& nvert, int64_t& nnorm, ExportCounts& counts) {
  const std::vector<Face>& kept = *in.kept;
  const Welded w = Weld(kept, false);
  Put(out, "o ");
  Put(out, ObjectName(in.lat, in.number));
  Put(out, "\n");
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

}  // namespace

ExportResult WriteObj(const Lattice* root, bool zup, const ExportStreams& to, ExportCounts& counts,
                      std::string& error) {
  Out out;
  out.file = to.out;
  Put(out, zup ? "# maptool export, z up\n" : "# maptool export, y up\n");
  int64_t nvert = 0;
  int64_t nnorm = 0;
  WalkScene(root, zup ? kZUp : kIdentity, counts, [&](const Instance& in) {
    if (!in.kept->empty()) PutObject(out, in, nvert, nnorm, counts);
  });
  // Until the first object the header is still in the buffer: nothing has reached the stream.
  if (counts.triangles == 0) return kExportNothing;
  Flush(out);
  if (!out.ok) {
    error = WriteFailure();
    return kExportFailed;
  }
  return kExportWritten;
}
