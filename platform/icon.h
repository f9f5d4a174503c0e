// The program's icons, drawn by code at any size: the viewer's (a block of cells seen from a
// corner) and the map files' (that block on a page). The Linux window layer hands the first to
// the window manager; the install's PNG and ICO files are drawn by the same code.
#pragma once

#include <cstdint>
#include <vector>

enum class IconKind { kProgram, kMapFile };

// A `size` x `size` picture of `kind`, 8-bit RGBA, rows from the top down, not premultiplied;
// alpha is 0 wherever nothing is drawn. `size` is 1 to 1024.
std::vector<uint8_t> DrawIcon(IconKind kind, int size);
