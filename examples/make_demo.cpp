// Writes the demo map: a hilly terrain with a pit and a shaft, a ramp of slanted layers, and a
// turned tower with windows carrying a pyramid roof, all in view of the viewer's start camera.
#include <cmath>
#include <cstdio>
#include <string>

#include "map/writer.h"
#include "sys/guard.h"

namespace {

// Cell (i, j, k) of a draft, laid out as the format lays it out: layer fastest, then x, then z.
int32_t& Cell(LatticeDraft& d, int i, int j, int k) {
  return d.cell[static_cast<size_t>((k * d.nx + i) * d.ny + j)];
}

// Ids follow file order: with no entities, the lattice at position p has id p + 1.
LatticeDraft Terrain() {
  LatticeDraft d = BlockDraft(16, 2, 16);
  // Well below the eye and pushed back, so the start camera looks down across it.
  d.pos[1] = -12;
  d.pos[2] = -6;
  d.scale[0] = 2;
  d.scale[2] = 2;
  for (int k = 0; k <= d.nz; k++)
    for (int i = 0; i <= d.nx; i++)
      d.height[static_cast<size_t>(k * (d.nx + 1) + i)] =
          static_cast<float>(1.2 * std::sin(i * 0.55) * std::cos(k * 0.45));
  // A pit in the top layer near the front and a shaft through both layers: their walls are
  // inner faces.
  for (int k = 11; k < 14; k++)
    for (int i = 3; i < 6; i++) Cell(d, i, 1, k) = 0;
  for (int k = 12; k < 14; k++)
    for (int i = 9; i < 11; i++) Cell(d, i, 0, k) = Cell(d, i, 1, k) = 0;
  d.tlat = {2, 3};
  return d;
}

// Steps whose layer boundaries lean further toward +x the higher they lie.
LatticeDraft Ramp() {
  LatticeDraft d = BlockDraft(6, 6, 3, 0);
  d.pos[0] = -10;
  d.pos[1] = 4;
  d.pos[2] = 4;
  for (int j = 0; j <= d.ny; j++) {
    d.xstart[static_cast<size_t>(j)] = 0.6f * static_cast<float>(j);
    d.xend[static_cast<size_t>(j)] = 0.6f * static_cast<float>(j);
  }
  for (int k = 0; k < d.nz; k++)
    for (int i = 0; i < d.nx; i++)
      for (int j = 0; j < d.ny; j++) Cell(d, i, j, k) = i < d.nx - j ? 1 : 0;
  return d;
}

// A tower turned about y and leaning a little, with a window right through every other layer.
LatticeDraft Tower() {
  LatticeDraft d = BlockDraft(3, 8, 3);
  d.pos[0] = 8;
  d.pos[1] = 7;
  d.pos[2] = -4;
  d.rot[1] = 0.6f;
  d.rot[2] = 0.08f;
  for (int s = 0; s < 3; s++) d.scale[s] = 1.5f;
  for (int j = 1; j < d.ny; j += 2)
    for (int k = 0; k < d.nz; k++) Cell(d, 1, j, k) = 0;
  d.tlat = {4};
  return d;
}

// A pyramid roof: each boundary narrower than the one below, seated on the tower's top.
LatticeDraft Roof() {
  LatticeDraft d = BlockDraft(4, 3, 4);
  d.pos[1] = 7.5f;
  d.rot[1] = 0.785398f;
  for (int j = 0; j <= d.ny; j++) {
    float in = 0.6f * static_cast<float>(j);
    d.xstart[static_cast<size_t>(j)] = in;
    d.zstart[static_cast<size_t>(j)] = in;
    d.xend[static_cast<size_t>(j)] = -in;
    d.zend[static_cast<size_t>(j)] = -in;
  }
  return d;
}

}  // namespace

static int Run(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_demo OUT.map\n", stderr);
    return 2;
  }
  MapDraft draft;
  draft.hdr[8] = 1;  // the terrain is the root
  draft.strings = {"demo"};
  draft.lattices = {Terrain(), Ramp(), Tower(), Roof()};
  std::string error;
  if (!WriteMap(argv[1], draft, &error)) {
    std::fprintf(stderr, "make_demo: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  return RunGuarded("make_demo", [&] { return Run(argc, argv); });
}
