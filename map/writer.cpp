// Writes map files from drafts.
#include "map/writer.h"
