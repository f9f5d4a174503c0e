// How far long work has got: a plain callback that the loader, the mesher and the commands report
// into, and the one line on a terminal that shows it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// Where work reports its progress. `report` null: nobody listens. It is called on one thread at a
// time, as often as the work likes; it must be cheap.
struct Progress {
  void (*report)(void* ctx, int64_t done, int64_t total) = nullptr;
  void* ctx = nullptr;
  // Raised by another thread to have the work end early (null: never): the work looks at it as it
  // reports, and what it leaves is well formed but not whole.
  const std::atomic<bool>* stop = nullptr;
};

// True when the stop flag of `p` (null: nobody) is raised.
inline bool StopAsked(const Progress* p) {
  return p != nullptr && p->stop != nullptr && p->stop->load(std::memory_order_relaxed);
}

// Tells `p` (null: nobody) that `done` of `total` units of the current step are finished.
inline void Advance(const Progress* p, int64_t done, int64_t total) {
  if (p != nullptr && p->report != nullptr) p->report(p->ctx, done, total);
}

// The progress line on standard error: "PROGRAM: STEP  NN%  about T s left". It is drawn only when
// standard error is a terminal, once the work has run for about a second, and redrawn at most ten
// times a second; EndProgress erases it, so that what follows starts on a clean line.
// MAPVIEW_PROGRESS_AFTER_MS=N sets that first quiet time to N ms (0: from the start).
struct ProgressLine {
  bool on = false;        // drawing allowed: a terminal, not quiet
  std::string program;
  std::string step;
  std::chrono::steady_clock::time_point started;  // of the whole work
  std::chrono::steady_clock::time_point stepped;  // of the current step
  std::chrono::steady_clock::time_point drawn;    // of the last drawing
  std::chrono::milliseconds quiet_for{1000};     // nothing is drawn before this much work
  int width = 0;          // characters on the line now; 0 when none is drawn
};

// Starts the line for `program`; with `quiet`, or where standard error is no terminal, it never
// draws.
void StartProgress(ProgressLine& line, const char* program, bool quiet);

// Names the step now under way ("loading", "meshing"); its percentage starts again from 0.
void ProgressStep(ProgressLine& line, const char* step);

// A Progress that reports into `line`.
Progress ProgressInto(ProgressLine& line);

// Erases the line if one is drawn.
void EndProgress(ProgressLine& line);
