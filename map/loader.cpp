// Reads map files: the stream, the lattice objects, child links and the load log.
#include "map/loader.h"
