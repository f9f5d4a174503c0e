// The scene renderer.
#include "render/render.h"
