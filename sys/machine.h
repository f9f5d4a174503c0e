// What the machine gives a command: its memory, its address space, its cores, and work run on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The bytes this process can hold: the smaller of the physical memory and the address-space limit
// (RLIMIT_AS where there is one). 0 when neither can be read.
int64_t MemoryAvailable();

// How many threads pure work may use: the cores the system reports, capped by MAPVIEW_THREADS when
// it holds a whole number of at least 1. At least 1.
int32_t WorkThreads();

// Calls work(k) for k = 0 … threads − 1, each on a thread of its own (k = 0 on the caller's), and
// returns once all have returned. A thread that cannot be started has its share run on the
// caller's thread after the others have been started, so every k runs exactly once.
void RunOnThreads(int32_t threads, void (*work)(int32_t k, void* arg), void* arg);

// Calls work(i, k) for every i below n on at most `threads` threads (never more than n), k the
// thread's number from 0, each taking the next i in turn; `beside`, when set, runs first on thread
// 0. Memory running out in any call stops the others taking work and is thrown here as
// std::bad_alloc once all have stopped.
void ShareOut(std::size_t n, int32_t threads, const std::function<void(std::size_t, int32_t)>& work,
              const std::function<void()>& beside = nullptr);

// From now on has every allocation of at least `bytes` mapped on its own and handed back to the
// system when freed. Otherwise the C library moves that bound up to the largest mapped block freed
// so far, and how much of each thread's heap it keeps unused with it, which over a few threads
// comes to tens of megabytes. Nothing where the C library has no such setting.
void MapAllocationsFrom(std::size_t bytes);

// A thread of its own for long work that the caller does not wait for (a load behind the window).
struct WorkThread {
  void* handle = nullptr;  // the system's; null when none runs
  void (*work)(void* arg) = nullptr;
  void* arg = nullptr;
};

// Starts work(arg) on a new thread; false, with nothing started, when the system gives none.
// `thread` must stay where it is until JoinThread.
bool StartThread(WorkThread& thread, void (*work)(void* arg), void* arg);

// Waits for the thread's work to return and releases the thread; nothing when none was started.
void JoinThread(WorkThread& thread);

// Flushes standard output and error and ends the process with `code` at once, running no exit
// handlers and no destructors: for ending while a work thread is still inside a load whose
// memory and files the normal exit would tear down under it.
[[noreturn]] void EndProcessNow(int code);

// Gives up the rest of this thread's turn on its core, for a wait that polls.
void YieldCore();

// Start-up phase times on standard error, one line a phase, for the scale benchmark: only when
// MAPVIEW_PHASES is 1; otherwise nothing is printed. "PROGRAM: phase NAME: T ms (at E ms)", T the
// time since the previous phase ended (or the process started), E the time since it started.
void PhaseDone(const char* program, const char* name);
