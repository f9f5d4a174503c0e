// The mesher's own listing: every triangle it built, bit-exact, for checking by eye or script.
#pragma once

#include <cstdio>

#include "map/records.h"

// Prints every lattice of MeshOrder(root) as "lattice ID triangles N", then its triangles in list
// order, one line of twelve numbers each (three vertices, then the normal) as printf's "%.9g"
// prints them. BuildMesh(root) must have run. False when writing to `out` failed.
bool PrintMesh(std::FILE* out, Lattice* root);
