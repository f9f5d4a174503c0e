// A file that includes only what its folder may use, for the test of the layering check.
#include "geom/mesher.h"
#include "map/records.h"

#include <GL/gl.h>
#include <vector>
