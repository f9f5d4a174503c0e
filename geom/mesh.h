// Turns a lattice tree's solid cells into lit triangle lists, one list per lattice.
#pragma once

#include "map/records.h"

// Builds the triangle list of `lat` and of every lattice below it, depth first, each lattice before
// its children. Null does nothing. Triangles belong to the mesher and live until the process ends.
void BuildMesh(Lattice* lat);
