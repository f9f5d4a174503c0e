// Large blocks of memory for arrays that are filled once and read often (the mesher's pools and
// compact meshes), asked of the system so that first touching them is cheap.
#pragma once

#include <cstddef>

// `bytes` of untouched memory, or null when the system has none. From kLargePages bytes up on
// Linux, an anonymous mapping aligned to 2 MiB and marked for transparent huge pages where the
// system offers them, so that it faults in 2 MiB at a time instead of 4 KiB; below that, and on
// Windows, malloc. Give it back with FreePages and the same size.
void* AllocPages(std::size_t bytes);

// Returns what AllocPages(bytes) gave; null does nothing.
void FreePages(void* block, std::size_t bytes);

// Where AllocPages starts to map blocks of its own.
constexpr std::size_t kLargePages = std::size_t{2} << 20;

// Hands the memory that the C library's allocator holds free back to the system, as after a scene
// is released: glibc keeps freed small blocks for the process, and its resident size stays that of
// the largest scene seen. Does nothing where the allocator has no such call.
void GiveBackFreeMemory();
