// Merging the corners of a lattice's faces that share a place (and, if asked, a normal).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// A triangle as it is written: its corners run counter-clockwise about `n`, which points out of
// the solid. They are copies of the mesher's, so that the writers' passes over the faces read
// them in order rather than reach into the mesh again.
struct Face {
  float v[3][3];
  float n[3];
};

// Faces with bit-identical corners merged (+0 and −0 alike), and with `bynormal` only where the
// normals are too.
struct Welded {
  std::vector<uint32_t> first;                 // per vertex: face × 3 + corner of its first use
  std::vector<std::array<uint32_t, 3>> faces;  // per face: indices into first
};

// The table a weld works in, kept from one weld to the next so that a thread welding one lattice
// after another does not ask for fresh memory each time.
struct WeldTable {
  std::vector<uint32_t> slots;
  std::vector<uint32_t> keys;  // three or six words a vertex
  std::vector<uint32_t> first;
};

// The vertices of `faces` in order of first use. Holds a table of about 24 bytes a face while it
// works, in `table` when one is given, which keeps it afterwards only up to 16 MiB: a thread that
// once welded the largest lattice does not hold its table to the end.
Welded Weld(const std::vector<Face>& faces, bool bynormal, WeldTable* table = nullptr);
