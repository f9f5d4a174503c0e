// The mesh listing of `maptool mesh`.
#include "tools/export/listing.h"

#include <cstdint>

#include "geom/mesh.h"
#include "tools/export/text.h"

// Goes through each lattice's linked triangle list twice, since the count is printed ahead of the
// triangles; a lattice with none still gets its heading, with 0.
bool PrintMesh(std::FILE* file, Lattice* root) {
  Out out;
  out.file = file;
  for (const Lattice* lat : MeshOrder(root)) {
    int64_t ntri = 0;
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next) ++ntri;
    Put(out, "lattice ");
    PutInt(out, lat->id);
    Put(out, " triangles ");
    PutInt(out, ntri);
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
  // Put passes text on only once 64 KiB have gathered, so the tail is still in `out.buf` here.
  Flush(out);
  // fwrite may succeed into stdio's own buffer, so a full disk can first show at fflush.
  return out.ok && std::fflush(file) == 0;
}
