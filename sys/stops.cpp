// Stop handlers that remove unfinished outputs: a fixed table of paths published with atomics,
// read by a handler that does nothing a signal handler may not.
#include "sys/stops.h"

#include <atomic>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include "sys/windows_api.h"
#else
#include <unistd.h>
#endif

namespace {

constexpr int kSlots = 8;
constexpr int kPathBytes = 4096;

enum : int { kFree = 0, kFilling = 1, kPublished = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathBytes];
};

Slot slots[kSlots];
std::atomic<int> held{0};     // live StopsHeld
std::atomic<int> pending{0};  // a stop that came while held, to carry out at the end
std::atomic<bool> installed{false};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads these atomics");

void RemovePublished() {
  for (Slot& s : slots)
    if (s.state.load(std::memory_order_acquire) == kPublished) {
#ifdef _WIN32
      DeleteFileA(s.path);
#else
      unlink(s.path);
#endif
    }
}

#ifdef _WIN32

// The status a stop ends with, as a POSIX shell would report the matching signal.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigBreak = 21;

[[noreturn]] void CarryOut(int sig) {
  RemovePublished();
  // Not ExitProcess: the C library's clean-up would wait on a stream the main thread may hold.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + sig));
  ExitProcess(static_cast<UINT>(128 + sig));
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT: sig = kSigInt; break;
    case CTRL_BREAK_EVENT: sig = kSigBreak; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: sig = kSigHup; break;
    default: return FALSE;
  }
  if (held.load() > 0) {
    pending.store(sig);
    // The console's closing ends the process when this returns: wait for the held steps.
    while (sig == kSigHup && pending.load() != 0) Sleep(10);
    return TRUE;
  }
  CarryOut(sig);
}

void Install() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

#else

// Every signal whose default action ends the program, but for those that mean a fault in it (a
// crash is no time to trust the table). SIGXFSZ comes to the thread whose write passed the file
// size limit (ulimit -f), SIGXCPU at the CPU time limit, SIGPIPE to a write into a closed pipe:
// each ends the program as its default means to, and the unfinished outputs go first.
constexpr int kStops[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2,
                          SIGALRM, SIGXFSZ, SIGVTALRM, SIGPROF, SIGXCPU};

[[noreturn]] void CarryOut(int sig) {
  RemovePublished();
  // The default action of the same signal ends the program as the stop meant to. Inside the
  // handler the signal is blocked: unblocked here, it arrives at once.
  std::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  _exit(128 + sig);
}

void OnStop(int sig) {
  if (held.load() > 0) {
    pending.store(sig);
    return;
  }
  CarryOut(sig);
}

void Install() {
  struct sigaction act {};
  act.sa_handler = OnStop;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  for (int sig : kStops) sigaddset(&act.sa_mask, sig);
  // A signal ignored when the program started stays ignored (as under nohup), and one that
  // something else already handles (a profiler's SIGPROF) stays its own.
  for (int sig : kStops) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) != 0 || (was.sa_flags & SA_SIGINFO) != 0 ||
        was.sa_handler != SIG_DFL)
      continue;
    sigaction(sig, &act, nullptr);
  }
}

#endif

void InstallOnce() {
  if (!installed.exchange(true)) Install();
}

}  // namespace

int PublishStopFile(const char* path) {
  const size_t n = std::strlen(path);
  if (n >= kPathBytes) return -1;
  InstallOnce();
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slots[i].path, path, n + 1);
    slots[i].state.store(kPublished, std::memory_order_release);
    return i;
  }
  return -1;
}

void WithdrawStopFile(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree, std::memory_order_release);
}

StopsHeld::StopsHeld() {
  // Before the held steps: a stop during them must meet the handler, not the default action.
  InstallOnce();
  held.fetch_add(1);
}

StopsHeld::~StopsHeld() {
  if (held.fetch_sub(1) != 1) return;
  if (const int sig = pending.exchange(0)) CarryOut(sig);
}
