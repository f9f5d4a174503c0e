// Memory, cores and threads from the operating system, and the start-up phase clock.
#include "sys/machine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Taken while the program's statics are made, which is as close to its start as this code gets.
const Clock::time_point process_start = Clock::now();
// Starts equal to process_start, so the first phase is timed from the start; process_start must
// stay declared above it, since the two are initialised in that order. Nothing locks it, so calls
// of PhaseDone must not overlap.
Clock::time_point last_phase = process_start;

// One share of RunOnThreads. Each thread gets a pointer to its own Job, which must neither move
// nor die before that thread is joined.
struct Job {
  void (*work)(int32_t, void*);
  void* arg;
  int32_t k;
};

#ifdef _WIN32
DWORD WINAPI RunJob(LPVOID p) {
  const Job* job = static_cast<const Job*>(p);
  job->work(job->k, job->arg);
  return 0;
}
#else
void* RunJob(void* p) {
  const Job* job = static_cast<const Job*>(p);
  job->work(job->k, job->arg);
  return nullptr;
}
#endif

#ifdef _WIN32
DWORD WINAPI RunWork(LPVOID p) {
  const WorkThread* thread = static_cast<const WorkThread*>(p);
  thread->work(thread->arg);
  return 0;
}
#else
void* RunWork(void* p) {
  const WorkThread* thread = static_cast<const WorkThread*>(p);
  thread->work(thread->arg);
  return nullptr;
}
#endif

}  // namespace

bool StartThread(WorkThread& thread, void (*work)(void* arg), void* arg) {
  // Set before the thread is created, because RunWork reads both fields from `thread` itself,
  // perhaps before this function returns.
  thread.work = work;
  thread.arg = arg;
#ifdef _WIN32
  HANDLE h = CreateThread(nullptr, 0, RunWork, &thread, 0, nullptr);
  thread.handle = h;
  return h != nullptr;
#else
  // On the heap because the handle field is a void pointer, which need not be able to hold a
  // pthread_t; JoinThread deletes it.
  pthread_t* t = new pthread_t;
  if (pthread_create(t, nullptr, RunWork, &thread) != 0) {
    delete t;
    thread.handle = nullptr;
    return false;
  }
  thread.handle = t;
  return true;
#endif
}

void JoinThread(WorkThread& thread) {
  if (thread.handle == nullptr) return;
#ifdef _WIN32
  HANDLE h = static_cast<HANDLE>(thread.handle);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
#else
  pthread_t* t = static_cast<pthread_t*>(thread.handle);
  pthread_join(*t, nullptr);
  delete t;
#endif
  // A second join then returns at once instead of releasing the thread twice.
  thread.handle = nullptr;
}

void EndProcessNow(int code) {
  // _exit does not flush stdio buffers, so lines still held there would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(code));
#else
  _exit(code);
#endif
}

int64_t MemoryAvailable() {
  // In both values 0 means not known or no limit.
  int64_t physical = 0;
  int64_t limit = 0;
#ifdef _WIN32
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) != 0) {
    physical = static_cast<int64_t>(status.ullTotalPhys);
    // A 32-bit process is bounded by its own address space as much as by the memory.
    limit = static_cast<int64_t>(status.ullTotalVirtual);
  }
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) physical = static_cast<int64_t>(pages) * page;
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY &&
      as.rlim_cur < static_cast<rlim_t>(INT64_MAX))
    limit = static_cast<int64_t>(as.rlim_cur);
#endif
  // An unknown value must not win the minimum as 0. With 16 GiB of memory, a 4 GiB limit gives 4
  // GiB and no limit gives 16 GiB.
  if (physical == 0) return limit;
  if (limit == 0) return physical;
  return physical < limit ? physical : limit;
}

int32_t WorkThreads() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  int32_t cores = static_cast<int32_t>(info.dwNumberOfProcessors);
#else
  // The cores this process may run on, which a container or taskset can make fewer than the
  // machine's.
  cpu_set_t set;
  int32_t cores = sched_getaffinity(0, sizeof set, &set) == 0
                      ? static_cast<int32_t>(CPU_COUNT(&set))
                      : static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
