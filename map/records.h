// The records of a loaded map and of its meshes: plain data, filled by the loader and the mesher.
#pragma once

#include <cstdint>

// The file's 64-byte header. Word 1: its low four bits select a relative skip after the type
// table; word 6: number of type-table entries; word 8: id of the root lattice.
struct MapHeader {
  int32_t word[16];
};

// One entry of the file's type table, in a singly linked list in file order.
struct TypeEntry {
  int32_t word[8];  // word 2: number of objects of this type
  char name[32];    // zero-terminated within the 32 bytes when the file is well formed
  TypeEntry* next;
};

// One triangle of a lattice's surface mesh, in the lattice's own scaled frame.
struct Triangle {
  float v[3][3];   // corners
  float n[3][3];   // the face normal, once per corner
  float color[4];  // red, green, blue, alpha
  float ambient;
  float diffuse;
  float spare;
  Triangle* next;  // next triangle of the same lattice, null after the last
};

// One lattice object ("LandFrameStore"). Arrays hold exactly as many elements as their count.
struct Lattice {
  int32_t code;
  int32_t id;            // entity count + position among the lattices + 1
  float pos[3];          // origin in the parent's frame
  float rot[3];          // radians about x, y, z
  float scale[3];        // per-axis cell size
  uint32_t extra[19];
  int32_t nstart;        // elements of xstart and of zstart
  int32_t nend;          // elements of xend and of zend
  float* xstart;
  float* zstart;
  float* xend;
  float* zend;
  int32_t nx;
  int32_t ny;            // number of layers
  int32_t nz;
  int32_t nheight;
  float* height;         // per vertex column, height[k * (nx + 1) + i]
  uint32_t extra2[3];
  int32_t ncell;
  int32_t* cell;         // cell[(k * nx + i) * ny + j]: nonzero is solid
  int32_t nlist;
  int32_t* list;
  int32_t nlat;          // elements of tlat and of child
  int32_t* tlat;         // child ids in file order
  Lattice** child;       // child[k] has id tlat[k]; null when none does, or when it would close a cycle
  uint32_t quad[4];
  uint32_t last;
  int32_t flag;          // one signed byte of the file
  Triangle* tris;        // set by the mesher (its records form); null when the lattice has none
  // Set by the loader when the arrays are shorter than nx, ny and nz need: the mesher gives
  // such a lattice no triangles (its children are still meshed).
  bool damaged;
};

// One link of the loader's list of every lattice of the file, in file order.
struct LatticeLink {
  Lattice* data;
  LatticeLink* next;
};

// A loaded map.
struct MapData {
  MapHeader hdr;
  TypeEntry* types;   // the type table in file order; null when empty
  Lattice* root;      // the lattice whose id is header word 8; null when there is none
  // Every lattice of the file in file order, so that tools can list the ones outside the root's
  // tree and FreeMap can release them all.
  LatticeLink* lats;
};
