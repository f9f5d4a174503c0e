// Vector helpers.
#include "geom/vec.h"