#endif
  if (cores < 1) cores = 1;
  const char* cap = std::getenv("MAPVIEW_THREADS");
  if (cap != nullptr && *cap != '\0') {
    char* end = nullptr;
    const long n = std::strtol(cap, &end, 10);
    // The setting can only lower the count: with 8 cores, "3" gives 3, while "12", "0" and "3x"
    // leave 8.
    if (*end == '\0' && n >= 1 && n < cores) cores = static_cast<int32_t>(n);
  }
  return cores;
}

void RunOnThreads(int32_t threads, void (*work)(int32_t k, void* arg), void* arg) {
  if (threads < 1) return;
  std::vector<Job> jobs(static_cast<size_t>(threads));
  for (int32_t k = 0; k < threads; ++k) jobs[k] = Job{work, arg, k};
  // std::thread is not to be had with every MinGW-w64 thread model, so the system's own calls.
#ifdef _WIN32
  std::vector<HANDLE> started;
#else
  std::vector<pthread_t> started;
#endif
  std::vector<int32_t> missed;
  for (int32_t k = 1; k < threads; ++k) {
#ifdef _WIN32
    HANDLE h = CreateThread(nullptr, 0, RunJob, &jobs[k], 0, nullptr);
    if (h != nullptr) started.push_back(h);
    else missed.push_back(k);
#else
    pthread_t t;
    if (pthread_create(&t, nullptr, RunJob, &jobs[k]) == 0) started.push_back(t);
    else missed.push_back(k);
#endif
  }
  // If thread 2 of 4 cannot start, the caller runs share 0, then share 2, and only then joins 1
  // and 3.
  work(0, arg);
  for (int32_t k : missed) work(k, arg);
  for (auto& t : started) {
#ifdef _WIN32
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
#else
    pthread_join(t, nullptr);
#endif
  }
}

void YieldCore() {
#ifdef _WIN32
  SwitchToThread();
#else
  sched_yield();
#endif
}

void PhaseDone(const char* program, const char* name) {
  // The environment is read once, on the first call.
  static const bool on = [] {
    const char* v = std::getenv("MAPVIEW_PHASES");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  const Clock::time_point now = Clock::now();
  if (on) {
    using Ms = std::chrono::duration<double, std::milli>;
    std::fprintf(stderr, "%s: phase %s: %.1f ms (at %.1f ms)\n", program, name,
                 Ms(now - last_phase).count(), Ms(now - process_start).count());
  }
  // Phases ending at 30 ms and 50 ms print as 30.0 and 20.0.
  last_phase = now;
}

namespace {

struct Shared {
  std::size_t n;
  const std::function<void(std::size_t, int32_t)>* work;
  const std::function<void()>* beside;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};  // memory ran out: the others stop taking work
};

// Runs on each thread of ShareOut until the items run out or one call fails. Only bad_alloc is
// caught, so the work must throw nothing else: another exception leaving a started thread ends the
// program.
void Share(int32_t k, void* arg) {
  auto* s = static_cast<Shared*>(arg);
  try {
    if (k == 0 && s->beside != nullptr && *s->beside) (*s->beside)();
    while (!s->failed.load(std::memory_order_relaxed)) {
      // Each index is handed out once. With n = 5 the threads draw 0 to 4 between them, then each
      // draws a number past the end and leaves. Relaxed order is enough, as joining the threads is
      // what makes their results visible.
      const std::size_t i = s->next.fetch_add(1, std::memory_order_relaxed);
      if (i >= s->n) break;
      (*s->work)(i, k);
    }
  } catch (const std::bad_alloc&) {
    s->failed = true;
  }
}

}  // namespace

void ShareOut(std::size_t n, int32_t threads, const std::function<void(std::size_t, int32_t)>& work,
              const std::function<void()>& beside) {
  Shared s;
  s.n = n;
  s.work = &work;
  s.beside = &beside;
  // 8 threads for 3 items become 3; no items still give 1, so that `beside` runs.
  const std::size_t most =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), std::max<std::size_t>(n, 1));
  if (most <= 1) {
    Share(0, &s);
  } else {
    RunOnThreads(static_cast<int32_t>(most), Share, &s);
  }
  // Read after every thread has been joined, and thrown here because an exception cannot cross
  // from one thread to another.
  if (s.failed) throw std::bad_alloc();
}

void MapAllocationsFrom(std::size_t bytes) {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
#else
  (void)bytes;
#endif
}
