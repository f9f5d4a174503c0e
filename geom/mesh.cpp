// The lattice surface mesher.
#include "geom/mesh.h"
