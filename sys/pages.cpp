// Blocks from the system: huge-page mappings on Linux, malloc elsewhere.
#include "sys/pages.h"

#include <cstdint>
#include <cstdlib>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#ifndef _WIN32
constexpr std::size_t kHuge = std::size_t{2} << 20;

// The mapping's length: whole pages, not whole huge pages, for the part of a block past its last
// whole huge page faults in 4 KiB at a time, and rounding it up would hold as much as 2 MiB more
// per block once it is touched (a sixth of the compact meshes' bytes had gone to that).
std::size_t Mapped(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}
#endif

}  // namespace

void* AllocPages(std::size_t bytes) {
#ifndef _WIN32
  if (bytes >= kLargePages) {
    const std::size_t size = Mapped(bytes);
    // One huge page more than needed, so that an aligned start can be cut out of it.
    void* got =
        mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(got);
    const std::uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
    if (aligned > start) munmap(got, aligned - start);
    const std::size_t tail = start + size + kHuge - (aligned + size);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
    // Only advice: where the system offers no huge pages the block works as well, just slower.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
  }
#endif
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void FreePages(void* block, std::size_t bytes) {
  if (block == nullptr) return;
#ifdef _WIN32
  (void)bytes;
#else
  if (bytes >= kLargePages) {
    munmap(block, Mapped(bytes));
    return;
  }
#endif
  std::free(block);
}

void GiveBackFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
