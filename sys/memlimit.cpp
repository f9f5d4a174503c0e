// The address-space check before drawing and the first frame's watchdog, on POSIX and on Windows.
#include "sys/memlimit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>
#endif

namespace {

std::atomic<bool> drawn{false};
std::atomic<int64_t> progress{0};  // batches the frame has given the driver so far
std::string watched;  // the message, set before the watchdog starts and only read by it
int watch_seconds = 0;

// Sleeps in steps of a tenth of a second until a frame is done, or until the frame has given the
// driver nothing more for the whole time: a large scene on few rasterizer threads may take longer,
// but hands the driver batch after batch.
void Watch() {
  int64_t seen = progress.load();
  for (int still = 0; still < watch_seconds * 10 && !drawn.load(); ++still) {
#ifdef _WIN32
    Sleep(100);
#else
    usleep(100000);
#endif
    const int64_t now = progress.load(std::memory_order_relaxed);
    if (now != seen) {
      seen = now;
      still = 0;
    }
  }
  if (drawn.load()) return;
  const std::string line = watched + "\n";
#ifdef _WIN32
  _write(2, line.data(), static_cast<unsigned>(line.size()));
#else
  ssize_t written = write(2, line.data(), line.size());
  (void)written;
#endif
  _exit(1);
}

#ifdef _WIN32
DWORD WINAPI WatchThread(void*) {
  Watch();
  return 0;
}
#else
void* WatchThread(void*) {
  Watch();
  return nullptr;
}
#endif

#ifndef _WIN32
constexpr int64_t kMiB = int64_t{1} << 20;
// The context, its driver and LLVM, with the two threads it starts and what a frame of a small
// scene takes when drawn on the calling thread: 224 MB measured, in a window and offscreen alike.
constexpr int64_t kContextBytes = 256 * kMiB;
// The threads each rasterizer thread brings: it and one more.
constexpr int64_t kThreadsPerRasterizer = 2;
// Mesa bins each triangle it is given for the rasterizer threads, about 190 bytes measured, until
// they have drawn it; under a limit no more than kQueuedTriangles are in flight (BoundDriverQueue).
constexpr int64_t kQueuedTriangleBytes = 256;
constexpr int64_t kQueuedTriangles = 2 * 65536;
// A frame's colour and depth buffers, the picture read back and its rows for the PNG.
constexpr int64_t kPixelBytes = 16;
// Mesa caps its rasterizer threads at this many.
constexpr int64_t kMostRasterizers = 32;

// RLIMIT_AS in bytes; 0 when there is none.
int64_t AddressLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= static_cast<rlim_t>(INT64_MAX))
    return 0;
  return static_cast<int64_t>(limit.rlim_cur);
}

// The stack a new thread gets when none is asked for.
int64_t StackBytes() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size > 0 ? static_cast<int64_t>(size) : 8 * kMiB;
}

int64_t Cores() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores < 1 ? 1 : cores;
}

// The rasterizer threads Mesa starts: LP_NUM_THREADS as it reads it, else one a core (none on a
// single core).
int64_t Rasterizers() {
  const char* set = std::getenv("LP_NUM_THREADS");
  if (set != nullptr && *set != '\0') {
    char* end = nullptr;
    const long long n = std::strtoll(set, &end, 0);
    if (end != set) return std::clamp<int64_t>(n, 0, kMostRasterizers);
  }
  const int64_t cores = Cores();
  return cores > 1 ? std::min(cores, kMostRasterizers) : 0;
}

int64_t Mebibytes(int64_t bytes) { return (bytes + kMiB - 1) / kMiB; }
#endif

}  // namespace

void FitHeapToMemoryLimit() {
#if !defined(_WIN32) && defined(__GLIBC__)
  if (AddressLimit() > 0) mallopt(M_ARENA_MAX, 1);
#endif
}

bool AddressSpaceLimited() {
#ifdef _WIN32
  return false;
#else
  return AddressLimit() > 0;
#endif
}

int64_t MappedBytes() {
#ifdef _WIN32
  return 0;
#else
  long long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<int64_t>(pages) * sysconf(_SC_PAGESIZE);
#endif
}

int64_t ThreadBytes() {
#ifdef _WIN32
  return 0;
#else
  return StackBytes() + 4 * kMiB;
#endif
}

int64_t DriverBytes(int64_t pixels) {
#ifdef _WIN32
  (void)pixels;
  return 0;
#else
  const int64_t rasterizers = Rasterizers();
  return kContextBytes + rasterizers * kThreadsPerRasterizer * (StackBytes() + kMiB) +
         (rasterizers > 0 ? kQueuedTriangles * kQueuedTriangleBytes : 0) +
         std::max<int64_t>(pixels, 0) * kPixelBytes;
#endif
}

void FitRasterizerThreads(int64_t others, int64_t pixels) {
#ifdef _WIN32
  (void)others;
  (void)pixels;
#else
  const int64_t limit = AddressLimit();
  if (limit == 0 || std::getenv("LP_NUM_THREADS") != nullptr) return;
  int64_t threads = Rasterizers();
  for (; threads > 0; --threads) {
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    if (others + DriverBytes(pixels) <= limit) break;
  }
  // As many as there are cores is what Mesa takes without the setting: it is then left unset.
  if (threads == std::min(Cores(), kMostRasterizers) && Cores() > 1) unsetenv("LP_NUM_THREADS");
  else setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
#endif
}

bool FitDrawingToMemoryLimit(std::string& error, int64_t pixels) {
#ifdef _WIN32
  (void)error;
  (void)pixels;
  return true;
#else
  const int64_t limit = AddressLimit();
  if (limit == 0) return true;
  const int64_t used = MappedBytes();
  FitRasterizerThreads(used, pixels);
  const int64_t need = used + DriverBytes(pixels);
  if (need <= limit) return true;
  error = "not enough memory to draw: needs " + std::to_string(Mebibytes(need)) + " MiB, has " +
          std::to_string(limit / kMiB) + " MiB";
  return false;
#endif
}

void WatchFirstFrame(const std::string& message, int seconds) {
  watched = message;
  watch_seconds = seconds;
  drawn.store(false);
  // A small stack and no heap: the watchdog must start where the limit is tight too. Without a
  // thread there is no watchdog, and the frame is waited for as before.
#ifdef _WIN32
  HANDLE thread = CreateThread(nullptr, 64 * 1024, WatchThread, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread != nullptr) CloseHandle(thread);
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, WatchThread, nullptr) == 0) pthread_detach(thread);
  pthread_attr_destroy(&attr);
#endif
}

void FirstFrameDone() { drawn.store(true, std::memory_order_relaxed); }

void FrameProgress() { progress.fetch_add(1, std::memory_order_relaxed); }
