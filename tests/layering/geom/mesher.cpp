// A file of a lower folder that reaches up, for the test of the layering check.
#include "geom/mesher.h"
#include "map/records.h"
#include "render/render.h"

#include <GL/gl.h>
#include <vector>
