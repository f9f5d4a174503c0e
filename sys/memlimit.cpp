// The address-space check before drawing and the first frame's watchdog, on POSIX and on Windows.
#include "sys/memlimit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

std::atomic<bool> drawn{false};
std::string watched;  // the message, set before the watchdog starts and only read by it
int watch_seconds = 0;

// Sleeps in steps of a tenth of a second until a frame is done or the time is up.
void Watch() {
  for (int i = 0; i < watch_seconds * 10 && !drawn.load(); ++i) {
#ifdef _WIN32
    Sleep(100);
#else
    usleep(100000);
#endif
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
constexpr unsigned long long kMiB = 1ull << 20;
// Measured with Mesa 22.3's llvmpipe on Debian 12 (maptool render and the viewer on the demo map
// under `ulimit -v`): with no rasterizer thread 250 MB suffice for maptool and about 300 MB for the
// viewer's window; 2, 4, 8 and 16 threads need about 300, 350, 1200 and 1500 MB, and near those
// figures Mesa crashes in some runs and not in others. So the context with its driver and LLVM is
// given this much beyond what the program holds before it...
constexpr unsigned long long kContextBytes = 320 * kMiB;
// ...and each rasterizer thread this much more, for its stack, its heap arena and its share of the
// driver's own.
constexpr unsigned long long kThreadBytes = 128 * kMiB;

// The address space the process maps now; 0 when it cannot be read.
unsigned long long MappedBytes() {
  unsigned long long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}
#endif

}  // namespace

bool FitDrawingToMemoryLimit(std::string& error) {
#ifdef _WIN32
  (void)error;
  return true;
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const unsigned long long cap = limit.rlim_cur, used = MappedBytes();
  const unsigned long long left = cap > used ? cap - used : 0;
  if (left < kContextBytes) {
    error = "not enough memory to draw: the limit is " + std::to_string(cap / kMiB) + " MiB";
    return false;
  }
  if (std::getenv("LP_NUM_THREADS") != nullptr) return true;
  const unsigned long long threads = (left - kContextBytes) / kThreadBytes;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // Zero threads is llvmpipe drawing on the calling thread: slower, but within the limit.
  if (cores < 1 || threads < static_cast<unsigned long long>(cores))
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  return true;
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
